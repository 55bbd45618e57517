#include "round/reckoning.hpp"

#include "core/power_up_kind.hpp"
#include "platform/random.hpp"
#include "rules/ticket.hpp"

#include "rules/prizes.hpp"

namespace tambola {
namespace {

// Eleven equally likely treasure chips, times the level.
constexpr int kTreasureChips[11] = {5, 10, 15, 20, 0, 0, 0, 0, 0, 0, 0};
constexpr int kFullHouse = prize_info(PrizeKind::full).value;
constexpr int kFullIndex = prize_index(PrizeKind::full),
              kCornerIndex = prize_index(PrizeKind::corner),
              kMiddleIndex = prize_index(PrizeKind::middle),
              kTopIndex = prize_index(PrizeKind::top),
              kEarlyIndex = prize_index(PrizeKind::earlyfive),
              kBottomIndex = prize_index(PrizeKind::bottom);

}  // namespace

std::string theme_line(int level) {
  if (level >= 50) return {};
  if (level >= 25) return "Reach level 50 to unlock next theme";
  if (level >= 1) return "Reach level 25 to unlock next theme";
  return {};
}

Gains reckon(const ReckoningInput& in, Random& random) {
  const RoundTally& t = in.tally;
  Gains g;
  int level = in.level;
  // Progress is added in tenths and applied once, so 0.1 steps do not drift.
  long long tenths = 0;
  long long c = 0;

  for (int k = 1; k <= 3; ++k)
    if (t.extra_get_claim_var[static_cast<std::size_t>(k)]) tenths += 5;
  c += t.extra_claim_amount;

  // The lines in the order of the results page.
  struct Line {
    bool won;
    int tenths;
    const char* text;
  };
  auto got = [&t](int k) { return t.we_got[static_cast<std::size_t>(k)] == 1; };
  const Line lines[] = {{t.got_final_full_house_amount == 1, 10, "Full House"},
                        {got(kFullIndex), 10, "Full House"},
                        {got(kCornerIndex), 5, "corners"},
                        {got(kMiddleIndex), 5, "Middle Line"},
                        {got(kTopIndex), 30, "Top Line"},
                        {got(kEarlyIndex), 30, "Early Five"},
                        {got(kBottomIndex), 30, "Bottom Line"}};
  std::size_t line_count = 0;
  for (const Line& line : lines) {
    if (!line.won) continue;
    tenths += line.tenths;
    if (line_count < g.tx.size()) g.tx[line_count++] = line.text;
  }

  long long claims = t.claim_amount;
  c += claims;
  if (t.got_final_full_house_amount == 1) {
    const long long full = static_cast<long long>(kFullHouse) * level;
    c += full;
    claims += full;
  }
  g.claims_txt1 = claims;

  g.check_100 = 100LL * t.getextracoin_var;
  c += g.check_100;
  g.princess = 150LL * t.princess_var;
  tenths += 5LL * t.princess_var;
  c += g.princess;
  tenths += t.xp_temp_value;
  g.gems_txt1 = 100LL * t.diamond_temp_value;
  g.gems += g.gems_txt1;
  tenths += t.diamond_temp_value;
  g.coin_txt1 = 150LL * level * t.key_temp_value;
  c += g.coin_txt1;
  tenths += t.key_temp_value;
  tenths += 15LL * t.gold_temp_value;
  g.extraclaim = t.extra_claim_amount;

  // Each chance is a pick from a table of n entries of which `hits` win.
  auto chance = [&random](int hits, int n) { return random.below(n) < hits; };
  auto gain_one = [&g](PowerUpKind kind) {
    ++g.stock[static_cast<std::size_t>(stock_index(kind))];
    ++g.treasure_powerups;
  };
  using K = PowerUpKind;
  for (int k = 0; k < t.gold_temp_value; ++k) {
    g.gems += 100;
    g.treasure_gems += 100;
    g.treasure_chips += static_cast<long long>(kTreasureChips[random.below(11)]) * level;
    for (K kind : {K::gem_find, K::chips_find, K::treasure})
      if (chance(3, 20)) gain_one(kind);
    if (chance(3, 36))
      for (K kind : {K::single_remove, K::princess, K::extra_claim})
        if (chance(3, 27)) gain_one(kind);
    if (chance(1, 45))
      for (K kind : {K::double_win, K::double_remove, K::instant_line})
        if (chance(3, 27)) gain_one(kind);
  }
  c += g.treasure_chips;

  // A double win doubles the chips only: the progress is kept as it is, so a double win never
  // costs a level.
  g.gain = c + in.credited_since_price;
  if (t.dublewin_var > 0) {
    c = 2 * g.gain;
    g.win_2x_amount = g.gain;
  }

  // At most one level per round; progress past 100 is lost.
  double progress = in.level_value_between + static_cast<double>(tenths) / 10.0;
  if (progress >= 100) {
    ++level;
    g.level_up = true;
    g.level_bonus = 2000LL * level;
    c += g.level_bonus;
    progress = 0;
  }
  g.level = level;
  g.level_value_between = progress;
  g.coin_txt1 += g.level_bonus;
  g.chips = c;
  return g;
}

}  // namespace tambola
