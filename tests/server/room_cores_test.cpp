#include "server/room/room_cores.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/random.hpp"
#include "rules/ticket.hpp"
#include "server/room/tickets.hpp"

namespace tambola::server {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The server's loops run on threads of their own in real time; the games run on the test's
// thread, on a loop of their own that follows real time too.
struct Games {
  Loop loop;
  std::unique_ptr<Network> net = make_asio_network(loop);
  Clock::time_point t0 = Clock::now();

  Ms real_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  }
  // Waits for a condition, not a time: the deadline only ends a test that would hang.
  template <typename F>
  bool until(F done) {
    const Ms deadline = real_ms() + 20000;
    while (!done() && real_ms() < deadline) {
      loop.advance_to(real_ms());
      loop.wait_io(2);
    }
    return done();
  }
};

struct Game {
  Game(Games& games, int port, long long id) : id(id) {
    SeededRandom deal(static_cast<std::uint64_t>(id));
    ticket = ticket_cells(deal_ticket(deal));
    SocketHandlers h;
    h.connected = [this] { connected = true; };
    h.text = [this](std::string t) {
      json j = json::parse(t, nullptr, false);
      if (j.is_object() && j["msg"] != "heartbeat") got.push_back(std::move(j));
    };
    h.io_error = [this](std::string) { ended = true; };
    h.closed = [this] { ended = true; };
    h.security_error = [this] { ended = true; };
    socket = games.net->connect("127.0.0.1", port, std::move(h));
  }
  void send(const json& j) { socket->send(j.dump()); }
  void join() {
    send({{"msg", "Join_request"},
          {"Player_name", "P" + std::to_string(id)},
          {"unique_id", id},
          {"foto_number", 4},
          {"tickets", json::array({ticket})}});
  }
  std::vector<json> all(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& j : got)
      if (j["msg"] == kind) out.push_back(j);
    return out;
  }
  bool has(const std::string& kind) const { return !all(kind).empty(); }
  json last(const std::string& kind) const {
    auto v = all(kind);
    return v.empty() ? json() : v.back();
  }
  // The members that name this game's seat, as its claims and chat lines carry them.
  json seat_msg(const std::string& kind) const {
    return {{"msg", kind},     {"Player_name", "Someone"}, {"unique_id", id}, {"room_no", room},
            {"seat_no", seat}, {"card_count", 1},          {"chat_msg", "hi"}};
  }

  long long id;
  TicketCells ticket{};
  std::unique_ptr<FramedSocket> socket;
  std::vector<json> got;
  int room = 0, seat = 0;
  std::string token;
  bool connected = false;
  bool ended = false;
};

class RoomCoresTest : public testing::TestWithParam<int> {
 protected:
  RoomCoresTest() {
    config.port = 0;
    config.max_seatless_per_address = 100;
    config.log = [this](const std::string& line) {
      std::lock_guard lock(lines_mutex);
      lines.push_back(line);
    };
    config.room.wait_ms = 60000;  // rooms start because they fill
    config.room.full_room_start_ms = 50;
    config.room.countdown_grace_ms = 0;
    config.room.first_call_ms = 100;
    config.room.call_interval_ms = 5;
    // All 90 numbers are out well before anyone claims, and the round waits for Full House.
    config.room.finish_after_last_ms = 600000;
    config.room.finish_after_full_ms = 50;
    cores = std::make_unique<RoomCores>(config, GetParam(), NetLimits{}, [](int loop) {
      return std::make_unique<SeededRoomRandom>(static_cast<std::uint64_t>(40 + loop));
    });
  }
  ~RoomCoresTest() override { cores->stop(); }

  // Ten games join and get their rounds: two full rooms.
  void seat_ten() {
    ASSERT_TRUE(cores->start());
    cores->run();
    for (long long i = 0; i < 10; ++i)
      games.push_back(std::make_unique<Game>(world, cores->port(), 1700000000000LL + i));
    ASSERT_TRUE(world.until([&] { return every([](Game& g) { return g.connected; }); }));
    for (auto& g : games) g->join();
    ASSERT_TRUE(world.until([&] { return every([](Game& g) { return g.has("Joined"); }); }));
    for (auto& g : games) {
      const json j = g->last("Joined");
      g->room = j["your_room"];
      g->seat = j["your_seat"];
      g->token = j["seat_token"];
      rooms[g->room].push_back(g.get());
    }
    // A room's number tells its loop: on four loops the second room is the second loop's.
    ASSERT_EQ(rooms.size(), 2u);
    ASSERT_EQ(rooms.begin()->first, 1);
    ASSERT_EQ(rooms.rbegin()->first, 2);
    for (auto& [n, members] : rooms) ASSERT_EQ(members.size(), 5u) << "room " << n;
    ASSERT_TRUE(
        world.until([&] { return every([](Game& g) { return g.has("sending_array_order"); }); }));
  }
  template <typename F>
  bool every(F f) {
    return std::all_of(games.begin(), games.end(), [&](auto& g) { return f(*g); });
  }
  Game& in_room(int room, int seat) {
    for (Game* g : rooms.at(room))
      if (g->seat == seat) return *g;
    throw std::runtime_error("no such seat");
  }

