#pragma once
#include <array>
#include <functional>
#include <string_view>
#include <vector>

#include "core/power_up_kind.hpp"

#include "platform/timer.hpp"

namespace tambola {

struct RoundParts;
class Card;
class Clip;
class Random;

// The choice made at a full charge: the uncommon and rare table draws, then the find path, then
// the first kind in stock; with nothing in stock a free find, which the caller adds to stock.
struct PowerUpChoice {
  PowerUpKind kind;
  bool free_find = false;
};
PowerUpChoice choose_power_up(Random& random, const std::function<int(PowerUpKind)>& stock,
                              const std::function<PowerUpKind(PowerUpKind)>& vacancy);

// Index into a cell list of n entries, r uniform in [0, 1): its ends are left out when it can.
int inner_index(double r, int n);

// The power-up meter and button, the kinds fired on the cards, the finds on the cells, and the
// round's counters that the round end pays from.
class PowerUps {
 public:
  explicit PowerUps(RoundParts& parts);

  // A correct daub charges the meter.
  void charge();
  void power_up_timer_fun();
  // The choice at a full charge.
  PowerUpKind got_new_gifts_fun();
  // The kind itself, or extra chips when no card in play has room for it.
  PowerUpKind check_vaccant_fun(PowerUpKind kind);
  // Pointer-down on the armed button: asks the room to fire `my_power` on every card still in
  // play. The room draws the cells; dealt() shows them.
  void power_up_take_function();
  // The room's answer to a firing asked for: the cells it drew on the card (1..27). An answer
  // nothing was asked for changes nothing.
  void dealt(PowerUpKind kind, int card, const std::vector<int>& cells);
  // Sends the firing of a kind on card 1..4 to the room; false when it cannot be sent.
  std::function<bool(PowerUpKind, int)> ask_room;
  // cells: what the room drew; a kind that needs a cell and gets none takes nothing.
  void got_my_powers(Card& card, PowerUpKind kind, const std::vector<int>& cells = {});
  // A cell the room dealt this card before a restart, shown again, by the kind of the firing
  // that drew it. Its firing was paid for then: no stock is taken.
  void restore_dealt(Card& card, int kind, int cell);
  // A daubed cell that carries a find collects it.
  void collect_find(Card& card, int cell);
  // The pattern check after a daub: the instant-line step, then the extra-lines step.
  void pattern_steps(Card& card);
  void instant_line_step(Card& card);
  void extra_lines_step(Card& card);
  // The round's counters back to their start (round set-up).
  void reset_round();
  // The button stops answering (the round's end, a Full House in a continued game).
  void disarm();
  // The continue offer arms the button again without a charge.
  void arm_again();
  // A tap on the button now would fire the chosen kind.
  bool would_fire() const;
  // The button and the meter at their first look, the charge emptied (lobby page, round end).
  void reset_meter();
  // The princess and the banners at their first look, hidden (round start).
  void reset_banners();
  // inner_index() with the game's draw.
  int inner_pick(int n);

  int xp_temp_value_again = 0;  // correct daubs since the meter was last emptied
  int my_power = 0;             // the kind chosen at the last full charge (2..11), 0 for none
  int extra_var = 0;            // the extra line 1..3 drawn at the last firing
  int placed_var = 0;
  // The colour variant 1..3 of each card's instant-line boxes, by card slot and cell.
  std::array<std::array<int, 28>, 4> instant_colour{};

 private:
  int stock(PowerUpKind kind) const;
  int cards_in_play() const;
  // Covers the open cell k, as the remove kinds do; false when it is not open.
  bool remove_cell(Card& card, int k, int look, bool with_zap);
  void princess_sequence();

  RoundParts& p_;
  Timer power_up_timer_;  // the meter, 30 ms x 20
  Clip& button_;
  Clip& meter_;
  Clip& icon_;
  Clip& blast_;
  Clip& princess_;
  Clip& princess_banner_;
  Clip& double_win_banner_;
  Clip& extra_chips_banner_;
  float princess_x_ = 0, princess_y_ = 0;
  // A restarted princess sequence leaves the pauses of the one before without effect.
  unsigned princess_run_ = 0;
  // By card: the kind of the firing asked for and not yet answered, 0 for none.
  std::array<int, 4> asked_{};
  int first_card_ = 0;  // the firing's first card: its answer decides whether stock is taken
};

}  // namespace tambola
