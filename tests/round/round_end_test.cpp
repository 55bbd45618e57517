#include "round/round_end.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "../shell/harness.hpp"
#include "platform/clip.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/round_start.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

constexpr double kCoins = 100000;

struct Start {
  double level = 1, between = 0, gems = 10000;
  int cards = 1;
  std::uint64_t seed = 7;
};

// A round started on the game screen with the store seeded first; no server is involved, so
// the round ends only as the tests make it end.
struct RoundEndFixture : ::testing::Test {
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<Harness> h;
  Game* g = nullptr;
  double coins_after_price = 0;

  // A fresh data folder and game each time, so a test can run a table of rounds.
  void start(const Start& s) {
    h.reset();
    dir = std::make_unique<TempDir>();
    {
      auto stores = make_sqlite_stores(dir->str());
      auto store = stores->open("thambola");
      store->set("level_value", s.level);
      store->set("level_value_between", s.between);
      store->set("coins", kCoins);
      store->set("gems", s.gems);
      store->write_out();
    }
    h = std::make_unique<Harness>(dir->str(), s.seed);
    h->to_game_screen();
    g = &h->app->game();
    g->round.card_select_num = s.cards;
    g->round_start->starting_timer_for_newgame();
    // Past the start countdown; with no order given the calling calls nothing.
    h->run("advance 2100");
    coins_after_price = g->saved.number("coins");
  }
  // This player took the prize, as the own-win steps record it.
  void own(PrizeKind kind, int amount) {
    const auto k = static_cast<std::size_t>(prize_index(kind));
    g->round.tally.we_got[k] = g->round.prize_taken[k] = 1;
    g->round.tally.claim_amount += amount;
    g->claims->set_winner_name(kind, "me");
  }
  // Another player of the room took it.
  void other_took(PrizeKind kind) {
    g->round.prize_taken[static_cast<std::size_t>(prize_index(kind))] = 1;
    g->claims->set_winner_name(kind, "Asha");
  }
  std::string text(const std::string& path) { return h->one("dump " + path)["text"]; }
  bool reckoned() { return g->round.entergame_finish_var == 1; }
  // "gamefinishd" and the 5 s that follow it.
  void server_ends_round() {
    g->round_end->round_finished_from_server();
    h->run("advance 5000");
  }
  // A press on one of the offer's buttons once they answer.
  void answer_offer(const std::string& button) {
    h->run("advance 700\ntap continue_game." + button);
  }
  void tap_at(Point p) {
    const auto out = h->run("tap-at " + std::to_string(p.x) + " " + std::to_string(p.y));
    EXPECT_TRUE(out.empty()) << out.front();
  }
  static Rect global_box(const Clip& c) {
    const Rect b = c.box();
    const Point a = c.to_global({b.x, b.y}), z = c.to_global({b.x + b.w, b.y + b.h});
    return {a.x, a.y, z.x - a.x, z.y - a.y};
  }
  static Point centre(const Clip& c) {
    const Rect b = global_box(c);
    return {b.x + b.w / 2, b.y + b.h / 2};
  }
};

TEST_F(RoundEndFixture, TheWorkedExample) {
  start({.level = 2, .between = 40});
  own(PrizeKind::top, 6000);
  g->round.tally.xp_temp_value = 30;
  g->round_end->game_itself_finish();
  EXPECT_EQ(g->saved.number("coins"), coins_after_price + 6000);
  EXPECT_DOUBLE_EQ(g->saved.number("level_value_between"), 46);
  EXPECT_EQ(g->round.game_starting_var, 0);
  EXPECT_TRUE(h->shows("game_summary"));
  EXPECT_EQ(text("result_showing_page.txt_0"), "Top Line");
  EXPECT_EQ(text("result_showing_page.txt_1"), "");
  EXPECT_EQ(text("game_summary.percentage_txt"), "46%");
  // The claims figure appears after 1 s; the page ends with the chips figure at 0.
  EXPECT_EQ(text("claims_o.pro"), "");
  h->run("advance 1000");
  EXPECT_EQ(text("claims_o.pro"), "6000");
  h->run("advance 10000");
  EXPECT_EQ(text("coin_o.pro"), "0");
  EXPECT_EQ(text("claims_o.pro"), "6000");
  EXPECT_EQ(text("result_showing_page.tops_txt"), "me");
  EXPECT_TRUE(h->shows("game_summary")) << "a prize had a winner: the page waits for a button";
  // The count-up has brought the lobby page's chips figure to the chips held.
  EXPECT_EQ(text("select_card_page.coins_txt"),
            std::to_string(static_cast<int>(coins_after_price) + 6000));
}

