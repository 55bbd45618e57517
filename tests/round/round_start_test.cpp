/*
 * Plays whole rounds through a Harness over a temporary store directory and checks what the start
 * of a round does: pricing, taking coins, the countdown, paging between tickets and dropping
 * disqualified ones. The tests reach the game screen first, and those that start a round then set
 * card_select_num before calling starting_timer_for_newgame, because the start works from that
 * count. Taps and time go in as script lines, and results are read back from dumps or directly
 * from Game. Boards are named from 1 while g.cards counts from 0, so board_3 belongs to cards[2].
 */
#include "round/round_start.hpp"

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

// Puts a level and a coin balance on disk. It has to run before the Harness is built on the same
// directory, so that the game starts from these values.
void seed_store(const std::string& dir, double level, double coins) {
  auto stores = make_sqlite_stores(dir);
  auto s = stores->open("thambola");
  s->set("level_value", level);
  s->set("coins", coins);
  s->write_out();
}

TEST(RoundStart, ChoicesArePricedByLevelAndOfferedOnlyWhenAffordable) {
  struct Case {
    double level, coins;
    std::array<bool, 4> offered;
    std::array<const char*, 4> prices;
  };
  // A choice costs 1000 times the level times the number of cards: at level 2, three cards cost
  // 6000. The last row holds exactly the price of two cards, 4000, so a balance equal to the price
  // must still be enough.
  const Case cases[] = {
      {3, 100000, {true, true, true, true}, {"3000", "6000", "9000", "12000"}},
      {1, 2500, {true, true, false, false}, {"1000", "2000", "3000", "4000"}},
      {2, 4000, {true, true, false, false}, {"2000", "4000", "6000", "8000"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    seed_store(dir.str(), c.level, c.coins);
    Harness h(dir.str());
    h.to_game_screen();
    for (int n = 1; n <= 4; ++n) {
      const std::string choice = "select_card_page.card_" + std::to_string(n);
      EXPECT_EQ(h.one("dump " + choice + ".txt")["text"], c.prices[n - 1]);
      EXPECT_EQ(h.one("dump " + choice)["enabled"].get<bool>(), c.offered[n - 1]) << n;
      // The lv_ clip is the reverse of the button: it shows exactly when the choice is not
      // offered.
      EXPECT_EQ(h.shows("select_card_page.lv_" + std::to_string(n)), !c.offered[n - 1]) << n;
    }
  }
}

TEST(RoundStart, ThePriceIsTakenAtTheStartAndPrizeButtonsReadByLevel) {
  TempDir dir;
  // 9000 is the exact price of three cards at level 3, so the balance must end at 0.
  seed_store(dir.str(), 3, 9000);
  Harness h(dir.str());
  h.to_game_screen();
  Game& g = h.app->game();
  g.round.card_select_num = 3;
  g.round_start->starting_timer_for_newgame();
  EXPECT_EQ(h.stored("coins"), 0);
  const std::pair<const char*, const char*> buttons[] = {
      {"earlyfive_btn", "6000"}, {"top_btn", "9000"},   {"middile_btn", "9000"},
      {"corner_btn", "9000"},    {"full_btn", "15000"}, {"bottom_btn", "9000"}};
  for (auto [button, amount] : buttons)
    EXPECT_EQ(h.one(std::string("dump board_3.thambola_panel.") + button + ".txt")["text"], amount);
  EXPECT_FALSE(h.shows("board_4"));
  EXPECT_TRUE(h.shows("select_pointer"));
  // Three cards are in play, so the fourth is marked 2 from the start and the third stays 0. A
  // card removed during play gets 1 instead, as the last test checks.
  EXPECT_EQ(g.cards[3]->delete_var, 2);
  EXPECT_EQ(g.cards[2]->delete_var, 0);
  // The start countdown: 2.1 s, then the first number (none here: no order was given).
  EXPECT_TRUE(h.shows("go_animation"));
  h.run("advance 2100");
  EXPECT_FALSE(h.shows("go_animation"));
}

TEST(RoundStart, ThePagerAlternatesPairs) {
  // With three cards the two pages overlap: card 2 is the lower ticket of the first page and the
  // upper one of the second. With four, cards 3 and 4 replace both.
  for (int cards : {3, 4}) {
    TempDir dir;
    Harness h(dir.str());
    h.to_game_screen();
    Game& g = h.app->game();
    g.round.card_select_num = cards;
    g.round_start->starting_timer_for_newgame();
    auto y = [&](int card) { return g.cards[card - 1]->board().y; };
    // Both places are noted before the first tap, since y() reads a board's current position on
    // every call.
    const float upper = y(1), lower = y(2);
    h.run("tap select_pointer\nadvance 600");
    EXPECT_EQ(h.one("dump select_pointer")["look"], 2);
    if (cards == 4) {
      EXPECT_FLOAT_EQ(y(3), upper);
      EXPECT_FLOAT_EQ(y(4), lower);
    } else {
      EXPECT_FLOAT_EQ(y(2), upper);
      EXPECT_FLOAT_EQ(y(3), lower);
    }
    h.run("tap select_pointer\nadvance 600");
    EXPECT_EQ(h.one("dump select_pointer")["look"], 1);
    EXPECT_FLOAT_EQ(y(1), upper);
    EXPECT_FLOAT_EQ(y(2), lower);
  }
}

// With four tickets the pager says which page shows, and a number called on a ticket of the
// other page is counted on it until that page is shown.
TEST(RoundStart, ThePagerTellsOfNumbersOnThePageNotShown) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  Game& g = h.app->game();
  if (Clip* bonus = g.game_clip_or_null("daily_bonus_page")) bonus->visible = false;
  g.round.card_select_num = 4;
  g.round_start->starting_timer_for_newgame();
  EXPECT_EQ(h.one("dump pager_page_txt")["text"], "PAGE 1/2");
  EXPECT_TRUE(h.shows("pager_page_txt"));
  EXPECT_FALSE(h.shows("pager_badge"));
  // Its words sit in the gap between the tickets and the players panel, touching neither.
  const auto left_right = [&](const char* path) {
    // A box is in its clip's own coordinates, so both edges are converted to global ones before
    // different clips are compared.
    const Clip& c = g.game_clip(path);
    const Rect b = c.box();
    return std::pair{c.to_global({b.x, b.y}).x, c.to_global({b.x + b.w, b.y}).x};
  };
  EXPECT_GE(left_right("pager_page_txt").first, left_right("board_1").second);
  EXPECT_LE(left_right("pager_page_txt").second, left_right("players_mask").first);
  // Two numbers of ticket 3 that tickets 1 and 2 do not hold.
  auto holds = [&](int card, int n) {
    for (int k = 1; k <= 27; ++k)
      if (g.cards[card - 1]->cell(k).clip.visible && g.cards[card - 1]->cell_number(k) == n)
        return true;
    return false;
  };
  std::vector<int> order;
  for (int k = 1; k <= 27 && order.size() < 2; ++k) {
    const int n = g.cards[2]->cell_number(k);
    // Ticket 4 is ruled out too. It shares the hidden page with ticket 3, and a number on both
    // could upset the expected counts of 1 and then 2.
    if (g.cards[2]->cell(k).clip.visible && !holds(1, n) && !holds(2, n) && !holds(4, n))
      order.push_back(n);
  }
  ASSERT_EQ(order.size(), 2u);
  // The order is set while the countdown is still running, so the first number is called when its
  // 2.1 s end.
  g.calling->set_order(order);
  h.run("advance 2100");
  EXPECT_TRUE(h.shows("pager_badge"));
  EXPECT_EQ(h.one("dump pager_badge.txt")["text"], "1");
  h.run("advance 8000");
  EXPECT_EQ(h.one("dump pager_badge.txt")["text"], "2");
  const Clip& pager = g.game_clip("select_pointer");
  h.run("tap-at " + std::to_string(pager.x) + " " + std::to_string(pager.y) + "\nadvance 600");
  EXPECT_EQ(h.one("dump pager_page_txt")["text"], "PAGE 2/2");
  EXPECT_FALSE(h.shows("pager_badge"));
}

TEST(RoundStart, RemovingDisqualifiedCardsEndsTheRoundWithTheLast) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  Game& g = h.app->game();
  g.round.card_select_num = 2;
  g.round_start->starting_timer_for_newgame();
  // Noted before any removal, because the one card left must move to this height.
  const float middle = g.game_clip("middle_place").y;
  // A false claim on the second card, then its delete button.
  h.run("tap board_2.claim_btn\nadvance 400\ntap board_2.thambola_panel.full_btn");
  EXPECT_TRUE(h.shows("board_2.no_play"));
  h.run("advance 400\ntap board_2.no_play.delt\nadvance 600");
  EXPECT_FALSE(h.shows("board_2"));
  EXPECT_EQ(g.cards[1]->delete_var, 1);
  EXPECT_FLOAT_EQ(g.cards[0]->board().y, middle);
  // One card is still in play, so the round goes on. Only the removal of the last card sets this
  // to 0 and brings up the summary.
  EXPECT_EQ(g.round.game_starting_var, 1);
  h.run("tap board_1.claim_btn\nadvance 400\ntap board_1.thambola_panel.top_btn\nadvance 400");
  h.run("tap board_1.no_play.delt");
  EXPECT_EQ(g.round.game_starting_var, 0);
  EXPECT_TRUE(h.shows("game_summary"));
}

}  // namespace
}  // namespace tambola
