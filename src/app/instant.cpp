/*
 * Turns an ISO 8601 style instant into Unix milliseconds, or nothing if any part is malformed. The
 * fixed-width date and time are checked first, then an optional fraction, then a required offset,
 * with `at` marking how far the text has been read. The whole text must be used up.
 */
#include <cstdio>
#include <ctime>

#include "app/headless.hpp"

namespace tambola {

namespace {

// sscanf's %d would also take a sign or a space, so every figure is checked digit by digit.
bool digits_at(const std::string& text, std::size_t at, std::size_t count) {
  // Checking the length first keeps the loop inside the text.
  if (text.size() < at + count) return false;
  for (std::size_t k = at; k < at + count; ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  return true;
}

// The month must already be known to be 1 to 12, as it indexes the table; the caller's range test
// checks it first. 2000 is a leap year, 1900 is not.
int days_in_month(int y, int mo) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return mo == 2 && leap ? 29 : days[mo - 1];
}

}  // namespace

std::optional<std::int64_t> parse_instant(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  if (!digits_at(text, 0, 4) || !digits_at(text, 5, 2) || !digits_at(text, 8, 2) ||
      !digits_at(text, 11, 2) || !digits_at(text, 14, 2) || !digits_at(text, 17, 2))
    return std::nullopt;
  // sscanf matches the separators that the digit checks skipped. %n stores the characters read, 19
  // here, and does not count towards the 6.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6)
    return std::nullopt;
  // A day the month does not have would roll into the next month without a word.
  if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || s > 60)
    return std::nullopt;
  std::size_t at = static_cast<std::size_t>(used);
  std::int64_t ms = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past the third are read but dropped: ".12345" gives 123, while ".5" gives 5 and is
      // padded below to 500.
      if (digits < 3) ms = ms * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    for (int k = digits; k < 3; ++k) ms *= 10;
  }
  std::int64_t offset_min = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int oh = 0, om = 0;
    // The second digit check proves the text is long enough for the colon test after it.
    if (!digits_at(text, at + 1, 2) || !digits_at(text, at + 4, 2) || text[at + 3] != ':')
      return std::nullopt;
    if (std::sscanf(text.c_str() + at + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // "+05:30" gives 330 minutes, subtracted below, so 10:00+05:30 becomes 04:30 UTC.
    offset_min = (oh * 60 + om) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;  // an instant names its offset
  }
  if (at != text.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC whatever the local time zone, and carries a seconds value of 60
  // into the next minute.
  const std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - offset_min * 60;
  return secs * 1000 + ms;
}

}  // namespace tambola