  std::size_t lines_with(const std::string& part) {
    std::lock_guard lock(lines_mutex);
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](auto& l) { return l.find(part) != std::string::npos; }));
  }

  std::mutex lines_mutex;
  std::vector<std::string> lines;  // the server's log, from every loop
  RoomServerConfig config;
  std::unique_ptr<RoomCores> cores;
  Games world;
  std::vector<std::unique_ptr<Game>> games;
  std::map<int, std::vector<Game*>> rooms;
};

// The same rounds give the same answers whether the rooms share one loop or are spread over
// four: chat reaches its own room only, under the seat's name; claims are checked, announced to
// the room, refused when taken or forged; Full House ends the round.
TEST_P(RoomCoresTest, ChatAndClaimsBehaveTheSameOnEveryLoopCount) {
  ASSERT_NO_FATAL_FAILURE(seat_ten());
  for (auto& [number, members] : rooms) {
    Game& first = in_room(number, 1);
    json forged = first.seat_msg("chat_request");
    forged["seat_no"] = 2;
    forged["chat_msg"] = "forged";
    first.send(forged);
    json line = first.seat_msg("chat_request");
    line["chat_msg"] = "hello " + std::to_string(number);
    first.send(line);
  }
  ASSERT_TRUE(world.until([&] { return every([](Game& g) { return g.has("chat_replay"); }); }));
  for (auto& [number, members] : rooms) {
    for (Game* g : members) {
      const auto lines = g->all("chat_replay");
      ASSERT_EQ(lines.size(), 1u) << "room " << number << " seat " << g->seat;
      EXPECT_EQ(lines[0]["chating_players"], "hello " + std::to_string(number));
      EXPECT_EQ(lines[0]["chater_name"], "P" + std::to_string(in_room(number, 1).id));
    }
  }

  // Every number has been called by now on the server's clock; the order came after the join.
  const Ms calls_done =
      world.real_ms() + config.room.first_call_ms + 90 * config.room.call_interval_ms + 200;
  world.until([&] { return world.real_ms() >= calls_done; });
  for (auto& [number, members] : rooms) {
    in_room(number, 1).send(in_room(number, 1).seat_msg("earlyfive_wins"));
    json forged = in_room(number, 3).seat_msg("top_wins");
    forged["seat_no"] = 4;
    in_room(number, 3).send(forged);
  }
  ASSERT_TRUE(world.until([&] { return every([](Game& g) { return g.has("earlyfive"); }); }));
  for (auto& [number, members] : rooms)
    in_room(number, 2).send(in_room(number, 2).seat_msg("earlyfive_wins"));
  for (auto& [number, members] : rooms) {
    ASSERT_TRUE(world.until([&] { return in_room(number, 2).has("claim_refused"); }));
    EXPECT_EQ(in_room(number, 2).last("claim_refused")["reason"], "taken");
    EXPECT_EQ(in_room(number, 3).last("claim_refused")["reason"], "not_your_seat");
    for (Game* g : members) {
      ASSERT_EQ(g->all("earlyfive").size(), 1u);
      EXPECT_EQ(g->last("earlyfive")["player_id"], in_room(number, 1).id);
      EXPECT_FALSE(g->has("top"));
    }
    in_room(number, 5).send(in_room(number, 5).seat_msg("full_wins"));
  }
  ASSERT_TRUE(world.until([&] { return every([](Game& g) { return g.has("gamefinishd"); }); }));
  for (auto& [number, members] : rooms)
    for (Game* g : members) EXPECT_EQ(g->last("full")["player_id"], in_room(number, 5).id);

  cores->stop();
  const auto s = cores->stats();
  EXPECT_EQ(s.rooms.rounds_started, 2u);
  EXPECT_EQ(s.rooms.rounds_finished, 2u);
  EXPECT_EQ(s.rooms.chat_lines, 2u);
  EXPECT_EQ(s.rooms.announcements, 4u);
  EXPECT_EQ(s.rooms.claims_refused, 4u);
}