// Every box of the page says something, and the figures less the tickets' price make the
// round's total.
TEST_F(RoundEndFixture, EveryBoxShowsAFigureAndThePriceIsTakenFromTheTotal) {
  start({.level = 2, .cards = 2});
  own(PrizeKind::top, 6000);
  other_took(PrizeKind::full);
  g->round_end->game_itself_finish();
  for (const char* box :
       {"princess_txt", "claim_txt", "coins_of_100", "x_2x_txt", "chips_txt", "level_bonus_txt"})
    EXPECT_EQ(text(std::string("result_showing_page.") + box), "0") << box;
  for (int chest = 1; chest <= 3; ++chest)
    EXPECT_FALSE(h->shows("result_showing_page.c" + std::to_string(chest))) << "no treasure found";
  EXPECT_EQ(text("result_showing_page.tickets_txt"), "-4000");
  EXPECT_TRUE(h->shows("result_showing_page.line_slot_0"));
  EXPECT_FALSE(h->shows("result_showing_page.line_slot_1"));
  h->run("advance 10000");
  EXPECT_EQ(text("result_showing_page.won_txt"), "6000");
  EXPECT_EQ(text("result_showing_page.round_total_txt"), "+2000");
  EXPECT_EQ(text("result_showing_page.full_txt"), "Asha");

  start({});
  g->round_end->game_itself_finish();
  EXPECT_EQ(text("result_showing_page.txt_0"), "No prize this round");
  EXPECT_EQ(text("result_showing_page.tickets_txt"), "-1000");
}

