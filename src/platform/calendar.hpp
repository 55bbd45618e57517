#pragma once
#include <cstdint>

namespace tambola {

struct LocalTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};

// Wall-clock dates. Game code reads dates only through this, so tests fix them.
class Calendar {
 public:
  virtual ~Calendar() = default;
  virtual std::int64_t unix_ms() const = 0;
  virtual LocalTime local_time() const = 0;
};

// Unix time in ms divided by one day, rounded up: it changes at midnight UTC.
inline std::int64_t day_number(std::int64_t unix_ms) {
  constexpr std::int64_t day = 86400000;
  return unix_ms >= 0 ? (unix_ms + day - 1) / day : unix_ms / day;
}

}  // namespace tambola
