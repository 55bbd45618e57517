#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/patterns.hpp"

namespace tambola::server {

using Called = std::bitset<91>;

// A seat's ticket as the server keeps it and the wire carries it.
using TicketCells = CardNumbers;

inline TicketCells ticket_cells(const Ticket& t) {
  return card_numbers(t);
}

// The claim's check: the prize's pattern (rules/patterns) with the numbers called and the cells
// covered by power-ups. Prizes are indexed as in rules/prizes.hpp.
bool pattern_complete(const TicketCells& t, int prize, const Called& called,
                      const CellSet& powered = {});

// Cells of the ticket that the claim needs power-ups for: the powered cells holding a number not
// yet called. Blank cells and called numbers are covered anyway.
int powered_numbers(const TicketCells& t, const Called& called, const CellSet& powered);

// Most numbers that power-ups could have covered on one ticket of the seat. Every firing needs
// four correct daubs on the seat's tickets, and a daub needs a called number on a ticket, so the
// seat had at most floor(D / 4) firings for D called numbers on its tickets. One firing covers at
// most four numbers of a ticket: the other numbers of an instant line's row (a double remove
// covers two, a single remove one).
int power_cell_bound(const std::vector<TicketCells>& seat, const Called& called);
inline constexpr int kDaubsPerFiring = 4;
inline constexpr int kCellsPerFiring = 4;

}  // namespace tambola::server
