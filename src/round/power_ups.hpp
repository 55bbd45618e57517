#pragma once
#include <array>

namespace tambola {

class Game;
class Card;

// The power-up meter and button, the kinds fired on the cards, the finds on the cells, and the
// round's counters that the round end pays from.
class PowerUps {
 public:
  explicit PowerUps(Game& game) : g_(game) {}

  // A correct daub charges the meter.
  void charge() {}
  // A daubed cell that carries a find collects it.
  void collect_find(Card& card, int cell);
  // The instant-line and extra-line steps of the pattern check.
  void pattern_steps(Card&) {}
  // The round's counters back to their start (round set-up).
  void reset_round();
  // The button stops answering (the round's end, a Full House in a continued game).
  void disarm() {}
  // The continue offer arms the button again without a charge.
  void arm_again() {}
  // The button and the meter at their first look, the charge emptied (lobby page, round end).
  void reset_meter() {}

  int xp_temp_value_again = 0;  // correct daubs since the meter was last emptied
  int my_power = 0;             // the kind chosen at the last full charge (2..11), 0 for none
  int extra_var = 0;            // the extra line 1..3 drawn at the last firing
  int placed_var = 0;
  int princess_var = 0, dublewin_var = 0, getextracoin_var = 0;
  int diamond_temp_value = 0, key_temp_value = 0, gold_temp_value = 0;
  int extra_claim_amount = 0;
  // extra_get_claim_1_var .. _3_var at [1]..[3]: extra line N was complete on some card.
  std::array<int, 4> extra_get_claim_var{};

 private:
  Game& g_;
};

}  // namespace tambola
