// A whole room session of the game against the real room server, in-process on the manual
// clock over loopback sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "../shell/harness.hpp"
#include "platform/clip.hpp"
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

int called(Game& g) {
  return static_cast<int>(g.calling->called().size());
}

TEST(RoomSession, AWholeRoundAgainstTheRealServer) {
  TempDir dir;
  Harness h(dir.str(), 11, /*network=*/true);
  Game& g = h.app->game();
  h.to_game_screen();
  h.sounds();
  h.run("tap select_card_page.card_2");
  ASSERT_TRUE(h.shows("select_black_bg")) << "joined a room";
  EXPECT_EQ(h.one("dump show_txt_obj.show_txt")["text"], "20");

  // The countdown to the round, then the round's order: step to the very instant it starts.
  h.run("advance 19000");
  while (g.round.game_starting_var == 0 && g.loop.now() < 60000) h.run("advance 1");
  ASSERT_EQ(g.round.game_starting_var, 1);
  const Ms order_at = g.loop.now();
  std::vector<std::string> voices;
  for (const auto& s : h.sounds())
    if (s.rfind("r_", 0) == 0) voices.push_back(s);
  ASSERT_FALSE(voices.empty());
  EXPECT_EQ(voices.front(), "r_10");
  EXPECT_EQ(voices.back(), "r_0");
  EXPECT_EQ(voices.size(), 11u);
  EXPECT_EQ(g.room->players().size(), 5u);
  const auto order = g.calling->order();
  ASSERT_EQ(order.size(), 90u);
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  for (int n = 1; n <= 90; ++n) EXPECT_EQ(sorted[n - 1], n);

  // 90 calls 8 s apart, the first 2.1 s after the order, spoken, on the rail and the board.
  for (int k = 1; k <= 90; ++k) {
    const Ms due = order_at + 2100 + 8000 * static_cast<Ms>(k - 1);
    h.run("advance " + std::to_string(due - 1 - g.loop.now()));
    if (g.round.yes_finish_var == 1) break;  // the server ended the round: no more calls
    ASSERT_EQ(called(g), k - 1) << "call " << k;
    h.sounds();
    h.run("advance 1");
    ASSERT_EQ(called(g), k) << "call " << k;
    const int n = order[k - 1];
    EXPECT_EQ(h.sounds().front(), Sound::voice_name(n));
    EXPECT_FALSE(h.shows("number_board.num_" + std::to_string(n)));
    h.run("advance 2000");  // the ball's roll and the oldest ball's fall are over
    EXPECT_EQ(g.calling->rail().size(), static_cast<std::size_t>(std::min(k, 5)));
    // Daub every called number on both cards.
    for (int c = 0; c < 2; ++c) {
      Card& card = *g.cards[c];
      for (int cell = 1; cell <= 27; ++cell) {
        if (card.cell(cell).clip.visible && card.cell_number(cell) == n)
          h.run("tap board_" + std::to_string(c + 1) + ".n_" + std::to_string(cell));
      }
    }
  }
  // Every daub covered its cell.
  for (int c = 0; c < 2; ++c) {
    Card& card = *g.cards[c];
    for (int cell = 1; cell <= 27; ++cell) {
      if (!card.cell(cell).clip.visible) continue;
      const int n = card.cell_number(cell);
      const auto& calls = g.calling->called();
      const bool was_called = std::find(calls.begin(), calls.end(), n) != calls.end();
      EXPECT_EQ(card.board_array[card.cell(cell).pro1][card.cell(cell).pro2], was_called ? 1 : 0);
    }
  }

  // The computer players took prizes, announced to the room; the server ended the round.
  h.run("advance 20000");
  EXPECT_EQ(g.round.yes_finish_var, 1);
  int taken = 0;
  for (int p : g.round.prize_taken) taken += p;
  EXPECT_GE(taken, 1);
  EXPECT_EQ(g.round.prize_taken[5], 1) << "somebody takes Full House well before the 90th call";
  EXPECT_FALSE(h.one("dump result_show_obj.full")["text"].get<std::string>().empty());
  EXPECT_TRUE(h.shows("game_summary"));
  EXPECT_EQ(g.round.game_starting_var, 0);
  EXPECT_EQ(g.room->connection_closing_var, 1);  // the reckoned round asked to close
  h.run("tap game_summary.next_round");
  EXPECT_TRUE(h.shows("select_card_page"));
}

