/*
 * Tests how power-ups are charged, chosen, fired and applied to cards. The first tests call
 * choose_power_up and inner_index directly with scripted fractions, so each branch of the draw is
 * reached on purpose. The fixtures run the whole game through the harness: daubs or charge() fill
 * the meter, the fourth arms the button with a kind, and a tap fires it. Firing asks the room for
 * cells through ask_room, which the fixture answers at once by calling dealt. Later fixtures build
 * on this with a card left open in one row only. Clock steps matter throughout, since looks change
 * after short pauses and the cards stay locked for three seconds after a firing.
 */
#include "round/power_ups.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "../shell/harness.hpp"
#include "platform/clip.hpp"
#include "platform/random.hpp"
#include "platform/store.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/round_end.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;
using K = PowerUpKind;

// Hands out the fractions given, then 0.
class ScriptedRandom final : public Random {
 public:
  explicit ScriptedRandom(std::vector<double> r) : r_(std::move(r)) {}
  // Only scripted draws are counted: once the list is used up the result is 0 and used stays at
  // the list's length.
  double fraction() override { return used < r_.size() ? r_[used++] : 0.0; }
  std::size_t used = 0;

 private:
  std::vector<double> r_;
};

// The fraction that a uniform draw over n entries turns into entry `slot` (1-based).
double slot(int s, int n) {
  // The middle of the slot keeps clear of rounding at its edges: slot(2, 10) is 0.15, which times
  // 10 is 1.5 and so falls in the second of ten parts.
  return (s - 0.5) / n;
}

const std::vector<std::string> kStockKeys = {"gotgems",      "gotcoins",     "gottrussure",
                                             "singleremove", "princess",     "extraclaim",
                                             "doublewin",    "doubleremove", "instantline"};

TEST(ChoosePowerUp, FollowsTheDrawTablesAndTheStock) {
  // 0.95 lands in the last slot of either table: 0.95 times 10 is 9.5, slot 10, and 0.95 times 15
  // is 14.25, slot 15.
  constexpr double none10 = 0.95, none15 = 0.95;  // slots 10 and 15 name nothing
  const std::map<K, int> all = {{K::gem_find, 1},      {K::chips_find, 1},    {K::treasure, 1},
                                {K::single_remove, 1}, {K::princess, 1},      {K::extra_claim, 1},
                                {K::double_win, 1},    {K::double_remove, 1}, {K::instant_line, 1}};
  auto without = [&](std::vector<K> gone) {
    auto s = all;
    for (K k : gone) s[k] = 0;
    return s;
  };
  const std::map<K, int> only_rare_and_princess = {{K::princess, 1}, {K::instant_line, 2}};
  struct Case {
    const char* what;
    std::vector<double> draws;
    std::map<K, int> stock;
    K kind;
    std::size_t draws_used;
  };
  // The first two draws, over 10 and over 15 slots, are made in every case, even when the first
  // already names a kind. A third draw over 3 picks a find only if no named kind is in stock. When
  // that find has run out, gem falls back to chips then treasure, and chips falls back to gem, and
  // treasure to chips then gem. With no find left at all, the first stocked kind in order is
  // taken, so princess beats instant line despite its smaller stock.
  const Case cases[] = {
      {"uncommon slot 1", {slot(1, 10), none15}, all, K::single_remove, 2},
      {"uncommon slot 2", {slot(2, 10), none15}, all, K::princess, 2},
      {"uncommon slot 3 wins over rare", {slot(3, 10), slot(1, 15)}, all, K::extra_claim, 2},
      {"rare slot 1", {none10, slot(1, 15)}, all, K::double_win, 2},
      {"rare slot 2", {slot(4, 10), slot(2, 15)}, all, K::double_remove, 2},
      {"rare slot 3", {none10, slot(3, 15)}, all, K::instant_line, 2},
      {"nothing named: gem drawn", {none10, slot(4, 15), slot(1, 3)}, all, K::gem_find, 3},
      {"nothing named: chips drawn", {none10, none15, slot(2, 3)}, all, K::chips_find, 3},
      {"nothing named: treasure drawn", {none10, none15, slot(3, 3)}, all, K::treasure, 3},
      {"candidate out of stock",
       {slot(1, 10), none15, slot(3, 3)},
       without({K::single_remove}),
       K::treasure,
       3},
      {"gem drawn, none: chips",
       {none10, none15, slot(1, 3)},
       without({K::gem_find}),
       K::chips_find,
       3},
      {"gem drawn, no gem or chips: treasure",
       {none10, none15, slot(1, 3)},
       without({K::gem_find, K::chips_find}),
       K::treasure,
       3},
      {"chips drawn, none: gem",
       {none10, none15, slot(2, 3)},
       without({K::chips_find}),
       K::gem_find,
       3},
      {"treasure drawn, none: chips",
       {none10, none15, slot(3, 3)},
       without({K::treasure}),
       K::chips_find,
       3},
      {"treasure drawn, no treasure or chips: gem",
       {none10, none15, slot(3, 3)},
       without({K::treasure, K::chips_find}),
       K::gem_find,
       3},
      {"no finds: first in order",
       {none10, none15, slot(1, 3)},
       only_rare_and_princess,
       K::princess,
       3},
  };
  for (const Case& c : cases) {
    ScriptedRandom random(c.draws);
    int vacancy_checks = 0;
    const auto choice = choose_power_up(
        random,
        [&](K k) {
          auto it = c.stock.find(k);
          // A kind absent from the map counts as zero, which lets a case list only what is in
          // stock.
          return it == c.stock.end() ? 0 : it->second;
        },
        [&](K k) {
          ++vacancy_checks;
          return k;
        });
    EXPECT_EQ(choice.kind, c.kind) << c.what;
    EXPECT_FALSE(choice.free_find) << c.what;
    EXPECT_EQ(vacancy_checks, 1) << c.what;
    EXPECT_EQ(random.used, c.draws_used) << c.what;
  }
}

