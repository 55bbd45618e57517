/*
 * Judges tickets against the calls and draws computer players from the room's random source.
 * make_bot settles name, avatar, id and tickets in turn from that one source, so an added or moved
 * draw changes what a seeded run produces.
 */
#include "server/room/bots.hpp"

#include <algorithm>

namespace tambola::server {

namespace {

constexpr const char* kNames[] = {
    "Asha",   "Ravi",   "Meera", "Kiran",  "Anil",  "Divya",  "Suresh", "Lakshmi", "Arjun",
    "Priya",  "Vikram", "Neha",  "Rahul",  "Pooja", "Sanjay", "Kavya",  "Manoj",   "Anjali",
    "Deepak", "Sneha",  "Rohit", "Isha",   "Gopal", "Nisha",  "Tarun",  "Rekha",   "Vijay",
    "Swati",  "Amit",   "Geeta", "Farhan", "Zoya",  "Joseph", "Maria",  "Harpal",  "Simran",
    "Bablu",  "Chinnu", "Munna", "Pinky",  "Sonu",  "Tinku",  "Raja",   "Rani",    "Kishore"};
constexpr int kNameCount = static_cast<int>(std::size(kNames));

}  // namespace

bool ticket_complete(const Ticket& t, int prize, const Called& called) {
  return pattern_complete(ticket_cells(t), prize, called);
}

BotPlayer make_bot(RoomRandom& random, const std::vector<std::string>& names_in_room) {
  BotPlayer bot;
  // Half look like chosen names, half like the games' guest names.
  if (random.below(2) == 0) {
    // After sixteen draws that were all taken the last name stands, so the loop ends even in a
    // room that holds the whole list.
    for (int tries = 0; tries < 16; ++tries) {
      bot.name = kNames[random.below(kNameCount)];
      if (std::find(names_in_room.begin(), names_in_room.end(), bot.name) == names_in_room.end())
        break;
    }
  } else {
    bot.name = "Guest " + std::to_string(random.between(10, 120)) +
               std::to_string(random.between(10, 999));
  }
  bot.pic = random.between(kFirstAvatar, kLastAvatar);
  // The cast widens before the multiplication, since the product outgrows 32 bits: 1700000000 and
  // 123 give the id 1700000000123.
  bot.id = std::to_string(static_cast<long long>(random.between(1600000000, 1999999999)) * 1000 +
                          random.between(100, 999));
  const int cards = random.between(1, 4);
  for (int i = 0; i < cards; ++i) bot.tickets.push_back(ticket_cells(deal_ticket(random)));
  return bot;
}

}  // namespace tambola::server
