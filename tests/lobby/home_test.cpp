#include "lobby/home.hpp"

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "services/links.hpp"
#include "shell/game.hpp"
#include "shell/services.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

class HomeLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    h.run("advance 3500\ntap select_profile_page.close_select_page");
    ASSERT_EQ(h.screen(), 2);
  }
  RecordingDevice& device() { return h.app->device(); }
  const LinkSettings& links() { return h.app->game().links->settings(); }

  TempDir dir;
  Harness h{dir.str()};
};

TEST_F(HomeLinks, EachGameButtonOpensItsOwnAddressAndThePageStaysOpen) {
  h.run("tap more_game_btn");
  ASSERT_TRUE(h.shows("games_page"));
  for (int k = 1; k <= 5; ++k) {
    h.run("tap games_page.game_" + std::to_string(k) + "\nbackground\nforeground");
    EXPECT_TRUE(h.shows("games_page")) << k;
  }
  EXPECT_EQ(device().opened,
            std::vector<std::string>(links().more_games.begin(), links().more_games.end()));
  h.run("tap close_game_page");
  EXPECT_FALSE(h.shows("games_page"));
}

TEST_F(HomeLinks, TheHeartOpensTheSocialPage) {
  h.sounds();
  h.run("tap fb_like_btn");
  EXPECT_EQ(device().opened, std::vector<std::string>{links().social_page});
  EXPECT_EQ(h.sounds(), std::vector<std::string>{"click_sound"});
  EXPECT_FALSE(h.shows("link_note"));
}

TEST_F(HomeLinks, ShareAnswersOnThePressAndSaysTheLinkWasCopied) {
  h.run("press shareGame_playstore");
  EXPECT_EQ(device().shared, std::vector<std::string>{links().game_store});
  EXPECT_TRUE(h.shows("link_note"));
  EXPECT_EQ(h.one("dump link_note")["text"], "Link copied");
  h.run("release shareGame_playstore\nadvance 2500");
  EXPECT_FALSE(h.shows("link_note"));
  EXPECT_EQ(device().shared.size(), 1u) << "the release shares nothing more";
}

TEST_F(HomeLinks, TheDeviceRefusingSaysSoOnScreen) {
  device().refuse = true;
  const std::pair<const char*, const char*> cases[] = {
      {"fb_like_btn", "Could not open the page"},
      {"shareGame_playstore", "Could not share the link"},
  };
  for (auto [button, note] : cases) {
    h.run(std::string("tap ") + button);
    EXPECT_TRUE(h.shows("link_note")) << button;
    EXPECT_EQ(h.one("dump link_note")["text"], note);
  }
}

TEST_F(HomeLinks, EveryHomeEntryHidesTheGamesPageAndTheNote) {
  h.run("tap more_game_btn\npress shareGame_playstore\nrelease shareGame_playstore");
  h.app->game().shell->home_setup();
  EXPECT_FALSE(h.shows("games_page"));
  EXPECT_FALSE(h.shows("link_note"));
  h.run("tap more_game_btn");
  EXPECT_TRUE(h.shows("games_page")) << "and its buttons still answer";
}

}  // namespace
}  // namespace tambola
