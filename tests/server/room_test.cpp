/*
 * Drives the room server through its own message handlers on a clock that moves when a test
 * advances it, and checks the answers, the log lines, the counters and the room state. Requests
 * are built as JSON and go through the real parser, and fake connections record what the server
 * sends back. A typical test joins players, advances to the start, reads the drawn order, works
 * out which call completes a pattern, moves to that call and claims. Seeded randomness makes each
 * timeline repeatable. The clock, random source, log list and peers belong to the fixture and must
 * outlive the rooms built on them.
 */
#include "server/room/room.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

namespace tambola::server {
namespace {

using nlohmann::json;

// Milliseconds from the first join until a room that has not filled starts. The tests compare it
// with the 20 seconds that "Joined" announces.
constexpr Ms kWait = 20000;
// Milliseconds from the start of a round to its first call. With the interval below, call k comes
// at 2100 + 8000 * (k - 1), so call 3 is 18100 ms into the round.
constexpr Ms kFirstCall = 2100;
constexpr Ms kInterval = 8000;

// Stands in for a connection. It keeps each delivered text as parsed JSON in order of arrival, and
// text that is not JSON throws in deliver(). The server sets the inherited room and seat, and the
// seat counts from zero.
struct Peer final : Participant {
  std::vector<json> got;
  bool ended = false;
  void deliver(const std::string& text) override { got.push_back(json::parse(text)); }
  void end() override { ended = true; }
  std::string where() const override { return "peer"; }

  // Picks the messages of one kind in the order they came. Each recorded message must carry "msg",
  // because looking up a missing key in a const json has no defined result.
  std::vector<json> all(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& j : got)
      if (j["msg"] == kind) out.push_back(j);
    return out;
  }
  // Yields a null json when no such message came. Indexing that temporary by a key gives null
  // again, so a missing answer shows up as a failed comparison in the test.
  json last(const std::string& kind) const {
    auto v = all(kind);
    return v.empty() ? json() : v.back();
  }
};

// One to four tickets dealt as a game deals its cards.
std::vector<TicketCells> deal(int cards, std::uint64_t seed) {
  // Cards are drawn one after another from a single seeded source, so equal arguments give equal
  // cards. Tests rely on this to rebuild a ticket they dealt earlier instead of keeping it.
  SeededRandom random(seed);
  std::vector<TicketCells> out;
  for (int i = 0; i < cards; ++i) out.push_back(ticket_cells(deal_ticket(random)));
  return out;
}

// The call (1-based) of the order after which the pattern is complete.
int completing_call(const TicketCells& t, int prize, const std::array<int, 90>& order) {
  // Indexed by the number itself, 1 to 90, and not by its place in the order.
  Called called;
  for (int k = 0; k < 90; ++k) {
    called[order[k]] = true;
    // Tested after each call, so the first hit is the earliest completion. A pattern that closes
    // at index 11 gives 12.
    if (pattern_complete(t, prize, called)) return k + 1;
  }
  // Zero means the pattern never completed, which is why callers assert a result above zero before
  // they use it as a call number.
  return 0;
}

// Passes the request through the real parser, so a test cannot hand the server something a client
// could not send. EXPECT is used because an ASSERT needs a function returning void; after a failed
// parse the test goes on with a default message.
ClientMessage message(const json& j) {
  std::string why;
  auto m = parse_client_message(j.dump(), ParseLimits{}, &why);
  EXPECT_TRUE(m) << why << " in " << j.dump();
  return m.value_or(ClientMessage{});
}

// Fixture that owns the whole simulated server. A test that needs other settings changes config
// and then calls make() again, since SetUp() has already built rooms with the defaults.
class RoomsTest : public testing::Test {
 protected:
  void SetUp() override { make(); }
  void make() {
    // The old rooms must go before new ones are built. Assignment alone would construct the new
    // object while the old one still worked on the same loop and random source. The clock and the
    // logs are not reset, so later times have to be taken from loop.now().
    rooms.reset();
    rooms = std::make_unique<Rooms>(loop, random, config,
                                    [this](const std::string& line) { logs.push_back(line); });
  }

