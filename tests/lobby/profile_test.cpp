#include "lobby/profile.hpp"

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "platform/calendar.hpp"
#include "platform/input.hpp"
#include "shell/game.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

TEST(Profile, GuestNamesFromTheDateAndADraw) {
  LocalTime march{17, 0, 0, 2006, 3, 5};  // 8 + 17 + 14 + 5 = 44
  EXPECT_EQ(Profile::guest_name(march, 42), "Guest 4442");
  LocalTime new_year{0, 0, 0, 2007, 1, 1};  // January counts 0: 9 + 0 + 0 + 1 = 10
  EXPECT_EQ(Profile::guest_name(new_year, 10), "Guest 1010");
  LocalTime february{0, 0, 0, 2007, 2, 1};  // February counts 13
  EXPECT_EQ(Profile::guest_name(february, 10), "Guest 2310");
  LocalTime december{23, 59, 0, 2026, 12, 31};  // 10 + 23 + 23 + 31 = 87
  EXPECT_EQ(Profile::guest_name(december, 99), "Guest 8799");
  EXPECT_EQ(Profile::adding_string_fun("2026"), 10);
}

TEST(Profile, TheFirstStartShowsTheGuestOnThePageAndLaterStartsDoNot) {
  TempDir dir;
  std::string name;
  {
    Harness h(dir.str());
    h.run("advance 3500");
    name = h.stored("leader_board_name").get<std::string>();
    EXPECT_EQ(name.rfind("Guest ", 0), 0u);
    const int avatar = h.stored("foto_number").get<int>();
    EXPECT_GE(avatar, 2);
    EXPECT_LE(avatar, 31);
    EXPECT_TRUE(h.shows("select_profile_page"));
    EXPECT_EQ(h.one("dump select_profile_page.user_name")["text"], name);
    EXPECT_EQ(h.one("dump select_profile_page.prof_pic")["look"], avatar);
  }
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
  void open() { h.run("tap select_card_page.settings\nadvance 500\ntap settings_box.edit_profil"); }
  Clip& clip(const char* path) { return h.app->game().game_clip(path); }
  void name(const std::string& text) { clip("select_profile_page.user_name").text = text; }

  TempDir dir;
  Harness h{dir.str()};
};

TEST_F(ProfilePage, NamesOfThreeToTenCharactersAreSavedAndOthersRefused) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"Al", Profile::kTooShort}, {"", Profile::kTooShort},           {"Bob", ""}, {"   ", ""},
      {"Abcdefghij", ""},         {"Abcdefghijk", Profile::kTooLong},
  };
  for (auto [text, error] : cases) {
    SCOPED_TRACE(std::string("'") + text + "'");
    const auto before = h.stored("leader_board_name");
    name(text);
    h.run("tap select_profile_page.save__1");
    if (error.empty()) {
      EXPECT_EQ(h.stored("leader_board_name"), text);
      EXPECT_FALSE(h.shows("select_profile_page"));
      EXPECT_EQ(h.one("dump settings_box.prof_txt")["text"], text);
      open();
      EXPECT_EQ(h.one("dump name_error_txt")["text"], "") << "cleared on opening";
    } else {
      EXPECT_EQ(h.one("dump name_error_txt")["text"], std::string(error));
      EXPECT_EQ(h.stored("leader_board_name"), before) << "a refused save stores nothing";
      EXPECT_TRUE(h.shows("select_profile_page"));
    }
  }
}

TEST_F(ProfilePage, OnlyLettersDigitsAndSpacesCanBeTyped) {
  name("");
  h.run("tap select_profile_page.user_name\ntype Ab 1!@$-_.z\xc3\xa9Q");
  EXPECT_EQ(clip("select_profile_page.user_name").text, "Ab 1zQ");
}

TEST_F(ProfilePage, APickedAvatarWaitsForASaveAcrossClosingAndReopening) {
  const int saved = h.stored("foto_number").get<int>();
  const int other = saved == 7 ? 8 : 7;
  h.run("tap char_" + std::to_string(other));
  EXPECT_EQ(h.one("dump select_profile_page.prof_pic")["look"], other);
  h.run("tap close_select_page");
  EXPECT_FALSE(h.shows("select_profile_page"));
  EXPECT_EQ(h.stored("foto_number"), saved);

  open();
  EXPECT_EQ(h.one("dump select_profile_page.prof_pic")["look"], saved) << "the saved avatar shows";
  h.run("tap save__1");
  EXPECT_EQ(h.stored("foto_number"), other) << "the pick still waited for this save";
  EXPECT_EQ(h.one("dump settings_box.prof_pic")["look"], other);
}

TEST_F(ProfilePage, TheStripDragsUpToItsLastRowAndADragPicksNothing) {
  const int saved = h.stored("foto_number").get<int>();
  Clip& strip = clip("avathar_masking.avathars_slab");
  const float rest_x = strip.x, rest_y = strip.y;
  h.sounds();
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

TEST(ProfileHome, ASaveOnTheHomeScreenStoresAndHidesThePage) {
  TempDir dir;
  Harness h(dir.str());
  h.run("advance 3500\ntap char_12");
  h.app->game().home_clip("select_profile_page.user_name").text = "Asha";
  h.run("tap save__1");
  EXPECT_FALSE(h.shows("select_profile_page"));
  EXPECT_EQ(h.stored("leader_board_name"), "Asha");
  EXPECT_EQ(h.stored("foto_number"), 12);
  h.run("tap thambola_icon_1");
  EXPECT_EQ(h.one("dump settings_box.prof_txt")["text"], "Asha");
  EXPECT_EQ(h.one("dump settings_box.prof_pic")["look"], 12);
}

}  // namespace
}  // namespace tambola
