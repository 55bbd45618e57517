#pragma once
#include <array>
#include <string_view>

namespace tambola {

// The six prizes, in wire order.
enum class PrizeKind { earlyfive, top, middle, bottom, corner, full };
inline constexpr int kPrizes = 6;
inline constexpr std::array<PrizeKind, kPrizes> kPrizeKinds{PrizeKind::earlyfive, PrizeKind::top,
                                                            PrizeKind::middle,    PrizeKind::bottom,
                                                            PrizeKind::corner,    PrizeKind::full};

struct PrizeInfo {
  std::string_view announcement;  // the announcement's msg, and a refused claim's prize
  std::string_view claim;         // the claim's msg ("middile_wins" as the wire has it)
  std::string_view title;         // what players and logs read
  int value = 0;                  // the worth at level 1; every price and prize scales with it
  int numbers = 0;                // numbers that must have been called before it can be complete
};

inline constexpr std::array<PrizeInfo, kPrizes> kPrizeTable{{
    {"earlyfive", "earlyfive_wins", "Early Five", 2000, 5},
    {"top", "top_wins", "Top Line", 3000, 5},
    {"middle", "middile_wins", "Middle Line", 3000, 5},
    {"bottom", "bottom_wins", "Bottom Line", 3000, 5},
    {"corner", "corner_wins", "Corners", 3000, 4},
    {"full", "full_wins", "Full House", 5000, 15},
}};

constexpr int prize_index(PrizeKind k) {
  return static_cast<int>(k);
}
constexpr const PrizeInfo& prize_info(PrizeKind k) {
  return kPrizeTable[static_cast<std::size_t>(prize_index(k))];
}
constexpr std::string_view announcement_name(PrizeKind k) {
  return prize_info(k).announcement;
}
constexpr std::string_view claim_name(PrizeKind k) {
  return prize_info(k).claim;
}
// The line prizes' row on a ticket: top 0, middle 1, bottom 2.
constexpr bool is_line(PrizeKind k) {
  return k == PrizeKind::top || k == PrizeKind::middle || k == PrizeKind::bottom;
}
constexpr int line_row(PrizeKind k) {
  return prize_index(k) - prize_index(PrizeKind::top);
}

}  // namespace tambola
