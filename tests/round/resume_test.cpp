// A seat kept through a restart, as the game settles it: every way back from the offer leaves the
// chips right, the prizes the record shows won credited exactly once, the price never charged
// again and given back once when an outside server lost the seat.
#include "round/resume.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../shell/harness.hpp"
#include "platform/net.hpp"
#include "platform/random.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "shell/game.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

constexpr std::int64_t kNow = 1766484000000;  // the harness's wall clock at its start

// A record as the game writes it after the round's start, its price paid, with these wins.
SeatRecord record(std::vector<KeptWin> won, std::int64_t started_at, bool embedded = true) {
  SeatRecord r;
  r.host = "127.0.0.1";
  r.port = 1;  // nobody: a round on it can only be lost
  r.embedded = embedded;
  r.room = 3;
  r.seat = 2;
  SeededRandom random(5);
  r.tickets = {deal_ticket(random)};
  r.theme = 3;
  r.cards = 1;
  r.level = 1;
  r.price = 1000;
  r.paid = true;
  r.started_at = started_at;
  r.won = std::move(won);
  return r;
}

// The record written as a game killed mid-round left it, then the game started again.
void left_by_a_kill(Harness& h, const SeatRecord& r) {
  Game& g = h.app->game();
  g.saved.set(KeptSeat::kKey, KeptSeat::to_text(r));
  g.saved.write_out();
  h.app->kill();
  h.run("advance 3600");
}

