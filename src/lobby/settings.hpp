#pragma once

namespace tambola {

class Game;
class Clip;

// The game screen's settings panel, the sound popup and the help page.
class Settings {
 public:
  explicit Settings(Game& game);

  // The panel's controls answer (the game screen's set-up).
  void attach_controls();
  // The panel's chips figure shows the chips held now and stays so until the next set-up.
  void freeze_chips();
  void show_help();
  void show_sound_popup();

 private:
  Game& g_;
  Clip& panel_;        // settings_box
  Clip& sound_popup_;  // sound_sett_pop_up
  Clip& help_;         // help_page
  Clip& open_button_;  // select_card_page.settings
  Clip& chips_;        // the panel's frozen chips figure
};

}  // namespace tambola