TEST(ChoosePowerUp, NothingInStockGivesAFreeFindWithoutAVacancyCheck) {
  for (int s = 1; s <= 3; ++s) {
    // The first two draws name kinds that are out of stock and the third names a find that is out
    // too, so a fourth draw picks the free one. Slots 1 to 3 give kinds 2 to 4.
    ScriptedRandom random({slot(1, 10), slot(1, 15), slot(1, 3), slot(s, 3)});
    int vacancy_checks = 0;
    const auto choice = choose_power_up(
        random, [](K) { return 0; },
        [&](K k) {
          ++vacancy_checks;
          return k;
        });
    EXPECT_EQ(static_cast<int>(choice.kind), 1 + s);
    EXPECT_TRUE(choice.free_find);
    EXPECT_EQ(vacancy_checks, 0);
  }
}

TEST(ChoosePowerUp, TheVacancyCheckHasTheLastWord) {
  // The draw names princess and the stock check accepts it, so extra_chips can come only from the
  // vacancy callback's return value.
  ScriptedRandom random({slot(2, 10), 0.95});
  const auto choice = choose_power_up(
      random, [](K) { return 1; }, [](K) { return K::extra_chips; });
  EXPECT_EQ(choice.kind, K::extra_chips);
}

TEST(InnerIndex, LeavesOutTheEndsWhenItCan) {
  struct Case {
    double r;
    int n, index;
  };
  // From three entries up, the index runs from 1 to n - 2: with n = 5 and r = 0.5 it is 1 plus the
  // whole part of 0.5 times 3, which is 2. Two entries always give the second, and a single entry
  // gives index 0, since there is nothing else to take.
  const Case cases[] = {{0.0, 1, 0},  {0.99, 1, 0}, {0.0, 2, 1}, {0.99, 2, 1}, {0.0, 3, 1},
                        {0.99, 3, 1}, {0.0, 5, 1},  {0.5, 5, 2}, {0.99, 5, 3}, {0.99, 15, 13}};
  for (const Case& c : cases) EXPECT_EQ(inner_index(c.r, c.n), c.index) << c.r << " " << c.n;
}

// The game screen with dealt cards, every number called so any tap on a number is a daub.
struct PowerUpsFixture : ::testing::Test {
  TempDir dir;
  // Each member here is initialised from the one before: the harness needs the directory, the game
  // comes from the harness and the power-ups from the game. Reordering them would bind references
  // to objects not yet built.
  Harness h{dir.str()};
  Game& g = h.app->game();
  PowerUps& p = *g.power_ups;

