#pragma once
#include <bitset>
#include <string>
#include <vector>

#include "round/ticket.hpp"
#include "server/room/room_random.hpp"

namespace tambola::server {

using Called = std::bitset<91>;

// True when the prize's pattern on the ticket is complete with the numbers called so far. Computer
// players daub every called number, so their cards are exactly their numbers and the calls.
bool ticket_complete(const Ticket& ticket, int prize, const Called& called);

// A computer player as the room shows it: a name and avatar like a player's, an id like the ids
// that games make (a millisecond time and three more digits), and one to four tickets.
struct BotPlayer {
  std::string id;
  std::string name;
  int pic = 1;
  std::vector<Ticket> tickets;
};

// Names already taken in the room are not drawn again.
BotPlayer make_bot(RoomRandom& random, const std::vector<std::string>& names_in_room);

}  // namespace tambola::server