  // Joins a new peer and returns it whether or not the server accepted it. Callers who leave out
  // the tickets all hold the same card, deal(1, 1). The reference stays good as more peers join,
  // because the vector holds pointers and the peers themselves do not move.
  Peer& join(long long id, const std::string& name = "Player",
             const std::vector<TicketCells>& tickets = deal(1, 1), int foto = 3) {
    peers.push_back(std::make_unique<Peer>());
    Peer& p = *peers.back();
    json j = {
        {"msg", "Join_request"}, {"Player_name", name}, {"unique_id", id}, {"foto_number", foto}};
    // An empty list leaves the member out altogether, which is how a test sends a join without
    // tickets.
    if (!tickets.empty()) j["tickets"] = tickets;
    rooms->join(p, message(j));
    return p;
  }
  // A peer that has not joined; kept with the others, which outlive the rooms.
  Peer& spare() {
    peers.push_back(std::make_unique<Peer>());
    return *peers.back();
  }
  // The room and seat the peer holds now (its "Joined" ones before it holds any).
  static json identity(const Peer& p) {
    // Peer::seat counts from zero and messages count from one. After leaving, room is null and the
    // old numbers from "Joined" are used, so a test can still send a claim for the seat it gave
    // up. A peer that never joined has no such numbers, and its messages must be written by hand.
    if (p.room) return {{"room_no", p.room->number}, {"seat_no", p.seat + 1}};
    const json joined = p.last("Joined");
    return {{"room_no", joined["your_room"]}, {"seat_no", joined["your_seat"]}};
  }
  // The id is json so that a test can send it as a number or as a string. Cards and power cells
  // count from one.
  void claim(Peer& p, const std::string& kind, json id, int card = 1,
             const std::vector<int>& power_cells = {}) {
    json j = identity(p);
    j["msg"] = kind;
    j["unique_id"] = id;
    // Differs from the names the players joined with, so an announcement that shows the joined
    // name proves the server used the seat's own.
    j["Player_name"] = "x";
    j["card_count"] = card;
    if (!power_cells.empty()) j["power_cells"] = power_cells;
    rooms->claim(p, message(j));
  }
  // The reason of the peer's last claim refusal, or empty when its last answer was not one.
  static std::string refused(const Peer& p) {
    // Looks at the newest message alone. Anything delivered after the refusal, such as another
    // player's prize, would hide it, so call this directly after the claim.
    if (p.got.empty() || p.got.back()["msg"] != "claim_refused") return "";
    return p.got.back()["reason"];
  }
  void chat(Peer& p, json id, const std::string& line) {
    json j = identity(p);
    j["msg"] = "chat_request";
    j["unique_id"] = id;
    j["Player_name"] = "forged name";
    j["chat_msg"] = line;
    rooms->chat(p, message(j));
  }
  // The desertion test shows the two values of dec_var: 1 tells the others that the player left, 0
  // leaves without that message. Both count as leaving when the round ends.
  void close(Peer& p, json id, int dec_var) {
    rooms->close_request(
        p, message({{"msg", "close_request"}, {"unique_id", id}, {"dec_var", dec_var}}));
  }
  // Room and seat count from one, as in "Joined". The result is true when the peer now holds the
  // seat, and false also when it is told the result of a finished round.
  bool reconnect(Peer& p, json id, int room, int seat, const std::string& token) {
    return rooms->reconnect(p, message({{"msg", "re_connect"},
                                        {"Player_name", "P"},
                                        {"unique_id", id},
                                        {"foto_number", 3},
                                        {"room_no", room},
                                        {"seat_no", seat},
                                        {"seat_token", token}}));
  }
  // Moves to just after the k-th call (1-based) of a round that started at t0.
  void after_call(Ms t0, int k) { loop.advance_to(t0 + kFirstCall + kInterval * (k - 1)); }
  // Searches all lines since the logs were last cleared. Tests that need to tie a line to one step
  // clear the list first.
  bool logged(const std::string& part) const {
    return std::any_of(logs.begin(), logs.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  // Members are destroyed in reverse order of declaration, so rooms, declared last, goes first
  // while the loop, the random source and the log list it uses still exist. Keep it last.
  Loop loop;
  SeededRoomRandom random{7};
  // The timelines below count from the announced start: no grace after it.
  RoomConfig config{.countdown_grace_ms = 0};
  std::vector<std::string> logs;
  std::vector<std::unique_ptr<Peer>> peers;  // outlive the rooms, which point at them
  std::unique_ptr<Rooms> rooms;
};

TEST_F(RoomsTest, TheOrderFollowsTheAnnouncedStartAfterTheGrace) {
  config.countdown_grace_ms = 400;
  make();
  Peer& first = join(1001);
  // Seconds, and without the grace: the player is told 20 although the order comes after 20400 ms.
  EXPECT_EQ(first.last("Joined")["current_time"], 20);
  loop.advance(kWait);
  EXPECT_TRUE(first.all("sending_array_order").empty());
  loop.advance(400);
  EXPECT_EQ(first.all("sending_array_order").size(), 1u);
}

// Covers both countdowns and the opening of a second room, which runs on its own clock.
TEST_F(RoomsTest, SeatsFiveToARoomAndStartsSoonAfterItFills) {
  Peer& first = join(1001);
  EXPECT_EQ(first.last("Joined")["current_time"], 20);
  EXPECT_GE(first.last("Joined")["seat_token"].get<std::string>().size(), 16u);
  // Five of the 20 seconds pass before the others come. The fifth player is then told 2 and not
  // the 15 that were left, so filling the room replaces the countdown.
  loop.advance(5000);
  for (int i = 2; i <= 4; ++i) join(1000 + i);
  Peer& fifth = join(1005);
  EXPECT_EQ(fifth.last("Joined")["your_room"], 1);
  EXPECT_EQ(fifth.last("Joined")["your_seat"], 5);
  EXPECT_EQ(fifth.last("Joined")["current_time"], 2);
  Peer& sixth = join(1006);
  EXPECT_EQ(sixth.last("Joined")["your_room"], 2);
  EXPECT_EQ(sixth.last("Joined")["your_seat"], 1);
  EXPECT_EQ(sixth.last("Joined")["current_time"], 20);

  // One millisecond short of the two seconds, then exactly on them, to pin the moment of the
  // start.
  loop.advance(1999);
  EXPECT_TRUE(first.all("sending_array_order").empty());
  loop.advance(1);
  const json order = first.last("sending_array_order");
  ASSERT_FALSE(order.is_null());
  EXPECT_EQ(order["playing_array"].size(), 5u);
  for (const auto& s : order["playing_array"]) EXPECT_FALSE(s.contains("bot"));
  // The second room is only 2 seconds into its own 20 and must not start along with the first.
  EXPECT_TRUE(sixth.all("sending_array_order").empty());
}

TEST_F(RoomsTest, OneIdIsNeverSeatedTwiceInARoom) {
  Peer& a = join(77);
  // Room 1 still has four free seats, so only the repeated id can send this player on to room 2.
  Peer& b = join(77);
  EXPECT_EQ(a.last("Joined")["your_room"], 1);
  EXPECT_EQ(b.last("Joined")["your_room"], 2);
}

TEST_F(RoomsTest, EmptySeatsGetComputerPlayersAndTheOrderIsAShuffle) {
  // The control character at the end must be gone from the name shown to the room.
  Peer& p = join(42, "Me\x01");
  loop.advance(kWait);
  const json order = p.last("sending_array_order");
  ASSERT_FALSE(order.is_null());
  const auto& seats = order["playing_array"];
  ASSERT_EQ(seats.size(), 5u);
  EXPECT_EQ(seats[0]["player_id"], 42);
  EXPECT_EQ(seats[0]["player_name"], "Me");
  std::set<std::string> ids;
  // Seat 0 is the joined player, and the other four are filled by the server when the wait runs
  // out.
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(seats[i]["bot"], 1);
    EXPECT_TRUE(seats[i]["player_id"].is_number_integer());
    const auto name = seats[i]["player_name"].get<std::string>();
    EXPECT_GE(name.size(), 3u);
    EXPECT_LE(name.size(), 12u);
    EXPECT_GE(seats[i]["fotose_ids"], 2);
    EXPECT_LE(seats[i]["fotose_ids"], 31);
    // Collected as text in a set, so four entries at the end mean that no two computer players
    // share an id.
    ids.insert(seats[i]["player_id"].dump());
    const Seat& s = rooms->room(1)->seats[i];
    EXPECT_GE(s.tickets.size(), 1u);
    EXPECT_LE(s.tickets.size(), 4u);
  }
  EXPECT_EQ(ids.size(), 4u);
  std::vector<int> numbers = order["send_array"].get<std::vector<int>>();
  ASSERT_EQ(numbers.size(), 90u);
  // After sorting, index i must hold i + 1, which is true only if each number from 1 to 90 occurs
  // once.
  std::sort(numbers.begin(), numbers.end());
  for (int i = 0; i < 90; ++i) EXPECT_EQ(numbers[i], i + 1);
}

TEST_F(RoomsTest, SameSeedSameRound) {
  Peer& a = join(42);
  loop.advance(kWait);
  // A second server with its own clock and a fresh source of the same seed. Sharing either with
  // the fixture would let one round disturb the other's draws.
  Loop other_loop;
  SeededRoomRandom other_random{7};
  Peer b;  // before the rooms, which point at it until they go
  Rooms other(other_loop, other_random, config, nullptr);
  other.join(b, message({{"msg", "Join_request"},
                         {"Player_name", "Player"},
                         {"unique_id", 42},
                         {"foto_number", 3},
                         {"tickets", deal(1, 1)}}));
  other_loop.advance(kWait);
  // Compares the whole message, so the computer players' ids, names and pictures must match as
  // well as the order of numbers.
  EXPECT_EQ(a.last("sending_array_order"), b.last("sending_array_order"));
}

// A claim is taken at the call that completes its pattern on the named ticket, not one before.
TEST_F(RoomsTest, AClaimIsTakenWhenItsPatternIsCompleteOnTheTicket) {
  const auto tickets = deal(2, 5);
  for (int prize = 0; prize < kPrizes; ++prize) {
    SCOPED_TRACE(claim_msg(prize));
    // Each prize gets a fresh room. The rooms go before the peers are cleared, because they point
    // at them.
    rooms.reset();
    peers.clear();
    make();
    Peer& p = join(500, "Player", tickets);
    for (int id = 501; id <= 504; ++id) join(id);  // no computer player takes a prize first
    // Taken after the fifth join, as the short countdown runs from the moment the room fills. The
    // clock carries on from the last prize, so the start is not a fixed number.
    const Ms t0 = loop.now() + config.full_room_start_ms;
    loop.advance_to(t0);
    const std::array<int, 90> order = rooms->room(1)->order;
    const int k = completing_call(tickets[1], prize, order);
    ASSERT_GT(k, 0);
    // The pattern of the other card, when it completes first, is not this card's.
    if (completing_call(tickets[0], prize, order) < k) {
      // This step has to come before the move to call k - 1 below, since the test only moves the
      // clock forward.
      after_call(t0, completing_call(tickets[0], prize, order));
      claim(p, std::string(claim_msg(prize)), 500, 2);
      EXPECT_EQ(refused(p), "incomplete");
    }
    after_call(t0, k - 1);
    claim(p, std::string(claim_msg(prize)), 500, 2);
    EXPECT_EQ(refused(p), "incomplete") << "one number early";
    // The refusal names the prize as the announcement does, not as the claim did.
    EXPECT_EQ(p.last("claim_refused")["prize"], announcement_msg(prize));
    EXPECT_EQ(p.last("claim_refused")["card_num"], 2);
    EXPECT_TRUE(logged("not complete"));
    after_call(t0, k);
    // The id goes as a string here and is still matched to the seat's number 500.
    claim(p, std::string(claim_msg(prize)), "500", 2);
    ASSERT_EQ(p.got.back()["msg"], announcement_msg(prize));
    EXPECT_EQ(p.got.back()["player_id"], 500);
    EXPECT_EQ(p.got.back()["card_num"], 2);
    EXPECT_EQ(p.got.back()["player_name"], "Player");
  }
}

TEST_F(RoomsTest, JoinsWithFalseTicketsAreRefused) {
  const TicketCells good = deal(1, 9)[0];
  // Applies a single change to a copy of the good ticket, so each case breaks the card in a chosen
  // way. The result is one flat list of 27 cells, which the loop below wraps into a list of cards.
  auto changed = [&](auto change) {
    std::array<int, kCells> cells{};
    for (int k = 0; k < kCells; ++k) cells[k] = good[k];
    change(cells);
    return json(cells);
  };
  // Cells of one row and of one column of the good ticket.
  std::vector<int> row0, blank_row0;
  // cell_at() counts cells from one, hence the - 1 to index the array.
  for (int c = 0; c < kColumns; ++c)
    (good[cell_at(0, c) - 1] ? row0 : blank_row0).push_back(cell_at(0, c) - 1);
  struct Case {
    const char* name;
    json tickets;
  };
  const std::vector<Case> cases = {
      {"no tickets member", nullptr},
      {"no ticket", json::array()},
      {"five tickets", json::array({good, good, good, good, good})},
      {"26 cells", json::array({std::vector<int>(26, 0)})},
      {"not numbers", json::array({std::vector<std::string>(27, "1")})},
      {"a number over 90", changed([&](auto& t) { t[row0[0]] = 91; })},
      {"outside its column", changed([&](auto& t) { t[0] = t[0] ? 10 : 0, t[1] = t[1] ? 10 : 0; })},
      {"14 numbers", changed([&](auto& t) { t[row0[0]] = 0; })},
      {"six in a row", changed([&](auto& t) {
         const int c = column_of_cell(blank_row0[0] + 1);
         // The added number lies in the range of its column, so that it is not refused for being
         // out of place. A blank in column 4 gets 40, and one in column 0 gets 1 because 0 means
         // blank.
         t[blank_row0[0]] = c == 0 ? 1 : 10 * c;
       })},
      {"a number twice", changed([&](auto& t) {
         // Two numbers of one column made equal.
         for (int c = 0; c < kColumns; ++c) {
           // Index of the first number found in this column, or -1 while there is none. The next
           // number in the column is overwritten with it and the search stops. Fifteen numbers in
           // nine columns guarantee that some column holds two.
           int first = -1;
           for (int r = 0; r < kRows; ++r) {
             const int i = cell_at(r, c) - 1;
             if (!t[i]) continue;
             if (first < 0)
               first = i;
             else {
               t[i] = t[first];
               return;
             }
           }
         }
       })},
      {"a bare column", json::array({std::array<int, kCells>{}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json tickets = c.tickets;
    // Cards made by changed() arrive as a flat list of numbers, while a join carries a list of
    // cards. An empty list and a list of lists are left as they are.
    if (tickets.is_array() && !tickets.empty() && !tickets[0].is_array())
      tickets = json::array({tickets});
    json j = {{"msg", "Join_request"}, {"Player_name", "P"}, {"unique_id", 1}, {"foto_number", 3}};
    // A null stands for leaving the member out, not for sending null.
    if (!tickets.is_null()) j["tickets"] = tickets;
    Peer p;
    EXPECT_FALSE(rooms->join(p, message(j)));
    EXPECT_EQ(p.room, nullptr);
    ASSERT_EQ(p.got.size(), 1u);
    EXPECT_EQ(p.got[0]["msg"], "join_refused");
    EXPECT_EQ(p.got[0]["reason"], "bad_tickets");
  }
  // A refused join must not open a room, and each refusal is counted once.
  EXPECT_EQ(rooms->stats().rooms, 0u);
  EXPECT_EQ(rooms->stats().joins_refused, cases.size());
  // Four cards are accepted where five were not, and getting seat 1 shows that the refused joins
  // used up no seat.
  Peer& four = join(2, "P", deal(4, 3));
  EXPECT_EQ(four.last("Joined")["your_seat"], 1);
}

// The server draws a power-up's cells and counts only those: a firing needs four daubs it can
// verify, each card takes one firing per charge, and a claim listing cells of its own is refused.
TEST_F(RoomsTest, PowerUpsAreDealtByTheServerAndOnlyTheirCellsCount) {
  const auto tickets = deal(2, 14);
  Peer& p = join(7, "P", tickets);
  for (int id = 8; id <= 11; ++id) join(id);  // a full room: no computer player takes a prize
  const Ms start = loop.now() + config.full_room_start_ms;
  loop.advance_to(start);
  const auto order = rooms->room(1)->order;
  // Gives the 1-based call at which n comes. A number is called by call k when the result is at
  // most k.
  auto call_of = [&](int n) {
    return int(std::find(order.begin(), order.end(), n) - order.begin()) + 1;
  };
  // Counts the called numbers on both cards together, which is the total the charge is earned
  // from. A number on both cards counts twice, and blanks are left out.
  auto daubs = [&](int calls) {
    int n = 0;
    for (const auto& t : tickets)
      for (auto cell : t) n += cell && call_of(cell) <= calls;
    return n;
  };
  auto fire = [&](int kind, int card) {
    json j = identity(p);
    j["msg"] = "power_up";
    j["unique_id"] = 7;
    j["kind"] = kind;
    j["card_count"] = card;
    rooms->power_up(p, message(j));
    return p.got.back();
  };
  // Finds the first call after which there are at least four daubs. The test fires just before it
  // and just after it.
  int k = 1;
  while (daubs(k) < 4) ++k;
  after_call(start, k - 1);  // three daubs: no charge yet
  EXPECT_EQ(fire(10, 1)["reason"], "no_charge");
  after_call(start, k);
  const json dealt = fire(10, 1);
  ASSERT_EQ(dealt["msg"], "power_up_dealt");
  ASSERT_EQ(dealt["cells"].size(), 1u);
  const int cell = dealt["cells"][0];
  // Cells in messages count from one, and the ticket's array from zero.
  const int number = tickets[0][cell - 1];
  ASSERT_NE(number, 0);
  EXPECT_GT(call_of(number), k) << "only an open cell is drawn";
  EXPECT_EQ(fire(10, 1)["reason"], "no_charge") << "one firing per charge on a card";

  // Prize 0 is Early Five and the three lines follow it, so a cell in row 0 belongs to prize 1.
  const std::string line(claim_msg(1 + row_of_cell(cell)));
  std::vector<int> row;
  for (int c = 0; c < kColumns; ++c) row.push_back(cell_at(row_of_cell(cell), c));
  // Names all nine cells of the row, though the server dealt only one of them.
  claim(p, line, 7, 1, row);
  EXPECT_EQ(refused(p), "power_cells_not_dealt") << "an older game's own cells";
  EXPECT_TRUE(logged("power-ups are fired through the server"));
  // Just before the dealt number is called. That cell is still open, so the row cannot be complete
  // by calls alone either.
  after_call(start, call_of(number) - 1);
  claim(p, line, 7, 1);
  EXPECT_EQ(refused(p), "incomplete") << "the instant line covers its row once it is daubed";
  after_call(start, call_of(number));
  Called called;
  for (int i = 0; i < call_of(number); ++i) called[order[i]] = true;
  // Skipped if the calls alone have completed this line on card 2. The claim would then be true
  // and would take the prize that card 1 claims at the end.
  if (!pattern_complete(tickets[1], 1 + row_of_cell(cell), called)) {
    claim(p, line, 7, 2);
    EXPECT_EQ(refused(p), "incomplete") << "cells dealt to card 1 do not count on card 2";
  }
  // Card 1 has spent its firing for this charge, and card 2 can still use its own.
  const json other = fire(9, 2);
  EXPECT_EQ(other["msg"], "power_up_dealt") << "each card takes the charge";
  EXPECT_EQ(other["cells"].size(), 2u) << "a double remove draws two cells";
  claim(p, line, 7, 1);
  EXPECT_EQ(p.got.back()["msg"], announcement_msg(1 + row_of_cell(cell)));
}

TEST_F(RoomsTest, ClaimsWithoutASeatOrATicketAreRefusedWithTheAnswer) {
  Peer& two = join(1, "P", deal(2, 4));
  Peer& none = join(2, "Q", {});
  EXPECT_EQ(none.last("join_refused")["reason"], "bad_tickets") << "a join must bring tickets";
  // Well into the round, just after the 41st call, so the refusals below do not come from an early
  // claim.
  loop.advance(kWait + kFirstCall + 40 * kInterval);
  // Names a room, seat and id that are really taken, but from a connection that holds no seat.
  Peer& outsider = spare();
  rooms->claim(outsider, message({{"msg", "top_wins"},
                                  {"unique_id", 1},
                                  {"room_no", 1},
                                  {"seat_no", 1},
                                  {"card_count", 1}}));
  EXPECT_EQ(refused(outsider), "no_seat");
  // Card 3 of a player who brought two.
  claim(two, "earlyfive_wins", 1, 3);
  EXPECT_EQ(refused(two), "no_ticket");
  rooms->claim(none, message({{"msg", "earlyfive_wins"},
                              {"unique_id", 2},
                              {"room_no", 1},
                              {"seat_no", 2},
                              {"card_count", 1}}));
  EXPECT_EQ(refused(none), "no_seat");
  // The room and seat are this peer's own and only the id is another's.
  claim(two, "earlyfive_wins", 2, 1);
  EXPECT_EQ(refused(two), "not_your_seat");
}

TEST_F(RoomsTest, NoClaimIsTakenAfterFullHouse) {
  const auto mine = deal(1, 21), theirs = deal(4, 22);
  Peer& me = join(1, "P", mine);
  Peer& other = join(2, "Q", theirs);
  for (int id = 3; id <= 5; ++id) join(id);
  const Ms start = loop.now() + config.full_room_start_ms;
  loop.advance_to(start);
  const auto order = rooms->room(1)->order;
  // The player's single card decides when the round can be won. The others make no claims of their
  // own, so this one comes first.
  const int full = completing_call(mine[0], kFullHouse, order);
  loop.advance_to(start + kFirstCall + kInterval * (full - 1));
  claim(me, "full_wins", 1);
  ASSERT_EQ(other.last("full")["player_id"], 1);
  // Every other card has its Early Five by now, and its other prizes are open.
  for (const char* kind : {"earlyfive_wins", "corner_wins", "top_wins"}) {
    SCOPED_TRACE(kind);
    claim(other, kind, 2, 1, {});
    // The reason has to be the end of the round, even though these prizes are untaken.
    EXPECT_EQ(refused(other), "round_over");
  }
  loop.advance(config.finish_after_full_ms);
  EXPECT_EQ(other.all("gamefinishd").size(), 1u);
  // Early Five was refused above and claimed by nobody else, so no announcement of it may have
  // gone out.
  EXPECT_EQ(other.all("earlyfive").size(), 0u);
}

// Refusals are all counted, and their log lines bounded per connection and reason.
TEST_F(RoomsTest, RefusalLinesAreBoundedAndTheRestCounted) {
  Peer& p = join(1);
  // The round has not begun, so all fifty are refused for the same reason and draw on the same
  // allowance.
  for (int i = 0; i < 50; ++i) claim(p, "top_wins", 1);
  EXPECT_EQ(p.all("claim_refused").size(), 50u);
  EXPECT_EQ(rooms->stats().refusals, 50u);
  EXPECT_EQ(rooms->stats().claims_refused, 50u);
  const auto claim_lines = std::count_if(logs.begin(), logs.end(), [](const std::string& l) {
    return l.find("refused claim") != std::string::npos;
  });
  EXPECT_EQ(claim_lines, config.log_limits.burst);
  // One character over the limit gives a refusal of another kind, which must still be logged
  // although the claims have used up theirs.
  chat(p, 1, std::string(config.max_chat + 1, 'x'));
  EXPECT_TRUE(logged("too long")) << "another reason has its own allowance";
  // Long enough for one more line of the used-up reason.
  loop.advance(config.log_limits.refill_ms);
  logs.clear();
  claim(p, "top_wins", 1);
  ASSERT_EQ(logs.size(), 1u);
  // Of the 50 refused claims, a burst of 3 was logged, and the next line to get through carries
  // the remaining 47.
  EXPECT_NE(logs[0].find("(47 more like it left out)"), std::string::npos) << logs[0];
}

// Many connections refused once each share one allowance per reason for the whole server.
TEST_F(RoomsTest, RefusalLinesAreBoundedAcrossConnections) {
  const auto lines = [&] {
    return std::count_if(logs.begin(), logs.end(), [](const std::string& l) {
      return l.find("refused chat_request") != std::string::npos;
    });
  };
  const ClientMessage line = message({{"msg", "chat_request"},
                                      {"unique_id", 1},
                                      {"room_no", 1},
                                      {"seat_no", 1},
                                      {"Player_name", "P"},
                                      {"chat_msg", "hi"}});
  // Each connection sends one line and so stays within its own limit. What holds the log back here
  // is the allowance shared by the server.
  for (int i = 0; i < 500; ++i) {
    peers.push_back(std::make_unique<Peer>());
    rooms->chat(*peers.back(), line);  // no seat
  }
  EXPECT_EQ(rooms->stats().refusals, 500u);
  EXPECT_EQ(lines(), config.all_refusals_log_limits.burst);
  // 500 refusals less the 20 logged in the shared burst leave 480.
  EXPECT_EQ(rooms->stats().log_lines_left_out, 480u);
  loop.advance(config.all_refusals_log_limits.refill_ms);
  logs.clear();
  // A connection that was never refused before carries the count left by the others, which shows
  // that the allowance and its tally are shared.
  peers.push_back(std::make_unique<Peer>());
  rooms->chat(*peers.back(), line);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("(480 more like it left out)"), std::string::npos) << logs[0];
}

TEST_F(RoomsTest, ForgedClaimsAreRefusedAndLogged) {
  Peer& me = join(1);
  Peer& other = join(2);
  Peer& bystander = join(3);
  // The comma makes two joins in one statement, and their peers are not needed afterwards.
  join(4), join(5);  // a full room: no computer player takes a prize
  // After the last call every pattern is complete on every ticket.
  after_call(loop.now() + config.full_room_start_ms, 90);
  Peer& outsider = spare();
  struct Case {
    const char* name;
    // Kept as a function so that the claim goes out inside the loop, after the logs are cleared
    // and the bystander's messages are counted.
    std::function<void()> send;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"no seat",
       [&] {
         rooms->claim(outsider, message({{"msg", "top_wins"},
                                         {"unique_id", 1},
                                         {"room_no", 1},
                                         {"seat_no", 1},
                                         {"card_count", 1}}));
       },
       "holds no seat"},
      {"another player's id", [&] { claim(me, "top_wins", 2); }, "not the connection's"},
      {"another room",
       [&] {
         rooms->claim(me, message({{"msg", "top_wins"},
                                   {"unique_id", 1},
                                   {"room_no", 2},
                                   {"seat_no", 1},
                                   {"card_count", 1}}));
       },
       "not the connection's"},
      {"another seat",
       [&] {
         rooms->claim(me, message({{"msg", "top_wins"},
                                   {"unique_id", 1},
                                   {"room_no", 1},
                                   {"seat_no", 2},
                                   {"card_count", 1}}));
       },
       "not the connection's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    const auto before = bystander.got.size();
    c.send();
    // A forged claim must not reach the other players. Only its sender hears of it.
    EXPECT_EQ(bystander.got.size(), before);
    EXPECT_TRUE(logged(c.log));
  }
  // One refusal for each case, sent to the connection that made the claim.
  EXPECT_EQ(me.all("claim_refused").size() + outsider.all("claim_refused").size(), cases.size());
  // A true claim for the same prize succeeds, so the failed ones did not use it up. The next
  // player's claim for it is then refused as taken.
  claim(other, "top_wins", 2);
  ASSERT_EQ(bystander.last("top")["player_id"], 2);
  logs.clear();
  const auto before = bystander.got.size();
  claim(me, "top_wins", 1);
  EXPECT_EQ(bystander.got.size(), before);
  EXPECT_TRUE(logged("prize is taken"));
}

TEST_F(RoomsTest, ClaimBeforeTheRoundIsRefused) {
  Peer& p = join(9);
  claim(p, "earlyfive_wins", 9);
  EXPECT_TRUE(logged("no round running"));
  // The "Joined" answer and the refusal, with nothing else sent before the start.
  ASSERT_EQ(p.got.size(), 2u);
  EXPECT_EQ(refused(p), "no_round");
}

// Computer players daub every call and claim a few seconds after their pattern is complete, and
// only then; Full House ends the round a few seconds later.
TEST_F(RoomsTest, ComputerPlayersClaimTrulyWithAHumanDelay) {
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    // Replaced in place before the rooms are rebuilt, so the whole round is drawn from this seed.
    random = SeededRoomRandom(seed);
    rooms.reset();
    peers.clear();
    make();
    const Ms t0 = loop.now() + kWait;
    Peer& p = join(99);
    loop.advance(kWait);
    const Room* room = rooms->room(1);
    ASSERT_NE(room, nullptr);
    const json start = p.last("sending_array_order");
    const std::vector<int> order = start["send_array"];
    std::array<std::vector<TicketCells>, 5> tickets;
    // Copied out now, because the room is gone by the end of the round while the checks still need
    // the cards.
    for (int i = 0; i < 5; ++i) tickets[i] = room->seats[i].tickets;
    // Listed in seat order as text, so the position of an id in this list is its seat counted from
    // zero.
    std::vector<std::string> ids;
    for (const auto& s : start["playing_array"]) ids.push_back(s["player_id"].dump());

    // Starts behind the messages already received, so that the loop sees only what comes during
    // the round.
    std::size_t seen = p.got.size();
    Ms full_at = -1;
    int prizes = 0;
    // The last call comes 714100 ms into the round, so the bound lies past it and stops the loop
    // if the end message never comes.
    while (p.all("gamefinishd").empty() && loop.now() < t0 + 800000) {
      loop.advance(100);
      for (; seen < p.got.size(); ++seen) {
        const json& m = p.got[seen];
        if (m["msg"] == "gamefinishd") continue;
        // Stays -1 for a message that announces no prize, and the assertion then fails with its
        // text.
        int prize = -1;
        for (int k = 0; k < kPrizes; ++k)
          if (m["msg"] == std::string(announcement_msg(k))) prize = k;
        ASSERT_GE(prize, 0) << m.dump();
        ++prizes;
        const int seat = static_cast<int>(std::find(ids.begin(), ids.end(), m["player_id"].dump()) -
                                          ids.begin());
        // Seat 0 is the human, who sends no claims here. An id that is not in the list gives 5 and
        // fails the next line.
        ASSERT_GE(seat, 1) << m.dump();
        ASSERT_LT(seat, 5);
        const int card = m["card_num"];
        ASSERT_LE(card, static_cast<int>(tickets[seat].size()));
        // The call that completed the pattern, and how long before the claim it came.
        Called called;
        // Counts from zero here, unlike completing_call(), so it multiplies the interval directly:
        // index 11 was called at 2100 + 88000 = 90100 ms.
        int completing = -1;
        for (int k = 0; k < 90 && completing < 0; ++k) {
          called[order[k]] = true;
          if (pattern_complete(tickets[seat][card - 1], prize, called)) completing = k;
        }
        ASSERT_GE(completing, 0);
        const Ms delay = loop.now() - (t0 + kFirstCall + kInterval * completing);
        EXPECT_GE(delay, config.bot_react_min_ms);
        // The clock moves in steps of 100 ms, so a claim may be seen up to that much after it was
        // made.
        EXPECT_LE(delay, config.bot_late_max_ms + 100);
        // Checked before full_at is set below, so Full House itself passes and any prize after it
        // fails.
        EXPECT_LT(full_at, 0) << "no prize after Full House";
        if (prize == kFullHouse) full_at = loop.now();
      }
    }
    EXPECT_GE(prizes, 2);
    ASSERT_GE(full_at, 0);
    const json finished = p.last("gamefinishd");
    ASSERT_FALSE(finished.is_null());
    // Nobody deserted, so the list of those who did is empty.
    EXPECT_TRUE(finished["id_arr"].empty());
    EXPECT_NEAR(static_cast<double>(loop.now() - full_at), config.finish_after_full_ms, 100);
    EXPECT_EQ(rooms->room(1), nullptr);
  }
}

TEST_F(RoomsTest, RoundWithoutFullHouseEndsAfterTheLastNumbersTime) {
  const Ms t0 = loop.now() + kWait;
  // Five humans leave no seat for a computer player, and none of them claims, so the round can end
  // by time alone.
  Peer* p[5];
  for (int i = 0; i < 5; ++i) p[i] = &join(10 + i);
  const Ms start = loop.now() + config.full_room_start_ms;
  ASSERT_LT(start, t0);
  // The 90th call comes 89 intervals after the first, at 2100 + 712000 = 714100 ms into the round.
  const Ms last_call = start + kFirstCall + 89 * kInterval;
  loop.advance_to(last_call + config.finish_after_last_ms - 1);
  EXPECT_TRUE(p[0]->all("gamefinishd").empty());
  loop.advance(1);
  for (Peer* peer : p) EXPECT_EQ(peer->all("gamefinishd").size(), 1u);
}

TEST_F(RoomsTest, DesertionTellsTheRoomAndListsThePlayerAtTheEnd) {
  Peer& stays = join(1);
  Peer& goes = join(2);
  Peer& quiet = join(3);
  loop.advance(kWait + 10000);
  close(goes, 2, 1);
  EXPECT_EQ(stays.last("player_exited")["exit_player_id"], 2);
  // Leaves without the word to the others, so their count stays at one, yet the player is still
  // listed at the end.
  close(quiet, 3, 0);
  EXPECT_EQ(stays.all("player_exited").size(), 1u);
  // The claim carries the numbers from "Joined", and the server must go by the connection, which
  // holds no seat any more.
  claim(goes, "top_wins", 2);
  EXPECT_TRUE(logged("holds no seat"));
  loop.advance(800000);
  EXPECT_EQ(stays.last("gamefinishd")["id_arr"], json::array({2, 3}));
  EXPECT_TRUE(goes.all("gamefinishd").empty());
}

TEST_F(RoomsTest, LeavingWhileWaitingFreesTheSeat) {
  join(1);
  Peer& leaves = join(2);
  close(leaves, 2, 1);
  Peer& next = join(3);
  // The third player gets the freed seat 2 and not seat 3.
  EXPECT_EQ(next.last("Joined")["your_seat"], 2);
  EXPECT_TRUE(leaves.all("player_exited").empty());
}

TEST_F(RoomsTest, AllPlayersGoneEndsTheRoom) {
  Peer& only = join(1);
  loop.advance(kWait + 5000);
  close(only, 1, 1);
  // No time passes after the close, so the room must go at once even though computer players hold
  // its other seats.
  EXPECT_EQ(rooms->room(1), nullptr);
  EXPECT_EQ(rooms->stats().rooms, 0u);
}

TEST_F(RoomsTest, ReconnectNeedsTheSeatsIdAndTokenAndRotatesIt) {
  Peer& a = join(1);
  Peer& b = join(2);
  for (int i = 3; i <= 5; ++i) join(i);  // a full room: no computer player takes a prize first
  const std::string token = a.last("Joined")["seat_token"];
  // Only six calls in, so that the claim at the end can still be incomplete.
  after_call(loop.now() + config.full_room_start_ms, 6);
  rooms->dropped(a);
  // A lost connection is not yet a departure, and the others hear nothing.
  EXPECT_TRUE(b.all("player_exited").empty());

  Peer& a2 = spare();
  // Changes the first character to one it cannot already be, so the token keeps its length and is
  // sure to be wrong.
  const std::string altered = (token[0] == '0' ? "1" : "0") + token.substr(1);
  EXPECT_FALSE(reconnect(a2, 1, 1, 1, altered));
  EXPECT_FALSE(reconnect(a2, 1, 1, 1, ""));
  EXPECT_FALSE(reconnect(a2, 2, 1, 1, token)) << "another id";
  EXPECT_FALSE(reconnect(a2, 1, 1, 2, token)) << "another seat";
  EXPECT_FALSE(reconnect(a2, 1, 7, 1, token)) << "no such room";
  EXPECT_TRUE(logged("wrong seat token"));
  // The answer gives the same reason, seat_lost, for a missing room as for a wrong token. The log
  // line is where the cause is told.
  EXPECT_EQ(a2.got.back(), json({{"msg", "re_connect_refused"}, {"reason", "seat_lost"}}));
  ASSERT_TRUE(reconnect(a2, "1", 1, 1, token));
  const std::string rotated = a2.last("re_connect")["seat_token"];
  EXPECT_NE(rotated, token);
  EXPECT_GE(rotated.size(), 16u);

  // The token was used up; a second connection with the new one takes the seat over.
  Peer& a3 = spare();
  EXPECT_FALSE(reconnect(a3, 1, 1, 1, token));
  // The second connection is still open here. It is ended and loses its room, so the seat never
  // has two holders.
  ASSERT_TRUE(reconnect(a3, 1, 1, 1, rotated));
  EXPECT_TRUE(a2.ended);
  EXPECT_EQ(a2.room, nullptr);
  // Claims are the new connection's now; the seat's ticket came with the join.
  claim(a3, "earlyfive_wins", 1);
  // "incomplete" proves more than a refusal: the server found both the seat and its ticket for the
  // new connection, and only the pattern is lacking.
  EXPECT_EQ(refused(a3), "incomplete");
  EXPECT_TRUE(b.all("player_exited").empty());
}

TEST_F(RoomsTest, ADroppedSeatLeavesTheRoomAfterTheKeepTimeButCanComeBackInTheRound) {
  Peer& a = join(1);
  Peer& b = join(2);
  Peer& c = join(3);
  const std::string token = a.last("Joined")["seat_token"];
  loop.advance(kWait + 5000);
  rooms->dropped(a);
  // One millisecond inside the keep time and then exactly at its end, where the others are told.
  loop.advance(config.seat_keep_ms - 1);
  EXPECT_TRUE(b.all("player_exited").empty());
  loop.advance(1);
  EXPECT_EQ(b.last("player_exited")["exit_player_id"], 1);
  // A game restarted minutes later still finds its seat.
  loop.advance(120000);
  // The third player's keep time runs out before the first returns, so the answer has one player
  // gone and one back to tell apart.
  rooms->dropped(c);
  loop.advance(config.seat_keep_ms);
  Peer& late = spare();
  ASSERT_TRUE(reconnect(late, 1, 1, 1, token));
  EXPECT_EQ(late.last("re_connect")["playing_array"][2]["left"], 1) << "the third is gone now";
  EXPECT_FALSE(late.last("re_connect")["playing_array"][0].contains("left"));
  EXPECT_EQ(b.last("player_back"), json({{"msg", "player_back"},
                                         {"player_id", 1},
                                         {"player_name", "Player"},
                                         {"fotose_ids", 3},
                                         {"seat_no", 1}}));
  // The returning player does not hear of its own return.
  EXPECT_TRUE(late.all("player_back").empty());
  loop.advance(800000);
  EXPECT_EQ(b.last("gamefinishd")["id_arr"], json::array({3})) << "the first came back";
}

TEST_F(RoomsTest, ALonePlayersRoomPlaysOnWhileItsSeatIsAway) {
  Peer& a = join(1);
  const std::string token = a.last("Joined")["seat_token"];
  loop.advance(kWait + 5000);
  rooms->dropped(a);
  // Past the keep time with nobody connected. A dropped seat may come back, so the room plays on,
  // while a player who closes ends it at once.
  loop.advance(config.seat_keep_ms + 60000);
  ASSERT_NE(rooms->room(1), nullptr) << "the seat may still come back";
  Peer& back = spare();
  ASSERT_TRUE(reconnect(back, 1, 1, 1, token));
  // Giving up for good still ends it.
  close(back, 1, 1);
  EXPECT_EQ(rooms->room(1), nullptr);
}

TEST_F(RoomsTest, TheReconnectAnswerCarriesWhatARestartedGameNeeds) {
  const auto tickets = deal(2, 14);
  Peer& p = join(7, "P", tickets);
  Peer& other = join(8, "Q", deal(1, 3));
  for (int id = 9; id <= 11; ++id) join(id);  // a full room: no computer player
  const std::string token = p.last("Joined")["seat_token"];
  const Ms start = loop.now() + config.full_room_start_ms;
  loop.advance_to(start);
  const auto order = rooms->room(1)->order;
  // The first call at which the other seat's early five is complete, and a power-up of p's.
  const int k = completing_call(deal(1, 3)[0], 0, order);
  ASSERT_GT(k, 0);
  after_call(start, k);
  claim(other, "earlyfive_wins", 8);
  ASSERT_FALSE(other.last("earlyfive").is_null());
  json fire = identity(p);
  // May be refused if the player's cards have too few daubs by call k, which is why the check of
  // the dealt cells below is conditional.
  fire.update({{"msg", "power_up"}, {"unique_id", 7}, {"kind", 9}, {"card_count", 2}});
  rooms->power_up(p, message(fire));
  const json dealt = p.got.back();
  loop.advance(3000);  // 3 s past call k
  rooms->dropped(p);

  Peer& back = spare();
  ASSERT_TRUE(reconnect(back, 7, 1, 1, token));
  const json r = back.last("re_connect");
  EXPECT_EQ(r["send_array"], json(order));
  EXPECT_EQ(r["playing_array"], other.last("sending_array_order")["playing_array"])
      << "nobody has left";
  EXPECT_EQ(r["called"], k);
  // Three of the eight seconds have passed, so 5000 ms are left until the next call.
  EXPECT_EQ(r["next_call_ms"], kInterval - 3000);
  EXPECT_EQ(r["tickets"], json(tickets));
  EXPECT_EQ(
      r["prizes"],
      json::array(
          {{{"prize", "earlyfive"}, {"player_id", 8}, {"player_name", "Q"}, {"card_num", 1}}}));
  ASSERT_EQ(r["power_cells"].size(), 2u);
  // One list for each card, and card 1 had nothing dealt to it.
  EXPECT_EQ(r["power_cells"][0], json::array());
  if (dealt["msg"] == "power_up_dealt") {
    std::vector<int> cells = dealt["cells"];
    // The answer lists the cells in ascending order, and they may have been drawn in another.
    std::sort(cells.begin(), cells.end());
    EXPECT_EQ(r["power_cells"][1], json(cells));
    // Runs alongside the list of cells, with one kind for each of them.
    EXPECT_EQ(r["power_kinds"][1], json(std::vector<int>(cells.size(), 9)));
  }
  EXPECT_FALSE(r.contains("room_code")) << "a public room";
  // After Full House the calls are over.
  rooms->dropped(back);
  const int full = completing_call(tickets[0], kFullHouse, order);
  after_call(start, full);
  claim(other, "full_wins", 8);  // refused or not, the round runs on; p takes it
  Peer& third = spare();
  // The first reconnect used up the token from the join, so each return has to bring the one
  // handed out last.
  ASSERT_TRUE(reconnect(third, 7, 1, 1, r["seat_token"]));
  claim(third, "full_wins", 7, 1);
  ASSERT_FALSE(third.last("full").is_null());
  rooms->dropped(third);
  Peer& fourth = spare();
  ASSERT_TRUE(reconnect(fourth, 7, 1, 1, third.last("re_connect")["seat_token"]));
  // -1 tells the game that no further call will come, while the count of calls stays where Full
  // House stopped it.
  EXPECT_EQ(fourth.last("re_connect")["next_call_ms"], -1);
  EXPECT_EQ(fourth.last("re_connect")["called"], full);
}

// A game that comes back after its round hears what its seat won; anything else loses the seat
// with a word before the close.
TEST_F(RoomsTest, AReconnectAfterTheRoundIsAnsweredWithTheSeatsResult) {
  config.max_finished = 6;
  make();
  const auto tickets = deal(1, 14);
  Peer& p = join(7, "P", tickets);
  Peer& deserter = join(8);
  for (int id = 9; id <= 11; ++id) join(id);
  const std::string token = p.last("Joined")["seat_token"];
  const std::string deserter_token = deserter.last("Joined")["seat_token"];
  const Ms start = loop.now() + config.full_room_start_ms;
  loop.advance_to(start);
  const auto order = rooms->room(1)->order;
  // Leaves for good during the round, and so loses its claim to a result although its token was
  // real.
  close(deserter, 8, 1);
  after_call(start, completing_call(tickets[0], 0, order));
  claim(p, "earlyfive_wins", 7);
  rooms->dropped(p);
  loop.advance(800000);  // no Full House claimed: the round ends by time
  ASSERT_EQ(rooms->room(1), nullptr);

  // Each case gives what is asked, with which token, and the expected answer. Being told the
  // result does not use up the token, so the second case repeats the first.
  struct Case {
    const char* what;
    json id;
    int seat;
    std::string token;
    const char* answer;
  } cases[] = {
      {"the seat's token", 7, 1, token, "round_result"},
      {"again: the result may be asked twice", 7, 1, token, "round_result"},
      {"a wrong token", 7, 1, deserter_token, "re_connect_refused"},
      {"another id", 8, 1, token, "re_connect_refused"},
      {"a deserted seat", 8, 2, deserter_token, "re_connect_refused"},
      {"no such room", 7, 1, token, "re_connect_refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Peer& q = spare();
    const int room = std::string(c.what) == "no such room" ? 9 : 1;
    // False even when the result is told, as there is no seat left to hold.
    EXPECT_FALSE(reconnect(q, c.id, room, c.seat, c.token));
    ASSERT_FALSE(q.got.empty());
    EXPECT_EQ(q.got.back()["msg"], c.answer);
    if (std::string(c.answer) == "re_connect_refused") {
      EXPECT_EQ(q.got.back()["reason"], "seat_lost");
    }
  }
  Peer& q = spare();
  reconnect(q, 7, 1, 1, token);
  const json result = q.last("round_result");
  EXPECT_EQ(result["room_no"], 1);
  EXPECT_EQ(result["seat_no"], 1);
  ASSERT_GE(result["won"].size(), 1u);
  EXPECT_EQ(result["won"][0], json({{"prize", "earlyfive"}, {"card_num", 1}}));

  // Remembered for a quarter of an hour after the end, and no more.
  loop.advance(config.finished_keep_ms);
  Peer& late = spare();
  reconnect(late, 7, 1, 1, token);
  EXPECT_EQ(late.got.back()["msg"], "re_connect_refused");
}

TEST_F(RoomsTest, FinishedSeatsAreBoundedOldestForgottenFirst) {
  config.max_finished = 2;
  // An hour, while the three rounds together take 3 * 820 = 2460 seconds. What is forgotten must
  // therefore go by the limit of two and not by age.
  config.finished_keep_ms = 3600000;
  make();
  std::vector<std::pair<int, std::string>> seats;  // room, token
  for (int round = 0; round < 3; ++round) {
    Peer& p = join(100 + round);
    seats.emplace_back(p.last("Joined")["your_room"], p.last("Joined")["seat_token"]);
    loop.advance(kWait + 800000);
  }
  for (int i = 0; i < 3; ++i) {
    Peer& q = spare();
    reconnect(q, 100 + i, seats[i].first, 1, seats[i].second);
    // Three seats finished and two are kept, so the first round's is the one forgotten.
    EXPECT_EQ(q.got.back()["msg"], i == 0 ? "re_connect_refused" : "round_result") << i;
  }
}

TEST_F(RoomsTest, ADropWhileWaitingFreesTheSeatAndNoReconnectIsPossible) {
  Peer& a = join(1);
  join(2);
  const std::string token = a.last("Joined")["seat_token"];
  // Before the start there is no keep time: the seat is free at once and its token is worth
  // nothing, unlike a drop during the round.
  rooms->dropped(a);
  loop.advance(kWait);
  Peer& again = spare();
  EXPECT_FALSE(reconnect(again, 1, 1, 1, token));
  // Seat 1 was freed and nobody joined after, so the server filled it at the start.
  EXPECT_EQ(rooms->room(1)->seats[0].kind, Seat::Kind::bot);
}

TEST_F(RoomsTest, ChatGoesToTheRoomUnderTheSeatsNameCleanedAndBounded) {
  Peer& a = join(1, "Asha");
  Peer& b = join(2, "Ravi");
  // The line holds a newline, a tab, a delete and a two-byte control character, which must all go.
  // The space and the accented letter after them must stay, so stripping has to work on characters
  // and not on single bytes.
  chat(a, 1, "hi\n\tall\x7f \xc2\x85\xc3\xa9");
  ASSERT_EQ(b.all("chat_replay").size(), 1u);
  EXPECT_EQ(b.last("chat_replay")["chater_name"], "Asha");
  EXPECT_EQ(b.last("chat_replay")["chating_players"], "hiall \xc3\xa9");
  EXPECT_EQ(a.all("chat_replay").size(), 1u);

  chat(a, 1, std::string(config.max_chat + 1, 'x'));
  EXPECT_TRUE(logged("too long"));
  EXPECT_EQ(a.last("chat_refused")["reason"], "too_long");
  chat(a, 2, "forged");
  // Nothing is left of this line once the controls are gone, so it is not sent on.
  chat(a, 1, "\n\r");
  EXPECT_EQ(b.all("chat_replay").size(), 1u);
}

TEST_F(RoomsTest, ChatIsRateLimitedPerSeat) {
  Peer& a = join(1);
  Peer& b = join(2);
  // Three lines more than the allowance, all at the same moment, so that nothing is refilled
  // between them.
  for (int i = 0; i < config.chat_burst + 3; ++i) chat(a, 1, "line");
  EXPECT_EQ(b.all("chat_replay").size(), static_cast<std::size_t>(config.chat_burst));
  EXPECT_TRUE(logged("too many lines"));
  // The sender hears of each line that did not go, and nobody else does.
  EXPECT_EQ(a.all("chat_refused").size(), 3u);
  EXPECT_EQ(a.last("chat_refused")["reason"], "too_many");
  EXPECT_TRUE(b.all("chat_refused").empty());
  // Another seat still has its own allowance.
  chat(b, 2, "mine");
  EXPECT_EQ(a.last("chat_replay")["chating_players"], "mine");
  loop.advance(config.chat_refill_ms);
  chat(a, 1, "again");
  chat(a, 1, "again");
  // The first burst, the second player's own line echoed back, and one of the two sent after the
  // refill. The other one is refused.
  EXPECT_EQ(b.all("chat_replay").size(), static_cast<std::size_t>(config.chat_burst) + 2);
}

// Names that would look alike are told apart: invisible format characters go like controls,
// and a name already shown in the room gets a number. Avatars are looks 2..31; 1 is the empty seat.
TEST_F(RoomsTest, NamesNeverLookAlikeInARoomAndAvatarsAreNeverTheEmptySeat) {
  const std::string long_name(40, 'x');
  struct Case {
    std::string raw;
    int foto;
    std::string shown;
    int pic;
  };
  // Five joins fill the first room. Pictures outside 2 to 31 move to the nearer end: 0 and 1
  // become 2, and 32 becomes 31. A name with nothing visible in it becomes "Guest".
  const std::vector<Case> room1 = {
      {"Asha", 1, "Asha", 2},
      {"Asha\u200b", 31, "Asha 2", 31},
      {"\u202eAsha\u202c", 32, "Asha 3", 31},
      {" Asha\u00ad ", 0, "Asha 4", 2},
      {"\u200b\u2066\ufeff", 17, "Guest", 17},
  };
  // Names are cut to 16 characters. Where a number is needed the name is cut to 14, so that " 2"
  // still fits within the 16.
  const std::vector<Case> room2 = {
      {long_name, 5, std::string(16, 'x'), 5},
      {long_name + "y", 5, std::string(14, 'x') + " 2", 5},
      {"Guest", 5, "Guest", 5},
      {"Gu\u034fest\ufe0f", 5, "Guest 2", 5},  // a grapheme joiner, a variation selector
      {"Gu\u0435st", 5, "Gu\u0435st 3", 5},      // Cyrillic e: its own letters, numbered
  };
  // An over-long name is answered with the cut name.
  const std::vector<Case> room3 = {{std::string(1200, 'w'), 5, std::string(16, 'w'), 5}};
  // A new id for each join, as a repeated one would be sent to another room and upset the seating
  // the cases count on.
  long long id = 1;
  for (const auto* cases : {&room1, &room2, &room3}) {
    for (const auto& c : *cases) {
      json j = {{"msg", "Join_request"},
                {"unique_id", id++},
                {"foto_number", c.foto},
                {"tickets", deal(1, 2)}};
      // The raw name is set between quotes and parsed as JSON text, so a case must not contain a
      // quote or a backslash.
      j["Player_name"] = json::parse("\"" + c.raw + "\"");
      peers.push_back(std::make_unique<Peer>());
      rooms->join(*peers.back(), message(j));
    }
  }
  for (int r = 1; r <= 3; ++r) {
    const auto& cases = r == 1 ? room1 : r == 2 ? room2 : room3;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].raw);
      // Players are seated in the order they joined, so case i sits in seat i of its room.
      const Seat& s = rooms->room(r)->seats[i];
      EXPECT_EQ(s.name, cases[i].shown);
      EXPECT_EQ(s.pic, cases[i].pic);
    }
  }
  // The computer players who fill room 2 show names of their own too.
  loop.advance(kWait);
  std::set<std::string> names;
  // peers[5] was the sixth to join and holds the first seat of room 2. Five entries in the set
  // mean that no two seats there show the same name.
  const json order = peers[5]->last("sending_array_order");
  ASSERT_TRUE(order.is_object());
  for (const auto& seat : order["playing_array"])
    names.insert(seat["player_name"].get<std::string>());
  EXPECT_EQ(names.size(), 5u);
}

}  // namespace
}  // namespace tambola::server