  void SetUp() override {
    h.to_game_screen();
    // The room's part, answered at once: the cells drawn as the game once drew them itself.
    p.ask_room = [this](K kind, int n) {
      // The answer arrives inside the request itself, before ask_room returns, so a test can look
      // at the cells straight after firing without advancing the clock.
      p.dealt(kind, n, drawn(card(n), kind));
      return true;
    };
  }
  std::vector<int> drawn(const Card& c, K kind) {
    // Finds may land only on cells that hold no find yet, so they draw from the plain list. The
    // other kinds draw from every open cell, with or without a find.
    auto list = kind == K::gem_find || kind == K::chips_find || kind == K::treasure
                    ? c.thambola_lucky_select_array
                    : c.thambola_lucky_select_array_find;
    // The comparison relies on the order of the enum: the three finds and single_remove come first
    // and take one cell each. Double remove takes two, and kinds that act on no particular cell
    // take none.
    const int draws = kind == K::double_remove                              ? 2
                      : kind <= K::single_remove || kind == K::instant_line ? 1
                                                                            : 0;
    std::vector<int> out;
    for (int i = 0; i < draws && !list.empty(); ++i) {
      const auto at = static_cast<std::size_t>(p.inner_pick(static_cast<int>(list.size())));
      out.push_back(list[at]);
      // A drawn cell leaves the local copy, so double remove cannot name the same cell twice, and
      // a card with one open cell yields one.
      list.erase(list.begin() + static_cast<long>(at));
    }
    return out;
  }
  void deal(int n) {
    h.run("deal " + std::to_string(n));
    g.round.card_select_num = n;
    g.game_clip("select_card_page").visible = false;
    for (int n = 1; n <= 90; ++n) g.calling->count_as_called(n);
  }
  Card& card(int n) { return *g.cards[static_cast<std::size_t>(n - 1)]; }
  void set_stocks(int v) {
    for (const auto& key : kStockKeys) g.saved.set(key, static_cast<double>(v));
  }
  int stock(K kind) { return g.wallet.stock(kind); }
  void tap_cell(int n, int k) {
    h.run("tap board_" + std::to_string(n) + ".n_" + std::to_string(k));
  }
  // Fires `kind` as the continue offer's re-armed button does, through the button.
  void fire(K kind) {
    // Setting my_power skips the meter and the random choice. arm_again leaves the button idle
    // when the kind's stock is spent, so tests that need a stocked kind to fire set the stocks
    // first.
    p.my_power = static_cast<int>(kind);
    p.arm_again();
    h.run("tap power_up");
  }
  int covered(const Card& c) {
    int n = 0;
    // Blank cells are 1 in board_array as well, so the result is useful for comparing before and
    // after rather than as a count of daubs.
    for (const auto& row : c.board_array)
      n += static_cast<int>(std::count(row.begin(), row.end(), 1));
    return n;
  }
  // Leaves a card exactly the open cells given, the first `plain` of them without a find.
  void leave_open(Card& c, std::vector<int> cells, std::size_t plain) {
    // Only board_array and the two lists change. Looks, tap handling and board_click_var stay as
    // they were, and an entry that is already 1 is not set back to 0, so reopening a covered cell
    // only puts it back in the lists.
    for (int k = 1; k <= 27; ++k) {
      Cell& cell = c.cell(k);
      if (std::find(cells.begin(), cells.end(), k) != cells.end() || !cell.clip.visible) continue;
      c.board_array[static_cast<std::size_t>(cell.pro1)][static_cast<std::size_t>(cell.pro2)] = 1;
    }
    c.thambola_lucky_select_array_find = cells;
    // The min keeps the range within the list when plain is larger than the number of cells given.
    c.thambola_lucky_select_array.assign(
        cells.begin(), cells.begin() + static_cast<long>(std::min(plain, cells.size())));
  }
  // The shown numbered cells of a card.
  std::vector<int> numbered(const Card& c) {
    std::vector<int> out;
    for (int k = 1; k <= 27; ++k)
      if (c.cell(k).clip.visible) out.push_back(k);
    return out;
  }
};

TEST_F(PowerUpsFixture, FourDaubsFillTheMeterAndArmTheButtonTheFifthChangesNothing) {
  deal(1);
  h.sounds();
  const auto cells = card(1).thambola_lucky_select_array;
  Clip& meter = g.game_clip("power_up_charge");
  Clip& icon = g.game_clip("power_up_charge.glows_powerups");
  for (int d = 1; d <= 3; ++d) {
    tap_cell(1, cells[static_cast<std::size_t>(d - 1)]);
    h.run("advance 600");
    // The meter's look is one more than the number of daubs: 1 when empty, 4 after three daubs and
    // 5 when full. The 600 ms step lets each change finish first.
    EXPECT_EQ(meter.look(), d + 1) << d;
    EXPECT_EQ(p.my_power, 0);
  }
  EXPECT_FALSE(g.game_clip("power_up").answers());
  tap_cell(1, cells[3]);
  EXPECT_EQ(p.xp_temp_value_again, 4);
  // Kinds run from 2 to 11, and my_power is 0 until one has been chosen, as checked after each of
  // the first three daubs.
  EXPECT_GE(p.my_power, 2);
  EXPECT_LE(p.my_power, 11);
  EXPECT_TRUE(g.game_clip("power_up").answers());
  EXPECT_EQ(g.game_clip("power_up").look(), 2);
  const auto sounds = h.sounds();
  EXPECT_NE(std::find(sounds.begin(), sounds.end(), "pop20"), sounds.end());
  h.run("advance 600");
  EXPECT_EQ(meter.look(), 5);
  EXPECT_EQ(icon.look(), p.my_power);

  const int chosen = p.my_power;
  // Choosing a kind must not spend it, and the fifth daub must not choose again. The total is
  // noted here to show that the extra daub changes no stock, although the counter still goes on to
  // 5.
  const int stocks = g.wallet.stock_total();
  tap_cell(1, cells[4]);
  h.run("advance 600");
  EXPECT_EQ(p.xp_temp_value_again, 5);
  EXPECT_EQ(p.my_power, chosen);
  EXPECT_EQ(meter.look(), 5);
  EXPECT_EQ(g.wallet.stock_total(), stocks);
}

