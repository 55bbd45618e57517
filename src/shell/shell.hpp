#pragma once
#include <vector>

#include "core/pages.hpp"
#include "platform/input.hpp"

namespace tambola {

class Game;
class Clip;

// The ways between the screens and the answers to the device: the splash, home and game
// screens' set-ups, the exit and leave-round dialogs, the back and menu keys, background and
// foreground, and the ways back from a round. They act on the pages and timers the features
// registered (`Pages`), whose moments keep their names here too.
class Shell {
 public:
  using enum Pages::Hide;
  using enum Pages::Cancel;

  explicit Shell(Game& game);

  // Screens.
  void splash_setup();
  void login_tim_fun();
  void home_setup();
  // The theme the home screen's icon chose, then the game screen's set-up.
  void enter_game_screen(int theme);
  void game_setup();
  void display_toggle_fn1();
  int theme() const { return bg_var; }
  // The game screen's backdrops and the lobby's pictures in that theme (1..3).
  void show_theme(int theme);

  // The device.
  void handleApplicationDeactivated();
  void handleApplicationActivated();
  // True when the key was consumed.
  bool exit_frm_game(Key key);
  // The desktop window closed by its frame: nothing pending is lost.
  void application_quit();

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
  // The network-error page's button: the lobby page reset, then the home screen.
  void back_no_net_fun();

  int win_number = 0;  // returns to the lobby page since start-up

 private:
  void leave_for_home();
  void attach_game_controls();
  void add_back_pages();
  // The topmost page of the screen that shows, or null.
  const Pages::BackPage* open_page() const;
  void ask(Clip& dialog);

  Game& g_;
  Pages& pages_;
  int bg_var = 1;
  bool app_handlers_attached = false;
  std::vector<Clip*> theme_backdrops_;  // every "change_bj" of the game screen
  Clip& home_you_want_;
  Clip& game_you_want_;
  Clip& leave_round_;  // currentgame_exit
  Clip& lobby_button_;
};

}  // namespace tambola
