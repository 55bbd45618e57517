#pragma once
#include <array>

#include "platform/random.hpp"

namespace tambola {

// A ticket is 3 rows by 9 columns. Cells are numbered 1..27 column-major: cell k lies in row
// (k - 1) mod 3 and column (k - 1) div 3.
inline constexpr int kRows = 3;
inline constexpr int kColumns = 9;
inline constexpr int kCells = 27;
inline constexpr int kNumbersPerTicket = 15;
inline constexpr int kFindsPerTicket = 3;

constexpr int row_of_cell(int k) {
  return (k - 1) % kRows;
}
constexpr int column_of_cell(int k) {
  return (k - 1) / kRows;
}
constexpr int cell_at(int row, int column) {
  return column * kRows + row + 1;
}
// Column 0 holds 1..9, column c 10c..10c+9, column 8 80..90.
constexpr int column_low(int column) {
  return column == 0 ? 1 : 10 * column;
}
constexpr int column_high(int column) {
  return column == kColumns - 1 ? 90 : 10 * column + 9;
}

// A gem (2), chips (3) or treasure (4) item placed on a numbered cell.
struct Find {
  int cell = 0;
  int kind = 0;
};

// One dealt ticket, without any display: what the game's cards and the room server's computer
// players both deal from.
struct Ticket {
  // number[k] of cell k (index 0 unused). Blank cells keep the number drawn for them too.
  std::array<int, kCells + 1> number{};
  // shown[k]: cell k holds one of the 15 numbers.
  std::array<bool, kCells + 1> shown{};
  // [row][column]: 1 = covered (blank), 0 = an open number.
  std::array<std::array<int, kColumns>, kRows> board_array{};
  // The 15 numbered cells in the order chosen: five top, five middle, then the bottom row's
  // forced columns and its random draws. The first and last never carry a find.
  std::array<int, kNumbersPerTicket> chosen{};
  std::array<Find, kFindsPerTicket> finds{};
  // Columns of the leftmost [0] and rightmost [1] number of the top and of the bottom row.
  std::array<int, 2> first_row_number_for_board_array{};
  std::array<int, 2> last_row_number_for_board_array{};

  // Lucky value of cell k: the kind of its find, or 0.
  int find_on(int k) const;
};

// Deals one ticket from fresh column pools. Draws, in order: 27 cell numbers column by column,
// five top-row and five middle-row cells, the bottom row's free cells, three find kinds and three
// find positions. The same sequence of draws always deals the same ticket.
Ticket deal_ticket(Random& random);

}  // namespace tambola
