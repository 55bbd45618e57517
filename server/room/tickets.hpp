#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "round/ticket.hpp"

namespace tambola::server {

using Called = std::bitset<91>;
// Cells 1..27 of one ticket: bit k set = cell k.
using CellSet = std::bitset<kCells + 1>;

// A seat's ticket as the server keeps it: the number of each cell 1..27 (at [k - 1]), 0 for a
// blank cell. This is also its form on the wire.
using TicketCells = std::array<std::uint8_t, kCells>;

TicketCells ticket_cells(const Ticket& t);

// The cells of a real ticket: 15 distinct numbers, five a row, one to three a column, each in its
// column's range. Null otherwise, with *why saying what was wrong.
std::optional<TicketCells> checked_ticket(const std::array<int, kCells>& cells, std::string* why);

// True when the prize's pattern is complete on the ticket with the numbers called and the cells
// covered by power-ups. Prizes are indexed as in protocol.hpp.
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
  int firings = 0;
};

// The cells the dealt power-ups cover now.
CellSet covered_cells(const DealtCells& dealt, const TicketCells& t, const Called& called);

}  // namespace tambola::server
