// A seat kept through a restart, as the game settles it: every way back from the offer leaves the
// chips right, the prizes the record shows won credited exactly once and the price never
// charged again nor given back.
#include "round/resume.hpp"

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "platform/random.hpp"
#include "room/room_client.hpp"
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
      {"YES, its server ended with the game", {early}, 60000, "tap-at 800 660", true, 2000,
       "was lost. What your tickets won there is yours: Early Five, +2000"},
      {"YES, nothing won", {}, 60000, "tap-at 800 660", true, 0, "was lost."},
      {"a round that cannot still be running", {early}, Resume::kLongestRoundMs + 60000, "",
       false, 2000, ""},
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
    if (c.offered) EXPECT_EQ(h.one("dump back_to_round.detail")["text"], "1 ticket in room 3");
    h.run(c.answer);
    if (h.screen() == 2) EXPECT_FALSE(h.shows("back_to_round"));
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
  for (const char* bad : {"", "{}", "[1]", R"({"host":"h"})"}) EXPECT_FALSE(KeptSeat::from_text(bad));
}

}  // namespace
}  // namespace tambola