TEST_F(PowerUpsFixture, DaubsInOneInstantStillMoveTheMeterOneStateEach) {
  deal(2);
  // No time passes between the four charges, so the meter has to work through its steps afterwards
  // and not lose those that arrive during a running one.
  for (int d = 0; d < 4; ++d) p.charge();
  h.run("advance 600");
  EXPECT_EQ(g.game_clip("power_up_charge").look(), 5);
}

TEST_F(PowerUpsFixture, FiringEmptiesTheMeterAndLocksTheCardsForThreeSeconds) {
  deal(2);
  for (int d = 0; d < 4; ++d) p.charge();
  h.run("advance 600");
  h.sounds();
  const int kind = p.my_power;
  h.run("tap power_up");
  EXPECT_EQ(p.xp_temp_value_again, 0);
  EXPECT_EQ(g.game_clip("power_up_charge").look(), 1);
  EXPECT_EQ(g.game_clip("power_up_charge.glows_powerups").look(), 1);
  EXPECT_EQ(g.game_clip("power_up").look(), 1);
  EXPECT_FALSE(g.game_clip("power_up").answers());
  // A new extra line number from 1 to 3 is drawn at every firing, whatever the kind, while
  // placed_var goes back to 0.
  EXPECT_GE(p.extra_var, 1);
  EXPECT_LE(p.extra_var, 3);
  EXPECT_EQ(p.placed_var, 0);
  const auto sounds = h.sounds();
  EXPECT_NE(std::find(sounds.begin(), sounds.end(), "power_sound_" + std::to_string(kind)),
            sounds.end());
  EXPECT_TRUE(h.shows("powerup_blast"));
  for (auto& c : g.cards) EXPECT_FALSE(c->board().mouse_children);
  // The lock is checked on both sides of its end: still on at 2999 ms and off at 3000 ms.
  h.run("advance 2999");
  EXPECT_FALSE(card(1).board().mouse_children);
  h.run("advance 1");
  for (auto& c : g.cards) EXPECT_TRUE(c->board().mouse_children);

  // The server's round end during the lock keeps the cards off.
  fire(K::double_win);
  // The round ends after the lock has started, so the timer that would give the cards back must
  // look at this flag when it runs out, not when it was set.
  g.round.yes_finish_var = 1;
  h.run("advance 3000");
  for (auto& c : g.cards) EXPECT_FALSE(c->board().mouse_children);
}

TEST_F(PowerUpsFixture, WithNothingInStockAFullChargeStillGivesAFreeFind) {
  deal(2);
  set_stocks(0);
  for (int d = 0; d < 4; ++d) p.charge();
  ASSERT_GE(p.my_power, 2);
  ASSERT_LE(p.my_power, 4);
  const K kind = static_cast<K>(p.my_power);
  // The free find is credited to the stock when the meter fills, and the tap then spends it like
  // any other item. Stock and total therefore go 0, 1, 0, and one plain cell is used.
  EXPECT_EQ(stock(kind), 1);
  EXPECT_EQ(g.saved.whole("powerupamount"), 1);
  const auto plain_before = card(1).thambola_lucky_select_array.size();
  h.run("tap power_up");
  EXPECT_EQ(stock(kind), 0);
  EXPECT_EQ(g.saved.whole("powerupamount"), 0);
  EXPECT_EQ(card(1).thambola_lucky_select_array.size(), plain_before - 1);
}

TEST_F(PowerUpsFixture, WithNothingInStockAndNoRoomTheFreeFindStaysInStock) {
  deal(2);
  set_stocks(0);
  // Clearing the plain lists leaves no card a cell for a find. The kind still stays between 2 and
  // 4, because a free find skips the vacancy check that would have turned it into extra chips.
  for (int n = 1; n <= 2; ++n) card(n).thambola_lucky_select_array.clear();
  for (int d = 0; d < 4; ++d) p.charge();
  ASSERT_GE(p.my_power, 2);
  ASSERT_LE(p.my_power, 4);
  h.run("tap power_up");
  // The tap found no cell to act on, so the item credited at the full charge is still there.
  EXPECT_EQ(stock(static_cast<K>(p.my_power)), 1);
  EXPECT_EQ(g.wallet.stock_total(), 1);
}

