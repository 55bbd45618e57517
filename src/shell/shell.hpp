#pragma once
#include <vector>

#include "platform/input.hpp"

namespace tambola {

class Game;
class Clip;

// The ways between the screens and the answers to the device: the splash, home and game
// screens' set-ups, the exit and leave-round dialogs, the back and menu keys, background and
// foreground, and the ways back from a round.
class Shell {
 public:
  explicit Shell(Game& game);

  // Screens.
  void splash_setup();
  void login_tim_fun();
  void home_setup();
  void game_setup();
  void display_toggle_fn1();

  // The device.
  void handleApplicationDeactivated();
  void handleApplicationActivated();
  // True when the key was consumed.
  bool exit_frm_game(Key key);

  // Dialogs.
  void you_want_yes_function();
  void you_want_no_function();
  void exit_frm_gaming_fun();
  void no_currentExitfun();

  // Ways back.
  void home_fun();
  void goto_lobby_fun();
  void go_back_fun();
  void game_auto_end_fun();
  void lobby_fun();

  // The pop effect: 1.2 times over 0.1 s and back over 0.1 s.
  void scaling_fun(Clip& clip);

  // Shell fields.
  int bg_var = 1;
  int game_starting_var = 0;
  int win_number = 0;
  int get_game_var = 0;
  int card_select_num = 1;
  int rate_us_var = 1;
  bool app_handlers_attached = false;

 private:
  void hide_game_popups_for_back();
  Clip* lobby_page();
  void attach_game_controls();

  Game& g_;
  std::vector<Clip*> back_popups_;  // resolved at the first game set-up
};

}  // namespace tambola