TEST_F(RoundEndFixture, ProgressLevelsAndTheThemeLine) {
  struct Case {
    double level, between;
    bool top;
    int daubs;
    int new_level;
    double new_between;
    const char* theme;
  };
  const Case cases[] = {
      {24, 99.5, true, 5, 25, 0, "Reach level 50 to unlock next theme"},
      {49, 99.9, false, 1, 50, 0, ""},
      {1, 10, false, 7, 1, 10.7, "Reach level 25 to unlock next theme"},
      {30, 20, false, 0, 30, 20, "Reach level 50 to unlock next theme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    start({.level = c.level, .between = c.between});
    const int prize = c.top ? 3000 * static_cast<int>(c.level) : 0;
    if (c.top) own(PrizeKind::top, prize);
    g->round.tally.xp_temp_value = c.daubs;
    g->round_end->game_itself_finish();
    const bool up = c.new_level > c.level;
    const double bonus = up ? 2000.0 * c.new_level : 0;
    EXPECT_EQ(g->saved.whole("level_value"), c.new_level);
    EXPECT_NEAR(g->saved.number("level_value_between"), c.new_between, 1e-9);
    EXPECT_EQ(g->saved.number("coins"), coins_after_price + prize + bonus);
    EXPECT_EQ(text("game_summary.theam_txt"), c.theme);
    EXPECT_EQ(h->shows("game_summary.level_img"), up);
    EXPECT_EQ(g->round.get_game_var, up ? 1 : 0);
    // The level-up bonus has a line of its own.
    EXPECT_EQ(text("result_showing_page.level_bonus_txt"),
              std::to_string(static_cast<long long>(bonus)));
    EXPECT_EQ(text("coin_o.pro"), "0");
    if (up) {
      // Written out at once, the payout with it.
      auto stores = make_sqlite_stores(dir->str());
      auto fresh = stores->open("thambola");
      EXPECT_EQ(fresh->number("level_value"), c.new_level);
      EXPECT_EQ(fresh->number("play_and_win"), 1);
      EXPECT_EQ(fresh->number("coins"), coins_after_price + prize + bonus);
    }
  }
}

TEST_F(RoundEndFixture, ADoubleWinDoublesTheChipsButNotTheProgress) {
  start({.level = 1, .between = 50});
  own(PrizeKind::earlyfive, 2000);
  g->round.tally.dublewin_var = 1;
  g->round_end->game_itself_finish();
  EXPECT_EQ(g->saved.number("coins"), coins_after_price + 4000);
  EXPECT_DOUBLE_EQ(g->saved.number("level_value_between"), 53);
  h->run("advance 20000");
  EXPECT_EQ(text("x_2x_txt"), "2000");
  EXPECT_EQ(text("coin_o.pro"), "0");
  EXPECT_EQ(text("won_txt"), "4000");
}

// The results page reads as one ledger: each chips figure once, adding up to what was won, less
// the tickets, to the round's total, which is what the balance gained; gems and power-ups in
// their own units; a chest for each treasure found; and the shower ends.
TEST_F(RoundEndFixture, TheLedgerAddsUp) {
  start({.level = 2, .between = 99, .cards = 3});
  own(PrizeKind::top, 6000);
  auto& t = g->round.tally;
  t.princess_var = 1;
  t.getextracoin_var = 2;
  t.key_temp_value = 1;
  t.diamond_temp_value = 1;
  t.gold_temp_value = 2;
  t.extra_claim_amount = 6000;
  t.extra_get_claim_var[1] = 1;
  t.dublewin_var = 1;
  const double gems_before = g->saved.number("gems");
  const int stock_before = g->wallet.stock_total();
  g->round_end->game_itself_finish();
  EXPECT_TRUE(h->shows("result_showing_page.coinss"));
  h->run("advance 60000");
  EXPECT_FALSE(h->shows("result_showing_page.coinss")) << "the shower ends";
  auto figure = [&](const std::string& box) {
    return std::stoll(text("result_showing_page." + box));
  };
  long long rows = figure("claims_o.pro") + figure("coin_o.pro");
  for (const char* box :
       {"chips_txt", "princess_txt", "claim_txt", "coins_of_100", "x_2x_txt", "level_bonus_txt"})
    rows += figure(box);
  EXPECT_EQ(figure("x_2x_txt"), 6000 + 300 + 150 + 200 + 6000 + figure("chips_txt"));
  EXPECT_EQ(figure("level_bonus_txt"), 6000);
  EXPECT_EQ(figure("won_txt"), rows);
  EXPECT_EQ(figure("tickets_txt"), -6000);
  EXPECT_EQ(figure("round_total_txt"), rows - 6000);
  EXPECT_EQ(g->saved.number("coins") - coins_after_price, rows);
  EXPECT_EQ(figure("gems_o.pro"), g->saved.number("gems") - gems_before);
  EXPECT_EQ(figure("power_o.pro"), g->wallet.stock_total() - stock_before);
  EXPECT_TRUE(h->shows("result_showing_page.c2"));
  EXPECT_FALSE(h->shows("result_showing_page.c3"));
}

TEST_F(RoundEndFixture, TenTreasuresGiveAThousandGems) {
  for (std::uint64_t seed : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(seed);
    start({.level = 3, .between = 0, .gems = 500, .seed = seed});
    const int stock_before = g->wallet.stock_total();
    g->round.tally.gold_temp_value = 10;
    g->round_end->game_itself_finish();
    const ResultInputs& r = g->round_end->result;
    EXPECT_EQ(g->saved.number("gems"), 1500);
    EXPECT_EQ(r.gems, 1000);
    EXPECT_EQ(r.chips % (5 * 3), 0);
    EXPECT_LE(r.chips, 10 * 20 * 3);
    EXPECT_EQ(g->saved.number("coins"), coins_after_price + static_cast<double>(r.chips));
    EXPECT_EQ(g->wallet.stock_total(), stock_before + r.total_p);
    EXPECT_EQ(g->saved.number("powerupamount"), stock_before + r.total_p);
    // Ten treasures make 15 points of progress.
    EXPECT_DOUBLE_EQ(g->saved.number("level_value_between"), 15);
  }
}

TEST_F(RoundEndFixture, TheOfferDependsOnTheNumbersCalled) {
  for (int called : {86, 85}) {
    SCOPED_TRACE(called);
    start({});
    other_took(PrizeKind::full);
    std::vector<int> order(90);
    std::iota(order.begin(), order.end(), 1);
    g->calling->set_order(order);
    g->calling->skip_to(called);
    g->round_end->round_finished_from_server();
    EXPECT_EQ(g->round.yes_finish_var, 1);
    EXPECT_EQ(g->round.game_finish_var, 1);
    h->run("advance 4999");
    EXPECT_FALSE(reckoned());
    h->run("advance 1");
    if (called == 86) {
      EXPECT_TRUE(reckoned());
      EXPECT_FALSE(h->shows("continue_game"));
      continue;
    }
    ASSERT_TRUE(h->shows("continue_game"));
    answer_offer("yes_want");
    EXPECT_FALSE(h->shows("continue_game"));
    EXPECT_EQ(g->saved.number("gems"), 9000);
    EXPECT_EQ(g->round.yes_finish_var, 0);
    EXPECT_EQ(h->one("dump board_1.thambola_panel.full_btn")["look"], 1);
    // Five more numbers, 8 s apart; the round is reckoned 48 s after the answer.
    h->run("advance 40000");
    EXPECT_EQ(g->calling->numbers_called(), 90);
    EXPECT_EQ(g->calling->called().back(), 90);
    h->run("advance 7999");
    EXPECT_FALSE(reckoned());
    h->run("advance 1");
    EXPECT_TRUE(reckoned());
    EXPECT_TRUE(h->shows("game_summary"));
  }
}

TEST_F(RoundEndFixture, TheOfferIsMadeOnlyWhenThePlayerCouldStillWin) {
  // Full House taken by this player, or every dealt card disqualified: reckoned at once.
  for (int which : {0, 1}) {
    start({.cards = 2});
    other_took(PrizeKind::earlyfive);  // keeps the results page up
    if (which == 0) own(PrizeKind::full, 5000);
    if (which == 1) g->round.board_removed = {1, 1, 0, 0};
    server_ends_round();
    EXPECT_TRUE(reckoned()) << which;
    EXPECT_FALSE(h->shows("continue_game"));
  }
}

TEST_F(RoundEndFixture, ContinuingNeedsMoreThanAThousandGems) {
  for (double gems : {1000.0, 1001.0}) {
    SCOPED_TRACE(gems);
    start({.gems = gems});
    other_took(PrizeKind::full);
    server_ends_round();
    answer_offer("yes_want");
    if (gems == 1001) {
      EXPECT_EQ(g->saved.number("gems"), 1);
      EXPECT_FALSE(h->shows("no_gems_avi"));
      EXPECT_TRUE(g->timers.game_finished_timer.running());
      continue;
    }
    EXPECT_EQ(g->saved.number("gems"), 1000);
    EXPECT_TRUE(h->shows("no_gems_avi"));
    h->run("advance 2999");
    EXPECT_FALSE(reckoned());
    h->run("advance 1");
    EXPECT_TRUE(reckoned());
    EXPECT_FALSE(h->shows("no_gems_avi"));
  }
}

TEST_F(RoundEndFixture, TheOfferAnsweredNoOrNotAtAll) {
  for (bool answer : {true, false}) {
    start({});
    other_took(PrizeKind::full);
    server_ends_round();
    ASSERT_TRUE(h->shows("continue_game"));
    if (answer) {
      answer_offer("no_dontwant");
      EXPECT_TRUE(reckoned());
    } else {
      h->run("advance 8499");
      EXPECT_FALSE(reckoned());
      h->run("advance 1");
      EXPECT_TRUE(reckoned());
    }
    EXPECT_FALSE(h->shows("continue_game"));
    EXPECT_EQ(g->saved.number("gems"), 10000);
    EXPECT_TRUE(h->shows("game_summary"));
  }
}

// The offer opens while a finger may be playing: no ticket cell lies under its buttons, a tap
// already on its way when it opens spends nothing, and what the gems bought stays in view.
TEST_F(RoundEndFixture, TheOfferSpendsOnlyOnAPressMeantForIt) {
  start({.cards = 2});
  other_took(PrizeKind::full);
  server_ends_round();
  ASSERT_TRUE(h->shows("continue_game"));
  Clip& yes = g->game_clip("continue_game.yes_want");
  Clip& no = g->game_clip("continue_game.no_dontwant");
  for (const char* place : {"upper_place", "lower_place", "middle_place"}) {
    Card& card = *g->cards[0];
    const float was = card.board().y;
    card.board().y = g->game_clip(place).y;
    for (int k = 1; k <= 27; ++k) {
      const Rect cell = global_box(card.cell(k).clip);
      for (const Clip* b : {&yes, &no}) {
        const Rect r = global_box(*b);
        EXPECT_FALSE(r.x < cell.x + cell.w && cell.x < r.x + r.w && r.y < cell.y + cell.h &&
                     cell.y < r.y + r.h)
            << b->name() << " over cell " << k << " at " << place;
      }
    }
    card.board().y = was;
  }
  // Taps on every number of both tickets, as a player still daubing would make them.
  for (int n = 0; n < 2; ++n)
    for (int k = 1; k <= 27; ++k)
      if (g->cards[n]->cell(k).clip.visible) tap_at(centre(g->cards[n]->cell(k).clip));
  tap_at(centre(yes));  // lands as the offer opens
  EXPECT_TRUE(h->shows("continue_game"));
  EXPECT_EQ(g->saved.number("gems"), 10000);
  EXPECT_EQ(g->round.cont_var, 0);

  h->run("advance 700");
  tap_at(centre(yes));
  EXPECT_FALSE(h->shows("continue_game"));
  EXPECT_EQ(g->saved.number("gems"), 9000);
  ASSERT_TRUE(h->shows("continue_note"));
  EXPECT_EQ(text("continue_note.spent_txt"), "-1000 GEMS SPENT");
  EXPECT_EQ(text("continue_note.left_txt"), "5 more numbers to come");
  h->run("advance 8000");
  EXPECT_EQ(text("continue_note.left_txt"), "4 more numbers to come");
  h->run("advance 40000");
  EXPECT_TRUE(reckoned());
  EXPECT_FALSE(h->shows("continue_note"));
}

// Seed 8's round as a player met it: the offer's gems and the extra Full House on the page.
TEST_F(RoundEndFixture, TheContinuedRoundReadsAsOneLedger) {
  start({});
  g->round.tally.diamond_temp_value = 2;  // two gem finds: 200 gems won
  other_took(PrizeKind::full);
  server_ends_round();
  h->run("advance 900");
  tap_at(centre(g->game_clip("continue_game.yes_want")));
  ASSERT_EQ(g->saved.number("gems"), 9000);
  Card& card = *g->cards[0];
  for (auto& row : card.board_array) row.fill(1);
  tap_at(centre(card.claim_btn));
  h->run("advance 400");
  tap_at(centre(g->game_clip("board_1.thambola_panel.full_btn")));
  h->run("advance 3000");
  ASSERT_TRUE(reckoned());
  h->run("advance 30000");
  EXPECT_EQ(g->saved.number("gems"), 9200);
  EXPECT_EQ(text("result_showing_page.gems_o.pro"), "-800");
  EXPECT_EQ(text("result_showing_page.gems_o.ledger"), "WON 200  SPENT -1000");
  // The server's word on the round's Full House stands; the player's own win has its row.
  EXPECT_EQ(text("result_showing_page.full_txt"), "Asha");
  EXPECT_TRUE(h->shows("result_showing_page.extra_full_txt_slot"));
  EXPECT_EQ(text("result_showing_page.extra_full_txt"), "You");
}

TEST_F(RoundEndFixture, TheBackKeyOnTheOfferDeclinesIt) {
  start({});
  other_took(PrizeKind::full);
  server_ends_round();
  ASSERT_TRUE(h->shows("continue_game"));
  h->run("advance 900\nkey back");
  EXPECT_FALSE(h->shows("continue_game"));
  EXPECT_FALSE(h->shows("currentgame_exit"));
  EXPECT_EQ(g->round.cont_var, 1);
  EXPECT_TRUE(reckoned());
  EXPECT_EQ(g->saved.number("gems"), 10000);
}

TEST_F(RoundEndFixture, AnExtraFullHouseDuringTheNoGemsPopupIsPaidOnce) {
  start({.level = 2, .gems = 0});
  other_took(PrizeKind::full);
  server_ends_round();
  answer_offer("yes_want");
  ASSERT_TRUE(h->shows("no_gems_avi"));
  Card& card = *g->cards[0];
  for (auto& row : card.board_array) row.fill(1);
  h->run("tap board_1.claim_btn\nadvance 400\ntap board_1.thambola_panel.full_btn");
  EXPECT_EQ(g->round.tally.got_final_full_house_amount, 1);
  EXPECT_TRUE(h->shows("got_full"));
  EXPECT_EQ(h->one("dump board_1.thambola_panel.full_btn")["look"], 2);
  // The no-gems timer and the celebration's 3 s both ask for the reckoning; one is paid.
  h->run("advance 3000");
  EXPECT_TRUE(reckoned());
  EXPECT_EQ(g->saved.number("coins"), coins_after_price + 10000);
  EXPECT_EQ(g->round.tally.claim_amount, 10000);
  EXPECT_EQ(text("result_showing_page.txt_0"), "Full House");
  g->round_end->game_itself_finish();
  EXPECT_EQ(g->saved.number("coins"), coins_after_price + 10000);
}

TEST_F(RoundEndFixture, AReckoningAsksOnceAndNeverOutsideARound) {
  start({.level = 2});
  own(PrizeKind::corner, 6000);
  g->round_end->game_itself_finish();
  g->round_end->game_itself_finish();
  EXPECT_EQ(g->saved.number("coins"), coins_after_price + 6000);
  h->run("tap game_summary.next_round");
  ASSERT_TRUE(h->shows("select_card_page"));
  // Back at the lobby page the round's flags are reset: a late request must still pay nothing.
  g->round_end->game_itself_finish();
  EXPECT_EQ(g->saved.number("coins"), coins_after_price + 6000);
  EXPECT_EQ(text("select_card_page.coins_txt"),
            std::to_string(static_cast<int>(coins_after_price) + 6000));
}

TEST_F(RoundEndFixture, ARoundWithoutWinnersReturnsToTheLobbyByItself) {
  for (bool winner : {false, true}) {
    start({});
    if (winner) other_took(PrizeKind::earlyfive);
    g->round.tally.xp_temp_value = 4;
    g->round_end->game_itself_finish();
    h->run("advance 20000");
    EXPECT_EQ(h->shows("game_summary"), winner) << winner;
    EXPECT_EQ(h->shows("select_card_page"), !winner) << winner;
    EXPECT_EQ(g->saved.number("coins"), coins_after_price);
  }
}

TEST_F(RoundEndFixture, TheLevelUpClipPlaysBackAtTheLobby) {
  start({.level = 3, .between = 99});
  own(PrizeKind::top, 9000);
  g->round_end->game_itself_finish();
  ASSERT_EQ(g->round.get_game_var, 1);
  Clip& mini = g->game_clip("select_card_page.mini_game_btn");
  mini.stop_anim();
  h->run("advance 3000\ntap game_summary.homs_b");
  EXPECT_TRUE(h->shows("select_card_page"));
  EXPECT_GE(mini.played_at, 0);
}

}  // namespace
}  // namespace tambola
