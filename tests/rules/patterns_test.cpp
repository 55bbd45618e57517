/*
 * Checks the prize patterns and the ticket check against dealt tickets. needed() works out a
 * prize's cells separately from pattern_complete, so the two can be compared. Cells are numbered
 * from 1 and index a CellSet directly, while CardNumbers counts from 0 and holds 0 for a blank.
 * Fixed seeds make every run deal the same tickets.
 */
#include "rules/patterns.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tambola {
namespace {

// The numbered cells a prize's pattern needs covered on the ticket.
std::vector<int> needed(PrizeKind prize, const CardNumbers& t) {
  auto numbered = [&](int k) { return t[static_cast<std::size_t>(k - 1)] != 0; };
  std::vector<int> cells;
  for (int k = 1; k <= kCells; ++k) {
    if (!numbered(k)) continue;
    const int row = row_of_cell(k);
    if (prize == PrizeKind::full || (is_line(prize) && row == line_row(prize))) cells.push_back(k);
  }
  // The corners are the first and last numbers of the top and bottom rows, not the outermost
  // cells. Both rows must hold a number, since front() and back() need a non-empty list.
  if (prize == PrizeKind::corner)
    for (int row : {0, kRows - 1}) {
      std::vector<int> in_row;
      for (int c = 0; c < kColumns; ++c)
        if (numbered(cell_at(row, c))) in_row.push_back(cell_at(row, c));
      cells.push_back(in_row.front());
      cells.push_back(in_row.back());
    }
  return cells;
}

TEST(Patterns, EachPrizeNeedsExactlyItsCells) {
  SeededRandom random(11);
  for (int deal = 0; deal < 20; ++deal) {
    const CardNumbers t = card_numbers(deal_ticket(random));
    CellSet blanks;
    // Blanks start out covered, so only the numbered cells decide the result.
    for (int k = 1; k <= kCells; ++k) blanks[static_cast<std::size_t>(k)] = t[k - 1] == 0;
    for (PrizeKind prize : kPrizeKinds) {
      if (prize == PrizeKind::earlyfive) continue;
      SCOPED_TRACE(prize_info(prize).title);
      CellSet covered = blanks;
      const std::vector<int> cells = needed(prize, t);
      EXPECT_EQ(static_cast<int>(cells.size()), prize_info(prize).numbers);
      for (int k : cells) covered.set(static_cast<std::size_t>(k));
      EXPECT_TRUE(pattern_complete(prize, t, covered));
      // Uncovering any single needed cell must break the pattern, which shows that the list has no
      // cell too many.
      for (int k : cells) {
        CellSet less = covered;
        less.reset(static_cast<std::size_t>(k));
        EXPECT_FALSE(pattern_complete(prize, t, less)) << "cell " << k;
      }
    }
  }
}

TEST(Patterns, EarlyFiveCountsMarksAndAnEmptyCardHasNoCorners) {
  const CardNumbers none{};
  CellSet all;
  all.set();
  // The last argument, the count of marks, decides this prize: 4 fails with every cell covered,
  // and 5 passes with none.
  EXPECT_FALSE(pattern_complete(PrizeKind::earlyfive, none, all, 4));
  EXPECT_TRUE(pattern_complete(PrizeKind::earlyfive, none, {}, 5));
  EXPECT_FALSE(pattern_complete(PrizeKind::corner, none, all)) << "no row ends before a deal";
  EXPECT_FALSE(pattern_complete(PrizeKind::earlyfive, none, all)) << "blank cells are no marks";
}

TEST(Patterns, CheckedTicketTakesADealtOneAndNamesWhatIsWrong) {
  SeededRandom random(3);
  const CardNumbers t = card_numbers(deal_ticket(random));
  std::array<int, kCells> cells{};
  for (int k = 0; k < kCells; ++k)
    cells[static_cast<std::size_t>(k)] = t[static_cast<std::size_t>(k)];
  std::string why;
  ASSERT_TRUE(checked_ticket(cells, &why)) << why;
  EXPECT_EQ(*checked_ticket(cells, nullptr), t);
  // Blanking the first number leaves its row one short, so the reason given must mention a row.
  for (int& n : cells)
    if (n != 0) {
      n = 0;
      break;
    }
  EXPECT_FALSE(checked_ticket(cells, &why));
  EXPECT_NE(why.find("row"), std::string::npos) << why;
}

}  // namespace
}  // namespace tambola
