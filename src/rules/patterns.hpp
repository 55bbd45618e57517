#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

#include "rules/prizes.hpp"
#include "rules/ticket.hpp"

namespace tambola {

// Cells 1..27 of one ticket: bit k set = cell k.
using CellSet = std::bitset<kCells + 1>;

// The numbers a ticket shows: the number of cell k at [k - 1], 0 for a blank cell. This is also
// the form a seat's tickets take on the wire.
using CardNumbers = std::array<std::uint8_t, kCells>;

CardNumbers card_numbers(const Ticket& t);

// The cells of a real ticket: 15 distinct numbers, five a row, one to three a column, each in its
// column's range. Null otherwise, with *why saying what was wrong.
std::optional<CardNumbers> checked_ticket(const std::array<int, kCells>& cells, std::string* why);

// True when the prize's pattern is complete on a ticket. covered: the cells covered (blank,
// called or covered by a power-up); marks: the numbers covered, which Early Five counts.
bool pattern_complete(PrizeKind prize, const CardNumbers& t, const CellSet& covered, int marks);

// The same with marks counted from the covered cells that hold a number.
bool pattern_complete(PrizeKind prize, const CardNumbers& t, const CellSet& covered);

}  // namespace tambola
