#pragma once

namespace tambola {

class Game;

// The weekly leaderboard page. Only its pages are here so far; the page itself is to come.
class Leaderboard {
 public:
  explicit Leaderboard(Game& game);

  // Still to come, both do nothing yet: the player's score posted to the service (after every
  // moment the player's chips or profile change that the game posts), and the page opened from
  // the settings panel's LEADERS entry.
  void post_score() {}
  void show_page() {}

 private:
  Game& g_;
};

}  // namespace tambola