// A game that lost its connection comes back on a new one, which the listening loop must pass to
// the loop of its room: it gets its seat, a new token, and its room's chat both ways.
TEST_P(RoomCoresTest, AReconnectionReachesItsRoom) {
  ASSERT_NO_FATAL_FAILURE(seat_ten());
  const int room = rooms.rbegin()->first;  // with four loops, not the listening loop's room
  Game& lost = in_room(room, 3);
  lost.socket.reset();

  auto back = std::make_unique<Game>(world, cores->port(), lost.id);
  auto wrong = std::make_unique<Game>(world, cores->port(), lost.id);
  ASSERT_TRUE(world.until([&] { return back->connected && wrong->connected; }));
  json again = {{"msg", "re_connect"},     {"Player_name", "P"}, {"unique_id", lost.id},
                {"foto_number", 4},        {"room_no", room},    {"seat_no", 3},
                {"seat_token", lost.token}};
  json false_token = again;
  false_token["seat_token"] = std::string(32, '0');
  wrong->send(false_token);
  back->send(again);
  ASSERT_TRUE(world.until([&] { return back->has("re_connect") && wrong->ended; }));
  const std::string token = back->last("re_connect")["seat_token"];
  EXPECT_EQ(token.size(), 32u);
  EXPECT_NE(token, lost.token);
  ASSERT_EQ(wrong->got.size(), 1u);
  EXPECT_EQ(wrong->got[0], json({{"msg", "re_connect_refused"}, {"reason", "seat_lost"}}));

  back->room = room;
  back->seat = 3;
  back->send(back->seat_msg("chat_request"));
  Game& other = in_room(room, 1);
  json line = other.seat_msg("chat_request");
  line["chat_msg"] = "welcome back";
  other.send(line);
  ASSERT_TRUE(world.until([&] { return back->all("chat_replay").size() == 2; }));
  for (Game* g : rooms.at(room)) {
    if (g == &lost) continue;
    ASSERT_TRUE(world.until([&] { return g->all("chat_replay").size() == 2; }));
  }
  EXPECT_EQ(back->all("chat_replay")[0]["chater_name"], "P" + std::to_string(lost.id));
  for (auto& [number, members] : rooms) {
    if (number == room) continue;
    for (Game* g : members) EXPECT_FALSE(g->has("chat_replay"));
  }
}

// Seats from one address count on every loop together: joins go to the loops in turn, and past
// the sixteenth every one is refused, whichever loop it reaches. Their log lines, from every loop
// at once, pass one gate: a burst, then one a second, as on one loop.
TEST_P(RoomCoresTest, SeatsPerAddressAndTheirLogCountOnEveryLoopTogether) {
  ASSERT_TRUE(cores->start());
  cores->run();
  const long long base = 1700000000000LL;
  for (long long i = 0; i < 16; ++i)
    games.push_back(std::make_unique<Game>(world, cores->port(), base + i));
  ASSERT_TRUE(world.until([&] { return every([](Game& g) { return g.connected; }); }));
  for (auto& g : games) g->join();
  ASSERT_TRUE(world.until([&] { return every([](Game& g) { return g.has("Joined"); }); }));

  // Joins go to the loops five at a time: 80 more reach every loop several times over.
  std::vector<std::unique_ptr<Game>> more;
  for (long long i = 0; i < 80; ++i)
    more.push_back(std::make_unique<Game>(world, cores->port(), base + 100 + i));
  ASSERT_TRUE(world.until(
      [&] { return std::all_of(more.begin(), more.end(), [](auto& g) { return g->connected; }); }));
  const Ms from = world.real_ms();
  for (auto& g : more) g->join();
  ASSERT_TRUE(world.until(
      [&] { return std::all_of(more.begin(), more.end(), [](auto& g) { return g->ended; }); }));
  const Ms took = world.real_ms() - from;
  const std::size_t logged = lines_with("seats held from that address");
  for (auto& g : more) {
    EXPECT_FALSE(g->has("Joined"));
    EXPECT_EQ(g->last("join_refused")["reason"], "address_full");
  }
  // The burst of the gate for every connection's refusals, and one a second after it.
  EXPECT_LE(logged,
            static_cast<std::size_t>(config.room.all_refusals_log_limits.burst +
                                     took / config.room.all_refusals_log_limits.refill_ms + 1));
  EXPECT_GE(logged, 1u);
  for (auto& g : games) EXPECT_FALSE(g->ended);
  // A private room's seat is a seat like any other.
  auto host = std::make_unique<Game>(world, cores->port(), base + 500);
  ASSERT_TRUE(world.until([&] { return host->connected; }));
  host->send({{"msg", "private_create"},
              {"Player_name", "H"},
              {"unique_id", host->id},
              {"foto_number", 4},
              {"theme", 0}});
  ASSERT_TRUE(world.until([&] { return host->ended; }));
  EXPECT_EQ(host->last("private_refused")["reason"], "address_full");

  cores->stop();
  EXPECT_EQ(cores->stats().rooms.joins, 16u);
  EXPECT_EQ(cores->stats().refused["address_full"], 80u);
  EXPECT_EQ(lines_with("left out"), 1u);
}

