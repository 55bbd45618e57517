/*
 * Checks reckon, which turns a round's tally, a level, the progress towards the next level and the
 * chips credited earlier into a Gains. Each test fills a RoundTally by hand, calls reckon with a
 * FixedRandom and compares the figures returned, so no state passes from one test to the next. The
 * fixed fraction makes treasure results exact, and the draw counter shows that prizes, finds and
 * bonuses draw nothing. Only the last test reaches a level-up, so the chips in the others hold no
 * level bonus.
 */
#include "round/reckoning.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "core/power_up_kind.hpp"
#include "platform/random.hpp"

namespace tambola {
namespace {

// Draws a fixed fraction for every pick: 0 wins every chance and takes a table's first entry,
// 0.99 loses every chance and takes its last.
class FixedRandom final : public Random {
 public:
  explicit FixedRandom(double r) : r_(r) {}
  double fraction() override {
    ++draws;
    return r_;
  }
  int draws = 0;

 private:
  double r_;
};

// The enumerators serve as indices into we_got, so their order must match the order in which the
// tally keeps its prizes.
enum Prize { early, top, middle, bottom, corner, full };

struct Case {
  const char* name;
  RoundTally tally;
  int level = 1;
  // Progress towards the next level in percent; reaching 100 raises the level.
  double between = 0;
  long long credited = 0;
  // Expected.
  long long chips = 0, gems = 0;
  double new_between = 0;
  int new_level = 1;
  const char* first_line = "";
};

// Sets the flags and the chips separately: the flags decide the result lines and the progress,
// while claim_amount must already hold the chips for the level, as in 6000 for a top line at level
// 2.
RoundTally won(std::initializer_list<Prize> prizes, int claim_amount) {
  RoundTally t;
  for (Prize p : prizes) t.we_got[p] = 1;
  t.claim_amount = claim_amount;
  return t;
}

TEST(Reckoning, PrizesFindsAndBonuses) {
  RoundTally gem_finds;
  gem_finds.diamond_temp_value = 3;
  RoundTally chips_finds;
  chips_finds.key_temp_value = 2;
  RoundTally princess;
  princess.princess_var = 2;
  RoundTally extra_lines;
  extra_lines.extra_get_claim_var = {0, 1, 0, 1};
  // The chips come from this sum and the progress from the flags above: two flagged lines give 2 x
  // 0.5 = 1 %.
  extra_lines.extra_claim_amount = 6000;
  RoundTally extra_chips;
  extra_chips.getextracoin_var = 3;
  RoundTally daubs;
  daubs.xp_temp_value = 25;
  RoundTally continued = won({}, 0);
  // With no claim amount, reckon works out this prize's chips itself: 5000 x level 3 = 15000.
  continued.got_final_full_house_amount = 1;

  const Case cases[] = {
      {"early five", won({early}, 2000), 1, 10, 0, 2000, 0, 13, 1, "Early Five"},
      {"top line", won({top}, 6000), 2, 40, 0, 6000, 0, 43, 2, "Top Line"},
      {"middle line", won({middle}, 3000), 1, 0, 0, 3000, 0, 0.5, 1, "Middle Line"},
      {"bottom line", won({bottom}, 3000), 1, 0, 0, 3000, 0, 3, 1, "Bottom Line"},
      {"corners", won({corner}, 3000), 1, 0, 0, 3000, 0, 0.5, 1, "corners"},
      {"full house", won({full}, 5000), 1, 0, 0, 5000, 0, 1, 1, "Full House"},
      {"the continued full house", continued, 3, 0, 0, 15000, 0, 1, 3, "Full House"},
      {"gem finds: 100 gems and 0.1 % each", gem_finds, 1, 0, 0, 0, 300, 0.3, 1, ""},
      {"chips finds: 150 chips a level each", chips_finds, 2, 0, 0, 600, 0, 0.2, 2, ""},
      {"princess: 150 chips and 0.5 % each", princess, 1, 0, 0, 300, 0, 1, 1, ""},
      {"extra lines: their chips and 0.5 % a line", extra_lines, 2, 0, 0, 6000, 0, 1, 2, ""},
      {"extra chips: 100 each", extra_chips, 1, 0, 0, 300, 0, 0, 1, ""},
      {"daubs: 0.1 % each", daubs, 1, 50, 0, 0, 0, 52.5, 1, ""},
      {"chips credited since the price count in the gain", won({}, 0), 1, 0, 500, 0, 0, 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixedRandom random(0.99);
    const Gains g = reckon({c.tally, c.level, c.between, c.credited}, random);
    EXPECT_EQ(g.chips, c.chips);
    EXPECT_EQ(g.gems, c.gems);
    // Steps such as 0.1 have no exact binary form, so progress is compared within a tolerance.
    EXPECT_NEAR(g.level_value_between, c.new_between, 1e-9);
    EXPECT_EQ(g.level, c.new_level);
    EXPECT_FALSE(g.level_up);
    EXPECT_EQ(g.tx[0], c.first_line);
    EXPECT_EQ(g.gain, c.chips + c.credited);
    EXPECT_EQ(random.draws, 0) << "only treasures draw";
  }
}

TEST(Reckoning, TheResultsPageFiguresAddUp) {
  RoundTally t = won({top, early}, 5000);
  t.key_temp_value = 1;
  t.diamond_temp_value = 2;
  t.princess_var = 1;
  t.getextracoin_var = 1;
  t.extra_claim_amount = 3000;
  FixedRandom random(0.99);
  const Gains g = reckon({t, 1, 0, 0}, random);
  // The tally's flags keep no order of winning, so the order of the lines is reckon's own: Top
  // Line comes before Early Five although its index is higher.
  EXPECT_EQ(g.tx[0], "Top Line");
  EXPECT_EQ(g.tx[1], "Early Five");
  EXPECT_EQ(g.claims_txt1, 5000);
  EXPECT_EQ(g.coin_txt1, 150);
  EXPECT_EQ(g.gems_txt1, 200);
  EXPECT_EQ(g.princess, 150);
  EXPECT_EQ(g.check_100, 100);
  EXPECT_EQ(g.extraclaim, 3000);
  // 5000 + 150 + 150 + 100 + 3000 = 8400; the gems figure stays out because it is not in chips.
  EXPECT_EQ(g.chips, g.claims_txt1 + g.coin_txt1 + g.princess + g.check_100 + g.extraclaim);
}

TEST(Reckoning, TreasuresDrawTheirChipsGemsAndStock) {
  RoundTally t;
  t.gold_temp_value = 2;
  {
    // Every chance lost, the last table entry: 0 chips, 100 gems each, 1.5 % each.
    FixedRandom random(0.99);
    const Gains g = reckon({t, 3, 0, 0}, random);
    EXPECT_EQ(g.treasure_gems, 200);
    EXPECT_EQ(g.gems, 200);
    EXPECT_EQ(g.treasure_chips, 0);
    EXPECT_EQ(g.treasure_powerups, 0);
    EXPECT_NEAR(g.level_value_between, 3, 1e-9);
  }
  {
    // Every chance won, the first entry: 5 chips a level each and all nine kinds twice.
    FixedRandom random(0.0);
    const Gains g = reckon({t, 3, 0, 0}, random);
    EXPECT_EQ(g.treasure_chips, 2 * 5 * 3);
    EXPECT_EQ(g.chips, 30);
    // Two treasures each give one of all nine kinds, so the total is 18 and each entry of stock is
    // 2.
    EXPECT_EQ(g.treasure_powerups, 18);
    for (int n : g.stock) EXPECT_EQ(n, 2);
  }
}

TEST(Reckoning, DoubleWinDoublesTheChipsNotTheProgress) {
  RoundTally t = won({top}, 3000);
  t.dublewin_var = 1;
  FixedRandom random(0.99);
  const Gains g = reckon({t, 1, 10, 1000}, random);
  EXPECT_EQ(g.gain, 4000);
  // The doubling is taken over the whole gain, 3000 for the line plus the 1000 credited earlier,
  // while the progress adds the line's 3 % once: 10 + 3 = 13.
  EXPECT_EQ(g.win_2x_amount, 4000);
  EXPECT_EQ(g.chips, 8000);
  EXPECT_NEAR(g.level_value_between, 13, 1e-9);
}

TEST(Reckoning, LevelUpsAndTheThemeLine) {
  struct Up {
    const char* name;
    int level;
    double between;
    int daubs;
    bool up;
    int new_level;
    const char* theme;
  };
  // A daub adds 0.1 %, so five daubs take 99.5 to exactly 100, which is enough, and four stop at
  // 99.9.
  const Up ups[] = {
      {"99.5 % and 0.5 % more", 7, 99.5, 5, true, 8, "Reach level 25 to unlock next theme"},
      {"99.5 % and 0.4 % more", 7, 99.5, 4, false, 7, "Reach level 25 to unlock next theme"},
      {"level 24 to 25", 24, 99.9, 1, true, 25, "Reach level 50 to unlock next theme"},
      {"level 49 to 50", 49, 99.9, 1, true, 50, ""},
  };
  for (const Up& u : ups) {
    SCOPED_TRACE(u.name);
    RoundTally t;
    t.xp_temp_value = u.daubs;
    FixedRandom random(0.99);
    const Gains g = reckon({t, u.level, u.between, 0}, random);
    EXPECT_EQ(g.level_up, u.up);
    EXPECT_EQ(g.level, u.new_level);
    // The line follows the level after the round: arriving at 25 already names 50, and from 50 it
    // is empty.
    EXPECT_EQ(theme_line(g.level), u.theme);
    if (!u.up) continue;
    EXPECT_EQ(g.level_value_between, 0) << "progress past 100 is lost";
    // The bonus uses the level reached, not the one left: going from 7 to 8 pays 2000 x 8 = 16000.
    EXPECT_EQ(g.level_bonus, 2000LL * u.new_level);
    EXPECT_EQ(g.chips, g.level_bonus);
    EXPECT_EQ(g.coin_txt1, g.level_bonus) << "the bonus shows with the chips figure";
    EXPECT_EQ(g.gain, 0) << "the count-up runs over the round's gain only";
  }
}

}  // namespace
}  // namespace tambola
