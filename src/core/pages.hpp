#pragma once
#include <vector>

#include "platform/loop.hpp"

namespace tambola {

class Clip;
class Timer;

// The registry of pages and timers. Features own their pages and timers and register them here
// once, at construction, with the moments that hide or cancel them (and the pages the back key
// closes, with their close control); the set-ups, the back key and the ways back then act on
// every registered one, in registration order, without naming any.
class Pages {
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

  void own_page(Clip& page, unsigned hide_when);
  void own_timer(Timer& timer, unsigned cancel_when);
  // A feature's timer that the game screen's set-up sets to its first period and count.
  void set_at_game_setup(Timer& timer, Ms period, int repeats);
  void hide_pages(Hide when);
  void cancel_timers(Cancel when);
  // The game screen's set-up: every timer given to set_at_game_setup set to its first period.
  void set_setup_timers();

  // A page the back key closes by tapping its control (the one a finger would use), on the home
  // or the game screen.
  enum BackScreen { home_back, game_back };
  struct BackPage {
    Clip* page;
    Clip* close;
  };
  void add_back_page(BackScreen screen, Clip& page, Clip& close);
  const std::vector<BackPage>& back_pages(BackScreen screen) const {
    return screen == home_back ? home_back_ : game_back_;
  }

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
  std::vector<Page> pages_;
  std::vector<OwnedTimer> timers_;
  std::vector<SetupTimer> setup_timers_;
  std::vector<BackPage> home_back_, game_back_;
};

}  // namespace tambola