TEST_F(PowerUpsFixture, WithoutPlainFreeCellsEveryKindBecomesExtraChipsButDoubleRemove) {
  deal(2);
  for (int n = 1; n <= 2; ++n) card(n).thambola_lucky_select_array.clear();
  // These are the nine kinds that have a stock. Double remove alone survives, since it can cover
  // open cells that already hold a find, and the _find lists are still filled.
  for (int id = 2; id <= 10; ++id) {
    const K kind = static_cast<K>(id);
    EXPECT_EQ(p.check_vaccant_fun(kind), kind == K::double_remove ? kind : K::extra_chips) << id;
  }
  // Double remove needs an open cell on every card in play, a removed card included.
  g.round.board_removed[1] = 1;
  card(2).thambola_lucky_select_array_find.clear();
  EXPECT_EQ(p.check_vaccant_fun(K::double_remove), K::extra_chips);
  // One plain free cell on any card in play keeps the kind.
  card(2).thambola_lucky_select_array = {card(2).cell(1).clip.visible ? 1 : 2};
  EXPECT_EQ(p.check_vaccant_fun(K::princess), K::princess);
  // Card 2's _find list is still empty, which ruled double remove out a moment ago. A single plain
  // free cell in play is enough to keep it.
  EXPECT_EQ(p.check_vaccant_fun(K::double_remove), K::double_remove);
}

TEST_F(PowerUpsFixture, ExtraChipsShowsOnCardsWithoutPlainFreeCellsAndCountsOnce) {
  deal(3);
  for (int n = 1; n <= 3; ++n) card(n).thambola_lucky_select_array.clear();
  fire(K::extra_chips);
  // All three cards lack plain cells and all take part, yet the tally belongs to the firing and
  // not to the card, so it goes up by one.
  EXPECT_EQ(g.round.tally.getextracoin_var, 1);
  EXPECT_TRUE(h.shows("extra_coin_obj"));
}

TEST_F(PowerUpsFixture, OneFiringOnThreeCardsTakesOneItemAndCountsOnce) {
  deal(3);
  set_stocks(3);
  fire(K::double_win);
  EXPECT_EQ(g.round.tally.dublewin_var, 1);
  // One item pays for all three cards: 3 becomes 2, where a charge per card would leave 0.
  EXPECT_EQ(stock(K::double_win), 2);
  EXPECT_TRUE(h.shows("doublewin_obj"));
  fire(K::princess);
  EXPECT_EQ(g.round.tally.princess_var, 1);
  EXPECT_EQ(stock(K::princess), 2);
  EXPECT_TRUE(h.shows("princess"));
  EXPECT_TRUE(h.shows("princess_activated"));
  // Stock and total are written out at once.
  auto fresh = make_sqlite_stores(dir.str())->open("thambola");
  EXPECT_EQ(fresh->number("doublewin"), 2);
  EXPECT_EQ(fresh->number("princess"), 2);
  // Nine kinds with 3 each make 27, and the two firings took one each, leaving 25. The value is
  // read through a newly opened store, so it has to be on disk and not just in memory.
  EXPECT_EQ(fresh->number("powerupamount"), 25);
  EXPECT_EQ(g.game_clip("select_card_page.power_txt").text, "25");
  EXPECT_EQ(g.game_clip("amount_slab.power_txt").text, "25");
}

TEST_F(PowerUpsFixture, TheFirstCardProcessedDecidesWhetherTheItemIsTaken) {
  deal(2);
  set_stocks(3);
  // No plain free cell on card 1: the find goes to card 2 for free.
  card(1).thambola_lucky_select_array.clear();
  const auto before1 = card(1).thambola_lucky_select_array_find;
  const auto plain2 = card(2).thambola_lucky_select_array.size();
  fire(K::gem_find);
  // The stock is settled by the first card in play that is processed. Card 1 had no cell to give,
  // so nothing is taken even though card 2 receives the find.
  EXPECT_EQ(stock(K::gem_find), 3);
  EXPECT_EQ(card(1).thambola_lucky_select_array_find, before1);
  ASSERT_EQ(card(2).thambola_lucky_select_array.size(), plain2 - 1);
  int gems = 0;
  for (int k = 1; k <= 27; ++k)
    if (card(2).cell(k).lucky_values == 2 && card(2).cell(k).clip.look() == 2) ++gems;
  // The deal itself may have placed gems on card 2, so the exact number is unknown; the plain list
  // shrinking by one is what proves the new find.
  EXPECT_GE(gems, 1);
}

