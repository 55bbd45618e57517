/*
 * Tests the home screen's page of other games: what its tiles show, which address each one opens
 * and when the page goes away. Most cases share a fixture that starts a game and stops on the home
 * screen, and the recording device lists the addresses the game asked to open. Expected values
 * come from the game's own link settings, so a changed address or name needs no change here. The
 * case that alters those settings builds its application itself, since they are handed over at
 * construction.
 */
#include "lobby/home.hpp"

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "app/headless.hpp"
#include "platform/clip.hpp"
#include "services/links.hpp"
#include "shell/game.hpp"
#include "core/services.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

class HomeLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new game has the profile page in the way; closing it leads to the home screen, number 2.
    h.run("advance 3500\ntap select_profile_page.close_select_page");
    ASSERT_EQ(h.screen(), 2);
  }
  RecordingDevice& device() { return h.app->device(); }
  const LinkSettings& links() { return h.app->game().links->settings(); }

  // Declared before the Harness because members are built in order and destroyed in reverse: the
  // folder must exist before the game opens it and outlast it.
  TempDir dir;
  Harness h{dir.str()};
};

TEST_F(HomeLinks, EachGameButtonOpensItsOwnAddressAndThePageStaysOpen) {
  h.run("tap more_game_btn");
  ASSERT_TRUE(h.shows("games_page"));
  for (int k = 1; k <= 5; ++k) {
    // Going to the background and back stands for the player visiting the opened address; the page
    // must still be there afterwards.
    h.run("tap games_page.game_" + std::to_string(k) + "\nbackground\nforeground");
    EXPECT_TRUE(h.shows("games_page")) << k;
  }
  // Compares the whole list, so order and number count too: five taps, five addresses, none opened
  // twice.
  EXPECT_EQ(device().opened,
            std::vector<std::string>(links().more_games.begin(), links().more_games.end()));
  h.run("tap close_game_page");
  EXPECT_FALSE(h.shows("games_page"));
}

// Each tile names its game and shows a picture (a badge with its first letter when the settings
// give none); a finger on a tile opens that game's address.
TEST_F(HomeLinks, EachTileNamesItsGameAndAFingerOnItOpensThatGame) {
  h.run("tap more_game_btn");
  Game& g = h.app->game();
  for (int k = 1; k <= 5; ++k) {
    const std::string tile = "games_page.game_" + std::to_string(k);
    const std::string& name = links().more_game_names[static_cast<std::size_t>(k - 1)];
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(h.one("dump " + tile + ".label")["text"], name);
    EXPECT_TRUE(h.shows(tile + ".label"));
    EXPECT_EQ(h.one("dump " + tile + ".pic")["text"], name.substr(0, 1));
    EXPECT_NE(h.one("dump " + tile)["text"], std::to_string(k)) << "never a bare number";
    // The tile's origin in screen coordinates. The tap lands 60 above it, on the picture, which
    // must not take the touch for itself.
    const Point c = g.home_clip(tile).to_global({0, 0});
    // Emptied for each tile, so the comparison covers a single tap.
    device().opened.clear();
    h.run("tap-at " + std::to_string(c.x) + " " + std::to_string(c.y - 60));
    EXPECT_EQ(device().opened,
              std::vector<std::string>{links().more_games[static_cast<std::size_t>(k - 1)]})
        << "the picture lets the finger through to its tile";
  }
}

TEST(HomeTiles, PicturesAndNamesComeFromTheSettings) {
  TempDir dir;
  HeadlessOptions o;
  o.assets_dir = TAMBOLA_ASSETS_DIR;
  o.data_dir = dir.str();
  o.seed = 7;
  o.with_network = false;
  // In UTF-8 a byte 0xe0 opens a three-byte character, so the badge has to keep three bytes of
  // this name; cutting after one would leave broken text.
  o.links.more_game_names[0] = "\xe0\xa4\x9c\xe0\xa5\x8d\xe0\xa4\x9e\xe0\xa4\xbe\xe0\xa4\xa8";
  // Index 1 is the second tile. Its name keeps the default, which shows that setting a picture
  // leaves the label alone.
  o.links.more_game_pictures[1] = "art/pics/crown.svg";
  HeadlessApp app(o);
  Game& g = app.game();
  const Clip& first = g.home_clip("games_page.game_1.pic");
  EXPECT_EQ(first.text, "\xe0\xa4\x9c") << "a whole first character, in any script";
  const Clip& second = g.home_clip("games_page.game_2.pic");
  ASSERT_NE(second.current_look(), nullptr);
  EXPECT_EQ(second.current_look()->image, "art/pics/crown.svg");
  EXPECT_TRUE(second.text.empty()) << "a picture, not a badge";
  EXPECT_EQ(g.home_clip("games_page.game_2.label").text, LinkSettings{}.more_game_names[1]);
}

TEST_F(HomeLinks, EveryHomeEntryHidesTheGamesPageAndTheNote) {
  h.run("tap more_game_btn\npress shareGame_playstore\nrelease shareGame_playstore");
  // Enters the home screen again with the games page still open, as a return from elsewhere would.
  h.app->game().shell->home_setup();
  EXPECT_FALSE(h.shows("games_page"));
  EXPECT_FALSE(h.shows("link_note"));
  h.run("tap more_game_btn");
  EXPECT_TRUE(h.shows("games_page")) << "and its buttons still answer";
}

}  // namespace
}  // namespace tambola
