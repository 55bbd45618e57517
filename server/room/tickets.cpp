#include "server/room/tickets.hpp"

namespace tambola::server {

namespace {

// Column of the first (from_left) or last number of a row; -1 for an empty row.
int end_column(const TicketCells& t, int row, bool from_left) {
  for (int i = 0; i < kColumns; ++i) {
    const int c = from_left ? i : kColumns - 1 - i;
    if (t[cell_at(row, c) - 1] != 0) return c;
  }
  return -1;
}

}  // namespace

TicketCells ticket_cells(const Ticket& t) {
  TicketCells cells{};
  for (int k = 1; k <= kCells; ++k)
    cells[k - 1] = t.shown[k] ? static_cast<std::uint8_t>(t.number[k]) : 0;
  return cells;
}

std::optional<TicketCells> checked_ticket(const std::array<int, kCells>& cells, std::string* why) {
  auto no = [&](std::string reason) -> std::optional<TicketCells> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  TicketCells t{};
  std::bitset<91> seen;
  std::array<int, kRows> in_row{};
  std::array<int, kColumns> in_column{};
  for (int k = 1; k <= kCells; ++k) {
    const int n = cells[k - 1];
    if (n == 0) continue;
    const int c = column_of_cell(k);
    if (n < column_low(c) || n > column_high(c))
      return no("cell " + std::to_string(k) + " holds " + std::to_string(n) +
                ", outside its column");
    if (seen[n]) return no(std::to_string(n) + " appears twice");
    seen[n] = true;
    ++in_row[row_of_cell(k)];
    ++in_column[c];
    t[k - 1] = static_cast<std::uint8_t>(n);
  }
  for (int r = 0; r < kRows; ++r)
    if (in_row[r] != 5) return no("row " + std::to_string(r + 1) + " does not hold 5 numbers");
  for (int c = 0; c < kColumns; ++c)
    if (in_column[c] < 1 || in_column[c] > 3)
      return no("column " + std::to_string(c + 1) + " holds " + std::to_string(in_column[c]) +
                " numbers");
  return t;
}

bool pattern_complete(const TicketCells& t, int prize, const Called& called,
                      const CellSet& powered) {
  auto covered = [&](int k) { return t[k - 1] == 0 || called[t[k - 1]] || powered[k]; };
  if (prize == 0) {
    int n = 0;
    for (int k = 1; k <= kCells; ++k) n += t[k - 1] != 0 && covered(k);
    return n >= 5;
  }
  if (prize >= 1 && prize <= 3) {
    for (int c = 0; c < kColumns; ++c)
      if (!covered(cell_at(prize - 1, c))) return false;
    return true;
  }
  if (prize == 4) {
    for (int row : {0, 2})
      for (bool left : {true, false}) {
        const int c = end_column(t, row, left);
        if (c < 0 || !covered(cell_at(row, c))) return false;
      }
    return true;
  }
  for (int k = 1; k <= kCells; ++k)
    if (!covered(k)) return false;
  return true;
}

int powered_numbers(const TicketCells& t, const Called& called, const CellSet& powered) {
  int n = 0;
  for (int k = 1; k <= kCells; ++k) n += powered[k] && t[k - 1] != 0 && !called[t[k - 1]];
  return n;
}

int charged_firings(const std::vector<TicketCells>& seat, const Called& called) {
  int daubs = 0;
  for (const auto& t : seat)
    for (std::uint8_t n : t) daubs += n != 0 && called[n];
  return daubs / kDaubsPerFiring;
}

CellSet covered_cells(const DealtCells& dealt, const TicketCells& t, const Called& called) {
  CellSet covered = dealt.removed;
  for (int k = 1; k <= kCells; ++k)
    if (dealt.instant[k] && called[t[k - 1]])
      for (int c = 0; c < kColumns; ++c) covered[cell_at(row_of_cell(k), c)] = true;
  return covered;
}

}  // namespace tambola::server
