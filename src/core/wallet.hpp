#pragma once
#include <vector>

#include "core/power_up_kind.hpp"
#include "core/saved_state.hpp"

namespace tambola {

class Clip;

// The player's chips, gems and power-up stocks: the only code that reads or writes their saved
// keys. Every live figure of them on screen is bound here once and shows a new value the moment
// it changes; a figure meant to stay as it was while shown (the settings panel's chips) is set
// through show_frozen_chips() and never follows.
class Wallet {
 public:
  // Whether a change is written out at once or left for the store's next write-out.
  enum class WriteOut { now, later };

  explicit Wallet(SavedState& saved) : saved_(saved) {}
  Wallet(const Wallet&) = delete;
  Wallet& operator=(const Wallet&) = delete;

  // After the saved state's new-device values: the stock total when it is missing.
  void fill_defaults();

  long long chips() const;
  long long gems() const;
  int stock(PowerUpKind kind) const;  // 0 for extra chips
  // The sum of the nine stocks (`powerupamount` is kept equal to it).
  int stock_total() const;

  void add_chips(long long delta, WriteOut w);
  void add_gems(long long delta, WriteOut w);
  // Stocks never go below zero; the saved total follows every change.
  void add_stock(PowerUpKind kind, int delta, WriteOut w);
  // `powerupamount` recomputed from the stocks and shown.
  void recount_stocks();
  // A price in gems taken when there are enough, left for the next write-out; false (and
  // nothing taken) when there are not.
  bool spend_gems(long long price);
  // A stock raised while its figures wait for the shop's flight to arrive: `powerupamount` and
  // the total follow at the next recount_stocks().
  void stock_in(PowerUpKind kind, int delta);

  // A card's price at a level: 1000 chips a card, times the level.
  static long long card_price(int cards, int level) { return 1000LL * cards * level; }

  // Live figures, bound once at construction of their feature.
  void bind_chips(Clip& figure);
  void bind_gems(Clip& figure);
  void bind_stock_total(Clip& figure);
  // Every bound figure from the saved values now.
  void show_all();
  // A count-up owns the chips figures while it runs: changes do not show until it lets go.
  void hold_chips_figures(long long shown);
  void release_chips_figures();
  bool chips_figures_held() const { return held_; }
  void show_frozen_chips(Clip& figure) const;

  void write_out() { saved_.write_out(); }

 private:
  void show_chips();
  void show_gems();
  void show_stock_total();

  SavedState& saved_;
  std::vector<Clip*> chips_figures_, gems_figures_, total_figures_;
  bool held_ = false;
};

}  // namespace tambola
