#pragma once
#include "platform/timer.hpp"

namespace tambola {

// The timers that more than one feature starts or stops. Made once, living as long as the game.
struct GameTimers {
  explicit GameTimers(Loop& loop)
      : login_tim(loop, 3500, 1),
        reconnect_timer(loop, 6000, 1),
        game_finished_timer(loop, 8000, 6),
        coin_add_timer(loop, 30, 50),
        interstitial_timer(loop, 420000, 1),
        video_add_tim(loop, 60000, 1),
        tim_video_coins(loop, 2200, 1) {}
  Timer login_tim;            // splash, 3500 ms x 1
  Timer reconnect_timer;      // 6000 ms x 1
  Timer game_finished_timer;  // continue phase, 8000 ms x 6
  Timer coin_add_timer;       // chips count-up, 30 ms x 50
  Timer interstitial_timer;   // 420000 ms x 1
  Timer video_add_tim;        // video poll
  Timer tim_video_coins;      // video reward popup, 2200 ms x 1
};

}  // namespace tambola
