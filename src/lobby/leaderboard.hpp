#pragma once

namespace tambola {

class Game;

// The weekly leaderboard page. Only its pages are here so far; the page itself is to come.
class Leaderboard {
 public:
  explicit Leaderboard(Game& game);

 private:
  Game& g_;
};

}  // namespace tambola
