#pragma once

namespace tambola {

class Game;

// Interstitials and rewarded video. Only their page and timers are here so far; the in-house
// advert layer is still to come.
class Adverts {
 public:
  explicit Adverts(Game& game);

 private:
  Game& g_;
};

}  // namespace tambola
