/*
 * Checks the player's profile: the guest name and avatar that a first start makes up, and the page
 * where both are changed and saved. Apart from the name arithmetic, the tests run a whole game
 * over a temporary folder, send taps, drags and text, and read back the screen, the store and the
 * sounds. A picked avatar is held as pending until a save, so the page, the pending pick and the
 * store can differ and are checked apart. The ProfilePage fixture gets to the page through the
 * settings panel, while the ProfileHome tests use the one a first start opens on the home screen.
 */
#include "lobby/profile.hpp"

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "platform/calendar.hpp"
#include "platform/input.hpp"
#include "platform/store.hpp"
#include "shell/game.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

// The number in the name is a sum followed by the draw. The sum takes the digits of the year, the
// hour, a value for the month and the day; the minute is left out, as December's 59 shows. From
// February on, the month's value is its number plus 11, so March is 14 and December 23, while
// January is 0.
TEST(Profile, GuestNamesFromTheDateAndADraw) {
  LocalTime march{17, 0, 0, 2006, 3, 5};  // 8 + 17 + 14 + 5 = 44
  EXPECT_EQ(Profile::guest_name(march, 42), "Guest 4442");
  LocalTime new_year{0, 0, 0, 2007, 1, 1};  // January counts 0: 9 + 0 + 0 + 1 = 10
  EXPECT_EQ(Profile::guest_name(new_year, 10), "Guest 1010");
  // 9 + 0 + 13 + 1 = 23, followed by the draw of 10.
  LocalTime february{0, 0, 0, 2007, 2, 1};  // February counts 13
  EXPECT_EQ(Profile::guest_name(february, 10), "Guest 2310");
  LocalTime december{23, 59, 0, 2026, 12, 31};  // 10 + 23 + 23 + 31 = 87
  EXPECT_EQ(Profile::guest_name(december, 99), "Guest 8799");
  // The digit sum used for the year: 2 + 0 + 2 + 6 = 10.
  EXPECT_EQ(Profile::adding_string_fun("2026"), 10);
}

TEST(Profile, TheFirstStartShowsTheGuestOnThePageAndLaterStartsDoNot) {
  TempDir dir;
  std::string name;
  {
    // The inner scope ends this game before the next one opens the same folder, as when a player
    // quits and starts again.
    Harness h(dir.str());
    h.run("advance 3500");
    name = h.stored("leader_board_name").get<std::string>();
    // rfind with position 0 looks at the start of the text alone, so this asks whether the name
    // begins with Guest.
    EXPECT_EQ(name.rfind("Guest ", 0), 0u);
    const int avatar = h.stored("foto_number").get<int>();
    // The bounds match the strip's clips, char_2 to char_31.
    EXPECT_GE(avatar, 2);
    EXPECT_LE(avatar, 31);
    EXPECT_TRUE(h.shows("select_profile_page"));
    EXPECT_EQ(h.one("dump select_profile_page.user_name")["text"], name);
    EXPECT_EQ(h.one("dump select_profile_page.prof_pic")["look"], avatar);
  }
  // Started with a seed of 99, so an equal name points to the store and not to a repeated draw.
  Harness again(dir.str(), 99);
  again.run("advance 3500");
  EXPECT_EQ(again.stored("leader_board_name"), name);
  EXPECT_FALSE(again.shows("select_profile_page"));
}

// The game screen's profile page, opened from the settings panel.
class ProfilePage : public ::testing::Test {
 protected:
  void SetUp() override {
    h.to_game_screen();
    open();
  }
  // The panel needs 500 ms to slide in before its entry is tapped.
  void open() { h.run("tap select_card_page.settings\nadvance 500\ntap settings_box.edit_profil"); }
  Clip& clip(const char* path) { return h.app->game().game_clip(path); }
  // Writes straight into the clip and so bypasses the typing filter. Names that could not be
  // typed, such as one of eleven letters, still reach the check made on saving.
  void name(const std::string& text) { clip("select_profile_page.user_name").text = text; }

  // Must stay above the harness: members are built in the order they are declared, and the harness
  // takes its folder from this one.
  TempDir dir;
  Harness h{dir.str()};
};