// Connections without a seat count on every loop together: those whose round is over wait on the
// loop of their room, and still give way to newer connections, oldest first, whether the bound
// is the address's, that of all seatless connections, or that of all connections (where the new
// one is refused while another loop's makes room for the next).
TEST_P(RoomCoresTest, SeatlessConnectionsCountOnEveryLoopTogether) {
  struct Bound {
    const char* what;
    std::size_t per_address, in_all, connections;
  };
  for (const Bound& b : {Bound{"per address", 4, 1000, 12000}, Bound{"in all", 100, 10, 12000},
                         Bound{"connections", 100, 1000, 10}}) {
    SCOPED_TRACE(b.what);
    cores.reset();
    games.clear();
    rooms.clear();
    config.max_seatless_per_address = b.per_address;
    config.max_seatless = b.in_all;
    config.max_connections = b.connections;
    config.seatless_grace_ms = 1000;  // the newer ones connect well within it
    cores = std::make_unique<RoomCores>(config, GetParam(), NetLimits{}, [](int loop) {
      return std::make_unique<SeededRoomRandom>(static_cast<std::uint64_t>(40 + loop));
    });
    ASSERT_NO_FATAL_FAILURE(seat_ten());
    const Ms calls_done =
        world.real_ms() + config.room.first_call_ms + 90 * config.room.call_interval_ms + 200;
    world.until([&] { return world.real_ms() >= calls_done; });
    for (auto& [number, members] : rooms)
      in_room(number, 5).send(in_room(number, 5).seat_msg("full_wins"));
    ASSERT_TRUE(world.until([&] { return every([](Game& g) { return g.has("gamefinishd"); }); }));
    // Ten connections done with their rounds, on two loops of four; past their grace.
    const Ms graced = world.real_ms() + config.seatless_grace_ms + 100;
    world.until([&] { return world.real_ms() >= graced; });
    EXPECT_FALSE(std::any_of(games.begin(), games.end(), [](auto& g) { return g->ended; }));

    // At the bound of all connections a newcomer may be refused while room is made: it tries
    // again, as a game does.
    std::vector<std::unique_ptr<Game>> newer;
    for (long long i = 0; i < 10; ++i) {
      for (int attempt = 0; attempt < 20; ++attempt) {
        auto g = std::make_unique<Game>(world, cores->port(), 1800000000000LL + i);
        world.until([&] { return g->connected || g->ended; });
        const Ms settle = world.real_ms() + 20;
        world.until([&] { return g->ended || world.real_ms() >= settle; });
        if (g->ended) continue;
        newer.push_back(std::move(g));
        break;
      }
      ASSERT_EQ(newer.size(), static_cast<std::size_t>(i + 1));
    }
    ASSERT_TRUE(world.until([&] { return every([](Game& g) { return g.ended; }); })) << [&] {
      std::string all;
      std::lock_guard lock(lines_mutex);
      for (auto& l : lines) all += l + "\n";
      return all;
    }();
    for (auto& g : newer) EXPECT_FALSE(g->ended);
    cores->stop();
    EXPECT_EQ(cores->stats().dropped["seatless_evicted"], 10u);
  }
}

