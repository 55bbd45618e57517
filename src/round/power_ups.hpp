#pragma once

namespace tambola {

class Game;
class Card;

// The power-up meter and the finds on the cards.
class PowerUps {
 public:
  explicit PowerUps(Game& game) : g_(game) {}

  // A correct daub charges the meter.
  void charge() {}
  // A daubed cell that carries a find collects it.
  void collect_find(Card& card, int cell);
  // The instant-line and extra-line steps of the pattern check.
  void pattern_steps(Card&) {}
  void reset_round();

  int diamond_temp_value = 0;
  int key_temp_value = 0;
  int gold_temp_value = 0;

 private:
  Game& g_;
};

}  // namespace tambola
