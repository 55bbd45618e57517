#pragma once
#include <array>
#include <string>

#include "core/round_state.hpp"

namespace tambola {

class Random;

// What the round end hands the rule: the tally and the player's standing before it.
struct ReckoningInput {
  RoundTally tally;
  int level = 1;
  double level_value_between = 0;
  // Chips other features credited since the round's price was taken; they count in the gain.
  long long credited_since_price = 0;
};

// The round's gains, and the figures of the results page that come from them.
struct Gains {
  long long chips = 0;  // added to the balance, the level-up bonus included
  long long gems = 0;   // added to the balance
  // Stock gained from treasures, by kStockedKinds index.
  std::array<int, 9> stock{};
  int level = 1;
  double level_value_between = 0;
  bool level_up = false;
  long long level_bonus = 0;
  // The count-up's run on the chips figure, and the doubled part of a double win.
  long long gain = 0;

  // The results page.
  std::array<std::string, kPrizes> tx;  // the player's prize lines, empty where none
  long long coin_txt1 = 0;              // chips from chips finds, plus the level-up bonus
  long long gems_txt1 = 0;              // gems from gem finds
  long long claims_txt1 = 0;            // the prizes' chips, the continued Full House included
  long long treasure_chips = 0, treasure_gems = 0, treasure_powerups = 0;
  long long princess = 0, extraclaim = 0, check_100 = 0, win_2x_amount = 0;
};

// The arithmetic of a round's end: prizes, finds, treasures, princess, extra lines, extra chips,
// double win, level progress and level-up. The treasures' draws come from `random`, in a fixed
// order, so a seeded game reckons the same way every time.
Gains reckon(const ReckoningInput& in, Random& random);

// The results page's line about the next theme at a level.
std::string theme_line(int level);

}  // namespace tambola