TEST_F(PowerUpsFixture, ARemovedCardGetsNothingAndTheNextCardTakesTheItem) {
  deal(2);
  set_stocks(3);
  g.round.board_removed[0] = 1;
  const int covered1 = covered(card(1)), covered2 = covered(card(2));
  fire(K::single_remove);
  EXPECT_EQ(covered(card(1)), covered1);
  EXPECT_EQ(covered(card(2)), covered2 + 1);
  // A removed card is passed over entirely, so card 2 is the first one processed and its covered
  // cell costs the item. This differs from a card in play that merely has no free cell.
  EXPECT_EQ(stock(K::single_remove), 2);
}

TEST_F(PowerUpsFixture, RemovesCoverInnerCellsWithTheirLooksAfterAPause) {
  deal(2);
  set_stocks(3);
  const auto cells1 = numbered(card(1));
  const auto cells2 = numbered(card(2));
  // Card 1: three open cells, the middle one is taken. Card 2: one open cell, the only one.
  leave_open(card(1), {cells1[0], cells1[1], cells1[2]}, 3);
  leave_open(card(2), {cells2[5]}, 1);
  const int clicks = card(1).board_click_var;
  fire(K::single_remove);
  // With three open cells the inner pick can only be index 1, so the cell hit is known in advance
  // despite the random draw.
  Cell& hit = card(1).cell(cells1[1]);
  // The cell is covered and stops answering at once, and only its look waits 300 ms. A tap during
  // the pause therefore cannot daub it a second time.
  EXPECT_EQ(card(1).board_array[hit.pro1][hit.pro2], 1);
  EXPECT_FALSE(hit.clip.answers());
  EXPECT_EQ(card(1).board_click_var, clicks + 1);
  EXPECT_EQ(card(1).thambola_lucky_select_array_find, (std::vector<int>{cells1[0], cells1[2]}));
  EXPECT_EQ(card(1).thambola_lucky_select_array, (std::vector<int>{cells1[0], cells1[2]}));
  EXPECT_TRUE(card(1).single_remove.visible);
  EXPECT_NE(hit.clip.look(), 5);
  h.run("advance 300");
  EXPECT_EQ(hit.clip.look(), 5);
  EXPECT_FALSE(card(1).single_remove.visible);
  EXPECT_TRUE(card(2).thambola_lucky_select_array_find.empty());
  EXPECT_EQ(card(2).cell(cells2[5]).clip.look(), 5);

  // Double remove: two cells of card 1's last two, the only cell left on card 2 is gone already.
  h.run("advance 3000");
  // The wait above lets the card lock from the first firing run out. Card 1 still has two open
  // cells and loses both: of two the second is picked, then the one left. Card 2 is given one, so
  // only one cell is covered there.
  leave_open(card(2), {cells2[6]}, 1);
  fire(K::double_remove);
  h.run("advance 300");
  EXPECT_TRUE(card(1).thambola_lucky_select_array_find.empty());
  EXPECT_EQ(card(1).cell(cells1[0]).clip.look(), 6);
  EXPECT_EQ(card(1).cell(cells1[2]).clip.look(), 6);
  EXPECT_EQ(card(2).cell(cells2[6]).clip.look(), 6);
  EXPECT_EQ(stock(K::double_remove), 2);
  EXPECT_FALSE(card(2).single_remove.visible);
}

TEST_F(PowerUpsFixture, AKindWithNoCellToActOnTakesNothing) {
  deal(1);
  set_stocks(3);
  leave_open(card(1), {}, 0);
  for (K kind : {K::gem_find, K::single_remove, K::double_remove, K::instant_line}) {
    fire(kind);
    EXPECT_EQ(stock(kind), 3) << static_cast<int>(kind);
    // The lock must end before the next kind is fired, otherwise a later firing would be tested
    // under the previous one's lock.
    h.run("advance 3000");
  }
}

// The middle row (extra line 1) of a card with every other cell covered.
struct ExtraLines : PowerUpsFixture {
  std::vector<int> middle_open;
  void SetUp() override {
    PowerUpsFixture::SetUp();
    deal(1);
    g.saved.set("level_value", 2.0);
    // Cells are numbered down the columns, so the middle row is column times 3 plus 2: cells 2, 5,
    // 8 and on to 26. Blank ones are skipped since they count as covered already.
    for (int c = 0; c < 9; ++c)
      if (card(1).cell(c * 3 + 2).clip.visible) middle_open.push_back(c * 3 + 2);
    leave_open(card(1), middle_open, middle_open.size());
  }
  void daub_middle() {
    for (int k : middle_open) tap_cell(1, k);
  }
};

