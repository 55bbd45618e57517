/*
 * Turns a Unix time in milliseconds into the label and the end of its week, both reckoned from the
 * Monday that monday_of() finds.
 */
#include "server/leaderboard/week.hpp"

#include <chrono>
#include <cstdio>

namespace tambola::leaderboard {

namespace chr = std::chrono;

namespace {

chr::sys_days monday_of(std::int64_t unix_ms) {
  const auto day =
      chr::floor<chr::days>(chr::sys_time<chr::milliseconds>(chr::milliseconds(unix_ms)));
  const unsigned iso = chr::weekday(day).iso_encoding();  // Monday 1 .. Sunday 7
  return day - chr::days(iso - 1);
}

}  // namespace

std::string iso_week(std::int64_t unix_ms) {
  // The Thursday decides the year: Friday 2021-01-01 has Thursday 2020-12-31, 365 days after
  // 2020-01-01, so 365 / 7 + 1 = 53 and the label is 2020-W53.
  const auto thursday = monday_of(unix_ms) + chr::days(3);
  const chr::year y = chr::year_month_day(thursday).year();
  const auto first = chr::sys_days(y / chr::January / 1);
  const int week = static_cast<int>((thursday - first).count() / 7 + 1);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-W%02d", static_cast<int>(y), week);
  return buf;
}

std::int64_t week_end_ms(std::int64_t unix_ms) {
  const auto next = monday_of(unix_ms) + chr::days(7);
  return chr::duration_cast<chr::milliseconds>(next.time_since_epoch()).count();
}

}  // namespace tambola::leaderboard