TEST(Resume, EveryWayBackCreditsTheRecordsWinsOnce) {
  const KeptWin early{PrizeKind::earlyfive, 1, 2000, false};
  const KeptWin top_paid{PrizeKind::top, 1, 3000, true};
  struct Case {
    const char* what;
    std::vector<KeptWin> won;
    std::int64_t age_ms;
    const char* answer;  // the script after the start-up, "" for none
    bool offered;
    long long credited;
    const char* notice;  // a part of the notice shown, "" for none
  } cases[] = {
      {"NO", {early, top_paid}, 60000, "tap-at 1120 660", true, 2000, ""},
      {"the back key", {early}, 60000, "key back", true, 2000, ""},
      // Its server ended with the game: the prizes it was announced, and not the price (else a
      // losing round would be free to whoever closes the game in time).
      {"YES, its server ended with the game", {early}, 60000, "tap-at 800 660", true, 2000,
       "was lost when the game closed. What your tickets won there is yours: Early Five. "
       "+2000 chips."},
      {"YES, nothing won", {}, 60000, "tap-at 800 660", true, 0, "when the game closed."},
      {"a round that cannot still be running",
       {early},
       Resume::kLongestRoundMs + 60000,
       "",
       false,
       2000,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Harness h(dir.str(), 7, /*network=*/true);
    h.run("advance 3600");
    const long long before = h.stored("coins").get<long long>();
    left_by_a_kill(h, record(c.won, kNow + 3600 - c.age_ms));
    ASSERT_EQ(h.screen(), 2);
    EXPECT_EQ(h.shows("back_to_round"), c.offered);
    if (c.offered) {
      EXPECT_EQ(h.one("dump back_to_round.detail")["text"], "1 ticket in room 3");
    }
    h.run(c.answer);
    if (h.screen() == 2) {
      EXPECT_FALSE(h.shows("back_to_round"));
    }
    EXPECT_EQ(h.stored("coins").get<long long>(), before + c.credited);
    EXPECT_TRUE(h.stored(KeptSeat::kKey).is_null());
    if (*c.notice) {
      ASSERT_EQ(h.screen(), 3);
      EXPECT_TRUE(h.shows("seat_notice"));
      EXPECT_NE(h.one("dump seat_notice.message")["text"].get<std::string>().find(c.notice),
                std::string::npos);
    }
    // Once: the next start finds nothing to pay.
    h.app->kill();
    h.run("advance 3600");
    EXPECT_FALSE(h.shows("back_to_round"));
    EXPECT_EQ(h.stored("coins").get<long long>(), before + c.credited);
  }
}

// The server's word on a finished round is what the seat won; what the record had credited
// already is not paid again.
TEST(Resume, ARoundResultPaysWhatTheServerSaysTheSeatWon) {
  TempDir dir;
  Harness h(dir.str(), 7, /*network=*/true);
  h.run("advance 3600");
  const long long before = h.stored("coins").get<long long>();
  left_by_a_kill(h, record({{PrizeKind::top, 1, 3000, true}}, kNow, /*embedded=*/false));
  Game& g = h.app->game();
  const std::vector<msg::RoundResult::Won> won = {{PrizeKind::earlyfive, 1}, {PrizeKind::top, 1}};
  g.resume->on(room_event::SeatResult{won});
  EXPECT_EQ(h.stored("coins").get<long long>(), before + 2000);
  EXPECT_TRUE(h.stored(KeptSeat::kKey).is_null());
  g.resume->on(room_event::SeatResult{won});
  EXPECT_EQ(h.stored("coins").get<long long>(), before + 2000) << "no record, nothing to pay";
}

TEST(Resume, TheRecordReadsBackAsWritten) {
  const SeatRecord r = record({{PrizeKind::corner, 1, 4000, false}}, 123);
  const auto back = KeptSeat::from_text(KeptSeat::to_text(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(KeptSeat::to_text(*back), KeptSeat::to_text(r));
  EXPECT_EQ(back->tickets[0].number, r.tickets[0].number);
  EXPECT_EQ(back->owed(), 4000);
  for (const char* bad : {"", "{}", "[1]", R"({"host":"h"})"})
    EXPECT_FALSE(KeptSeat::from_text(bad));
}

// A room server that answers only what the test tells it to, on the game's own network.
struct ScriptedServer {
  explicit ScriptedServer(Network& net) {
    listener = net.listen("127.0.0.1", 0, [this](std::unique_ptr<FramedSocket> s) {
      SocketHandlers h;
      h.text = [this](std::string t) { got.push_back(nlohmann::json::parse(t, nullptr, false)); };
      s->set_handlers(std::move(h));
      conns.push_back(std::move(s));
    });
  }
  void send(const nlohmann::json& j) { conns.back()->send(j.dump()); }
  std::unique_ptr<Listener> listener;
  std::vector<std::unique_ptr<FramedSocket>> conns;
  std::vector<nlohmann::json> got;
};

// YES at the offer: the seat asked back with its token, the answer awaited within the join's
// deadline (not cut short by the silence of the game that was killed), then the round as the
// server has it: its called numbers daubed, its prizes taken, its power-ups' cells dealt, its
// calling going on, no price.
TEST(Resume, YesTakesTheSeatBackAndTheRoundGoesOnFromTheServersClock) {
  TempDir dir;
  Harness h(dir.str(), 7, /*network=*/true);
  ScriptedServer server(*h.app->network());
  h.run("advance 3600\ntap thambola_icon_1");  // the room id is made on the game screen
  const long long before = h.stored("coins").get<long long>();
  SeatRecord r = record({}, kNow + 3600, /*embedded=*/false);
  r.port = server.listener->port();
  Game& first = h.app->game();
  const std::string me = id_text(first.saved.number("uniqueid_of_player"));
  first.resume->on(room_event::SeatToken{});  // nothing joined: no record is made
  ASSERT_FALSE(first.resume->kept().load());
  left_by_a_kill(h, r);
  h.app->game().resume->kept().set_token("5eed");
  h.run("advance 20000\ntap-at 800 660\nadvance 0");  // a while to read the offer
  ASSERT_EQ(server.got.size(), 1u);
  EXPECT_EQ(server.got[0]["msg"], "re_connect");
  EXPECT_EQ(server.got[0]["room_no"], 3);
  EXPECT_EQ(server.got[0]["seat_no"], 2);
  EXPECT_EQ(server.got[0]["seat_token"], "5eed");
  h.run("advance " + std::to_string(RoomClient::kJoinedDeadlineMs - 1000));
  EXPECT_FALSE(h.shows("seat_notice"));

  std::vector<int> order;
  for (int n = 90; n >= 1; --n) order.push_back(n);
  nlohmann::json seats = nlohmann::json::array();
  seats.push_back({{"player_id", me}, {"player_name", "Me"}, {"fotose_ids", 3}});
  for (int i = 0; i < 3; ++i)
    seats.push_back({{"player_id", 100 + i}, {"player_name", "B"}, {"fotose_ids", 4}, {"bot", 1}});
  seats.push_back({{"player_id", 200}, {"player_name", "Gone"}, {"fotose_ids", 5}, {"left", 1}});
  const CardNumbers cells = card_numbers(r.tickets[0]);
  // Two cells the room dealt before the kill, both still open then: a double remove, a find.
  std::vector<int> open;
  for (int k = 1; k <= kCells; ++k)
    if (cells[k - 1] != 0 && cells[k - 1] <= 60) open.push_back(k);
  ASSERT_GE(open.size(), 2u);
  server.send(
      {{"msg", "re_connect"},
       {"seat_token", "5eed2"},
       {"send_array", order},
       {"playing_array", seats},
       {"called", 30},
       {"next_call_ms", 3000},
       {"tickets", {std::vector<int>(cells.begin(), cells.end())}},
       {"prizes",
        {{{"prize", "earlyfive"}, {"player_id", me}, {"player_name", "Me"}, {"card_num", 1}},
         {{"prize", "top"}, {"player_id", 101}, {"player_name", "B"}, {"card_num", 1}}}},
       {"power_cells", {{open[0], open[1]}}},
       {"power_kinds", {{9, 3}}},
       {"room_code", "ABCDEF"}});
  h.run("advance 0");
  Game& g = h.app->game();
  // The round of a private room: the game is in that room again for the rounds after it.
  EXPECT_EQ(g.room->private_code(), "ABCDEF");
  EXPECT_EQ(g.game_clip("game_summary.next_round").text, "PLAY AGAIN");
  ASSERT_EQ(g.round.game_starting_var, 1);
  EXPECT_EQ(g.calling->numbers_called(), 30);
  const Card& card = *g.cards[0];
  for (int k = 1; k <= kCells; ++k) {
    if (!card.cell(k).clip.visible) continue;
    const bool called = card.cell_number(k) > 60 || k == open[0];
    EXPECT_EQ(card.board_array[(k - 1) % 3][(k - 1) / 3], called ? 1 : 0) << k;
  }
  EXPECT_EQ(card.cell(open[1]).lucky_values, 3) << "the chips find, shown again";
  EXPECT_EQ(card.cell(open[0]).lucky_values, 0);
  EXPECT_FALSE(h.shows("number_board.num_61"));
  EXPECT_TRUE(h.shows("number_board.num_60"));
  EXPECT_EQ(g.room->players().size(), 4u) << "who left while the game was away is not listed";
  EXPECT_EQ(g.round.tally.we_got[0], 1);
  EXPECT_EQ(g.round.prize_taken[1], 1);
  EXPECT_EQ(g.room->seat_token, "5eed2");
  EXPECT_EQ(g.resume->kept().token(), "5eed2");
  const auto kept = g.resume->kept().load();
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->won.size(), 1u);
  EXPECT_EQ(kept->won[0].kind, PrizeKind::earlyfive);
  EXPECT_EQ(h.stored("coins").get<long long>(), before) << "its price was paid at its start";
  h.run("advance 2999");
  EXPECT_EQ(g.calling->numbers_called(), 30);
  h.run("advance 1");
  EXPECT_EQ(g.calling->numbers_called(), 31);
  h.run("advance 8000");
  EXPECT_EQ(g.calling->numbers_called(), 32);
}

TEST(Resume, NoAnswerWithinTheJoinsDeadlineLosesTheSeat) {
  TempDir dir;
  Harness h(dir.str(), 7, /*network=*/true);
  ScriptedServer server(*h.app->network());
  h.run("advance 3600");
  const long long before = h.stored("coins").get<long long>();
  SeatRecord r = record({{PrizeKind::corner, 1, 4000, false}}, kNow + 3600, /*embedded=*/false);
  r.port = server.listener->port();
  left_by_a_kill(h, r);
  h.run("tap-at 800 660\nadvance " + std::to_string(RoomClient::kJoinedDeadlineMs - 1000));
  ASSERT_EQ(server.got.size(), 1u);
  EXPECT_FALSE(h.shows("seat_notice"));
  h.run("advance 1000");
  EXPECT_TRUE(h.shows("seat_notice"));
  EXPECT_FALSE(h.shows("network_error"));
  EXPECT_EQ(h.stored("coins").get<long long>(), before + 4000 + 1000) << "its win, its price";
  EXPECT_EQ(h.one("dump seat_notice.message")["text"],
            "Your seat in the last round was lost, so its 1000 chips are back in your balance. "
            "What your tickets won there is yours: Corners. +5000 chips.");
}

}  // namespace
}  // namespace tambola
