#pragma once
#include <vector>

#include "platform/input.hpp"

namespace tambola {

class Game;
class Clip;
class Timer;

// The ways between the screens and the answers to the device: the splash, home and game
// screens' set-ups, the exit and leave-round dialogs, the back and menu keys, background and
// foreground, and the ways back from a round.
//
// Features own their pages and timers and register them here once, at construction, with the
// moments that hide or cancel them; the set-ups and the ways back then act on every registered
// one, in registration order, without naming any.
class Shell {
 public:
  // Moments that hide a page.
  enum Hide : unsigned {
    at_game_setup = 1u << 0,      // the game screen's set-up
    on_back = 1u << 1,            // the back key, the settings panel's exit entry
    at_round_start = 1u << 2,     // the round's start (the lobby page goes away)
    at_continue_offer = 1u << 3,  // the continue offer is made
    at_reckoning = 1u << 4,       // the round is reckoned
    at_lobby_return = 1u << 5,    // every return to the lobby page
  };
  // Moments that cancel a timer.
  enum Cancel : unsigned {
    on_lobby_return = 1u << 0,  // every return to the lobby page
    on_goto_lobby = 1u << 1,    // the round left by its own buttons (home, next round, leave)
    on_screen_leave = 1u << 2,  // the game screen left for the home screen
  };

  explicit Shell(Game& game);

  void own_page(Clip& page, unsigned hide_when);
  // A page the back key closes by tapping its control, on the home or the game screen.
  enum BackScreen { home_back, game_back };
  void add_back_page(BackScreen screen, Clip& page, Clip& close);
  void own_timer(Timer& timer, unsigned cancel_when);
  // A feature's timer that the game screen's set-up sets to its first period and count.
  void set_at_game_setup(Timer& timer, Ms period, int repeats);
  void hide_pages(Hide when);
  void cancel_timers(Cancel when);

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

  // The pop effect: 1.2 times the clip's rest scale over 0.1 s and back over 0.1 s. Pops that
  // overlap (quick taps) grow from wherever the last one left it but always end at rest.
  void scaling_fun(Clip& clip, float rest = 1);
  // The button pulse of an opening page's offers: from its normal scale to 0.85 of it over
  // 0.15 s and back over 0.22 s.
  void animation_open_latestbtn_fun(Clip& button, float scale_x = 1, float scale_y = 1);

  int win_number = 0;  // returns to the lobby page since start-up
  int rate_us_var = 1;

 private:
  struct Page {
    Clip* clip;
    unsigned when;
  };
  struct OwnedTimer {
    Timer* timer;
    unsigned when;
  };
  struct SetupTimer {
    Timer* timer;
    Ms period;
    int repeats;
  };
  // A page the back key closes, through the control a finger would use.
  struct BackPage {
    Clip* page;
    Clip* close;
  };
  void leave_for_home();
  void attach_game_controls();
  void add_back_pages();
  // The topmost page of the screen that shows, or null.
  const BackPage* open_page() const;
  void ask(Clip& dialog);

  Game& g_;
  int bg_var = 1;
  bool app_handlers_attached = false;
  std::vector<Page> pages_;
  std::vector<OwnedTimer> timers_;
  std::vector<SetupTimer> setup_timers_;
  std::vector<Clip*> theme_backdrops_;  // every "change_bj" of the game screen
  std::vector<BackPage> home_back_, game_back_;
  Clip& home_you_want_;
  Clip& game_you_want_;
  Clip& leave_round_;  // currentgame_exit
  Clip& lobby_button_;
};

}  // namespace tambola
