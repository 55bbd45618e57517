/*
 * Checks the schedule of reminders kept on disk and the watch that shows them when due. A
 * ScheduleFile loads its file when constructed, so tests open a second one on the same path to see
 * what was really written. The Notifier's answer decides whether a due reminder leaves the
 * schedule. ReminderWatch discards whatever is already due when it is constructed, then shows
 * later reminders as the loop's clock advances.
 */
#include "platform/reminders.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/calendar.hpp"
#include "platform/loop.hpp"
#include "shell/harness.hpp"

namespace tambola {
namespace {

using testing::TempDir;

// Times are written hour, minute, second, year, month, day: {9, 0, 0, 2026, 7, 3} is 09:00 on 3
// July 2026.
Reminder reminder(std::string code, LocalTime fire, std::string body = "hello") {
  Reminder r;
  r.code = std::move(code);
  r.title = " tambola";
  r.body = std::move(body);
  r.action = "OK";
  r.sound = "fx05.caf";
  r.fire = fire;
  r.badge = 1;
  r.data_json = R"({"sampleData":"Hello World!"})";
  return r;
}

// Notes every attempt, even a refused one; setting works to false plays a desktop that does not
// take the reminder.
class ShownList final : public Notifier {
 public:
  bool show(const Reminder& r) override {
    shown.push_back(r.code);
    return works;
  }
  std::vector<std::string> shown;
  bool works = true;
};

TEST(ScheduleFile, KeepsOnePerCodeAcrossReopeningAndFiresOnlyWhatIsDue) {
  TempDir dir;
  const std::string path = schedule_path(dir.str());
  {
    ScheduleFile s(path);
    s.schedule(reminder("A", {9, 0, 0, 2026, 7, 3}, "first"));
    s.schedule(reminder("B", {9, 0, 0, 2026, 7, 5}));
    s.schedule(reminder("A", {9, 0, 0, 2026, 7, 4}, "replaced"));
    // Cancelling an unknown code changes nothing.
    s.cancel("nothing by that code");
  }
  ScheduleFile s(path);
  ASSERT_EQ(s.pending().size(), 2u);
  // Scheduling "A" again moves it behind "B" as well as replacing its text and time.
  EXPECT_EQ(s.pending()[1].code, "A");
  EXPECT_EQ(s.pending()[1].body, "replaced");
  EXPECT_EQ(s.pending()[1].data_json, R"({"sampleData":"Hello World!"})");

  ShownList desktop;
  // One second early fires nothing; a reminder is due at its exact second.
  EXPECT_EQ(s.fire_due({8, 59, 59, 2026, 7, 4}, desktop), 0);
  EXPECT_EQ(s.fire_due({9, 0, 0, 2026, 7, 4}, desktop), 1);
  EXPECT_EQ(desktop.shown, std::vector<std::string>{"A"});
  // One the desktop did not take stays pending for the next check.
  desktop.works = false;
  EXPECT_EQ(s.fire_due({0, 0, 0, 2027, 1, 1}, desktop), 0);
  // Opened while s is still alive, so the schedule must already be on disk without waiting for s
  // to be destroyed.
  ScheduleFile again(path);
  ASSERT_EQ(again.pending().size(), 1u);
  EXPECT_EQ(again.pending()[0].code, "B");
}

// Opened on day 32 after the reminders of days 5..30: none shows, and later ones still do.
TEST(ReminderWatch, WhatWasDueWhenTheGameOpensIsDroppedNotShown) {
  TempDir dir;
  ScheduleFile s(schedule_path(dir.str()));
  for (int day = 5; day <= 30; day += 5)
    s.schedule(reminder("D" + std::to_string(day), {9, 0, 0, 2026, 7, day}));
  s.schedule(reminder("later", {9, 1, 0, 2026, 8, 1}));
  Loop loop;
  // 2026-08-01 09:00 local time.
  struct FixedCalendar final : Calendar {
    const Loop& loop;
    explicit FixedCalendar(const Loop& l) : loop(l) {}
    std::int64_t unix_ms() const override { return loop.now(); }
    LocalTime local_time() const override {
      // The minute follows the loop's clock, so advancing 60,000 ms gives 09:01, when "later" is
      // due. This holds for the first hour.
      return {9, static_cast<int>(loop.now() / 60000), 0, 2026, 8, 1};
    }
  } calendar(loop);
  ShownList desktop;
  ReminderWatch watch(loop, calendar, s, desktop);
  EXPECT_TRUE(desktop.shown.empty());
  ASSERT_EQ(s.pending().size(), 1u);
  EXPECT_EQ(ScheduleFile(schedule_path(dir.str())).pending().size(), 1u) << "dropped on disk too";
  loop.advance(60000);
  EXPECT_EQ(desktop.shown, std::vector<std::string>{"later"});
}

TEST(ScheduleFile, AnUnreadableFileIsSetAsideAndBadEntriesDropped) {
  TempDir dir;
  const std::string path = schedule_path(dir.str());
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // opened below.
  std::ofstream(path) << "{ not json";
  {
    ScheduleFile s(path);
    EXPECT_TRUE(s.pending().empty());
    EXPECT_TRUE(std::filesystem::exists(path + ".unreadable"));
  }
  // Three entries: one with month 13, one valid, and a bare number. A bad entry costs only itself,
  // so "Y" survives.
  std::ofstream(path, std::ios::trunc)
      << R"({"reminders":[{"code":"X","title":"t","body":"b","action":"OK","sound":"s",)"
         R"("fire":"2026-13-01T00:00:00","badge":1,"data":{}},)"
         R"({"code":"Y","title":"t","body":"b","action":"OK","sound":"s",)"
         R"("fire":"2026-07-01T10:00:00","badge":1,"data":{}}, 42]})";
  ScheduleFile s(path);
  ASSERT_EQ(s.pending().size(), 1u);
  EXPECT_EQ(s.pending()[0].code, "Y");
}

}  // namespace
}  // namespace tambola
