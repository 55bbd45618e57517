#pragma once
#include <string>
#include <string_view>

#include "core/saved_state.hpp"
#include "platform/audio.hpp"

namespace tambola {

class Clip;

// The music loops, the effects and the calling voice, under the two saved switches: `sound_var`
// for effects and voices, `sound_var1` for the music.
class Sound {
 public:
  Sound(Audio& audio, SavedState& saved) : audio_(audio), saved_(saved) {}

  // Clips made ready by each screen's set-up (and the rest once at start-up).
  void create_startup_sounds();
  void create_home_sounds();
  void create_game_sounds();
  void create_calling_voices();

  // An effect or a voice: plays only while the effects switch is on, tested now.
  void effect(std::string_view name);
  void first_bg_sound();     // home music
  void bg_sound_function();  // game music
  void number_speak_sound(int n);
  void stop_all() { audio_.stop_all(); }

  // The switch controls of the settings panel and of the sound popup.
  void bind_switches(Clip& settings_sound, Clip& settings_music, Clip& popup_sound,
                     Clip& popup_music);
  // The captions under the switches, which say ON or OFF beside their names.
  void bind_switch_labels(Clip& settings_sound, Clip& settings_music, Clip& popup_sound,
                          Clip& popup_music);
  void show_switches();  // looks from the stored switches
  void sound_function(const Clip& pressed);
  void sound1_function(const Clip& pressed);

  // Going to the background saves both switches and turns them off; coming back restores them.
  void store_switches_for_background();
  void restore_switches_from_background();

  bool effects_on() const { return saved_.whole("sound_var") == 1; }
  bool music_on() const { return saved_.whole("sound_var1") == 1; }

  // "b1".."t90": the letter of group ceil(n / 15) in b, i, n, g, o, t, then the number.
  static std::string voice_name(int n);

 private:
  Audio& audio_;
  SavedState& saved_;
  Clip* sound_[2] = {nullptr, nullptr};
  Clip* music_[2] = {nullptr, nullptr};
  Clip* sound_label_[2] = {nullptr, nullptr};
  Clip* music_label_[2] = {nullptr, nullptr};
  void show_words();
};

}  // namespace tambola
