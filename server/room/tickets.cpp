/*
 * Works out which cells of a ticket count as covered, and how many power-up firings a seat's daubs
 * have paid for. Cells count from 1 in a CellSet but from 0 in the ticket array, and a ticket
 * value of 0 is a blank.
 */
#include "server/room/tickets.hpp"

namespace tambola::server {

bool pattern_complete(const TicketCells& t, int prize, const Called& called,
                      const CellSet& powered) {
  if (prize < 0 || prize >= kPrizes) return false;
  CellSet covered = powered;
  for (int k = 1; k <= kCells; ++k) {
    const int n = t[static_cast<std::size_t>(k - 1)];
    // A blank needs no call, so only cells holding a number can keep a pattern open.
    if (n == 0 || called[static_cast<std::size_t>(n)]) covered.set(static_cast<std::size_t>(k));
  }
  return tambola::pattern_complete(static_cast<PrizeKind>(prize), t, covered);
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
  // Whole-number division drops an unfinished group: 11 called numbers across the seat's tickets
  // give 11 / 4 = 2 firings.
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
