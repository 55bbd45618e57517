#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "platform/scroll_bar.hpp"
#include "platform/tween.hpp"

namespace tambola {

struct LobbyParts;
class Clip;

// The game screen's settings panel, the sound popup and the help page.
class Settings {
 public:
  explicit Settings(LobbyParts& parts);
  // The panel's return-to-lobby and exit entries (set by the game: the shell's ways out).
  std::function<void()> return_lobby, exit_game;

  // The game screen's set-up: the panel closed and hidden, help hidden at its top, not dragging.
  void setup();
  // The panel's chips figure shows the chips held now and stays so until the panel next opens.
  void freeze_chips();

  void settings_fun();
  void close_settings_fun();
  // The closing an entry runs (help, profile, chips, the leaderboard's list): the slide alone,
  // without a click of its own.
  void closing_set_fun();
  void settings_close_comp_fun();
  // Open from settings_fun until a closing has ended.
  bool panel_open() const { return open_; }

  // Help from the panel closes the panel first; from the in-game menu bar it closes nothing.
  void settings_how_play_fun(bool from_panel);
  void close_help_fun();
  // The in-game menu bar's help.
  void show_help() { settings_how_play_fun(false); }
  void show_sound_popup();

 private:
  void slide_closed();

  LobbyParts& p_;
  Clip& box_;           // settings_box
  Clip& backdrop_;      // settings_box_bg
  Clip& sound_popup_;   // sound_sett_pop_up
  Clip& help_;          // help_page
  Clip& help_content_;  // help_1 in scrollPanel
  Clip& open_button_;   // select_card_page.settings
  Clip& chips_;         // the panel's frozen chips figure
  Clip& leader_board_;  // select_card_page.leader_board
  Clip& amount_bar_;    // amount_slab
  Clip& timer_msgbox_;
  Clip& leader_loading_;  // LOADINg_leader
  // The panel picture and its controls, which slide together, with their open places.
  struct Sliding {
    Clip* clip;
    float open_x;
  };
  std::vector<Sliding> sliding_;
  float help_top_ = 0;
  float help_range_ = 0;
  std::optional<ScrollBar> help_bar_;
  bool open_ = false;
  // Bumped by every slide, so the end of an older one does nothing.
  unsigned slide_run_ = 0;
};

}  // namespace tambola
