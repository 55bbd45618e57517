#pragma once
#include <ctime>

#include "platform/calendar.hpp"
#include "platform/loop.hpp"

namespace tambola {

// Wall-clock dates that start at a given instant and move with the loop's clock: the scripted
// and the real game share it (the real game starts it at the system's time).
class LoopCalendar final : public Calendar {
 public:
  LoopCalendar(const Loop& loop, std::int64_t start_unix_ms)
      : loop_(loop), start_(start_unix_ms), loop_start_(loop.now()) {}
  std::int64_t unix_ms() const override { return start_ + (loop_.now() - loop_start_); }
  LocalTime local_time() const override {
    std::time_t secs = static_cast<std::time_t>(unix_ms() / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return {tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  }

 private:
  const Loop& loop_;
  std::int64_t start_;
  Ms loop_start_;
};

}  // namespace tambola
