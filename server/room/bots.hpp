#pragma once
#include <string>
#include <vector>

#include "rules/ticket.hpp"
#include "server/room/room_random.hpp"
#include "server/room/tickets.hpp"

namespace tambola::server {

// True when the prize's pattern on the ticket is complete with the numbers called so far. Computer
// players daub every called number and fire no power-up, so their cards are exactly their
// numbers and the calls.
bool ticket_complete(const Ticket& ticket, int prize, const Called& called);

// Avatar looks a seat may show; look 1 is the empty seat.
inline constexpr int kFirstAvatar = 2;
inline constexpr int kLastAvatar = 31;

// A computer player as the room shows it: a name and avatar like a player's, an id like the ids
// that games make (a millisecond time and three more digits), and one to four tickets.
struct BotPlayer {
  std::string id;
  std::string name;
  int pic = kFirstAvatar;
  std::vector<TicketCells> tickets;  // dealt as the games deal their cards
};

// Names already taken in the room are not drawn again.
BotPlayer make_bot(RoomRandom& random, const std::vector<std::string>& names_in_room);

}  // namespace tambola::server