// The game daubs every call, fires every power-up it charges and claims every prize complete
// on one of its cards: the server, which checks each claim against the tickets sent with the
// join, takes every one of them unless another seat was quicker.
TEST(RoomSession, EveryHonestClaimOfTheGameIsTaken) {
  int won = 0, fired = 0;
  for (std::uint64_t seed : {3u, 11u, 29u}) {
    SCOPED_TRACE(seed);
    TempDir dir;
    Harness h(dir.str(), seed, /*network=*/true);
    Game& g = h.app->game();
    h.to_game_screen();
    h.run("tap select_card_page.card_3");
    h.run("advance 19000");
    while (g.round.game_starting_var == 0 && g.loop.now() < 60000) h.run("advance 1");
    ASSERT_EQ(g.round.game_starting_var, 1);
    const Ms order_at = g.loop.now();
    const auto order = g.calling->order();
    for (int k = 1; k <= 90 && g.round.yes_finish_var == 0; ++k) {
      // Half a second after each call: quicker than any computer player.
      const Ms at = order_at + 2100 + 8000 * static_cast<Ms>(k - 1) + 500;
      h.run("advance " + std::to_string(at - g.loop.now()));
      if (called(g) != k) break;
      const int n = order[static_cast<std::size_t>(k - 1)];
      for (int c = 0; c < 3; ++c) {
        Card& card = *g.cards[static_cast<std::size_t>(c)];
        for (int cell = 1; cell <= 27; ++cell)
          if (card.cell(cell).clip.visible && card.cell_number(cell) == n)
            h.run("tap board_" + std::to_string(c + 1) + ".n_" + std::to_string(cell));
      }
      if (h.one("dump power_up")["enabled"].get<bool>()) {
        h.run("tap power_up");
        ++fired;
      }
      for (int c = 0; c < 3; ++c) {
        Card& card = *g.cards[static_cast<std::size_t>(c)];
        for (PrizeKind kind : kPrizeKinds) {
          if (!g.round.prize_open(prize_index(kind))) continue;
          if (g.claims->prize_button(card, kind).look() == 1 &&
              g.claims->pattern_complete(card, kind))
            g.claims->prize_button_fun(card, kind);
        }
      }
    }
    h.run("advance 20000");
    EXPECT_EQ(g.round.yes_finish_var, 1);
    const std::string chat = h.one("dump listing_mv.listing_txt")["text"];
    EXPECT_EQ(chat.find("did not accept"), std::string::npos) << chat;
    for (int w : g.round.tally.we_got) won += w;
  }
  EXPECT_GE(won, 3) << "the game's claims won prizes";
  EXPECT_GE(fired, 3) << "power-ups were fired along the way";
}

// A round the player never touches: the real server frees the seat at its end and closes the
// connection; the game shows its results as after any round, with no reconnection and no error.
TEST(RoomSession, ARoundNobodyTouchesEndsQuietlyWhenTheServerFreesTheSeat) {
  TempDir dir;
  Harness h(dir.str(), 11, /*network=*/true);
  Game& g = h.app->game();
  h.to_game_screen();
  h.run("tap select_card_page.card_2\nadvance 19000");
  while (g.round.game_starting_var == 0 && g.loop.now() < 60000) h.run("advance 1");
  ASSERT_EQ(g.round.game_starting_var, 1);
  ::testing::internal::CaptureStderr();
  h.run("advance 800000");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the seat was freed: idle"), std::string::npos) << said;
  EXPECT_EQ(g.round.yes_finish_var, 1);
  EXPECT_TRUE(h.shows("game_summary"));
  EXPECT_FALSE(h.shows("network_error"));
  EXPECT_FALSE(g.timers.reconnect_timer.running());
  EXPECT_FALSE(g.room->established());
}

TEST(RoomSession, ASeededScriptPlaysTheSameRoundTwice) {
  const std::string script = R"(advance 3500
tap thambola_icon_1
tap select_card_page.card_3
advance 25000
card 1
card 3
advance 300000
dump result_show_obj.early
dump result_show_obj.full
dump board_2.thambola_panel.top_btn
sounds
advance 400000
store thambola coins
)";
  std::string first;
  for (int run = 0; run < 2; ++run) {
    TempDir dir;
    Harness h(dir.str(), 42, /*network=*/true);
    const std::string out = h.app->run(script);
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    if (run == 0)
      first = out;
    else
      EXPECT_EQ(out, first);
  }
}

}  // namespace
}  // namespace tambola
