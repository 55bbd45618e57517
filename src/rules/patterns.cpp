/*
 * Flattens a dealt ticket into the number array the checks read, validates such an array when it
 * arrives as plain ints, and decides whether a prize's pattern is complete on it. Cells count from
 * 1, so a number array is indexed at k - 1 but a CellSet at k itself. The pattern checks trust
 * their input: ticket rules are tested in checked_ticket alone, and blanks must already be set in
 * the covered cells.
 */
#include "rules/patterns.hpp"

namespace tambola {
namespace {

// Column of the first (from_left) or last number of a row; -1 for an empty row.
int end_column(const CardNumbers& t, int row, bool from_left) {
  for (int i = 0; i < kColumns; ++i) {
    const int c = from_left ? i : kColumns - 1 - i;
    if (t[static_cast<std::size_t>(cell_at(row, c) - 1)] != 0) return c;
  }
  return -1;
}

}  // namespace

CardNumbers card_numbers(const Ticket& t) {
  CardNumbers cells{};
  for (int k = 1; k <= kCells; ++k)
    cells[static_cast<std::size_t>(k - 1)] =
        t.shown[static_cast<std::size_t>(k)]
            ? static_cast<std::uint8_t>(t.number[static_cast<std::size_t>(k)])
            : 0;
  return cells;
}

std::optional<CardNumbers> checked_ticket(const std::array<int, kCells>& cells, std::string* why) {
  auto no = [&](std::string reason) -> std::optional<CardNumbers> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  CardNumbers t{};
  // Bit n stands for number n, so the column ranges must stay within 0..90.
  std::bitset<91> seen;
  std::array<int, kRows> in_row{};
  std::array<int, kColumns> in_column{};
  for (int k = 1; k <= kCells; ++k) {
    const int n = cells[static_cast<std::size_t>(k - 1)];
    if (n == 0) continue;
    const int c = column_of_cell(k);
    // Must run before seen[n] and the narrowing to uint8_t below: it stops negative and oversized
    // values from reaching either.
    if (n < column_low(c) || n > column_high(c))
      return no("cell " + std::to_string(k) + " holds " + std::to_string(n) +
                ", outside its column");
    if (seen[static_cast<std::size_t>(n)]) return no(std::to_string(n) + " appears twice");
    seen[static_cast<std::size_t>(n)] = true;
    ++in_row[static_cast<std::size_t>(row_of_cell(k))];
    ++in_column[static_cast<std::size_t>(c)];
    t[static_cast<std::size_t>(k - 1)] = static_cast<std::uint8_t>(n);
  }
  // Three rows of five also settle the total of 15, so no separate count is needed.
  for (int r = 0; r < kRows; ++r)
    if (in_row[static_cast<std::size_t>(r)] != 5)
      return no("row " + std::to_string(r + 1) + " does not hold 5 numbers");
  for (int c = 0; c < kColumns; ++c) {
    const int n = in_column[static_cast<std::size_t>(c)];
    if (n < 1 || n > 3)
      return no("column " + std::to_string(c + 1) + " holds " + std::to_string(n) + " numbers");
  }
  return t;
}

bool pattern_complete(PrizeKind prize, const CardNumbers& t, const CellSet& covered, int marks) {
  auto row_covered = [&](int row) {
    // Blanks are tested too: a row whose five numbers are covered still fails if a blank's bit is
    // unset.
    for (int c = 0; c < kColumns; ++c)
      if (!covered[static_cast<std::size_t>(cell_at(row, c))]) return false;
    return true;
  };
  switch (prize) {
    case PrizeKind::earlyfive:
      return marks >= 5;
    case PrizeKind::top:
    case PrizeKind::middle:
    case PrizeKind::bottom:
      return row_covered(line_row(prize));
    case PrizeKind::corner:
      // Corners are the outermost numbers of the top and bottom rows, not the ticket's edge cells:
      // with numbers in columns 2, 4, 5, 7 and 9, columns 2 and 9 count.
      for (int row : {0, kRows - 1})
        for (bool left : {true, false}) {
          const int c = end_column(t, row, left);
          if (c < 0 || !covered[static_cast<std::size_t>(cell_at(row, c))]) return false;
        }
      return true;
    case PrizeKind::full:
      return row_covered(0) && row_covered(1) && row_covered(2);
  }
  return false;
}

bool pattern_complete(PrizeKind prize, const CardNumbers& t, const CellSet& covered) {
  int marks = 0;
  // Blanks are left out because they count as covered: a ticket's 12 blanks alone would otherwise
  // pass Early Five.
  for (int k = 1; k <= kCells; ++k)
    marks += t[static_cast<std::size_t>(k - 1)] != 0 && covered[static_cast<std::size_t>(k)];
  return pattern_complete(prize, t, covered, marks);
}

}  // namespace tambola
