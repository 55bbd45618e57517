#pragma once
#include <cstdint>
#include <string>

namespace tambola::leaderboard {

// The ISO week of a UTC instant, "YYYY-Www" (weeks start on Monday; week 1 holds the year's
// first Thursday). The texts sort in time order.
std::string iso_week(std::int64_t unix_ms);
// Unix ms of the Monday 00:00 UTC that ends the week holding unix_ms.
std::int64_t week_end_ms(std::int64_t unix_ms);

}  // namespace tambola::leaderboard
