#pragma once

namespace tambola {

class Game;
class Clip;

// The hourly gift, the daily bonus, the video reward popup, the rating prompt and the chips
// page. Only their pages and timers are here so far; the features are still to come.
class FreeChips {
 public:
  explicit FreeChips(Game& game);

  void show_chips_page();
  // The video reward popup, opened when a rewarded video was watched to its end. Still to come:
  // does nothing yet.
  void got_chips_video_freechips() {}

 private:
  Game& g_;
  Clip& chips_page_;
};

}  // namespace tambola
