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

// Firings the seat has been charged for so far: every firing needs four correct daubs, and a daub
// needs a called number on one of the seat's tickets. One firing goes to every card in play, so
// this bounds the firings on each card.
int charged_firings(const std::vector<TicketCells>& seat, const Called& called);
inline constexpr int kDaubsPerFiring = 4;

// What the server dealt to one card by power-ups.
struct DealtCells {
  CellSet removed;  // covered by a single or double remove
  CellSet instant;  // instant-line cells: each covers its row once its number is called
  CellSet finds;    // carry a find; cover nothing
  std::array<std::uint8_t, kCells + 1> kind{};  // by cell: the kind of the firing that drew it
  int firings = 0;
};

// The cells the dealt power-ups cover now.
CellSet covered_cells(const DealtCells& dealt, const TicketCells& t, const Called& called);

}  // namespace tambola::server