TEST_F(ProfilePage, NamesOfThreeToTenCharactersAreSavedAndOthersRefused) {
  // An empty error means the save should go through, and stored is then the name expected in the
  // store, which may be shorter than the text. With an error set, stored is not read.
  struct Case {
    const char* text;
    std::string_view error;
    const char* stored;
  };
  // Length is judged after the outer spaces are dropped, so three blanks count as an empty name
  // and Ravi is stored without its padding. It is counted in characters as a reader sees them: the
  // Hindi name has four code points but three characters, because the vowel sign joins the letter
  // before it.
  const Case cases[] = {
      {"Al", Profile::kTooShort, ""},
      {"", Profile::kTooShort, ""},
      {"   ", Profile::kTooShort, ""},
      {"Bob", "", "Bob"},
      {"Abcdefghij", "", "Abcdefghij"},
      {"Abcdefghijk", Profile::kTooLong, ""},
      {"  Ravi  ", "", "Ravi"},
      {"Zo\xc3\xab", "", "Zo\xc3\xab"},  // 4 bytes, 3 characters
      // अमित: 12 bytes, 3 characters; தமிழ்செல்வி: 30 bytes, 6
      {"\xe0\xa4\x85\xe0\xa4\xae\xe0\xa4\xbf\xe0\xa4\xa4", "",
       "\xe0\xa4\x85\xe0\xa4\xae\xe0\xa4\xbf\xe0\xa4\xa4"},
      {"\xe0\xae\xa4\xe0\xae\xae\xe0\xae\xbf\xe0\xae\xb4\xe0\xaf\x8d\xe0\xae\x9a\xe0\xaf\x86"
       "\xe0\xae\xb2\xe0\xaf\x8d\xe0\xae\xb5\xe0\xae\xbf",
       "",
       "\xe0\xae\xa4\xe0\xae\xae\xe0\xae\xbf\xe0\xae\xb4\xe0\xaf\x8d\xe0\xae\x9a\xe0\xaf\x86"
       "\xe0\xae\xb2\xe0\xaf\x8d\xe0\xae\xb5\xe0\xae\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // Read anew in each pass, since earlier cases have changed the name: Abcdefghijk is refused
    // while Abcdefghij is stored, and that one must stay.
    const auto before = h.stored("leader_board_name");
    name(c.text);
    h.run("tap select_profile_page.save__1");
    if (c.error.empty()) {
      EXPECT_EQ(h.stored("leader_board_name"), c.stored);
      EXPECT_FALSE(h.shows("select_profile_page"));
      EXPECT_EQ(h.one("dump settings_box.prof_txt")["text"], c.stored);
      // A good save closed the page, so it is opened again here; a refused one leaves it open.
      // Either way the next case finds it ready.
      open();
      EXPECT_EQ(h.one("dump name_error_txt")["text"], "") << "cleared on opening";
    } else {
      EXPECT_EQ(h.one("dump name_error_txt")["text"], std::string(c.error));
      EXPECT_EQ(h.stored("leader_board_name"), before) << "a refused save stores nothing";
      EXPECT_TRUE(h.shows("select_profile_page"));
    }
  }
}

// The name field at (470, 575), as a finger reaches it.
TEST_F(ProfilePage, TypingKeepsEveryScriptTheGameDrawsAndSaysWhatItRefuses) {
  // The first text has 5 characters and the second 3, so 8 are in the field when the five Ws are
  // typed. Two of them fit up to the limit of ten, and the other three are dropped.
  const std::string zoe = "Zo\xc3\xab A", amit = "\xe0\xa4\x85\xe0\xa4\xae\xe0\xa4\xbf\xe0\xa4\xa4";
  name("");
  h.run("advance 1000\ntap-at 470 575\ntype " + zoe);
  EXPECT_EQ(clip("select_profile_page.user_name").text, zoe);
  EXPECT_EQ(h.one("dump name_error_txt")["text"], "");
  // An emoji and an invisible joiner go, and the player is told.
  h.run("type \xf0\x9f\x98\x80\xcd\x8f");
  EXPECT_EQ(clip("select_profile_page.user_name").text, zoe);
  EXPECT_EQ(h.one("dump name_error_txt")["text"], std::string(Profile::kRefused));
  h.run("type " + amit);
  EXPECT_EQ(clip("select_profile_page.user_name").text, zoe + amit);
  // Text that is accepted clears the message left by the refusal before it.
  EXPECT_EQ(h.one("dump name_error_txt")["text"], "");
  // Past ten characters nothing more goes in.
  h.run("type WWWWW");
  EXPECT_EQ(clip("select_profile_page.user_name").text, zoe + amit + "WW");
  EXPECT_EQ(h.one("dump name_error_txt")["text"], std::string(Profile::kTooLong));
  h.run("tap-at 470 835");  // SAVE
  EXPECT_EQ(h.stored("leader_board_name"), zoe + amit + "WW");
}

TEST_F(ProfilePage, APickedAvatarWaitsForASaveAcrossClosingAndReopening) {
  const int saved = h.stored("foto_number").get<int>();
  // The first avatar is random, so the pick steps aside to 8 if it happens to be 7; otherwise the
  // change would not show.
  const int other = saved == 7 ? 8 : 7;
  // The ring and the avatars lie in the same strip, so their own coordinates can be compared
  // directly.
  auto ringed = [&](int avatar) {
    const auto ring = h.one("dump picked_ring"), a = h.one("dump char_" + std::to_string(avatar));
    return ring["visible"] == true && ring["x"] == a["x"] && ring["y"] == a["y"];
  };
  EXPECT_TRUE(ringed(saved));
  h.run("tap char_" + std::to_string(other));
  EXPECT_EQ(h.one("dump select_profile_page.prof_pic")["look"], other);
  EXPECT_TRUE(ringed(other));
  h.run("tap close_select_page");
  EXPECT_FALSE(h.shows("select_profile_page"));
  EXPECT_EQ(h.stored("foto_number"), saved);

  open();
  // Reopening draws the saved avatar but does not drop the pending one. With 12 saved and 7
  // picked, the page shows 12, and a save that picks nothing new still stores 7.
  EXPECT_EQ(h.one("dump select_profile_page.prof_pic")["look"], saved) << "the saved avatar shows";
  EXPECT_TRUE(ringed(saved));
  h.run("tap save__1");
  EXPECT_EQ(h.stored("foto_number"), other) << "the pick still waited for this save";
  EXPECT_EQ(h.one("dump settings_box.prof_pic")["look"], other);
}

TEST_F(ProfilePage, TheStripDragsUpToItsLastRowAndADragPicksNothing) {
  const int saved = h.stored("foto_number").get<int>();
  Clip& strip = clip("avathar_masking.avathars_slab");
  const float rest_x = strip.x, rest_y = strip.y;
  // sounds() hands over what was played since it was last asked, so this bare call empties the
  // record before the drag.
  h.sounds();
  // Overshoots on purpose. The sideways 300 must have no effect, and the upward pull must stop 573
  // above the rest place, where the last row is in view.
  h.run("drag char_3 300 -5000");
  EXPECT_EQ(h.sounds(), std::vector<std::string>{"click_sound"}) << "the strip's click alone";
  EXPECT_FLOAT_EQ(strip.x, rest_x);
  EXPECT_FLOAT_EQ(strip.y, rest_y - 573);
  EXPECT_EQ(h.one("dump select_profile_page.prof_pic")["look"], saved);
  // The last avatar now shows inside the mask and answers.
  h.run("tap char_31");
  EXPECT_EQ(h.app->game().profile->pending_avatar(), 31);
  EXPECT_EQ(h.sounds(), (std::vector<std::string>{"click_sound", "click_sound"}))
      << "a tap on an avatar clicks for the strip and for the pick";
  h.run("drag avathars_slab 0 5000");
  EXPECT_FLOAT_EQ(strip.y, rest_y) << "never below its rest place";

  h.run("drag char_3 0 -200\ntap close_select_page\ntap select_card_page.lobby");
  EXPECT_FLOAT_EQ(strip.y, rest_y) << "each set-up puts the strip back";
}

TEST_F(ProfilePage, TheStripsBarFollowsTheFinger) {
  Clip& bar = clip("select_profile_page.strip_bar");
  Clip& thumb = clip("strip_bar.thumb");
  ASSERT_TRUE(h.shows("strip_bar.thumb"));
  // Thirty avatars, fifteen in view: half the bar.
  EXPECT_FLOAT_EQ(thumb.height, bar.height / 2);
  const float at_open = thumb.y;
  // With half the strip in view, the thumb moves half as far as the finger and the other way: 200
  // up gives 100 down. The opening may already have scrolled the strip towards its end, hence the
  // cut at the bar's lower limit.
  h.run("press-at 1200 700\nrelease-at 1200 500");
  EXPECT_FLOAT_EQ(thumb.y, std::min(at_open + 100.f, bar.height - thumb.height));
  h.run("press-at 1200 300\nrelease-at 1200 1000");
  EXPECT_FLOAT_EQ(thumb.y, 0);
  h.run("press-at 1200 800\nrelease-at 1200 100");
  EXPECT_FLOAT_EQ(thumb.y + thumb.height, bar.height);
}

// A new device's random avatar is ringed where the player can see it, whatever row it is on,
// and a finger on it there picks it.
TEST(ProfileHome, TheFirstStartScrollsTheStripToTheGuestsAvatar) {
  // Remembers whether a seed drew an avatar hidden at rest. Without one the scrolling would not
  // have been tested at all.
  bool below_the_fold = false;
  for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    TempDir dir;
    Harness h(dir.str(), seed);
    h.run("advance 3500");
    const int avatar = h.stored("foto_number").get<int>();
    Game& g = h.app->game();
    const Clip& mask = g.home_clip("select_profile_page.avathar_masking");
    const Clip& ring = g.home_clip("avathars_slab.picked_ring");
    const Clip& pick = g.home_clip("avathars_slab.char_" + std::to_string(avatar));
    // Mask and ring have different parents, so both are turned into screen coordinates before the
    // ring's upper and lower edges are compared with the mask's.
    const Point top = mask.to_global({0, 0}), bottom = mask.to_global({0, mask.height});
    const Point at = ring.to_global({0, 0});
    EXPECT_GE(at.y - ring.height / 2, top.y) << "seed " << seed << " avatar " << avatar;
    EXPECT_LE(at.y + ring.height / 2, bottom.y) << "seed " << seed << " avatar " << avatar;
    // Fifteen avatars show at rest, numbers 2 to 16, so 17 is the first hidden one.
    below_the_fold |= avatar >= 17;  // the strip's first three rows show at rest
    // Measured before char_2 is tapped and used after it, so that tap must not move the strip.
    const Point centre = pick.to_global({0, 0});
    h.run("tap char_2");  // another pick first, so the finger's own pick shows
    h.run("tap-at " + std::to_string(centre.x) + " " + std::to_string(centre.y));
    EXPECT_EQ(g.profile->pending_avatar(), avatar) << "seed " << seed;
  }
  EXPECT_TRUE(below_the_fold) << "some seed must pick an avatar the strip hides at rest";
}

TEST(ProfileHome, ASaveOnTheHomeScreenStoresAndHidesThePage) {
  TempDir dir;
  Harness h(dir.str());
  h.run("advance 3500\ntap char_12");
  h.app->game().home_clip("select_profile_page.user_name").text = "Asha";
  h.run("tap save__1");
  EXPECT_FALSE(h.shows("select_profile_page"));
  EXPECT_EQ(h.stored("leader_board_name"), "Asha");
  EXPECT_EQ(h.stored("foto_number"), 12);
  // On disk with the name: a kill now keeps the new avatar.
  auto on_disk = make_sqlite_stores(dir.str())->open("thambola");
  ASSERT_TRUE(on_disk->get("foto_number").has_value());
  // The store's value is a variant that holds this number as a double; asking std::get for another
  // type would throw.
  EXPECT_EQ(std::get<double>(*on_disk->get("foto_number")), 12);
  h.run("tap thambola_icon_1");
  EXPECT_EQ(h.one("dump settings_box.prof_txt")["text"], "Asha");
  EXPECT_EQ(h.one("dump settings_box.prof_pic")["look"], 12);
}

}  // namespace
}  // namespace tambola
