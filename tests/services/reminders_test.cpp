/*
 * Checks the reminders the game leaves pending: their codes, their texts and the local time each
 * fires. The game schedules them at start and on entering its screens; a World keeps them in
 * memory, and its calendar can be fixed at a chosen date. pending() gives them in the order of the
 * codes below, so tests pick them by index.
 */
#include "services/reminders.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "world.hpp"

namespace tambola {
namespace {

using testing::World;

const char* const codes[] = {"NOTIFICATION_CODE_000001", "NOTIFICATION_CODE_000002",
                             "NOTIFICATION_CODE_000003", "NOTIFICATION_CODE_000004",
                             "NOTIFICATION_CODE_000005", "NOTIFICATION_CODE_0000010",
                             "NOTIFICATION_CODE_0000015"};

TEST(Reminders, EveryStartAndScreenEntryLeavesOnePendingPerCode) {
  World w;  // the splash and the first home screen have scheduled already
  w.enter_game();
  w.game->shell->lobby_fun();
  const auto pending = w.reminders.pending();
  // Several schedulings have run by now, yet there are seven: a new one replaces the pending one
  // of the same code.
  ASSERT_EQ(pending.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(pending[i].code, codes[i]);
  for (const Reminder& r : pending) {
    EXPECT_EQ(r.title, " tambola");
    EXPECT_EQ(r.action, "OK");
    EXPECT_EQ(r.sound, "fx05.caf");
    EXPECT_EQ(r.badge, 1);
    EXPECT_EQ(nlohmann::json::parse(r.data_json), nlohmann::json({{"sampleData", "Hello World!"}}));
  }
  EXPECT_EQ(pending[5].body, "Feeling lucky to  tambola today?");
  EXPECT_EQ(pending[6].body, "Checked new updates in  tambola?");
}

TEST(Reminders, FireOnTheCalendarDaysLaterAtTheSameLocalTime) {
  // 21:30 on the 28th of June, a 30-day month.
  World w({}, true, LocalTime{21, 30, 0, 2026, 6, 28});
  // The codes fire 5, 7, 10, 12, 15, 20 and 30 days ahead: 28 + 5 = 33, less June's 30 days, is 3
  // July.
  const std::map<std::string, std::tuple<int, int, int>> expected = {
      {codes[0], {2026, 7, 3}},  {codes[1], {2026, 7, 5}},  {codes[2], {2026, 7, 8}},
      {codes[3], {2026, 7, 10}}, {codes[4], {2026, 7, 13}}, {codes[5], {2026, 7, 18}},
      {codes[6], {2026, 7, 28}}};
  for (const Reminder& r : w.reminders.pending()) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(std::make_tuple(r.fire.year, r.fire.month, r.fire.day), expected.at(r.code));
    EXPECT_EQ(std::make_tuple(r.fire.hour, r.fire.minute, r.fire.second),
              std::make_tuple(21, 30, 0));
  }
  // Across a year's end and a leap day.
  World december({}, true, LocalTime{8, 0, 0, 2027, 12, 30});
  EXPECT_EQ(december.reminders.pending()[0].fire.year, 2028);
  EXPECT_EQ(december.reminders.pending()[0].fire.day, 4);
  // 25 + 5 = 30, and February 2028 has 29 days, so the first falls on 1 March.
  World february({}, true, LocalTime{8, 0, 0, 2028, 2, 25});
  EXPECT_EQ(february.reminders.pending()[0].fire.month, 3);
  EXPECT_EQ(february.reminders.pending()[0].fire.day, 1);
}

TEST(Reminders, TheFiveDrawnBodiesAreDrawnAnewEachTime) {
  World w;
  std::set<std::string> seen;
  // Eight rounds draw 40 bodies, enough for both texts to turn up; the World's random seed is
  // fixed, so a run can be repeated.
  for (int n = 0; n < 8; ++n) {
    w.game->reminders->FlaSample();
    for (int i = 0; i < 5; ++i) seen.insert(w.reminders.pending()[i].body);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"Did you notice changes in leader board?",
                                         "Don't miss daily bonus!"}));
}

}  // namespace
}  // namespace tambola