// A private room lives on the loop its code names: created through the listening loop, joined
// by its code on new connections (any case, spaced), and both seats see the same room. Wrong
// codes count over every loop together.
TEST_P(RoomCoresTest, AJoinByCodeReachesItsRoomOnEveryLoopCount) {
  ASSERT_TRUE(cores->start());
  cores->run();
  auto first = [](long long id, const char* kind) {
    return json{{"msg", kind}, {"Player_name", "P" + std::to_string(id)}, {"unique_id", id},
                {"foto_number", 4}};
  };
  // Several rooms, so that on four loops they spread over them.
  std::vector<std::unique_ptr<Game>> hosts, guests;
  for (long long i = 0; i < 4; ++i) {
    hosts.push_back(std::make_unique<Game>(world, cores->port(), 1700000000100LL + i));
    json create = first(hosts.back()->id, "private_create");
    create["theme"] = static_cast<int>(i);
    ASSERT_TRUE(world.until([&] { return hosts.back()->connected; }));
    hosts.back()->send(create);
    ASSERT_TRUE(world.until([&] { return hosts.back()->has("private_room"); }));
  }
  std::set<int> loops_used;
  for (auto& h : hosts) {
    const std::string code = h->last("Joined")["room_code"];
    loops_used.insert((h->last("Joined")["your_room"].get<int>() - 1) % GetParam());
    guests.push_back(std::make_unique<Game>(world, cores->port(), h->id + 50));
    Game& g = *guests.back();
    ASSERT_TRUE(world.until([&] { return g.connected; }));
    json join = first(g.id, "private_join");
    join["room_code"] = code.substr(0, 3) + " " + code.substr(3);
    g.send(join);
    ASSERT_TRUE(world.until([&] { return g.has("Joined"); })) << code;
    EXPECT_EQ(g.last("Joined")["your_room"], h->last("Joined")["your_room"]);
    EXPECT_EQ(g.last("Joined")["your_seat"], 2);
    ASSERT_TRUE(world.until([&] {
      return h->last("private_room")["seats"][1]["player_id"] == g.id;
    }));
    EXPECT_EQ(g.last("private_room")["theme"], h->last("private_room")["theme"]);
  }
  EXPECT_EQ(loops_used.size(), static_cast<std::size_t>(GetParam()));

  // Ten wrong codes, whichever loops they name, then the address is refused on every loop.
  const std::string right = hosts[0]->last("Joined")["room_code"];
  std::string wrong = right;
  std::vector<std::string> answers;
  for (char last : std::string("23456789ABCD")) {
    if (last == right[5]) continue;
    if (answers.size() == 11) break;
    wrong[5] = last;
    auto guess = std::make_unique<Game>(world, cores->port(), 99);
    ASSERT_TRUE(world.until([&] { return guess->connected; }));
    json join = first(99, "private_join");
    join["room_code"] = wrong;
    guess->send(join);
    ASSERT_TRUE(world.until([&] { return guess->ended; }));
    answers.push_back(guess->last("private_refused")["reason"]);
  }
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "no_room"), 10) << answers.back();
  EXPECT_EQ(answers.back(), "too_many_guesses");
}

INSTANTIATE_TEST_SUITE_P(Loops, RoomCoresTest, testing::Values(1, 4),
                         [](const auto& info) { return std::to_string(info.param) + "_loops"; });

}  // namespace
}  // namespace tambola::server

namespace tambola::server {
namespace {

// The loops' counts add up member by member, the first and the last of each block among them; the
// peak is the largest loop's, and the reasons merge.
TEST(RoomServerStatsSum, EveryCounterAddsThePeakIsTheLargest) {
  RoomServerStats a, b;
  a.rooms.rooms = 1, b.rooms.rooms = 2;
  a.rooms.reconnections = 3, b.rooms.reconnections = 4;
  a.connections = 5, b.connections = 6;
  a.log_lines_left_out = 7, b.log_lines_left_out = 8;
  a.peak_connections = 9, b.peak_connections = 4;
  a.rooms.refused["chat_request"] = 1, b.rooms.refused["chat_request"] = 2;
  b.dropped["idle"] = 3;
  a += b;
  EXPECT_EQ(a.rooms.rooms, 3u);
  EXPECT_EQ(a.rooms.reconnections, 7u);
  EXPECT_EQ(a.connections, 11u);
  EXPECT_EQ(a.log_lines_left_out, 15u);
  EXPECT_EQ(a.peak_connections, 9u);
  EXPECT_EQ(a.rooms.refused["chat_request"], 3u);
  EXPECT_EQ(a.dropped["idle"], 3u);
  EXPECT_EQ(a.accepted, 0u);
}

}  // namespace
}  // namespace tambola::server