TEST_F(ExtraLines, ALineArmedBeforeItCompletesPaysOnceAtCompletion) {
  p.extra_var = 1;
  for (int i = 0; i < 2; ++i) {
    // extra_var is drawn at each firing; arm line 1 by hand as a firing of it does.
    p.placed_var = 1;
    // Calling this directly goes round the button and the stock, so only the effect on the card is
    // tested.
    p.got_my_powers(card(1), K::extra_claim);
  }
  // Arming twice is remembered as 2, yet completing the line pays 6000 once and not 12000.
  EXPECT_EQ(card(1).extra_claim_var[1], 2);
  EXPECT_EQ(g.round.tally.extra_claim_amount, 0);
  EXPECT_TRUE(card(1).extra_claim_lines.visible);
  daub_middle();
  EXPECT_EQ(g.round.tally.extra_claim_amount, 6000);
  EXPECT_EQ(g.round.tally.extra_get_claim_var[1], 1);
  EXPECT_EQ(card(1).already_claim_var[1], 1);
  EXPECT_EQ(card(1).extra_line_var[1], 1);
  // The steps run again on a line that is complete and already claimed. The amount must stay at
  // 6000, or each later daub would pay it again.
  g.power_ups->pattern_steps(card(1));
  EXPECT_EQ(g.round.tally.extra_claim_amount, 6000);
}

TEST_F(ExtraLines, ALineCompleteBeforeItIsArmedPaysAtEachFiring) {
  daub_middle();
  // An unarmed line that completes is recorded in the tally but pays nothing. From then on every
  // firing of that line pays at once, so two firings make 12000.
  EXPECT_EQ(g.round.tally.extra_claim_amount, 0);
  EXPECT_EQ(g.round.tally.extra_get_claim_var[1], 1);
  p.extra_var = 1;
  p.got_my_powers(card(1), K::extra_claim);
  EXPECT_EQ(g.round.tally.extra_claim_amount, 6000);
  p.got_my_powers(card(1), K::extra_claim);
  EXPECT_EQ(g.round.tally.extra_claim_amount, 12000);
  EXPECT_EQ(card(1).extra_claim_lines.look(), 1);
  // The overlay shows which line it is, says what its boxes ask, and then leaves the numbers to
  // be daubed.
  EXPECT_TRUE(h.shows("board_1.extra_claim_lines"));
  EXPECT_TRUE(h.shows("board_1.extra_claim_lines.extra_hint"));
  h.run("advance 3000");
  EXPECT_FALSE(h.shows("board_1.extra_claim_lines"));
}

TEST_F(PowerUpsFixture, ExtraLinesFollowTheirCells) {
  deal(1);
  Card& c = card(1);
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> open;  // (row, column) left open
    std::array<int, 3> complete;
  };
  const Case cases[] = {
      {"all covered", {}, {1, 1, 1}},
      {"a top-row cell off every line", {{0, 4}}, {1, 1, 1}},
      {"zigzag top cell", {{0, 2}}, {1, 0, 1}},
      {"middle cell", {{1, 4}}, {0, 1, 0}},
      {"H corner", {{2, 8}}, {1, 0, 0}},
      {"H left column", {{0, 0}}, {1, 1, 0}},
  };
  for (const Case& cs : cases) {
    // A line's flag stays set once it has completed, so without clearing both arrays a case would
    // inherit the results of the one before.
    c.already_claim_var.fill(0);
    g.round.tally.extra_get_claim_var.fill(0);
    for (auto& row : c.board_array) row.fill(1);
    for (auto [r, col] : cs.open) c.board_array[r][col] = 0;
    p.extra_lines_step(c);
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(c.already_claim_var[n], cs.complete[n - 1]) << cs.what << " line " << n;
      EXPECT_EQ(g.round.tally.extra_get_claim_var[n], cs.complete[n - 1])
          << cs.what << " line " << n;
    }
    // No line was armed on this card, so completing them pays nothing.
    EXPECT_EQ(g.round.tally.extra_claim_amount, 0) << cs.what;
  }
}

// A card whose top row is open in its last cells only, one of them marked by instant line.
struct InstantLine : PowerUpsFixture {
  std::vector<int> top;
  int marked = 0;
  void SetUp() override {
    PowerUpsFixture::SetUp();
    deal(1);
    set_stocks(3);
    // The top row is column times 3 plus 1: cells 1, 4, 7 and on to 25.
    for (int c = 0; c < 9; ++c)
      if (card(1).cell(c * 3 + 1).clip.visible) top.push_back(c * 3 + 1);
    // Three open cells make the inner pick certain to be the middle one, which is why marked can
    // be set to top[1] before firing.
    leave_open(card(1), {top[0], top[1], top[2]}, 3);
    marked = top[1];
    fire(K::instant_line);
    h.run("advance 3000");
  }
};

