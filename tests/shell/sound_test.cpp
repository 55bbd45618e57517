/*
 * Checks the voice names of the called numbers and the two sound switches, effects and music,
 * which must work apart from each other. The switch tests enter the game screen through Harness,
 * drop the sounds played so far, then act and compare the list that follows with the switches'
 * saved values and clips.
 */
#include "core/sound.hpp"

#include <gtest/gtest.h>

#include "harness.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

TEST(Sound, VoiceNamesByGroup) {
  // The pairs sit mostly at the edges of the groups of fifteen: 15 is still "b15" and 16 already
  // "i16".
  const std::pair<int, const char*> names[] = {{1, "b1"},   {15, "b15"}, {16, "i16"},
                                               {30, "i30"}, {31, "n31"}, {46, "g46"},
                                               {75, "o75"}, {76, "t76"}, {90, "t90"}};
  for (auto [n, name] : names) EXPECT_EQ(Sound::voice_name(n), name);
  // Numbers outside 1 to 90 have no voice and give an empty name.
  EXPECT_EQ(Sound::voice_name(0), "");
  EXPECT_EQ(Sound::voice_name(91), "");
}

TEST(Sound, TheSwitchesGovernEffectsAndMusicApart) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  h.run("tap select_card_page.settings");
  h.sounds();
  // Effects off: the press itself still clicks (the switch was on), then silence.
  h.run("tap settings_box.sound");
  EXPECT_EQ(h.sounds(), std::vector<std::string>{"click_sound"});
  EXPECT_EQ(h.stored("sound_var"), 0);
  EXPECT_EQ(h.one("dump settings_box.sound")["look"], 2);
  EXPECT_EQ(h.one("dump sound_sett_pop_up.sound")["look"], 2);
  // Each switch says what it is at, in words, on both copies.
  EXPECT_EQ(h.one("dump main_settings.effects_label")["text"], "EFFECTS OFF");
  EXPECT_EQ(h.one("dump sound_sett_pop_up.effects_label")["text"], "EFFECTS OFF");
  EXPECT_EQ(h.one("dump main_settings.music_label")["text"], "MUSIC ON");
  // Two more presses, closing and reopening the panel, would each be a chance to click.
  h.run("tap settings_box.close_settings\ntap select_card_page.settings");
  EXPECT_TRUE(h.sounds().empty());

  // Music off stops everything; on again restarts the game music from its beginning.
  h.run("tap settings_box.sound1");
  // Read once into a variable, because a second query would find the sounds already cleared.
  auto off = h.one("sounds");
  EXPECT_TRUE(off["sounds"].empty());
  EXPECT_EQ(off["stopped_all"], 1);
  EXPECT_EQ(h.stored("sound_var1"), 0);
  h.run("tap settings_box.sound1");
  auto on = h.one("sounds");
  EXPECT_EQ(on["sounds"], nlohmann::json::array({"bg"}));
  EXPECT_EQ(h.one("dump sound_sett_pop_up.sound1")["look"], 1);
  EXPECT_EQ(h.one("dump sound_sett_pop_up.music_label")["text"], "MUSIC ON");
}

TEST(Sound, TheReturnToTheLobbyRestartsTheMusicOnlyWhenItIsOn) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  Game& g = h.app->game();
  h.sounds();
  g.shell->go_back_fun();
  EXPECT_EQ(h.sounds(), std::vector<std::string>{"bg"});
  // Written straight to the saved state without a tap, so the next call has to look at the switch
  // anew.
  g.saved.set("sound_var1", 0.0);
  g.shell->go_back_fun();
  EXPECT_TRUE(h.sounds().empty());
}

}  // namespace
}  // namespace tambola
