/*
 * Loads the clips by name, plays music, effects and voices while their saved switch is on, and
 * keeps the controls and captions of two panels in step with the switches. Playing reads the saved
 * value at each call, so a change counts from the next sound. A press works from the look of the
 * pressed control, 1 for on and 2 for off: the opposite look goes to both controls, then to the
 * captions, then into the saved state.
 */
#include "core/sound.hpp"

#include "core/power_up_kind.hpp"
#include "platform/clip.hpp"

namespace tambola {
namespace {
constexpr int kLoopRepeats = 9999;
}

std::string Sound::voice_name(int n) {
  static constexpr char letters[] = {'b', 'i', 'n', 'g', 'o', 't'};
  // A number outside 1 to 90 has no letter and could index past the array, so it gets an empty
  // name.
  if (n < 1 || n > 90) return {};
  // The - 1 keeps 15 in the first group: 15 gives "b15", 16 gives "i16" and 90 gives "t90".
  return std::string(1, letters[(n - 1) / 15]) + std::to_string(n);
}

void Sound::create_startup_sounds() {
  for (auto name : {"round_sound", "READY", "win2", "elffects_of_1", "elffects_of_2", "adcoin",
                    "adcoins_of", "collects_items", "early_sound", "top_sound", "midil_sound",
                    "bott_sound", "four_cor_sound", "full_sound"})
    audio_.load(name);
  for (const PowerUpInfo& p : kPowerUps) audio_.load(p.sound);
  for (int s = 0; s <= 10; ++s) audio_.load("r_" + std::to_string(s));
}

void Sound::create_home_sounds() {
  for (auto name : {"click_sound", "win2", "adcoin", "first_sound"}) audio_.load(name);
}

void Sound::create_game_sounds() {
  for (auto name :
       {"backbutton", "cardselection", "ballnumberclick", "win5", "pop20", "music9", "bg"})
    audio_.load(name);
}

void Sound::create_calling_voices() {
  for (int n = 1; n <= 90; ++n) audio_.load(voice_name(n));
}

void Sound::effect(std::string_view name) {
  if (effects_on()) audio_.play(name, 1);
}

void Sound::first_bg_sound() {
  if (music_on()) audio_.play("first_sound", kLoopRepeats);
}

void Sound::bg_sound_function() {
  if (music_on()) audio_.play("bg", kLoopRepeats);
}

void Sound::number_speak_sound(int n) {
  // The range is tested here too, so the empty name from voice_name() is not passed on to be
  // played.
  if (n >= 1 && n <= 90) effect(voice_name(n));
}

void Sound::bind_switches(Clip& settings_sound, Clip& settings_music, Clip& popup_sound,
                          Clip& popup_music) {
  sound_[0] = &settings_sound;
  sound_[1] = &popup_sound;
  music_[0] = &settings_music;
  music_[1] = &popup_music;
}

void Sound::bind_switch_labels(Clip& settings_sound, Clip& settings_music, Clip& popup_sound,
                               Clip& popup_music) {
  sound_label_[0] = &settings_sound;
  sound_label_[1] = &popup_sound;
  music_label_[0] = &settings_music;
  music_label_[1] = &popup_music;
  // The captions take their words from the controls, so bind_switches() belongs before this; with
  // no control bound they read ON.
  show_words();
}

void Sound::show_words() {
  // From the switches' looks, which the presses decide.
  const bool effects = !sound_[0] || sound_[0]->look() == 1;
  // Asking the first control of a pair is enough, since both are given the same look. An unbound
  // one counts as on.
  const bool music = !music_[0] || music_[0]->look() == 1;
  for (Clip* c : sound_label_)
    if (c) c->text = effects ? "EFFECTS ON" : "EFFECTS OFF";
  for (Clip* c : music_label_)
    if (c) c->text = music ? "MUSIC ON" : "MUSIC OFF";
}

void Sound::show_switches() {
  for (Clip* c : sound_)
    if (c) c->set_look(effects_on() ? 1 : 2);
  for (Clip* c : music_)
    if (c) c->set_look(music_on() ? 1 : 2);
  show_words();
}

void Sound::sound_function(const Clip& pressed) {
  // Asked for before the switch changes, and effect() tests the saved value: turning effects off
  // still clicks, turning them on does not.
  effect("click_sound");
  // The look of the pressed control decides, not the stored value.
  const bool turn_off = pressed.look() == 1;
  for (Clip* c : sound_)
    if (c) c->set_look(turn_off ? 2 : 1);
  show_words();
  saved_.set("sound_var", turn_off ? 0.0 : 1.0);
}

void Sound::sound1_function(const Clip& pressed) {
  effect("click_sound");
  audio_.stop_all();  // cuts the click too: the press is silent
  const bool turn_off = pressed.look() == 1;
  for (Clip* c : music_)
    if (c) c->set_look(turn_off ? 2 : 1);
  show_words();
  saved_.set("sound_var1", turn_off ? 0.0 : 1.0);
  // Has to follow the saving of sound_var1, because bg_sound_function() tests that value and would
  // stay silent on the old one.
  if (!turn_off) bg_sound_function();
}

// Each switch is copied before it is cleared. With effects on and music off, sound_check becomes 1
// and sound_check1 becomes 0, and both live switches end at 0.
void Sound::store_switches_for_background() {
  saved_.set("sound_check", saved_.whole("sound_var") == 1 ? 1.0 : 0.0);
  saved_.set("sound_var", 0.0);
  saved_.set("sound_check1", saved_.whole("sound_var1") == 1 ? 1.0 : 0.0);
  saved_.set("sound_var1", 0.0);
}

// Only a copy equal to 1 turns its switch on again; an absent copy reads as 0 and leaves it off.
void Sound::restore_switches_from_background() {
  saved_.set("sound_var", saved_.whole("sound_check") == 1 ? 1.0 : 0.0);
  saved_.write_out();
  saved_.set("sound_var1", saved_.whole("sound_check1") == 1 ? 1.0 : 0.0);
  saved_.write_out();
}

}  // namespace tambola