TEST_F(InstantLine, TheMarkedCellShowsItsBoxAndStaysOpen) {
  Card& c = card(1);
  EXPECT_EQ(c.temp_instant_line_array, std::vector<int>{marked});
  // The marked cell leaves the open list, so later power-ups cannot draw it, but it stays 0 in
  // board_array and can still be tapped.
  EXPECT_EQ(c.thambola_lucky_select_array_find, (std::vector<int>{top[0], top[2]}));
  EXPECT_EQ(c.cell(marked).clip.look(), 7);
  const int colour = p.instant_colour[0][static_cast<std::size_t>(marked)];
  EXPECT_GE(colour, 1);
  EXPECT_LE(colour, 3);
  EXPECT_EQ(c.board_array[0][static_cast<std::size_t>(c.cell(marked).pro2)], 0);
  EXPECT_TRUE(c.cell(marked).clip.answers());
  EXPECT_EQ(stock(K::instant_line), 2);
}

TEST_F(InstantLine, DaubingItCoversTheRowAndClaimsTheLine) {
  Card& c = card(1);
  const int clicks = c.board_click_var;
  // A find is put under the marked cell to show that a daub completing an instant line still
  // collects it, seen in key_temp_value.
  c.cell(marked).lucky_values = 3;
  tap_cell(1, marked);
  EXPECT_EQ(c.board_click_var, clicks + 10);
  EXPECT_EQ(g.round.tally.key_temp_value, 1);
  // The whole row is swept, blank cells and cells covered earlier included, so all nine columns
  // must change look and stop answering.
  for (int col = 0; col < 9; ++col) {
    EXPECT_EQ(c.board_array[0][static_cast<std::size_t>(col)], 1) << col;
    EXPECT_EQ(c.cell(col * 3 + 1).clip.look(), 8) << col;
    EXPECT_FALSE(c.cell(col * 3 + 1).clip.answers()) << col;
  }
  EXPECT_TRUE(c.thambola_lucky_select_array_find.empty());
  EXPECT_TRUE(c.instant_line_array.empty());
  EXPECT_TRUE(c.insta_line_move.visible);
  EXPECT_EQ(g.round.line_res[0], 1);
  EXPECT_EQ(c.top_btn.look(), 4);
  EXPECT_FALSE(c.already_claimed_pngs.visible);
}

TEST_F(InstantLine, ALineTakenInTheRoomShowsAlreadyClaimed) {
  Card& c = card(1);
  // The prize has to be marked as taken before the daub, because the claim is decided as the row
  // is covered. The top line then gives this player no result and its button does not change to
  // look 4.
  g.round.prize_taken[static_cast<std::size_t>(prize_index(PrizeKind::top))] = 1;
  tap_cell(1, marked);
  EXPECT_TRUE(c.already_claimed_pngs.visible);
  EXPECT_EQ(g.round.line_res[0], 0);
  EXPECT_NE(c.top_btn.look(), 4);
}

TEST_F(PowerUpsFixture, ResetMeterAndDisarmLeaveTheButtonIdle) {
  deal(1);
  for (int d = 0; d < 4; ++d) p.charge();
  h.run("advance 600");
  // disarm only stops the button answering, while reset_meter also empties the counter and returns
  // the button, meter and icon to look 1.
  p.disarm();
  EXPECT_FALSE(g.game_clip("power_up").answers());
  p.reset_meter();
  EXPECT_EQ(p.xp_temp_value_again, 0);
  EXPECT_EQ(g.game_clip("power_up").look(), 1);
  EXPECT_EQ(g.game_clip("power_up_charge").look(), 1);
  EXPECT_EQ(g.game_clip("power_up_charge.glows_powerups").look(), 1);
  // The continue offer's re-arm shows the button armed only when a tap would fire something:
  // with the kind's stock spent it stays idle and a tap fires nothing.
  set_stocks(0);
  p.my_power = static_cast<int>(K::double_win);
  p.arm_again();
  EXPECT_FALSE(g.game_clip("power_up").answers());
  EXPECT_EQ(g.game_clip("power_up").look(), 1);
  // The tap goes to an idle button; an unchanged tally and a stock still at 0 show that nothing
  // fired and that the stock did not go below zero.
  h.run("tap power_up");
  EXPECT_EQ(g.round.tally.dublewin_var, 0);
  EXPECT_EQ(stock(K::double_win), 0);
  // With one item back the same call arms the button, so it is the stock and not the earlier
  // disarm that kept it idle.
  set_stocks(1);
  p.arm_again();
  EXPECT_TRUE(g.game_clip("power_up").answers());
  EXPECT_EQ(g.game_clip("power_up").look(), 2);
}

}  // namespace
}  // namespace tambola
