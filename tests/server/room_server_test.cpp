#include "server/room/room_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tambola::server {
namespace {

using nlohmann::json;

constexpr Ms kFirstCall = 2100;
constexpr Ms kInterval = 8000;

TicketCells dealt(std::uint64_t seed) {
  SeededRandom random(seed);
  return ticket_cells(deal_ticket(random));
}

// A game's end of the protocol, scripted by the test.
struct Client {
  Client(Network& net, int port) {
    SocketHandlers h;
    h.connected = [this] { connected = true; };
    h.text = [this](std::string t) { got.push_back(json::parse(t, nullptr, false)); };
    h.io_error = [this](std::string) { ended = true; };
    h.closed = [this] { ended = true; };
    h.security_error = [this] { ended = true; };
    socket = net.connect("127.0.0.1", port, std::move(h));
  }
  void send(const json& j) { socket->send(j.dump()); }
  // sends_alive: as a game that sends signs of its player joins.
  void join(long long id, bool sends_alive = false) {
    ticket = dealt(static_cast<std::uint64_t>(id));
    json j = {{"msg", "Join_request"},
              {"Player_name", "P" + std::to_string(id)},
              {"unique_id", id},
              {"foto_number", 4},
              {"tickets", json::array({ticket})}};
    if (sends_alive) j["sends_alive"] = 1;
    send(j);
  }
  std::vector<json> all(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& j : got)
      if (j.is_object() && j["msg"] == kind) out.push_back(j);
    return out;
  }
  json last(const std::string& kind) const {
    auto v = all(kind);
    return v.empty() ? json() : v.back();
  }
  json seat(long long id) const {
    const json j = last("Joined");
    return {{"unique_id", id}, {"room_no", j["your_room"]}, {"seat_no", j["your_seat"]}};
  }

  std::unique_ptr<FramedSocket> socket;
  TicketCells ticket{};
  std::vector<json> got;
  bool connected = false;
  bool ended = false;
};

// A peer that writes raw bytes and reads nothing: slow readers and unfinished frames.
struct RawPeer {
  // from: the loopback address to connect from, 127.0.0.from.
  explicit RawPeer(int port, int receive_buffer = 0, int from = 1) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer)
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (from != 1) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<std::uint32_t>(from));
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawPeer() { ::close(fd); }
  void write(std::string_view bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // True once the server has closed its end (reads what is there first).
  bool closed_by_server() {
    char buf[4096];
    while (true) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    }
  }
  int fd = -1;
  bool ok = false;
};

class RoomServerTest : public testing::Test {
 protected:
  RoomServerTest() {
    config.port = 0;
    config.max_seatless_per_address = 1000;
    config.log = [this](const std::string& line) { logs.push_back(line); };
  }
  void start() {
    server = std::make_unique<RoomServer>(loop, *net, random, config);
    ASSERT_TRUE(server->start());
  }
  Client& client() {
    clients.push_back(std::make_unique<Client>(*net, server->port()));
    loop.settle();
    return *clients.back();
  }
  // Raw peers are not in-process traffic the loop can settle: give them real time.
  template <typename F>
  bool pump_until(F done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      loop.wait_io(5);
      loop.advance(0);  // a dropped connection is closed by a task
    }
    return done();
  }
  bool logged(const std::string& part) const {
    return std::any_of(logs.begin(), logs.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  Loop loop;
  std::unique_ptr<Network> net = make_asio_network(loop);
  SeededRoomRandom random{21};
  // The timelines below count from the announced start: no grace after it.
  RoomServerConfig config = [] {
    RoomServerConfig c;
    c.room.countdown_grace_ms = 0;
    return c;
  }();
  std::vector<std::string> logs;
  std::unique_ptr<RoomServer> server;
  std::vector<std::unique_ptr<Client>> clients;
};

// A whole room of twelve minutes on the manual clock over loopback: the wait, the order, the
// calls, claims by the player and by computer players, and the end.
TEST_F(RoomServerTest, PlaysAWholeRoundOverLoopback) {
  start();
  Client& me = client();
  ASSERT_TRUE(me.connected);
  me.join(1700000000123);
  loop.settle();
  const json joined = me.last("Joined");
  ASSERT_FALSE(joined.is_null());
  EXPECT_EQ(joined["your_room"], 1);
  EXPECT_EQ(joined["your_seat"], 1);
  EXPECT_EQ(joined["current_time"], 20);
  const std::string token = joined["seat_token"];
  EXPECT_EQ(token.size(), 32u);

  loop.advance(19999);
  EXPECT_TRUE(me.all("sending_array_order").empty());
  loop.advance(1);
  const Ms t0 = loop.now();
  const json start = me.last("sending_array_order");
  ASSERT_FALSE(start.is_null());
  ASSERT_EQ(start["playing_array"].size(), 5u);
  EXPECT_EQ(start["playing_array"][0]["player_id"], 1700000000123);
  const std::vector<int> order = start["send_array"];
  ASSERT_EQ(order.size(), 90u);
  const Room* room = server->rooms().room(1);
  ASSERT_NE(room, nullptr);

  // One call before Early Five is complete on the card the claim is refused, with an answer; at
  // that call it is taken, unless a computer player was quicker.
  json claim = me.seat(1700000000123);
  claim["msg"] = "earlyfive_wins";
  claim["Player_name"] = "P";
  claim["card_count"] = 1;
  Called called;
  int k = 0;
  while (!pattern_complete(me.ticket, 0, called)) called[order[k++]] = true;
  loop.advance_to(t0 + kFirstCall + (k - 2) * kInterval);
  me.send(claim);
  loop.settle();
  EXPECT_EQ(me.last("claim_refused")["reason"], room->winner[0] < 0 ? "incomplete" : "taken");
  loop.advance(kInterval);
  if (room->winner[0] < 0) {
    me.send(claim);
    loop.settle();
    ASSERT_EQ(me.all("earlyfive").size(), 1u);
    EXPECT_EQ(me.last("earlyfive")["player_id"], 1700000000123);
    EXPECT_EQ(me.last("earlyfive")["card_num"], 1);
  }

  // Every prize a computer player takes is complete on its card when it is announced.
  std::array<std::vector<TicketCells>, 5> tickets;
  for (int i = 0; i < 5; ++i) tickets[i] = room->seats[i].tickets;
  std::size_t seen = me.got.size();
  int prizes = static_cast<int>(me.all("earlyfive").size());
  while (me.all("gamefinishd").empty() && loop.now() < t0 + 13 * 60 * 1000) {
    loop.advance(250);
    for (; seen < me.got.size(); ++seen) {
      const json& m = me.got[seen];
      if (m["msg"] == "gamefinishd") break;
      if (m["msg"] == "heartbeat") continue;
      ++prizes;
      int seat = -1, prize = -1;
      for (int i = 0; i < 5; ++i)
        if (start["playing_array"][i]["player_id"] == m["player_id"]) seat = i;
      for (int k = 0; k < kPrizes; ++k)
        if (m["msg"] == std::string(announcement_msg(k))) prize = k;
      ASSERT_GE(seat, 1) << m.dump();
      ASSERT_GE(prize, 0) << m.dump();
      Called called;
      for (int k = 0; k < 90 && t0 + kFirstCall + kInterval * k <= loop.now(); ++k)
        called[order[k]] = true;
      EXPECT_TRUE(pattern_complete(tickets[seat][m["card_num"].get<int>() - 1], prize, called))
          << m.dump();
    }
  }
  // The round ends at its Full House, which may come before every other prize is taken.
  EXPECT_GE(prizes, 5);
  EXPECT_LE(prizes, 6);
  EXPECT_EQ(me.all("full").size(), 1u);
  ASSERT_EQ(me.all("gamefinishd").size(), 1u);
  EXPECT_TRUE(me.last("gamefinishd")["id_arr"].empty());
  EXPECT_EQ(server->rooms().room(1), nullptr);

  me.send({{"msg", "close_request"}, {"unique_id", 1700000000123}, {"dec_var", 0}});
  loop.settle();
  EXPECT_TRUE(me.ended);
  EXPECT_EQ(server->stats().connections, 0u);
}

TEST_F(RoomServerTest, RefusesMessagesFromAConnectionWithoutASeat) {
  start();
  Client& c = client();
  c.send(
      {{"msg", "full_wins"}, {"unique_id", 5}, {"room_no", 1}, {"seat_no", 1}, {"card_count", 1}});
  c.send({{"msg", "chat_request"},
          {"unique_id", 5},
          {"room_no", 1},
          {"seat_no", 1},
          {"chat_msg", "hi"},
          {"Player_name", "x"}});
  c.socket->send("{\"msg\":");
  c.socket->send("[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]");
  loop.settle();
  EXPECT_TRUE(logged("full_wins: the connection holds no seat"));
  EXPECT_TRUE(logged("chat_request: the connection holds no seat"));
  EXPECT_TRUE(logged("not JSON"));
  EXPECT_TRUE(logged("nested too deeply"));
  EXPECT_FALSE(c.ended);
  c.join(5);
  loop.settle();
  EXPECT_FALSE(c.last("Joined").is_null());
  c.join(5);
  loop.settle();
  EXPECT_TRUE(logged("has joined already"));
  EXPECT_EQ(c.all("Joined").size(), 1u);
}

TEST_F(RoomServerTest, ReconnectTakesTheSeatBackOnlyWithItsToken) {
  start();
  Client& a = client();
  Client& b = client();
  a.join(1);
  b.join(2);
  loop.settle();
  const json seat = a.seat(1);
  const std::string token = a.last("Joined")["seat_token"];
  loop.advance(30000);
  a.socket.reset();  // the game's connection fails mid-round
  loop.settle();
  EXPECT_TRUE(logged("lost its connection"));

  auto reconnect = [&](Client& c, const std::string& t) {
    json j = seat;
    j["msg"] = "re_connect";
    j["Player_name"] = "P";
    j["foto_number"] = 4;
    j["seat_token"] = t;
    c.send(j);
    loop.settle();
  };
  Client& no_token = client();
  json j = seat;
  j["msg"] = "re_connect";
  j["Player_name"] = "P";
  j["foto_number"] = 4;
  no_token.send(j);
  loop.settle();
  EXPECT_TRUE(logged("missing seat_token"));

  Client& wrong = client();
  reconnect(wrong, std::string(32, '0'));
  EXPECT_TRUE(wrong.ended);
  EXPECT_TRUE(logged("wrong seat token"));

  Client& back = client();
  reconnect(back, token);
  ASSERT_FALSE(back.last("re_connect").is_null());
  const std::string rotated = back.last("re_connect")["seat_token"];
  EXPECT_NE(rotated, token);

  Client& again = client();
  reconnect(again, rotated);
  EXPECT_FALSE(again.last("re_connect").is_null());
  EXPECT_TRUE(back.ended) << "the old connection is closed";
  EXPECT_TRUE(b.all("player_exited").empty());
}

TEST_F(RoomServerTest, DesertionAndExpiryTellTheRoom) {
  config.room.seat_keep_ms = 10000;
  start();
  Client& a = client();
  Client& b = client();
  Client& c = client();
  a.join(1);
  b.join(2);
  c.join(3);
  loop.settle();
  loop.advance(25000);
  a.send({{"msg", "close_request"}, {"unique_id", 1}, {"dec_var", 1}});
  loop.settle();
  EXPECT_TRUE(a.ended);
  EXPECT_EQ(c.last("player_exited")["exit_player_id"], 1);
  b.socket->close();
  loop.advance(9999);
  EXPECT_EQ(c.all("player_exited").size(), 1u);
  loop.advance(1);
  EXPECT_EQ(c.last("player_exited")["exit_player_id"], 2);
  loop.advance(800000);
  EXPECT_EQ(c.last("gamefinishd")["id_arr"], json::array({1, 2}));
}

// A round without any sign of a person frees the seat at its end, with an answer, and closes the
// connection; a seat whose game said it sends signs keeps it by one sign during the round (one
// during the wait does not count), and an older game that sends none is judged only when the
// operator asks for every seat.
TEST_F(RoomServerTest, ARoundWithoutASignOfAPersonFreesTheSeat) {
  using Idle = RoomConfig::IdleSeats;
  struct Case {
    Idle mode;
    std::array<bool, 4> freed;  // idle, playing, older game, signed only while waiting
  };
  for (const Case& k : {Case{Idle::signed_only, {true, false, false, true}},
                        Case{Idle::all, {true, false, true, true}},
                        Case{Idle::off, {false, false, false, false}}}) {
    SCOPED_TRACE(static_cast<int>(k.mode));
    clients.clear();
    server.reset();
    config.room.free_idle_seats = k.mode;
    start();
    std::array<Client*, 4> games{};
    for (int i = 0; i < 4; ++i) {
      games[i] = &client();
      games[i]->join(i + 1, i != 2);
    }
    loop.settle();
    auto sign = [&](int i) {
      json m = games[i]->seat(i + 1);
      m["msg"] = "alive";
      games[i]->send(m);
    };
    sign(3);
    loop.advance(20000);  // the round starts
    loop.advance(60000);
    sign(1);
    json forged = games[1]->seat(2);
    forged["msg"] = "alive";
    forged["seat_no"] = 1;  // a sign for another seat is refused, and signs nothing
    games[1]->send(forged);
    loop.settle();
    EXPECT_TRUE(logged("refused alive: unique_id, room_no or seat_no is not the connection's"));
    loop.advance(800000);
    std::uint64_t freed = 0;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(games[i]->all("gamefinishd").size(), 1u);
      EXPECT_EQ(games[i]->ended, k.freed[i]);
      EXPECT_EQ(games[i]->last("seat_freed")["reason"], k.freed[i] ? json("idle") : json());
      freed += k.freed[i];
    }
    EXPECT_EQ(server->stats().rooms.idle_seats_freed, freed);
    // A sign after the round is late, not forged: nothing is refused.
    const auto refused = server->stats().refused["alive"];
    sign(1);
    loop.settle();
    EXPECT_EQ(server->stats().refused["alive"], refused);
  }
}

TEST_F(RoomServerTest, ChatIsRelayedUnderTheSeatsName) {
  start();
  Client& a = client();
  Client& b = client();
  a.join(1);
  b.join(2);
  loop.settle();
  json line = a.seat(1);
  line["msg"] = "chat_request";
  line["Player_name"] = "Someone Else";
  line["chat_msg"] = "good\x1b luck";
  a.send(line);
  loop.settle();
  ASSERT_EQ(b.all("chat_replay").size(), 1u);
  EXPECT_EQ(b.last("chat_replay")["chater_name"], "P1");
  EXPECT_EQ(b.last("chat_replay")["chating_players"], "good luck");
  for (int i = 0; i < 20; ++i) a.send(line);
  loop.settle();
  EXPECT_EQ(b.all("chat_replay").size(), static_cast<std::size_t>(config.room.chat_burst));
}

TEST_F(RoomServerTest, AnOversizedFrameEndsTheConnection) {
  start();
  Client& big = client();
  big.join(1);
  loop.settle();
  json j = big.seat(1);
  j["msg"] = "chat_request";
  j["chat_msg"] = std::string(20000, 'a');
  big.send(j);
  loop.settle();
  EXPECT_TRUE(big.ended);
  EXPECT_EQ(server->stats().connections, 0u);
}

// Connections that hold no seat give way to newer ones, per address and in all, so whoever holds
// them cannot keep a player out; seated connections are not counted against an address.
TEST_F(RoomServerTest, HeldConnectionsWithoutASeatGiveWayToANewPlayer) {
  config.max_seatless_per_address = 4;
  config.max_seatless = 6;
  start();
  // Five players behind one address, all seated.
  for (int id = 1; id <= 5; ++id) client().join(id);
  loop.settle();
  for (const auto& c : clients) ASSERT_FALSE(c->last("Joined").is_null());

  auto raw = [&](int from) {
    auto peer = std::make_unique<RawPeer>(server->port(), 0, from);
    const auto before = server->stats().accepted + server->stats().refused_connections;
    EXPECT_TRUE(pump_until(
        [&] { return server->stats().accepted + server->stats().refused_connections > before; }));
    return peer;
  };
  auto new_player_joins = [&](long long id) {
    Client& c = client();
    c.join(id);
    loop.settle();
    return !c.last("Joined").is_null() && !c.ended;
  };

  // Held from the players' own address.
  std::vector<std::unique_ptr<RawPeer>> held;
  for (int i = 0; i < 4; ++i) held.push_back(raw(1));
  loop.advance(config.seatless_grace_ms);
  EXPECT_TRUE(new_player_joins(6));
  EXPECT_TRUE(pump_until([&] { return held[0]->closed_by_server(); })) << "the oldest gave way";
  EXPECT_FALSE(held[1]->closed_by_server());
  EXPECT_TRUE(logged("4 connections without a seat from that address"));

  // Held from many addresses, one each: the three left above and seven more.
  for (int from = 2; from <= 8; ++from) held.push_back(raw(from));
  EXPECT_TRUE(pump_until([&] { return held[4]->closed_by_server(); }));
  EXPECT_TRUE(logged("6 connections without a seat"));
  EXPECT_TRUE(new_player_joins(7));
  EXPECT_TRUE(pump_until([&] { return held[5]->closed_by_server(); }));
  EXPECT_FALSE(held[6]->closed_by_server());
  EXPECT_EQ(server->stats().evicted_connections, 6u);

  // The bound on all connections gives way the same; only when every one holds a seat is a new
  // one refused.
  server.reset();
  clients.clear();
  held.clear();
  config.max_connections = 3;
  config.max_seatless_per_address = 1000;
  config.max_seatless = 1000;
  start();
  client().join(1);
  client().join(2);
  loop.settle();
  held.push_back(raw(2));
  EXPECT_TRUE(new_player_joins(3));
  EXPECT_TRUE(logged("3 connections held"));
  Client& fourth = client();
  EXPECT_TRUE(fourth.ended);
  EXPECT_TRUE(logged("all seated"));
}

// Connections opened from a player's own address after the player's cannot push it out before
// its join (50 ms later) arrives; seats from one address are bounded, with an answer.
TEST_F(RoomServerTest, AnAddressHoldingConnectionsCannotPushOutItsPlayersNorHoardSeats) {
  config.max_seatless_per_address = 4;
  config.max_seats_per_address = 3;
  start();
  auto raw = [&] {
    auto peer = std::make_unique<RawPeer>(server->port());
    const auto before = server->stats().accepted;
    EXPECT_TRUE(pump_until([&] { return server->stats().accepted > before; }));
    return peer;
  };
  std::vector<std::unique_ptr<RawPeer>> held;
  for (int i = 0; i < 4; ++i) held.push_back(raw());
  loop.advance(config.seatless_grace_ms);
  Client& player = client();
  for (int i = 0; i < 8; ++i) held.push_back(raw());
  loop.advance(50);
  player.join(1);
  loop.settle();
  EXPECT_FALSE(player.ended);
  EXPECT_FALSE(player.last("Joined").is_null()) << "the player joined 50 ms after connecting";
  EXPECT_EQ(server->stats().evicted_connections, 4u) << "the four held past their grace gave way";

  client().join(2);
  client().join(3);
  Client& fourth = client();
  fourth.join(4);
  loop.settle();
  EXPECT_EQ(fourth.last("join_refused")["reason"], "address_full");
  EXPECT_TRUE(fourth.ended);
  EXPECT_TRUE(logged("3 seats held from that address"));
}

TEST_F(RoomServerTest, JoinsAreRefusedWithAnAnswerWhenTheTicketsAreFalseOrNoRoomIsLeft) {
  config.room.max_rooms = 1;
  start();
  Client& liar = client();
  TicketCells t = dealt(3);
  t[0] = t[0] ? 0 : 5;  // 14 or 16 numbers
  liar.send({{"msg", "Join_request"},
             {"Player_name", "L"},
             {"unique_id", 1},
             {"foto_number", 2},
             {"tickets", json::array({t})}});
  loop.settle();
  EXPECT_EQ(liar.last("join_refused")["reason"], "bad_tickets");
  EXPECT_TRUE(liar.ended);
  Client& a = client();
  a.join(2);
  Client& b = client();
  b.join(2);  // the same id cannot sit twice in the one room there may be
  loop.settle();
  EXPECT_FALSE(a.last("Joined").is_null());
  EXPECT_EQ(b.last("join_refused")["reason"], "server_full");
  EXPECT_TRUE(b.ended);
  EXPECT_EQ(server->stats().rooms.joins_refused, 2u);
}

TEST_F(RoomServerTest, SeatedConnectionsGetAHeartbeat) {
  config.heartbeat_ms = 5000;
  start();
  Client& seated = client();
  seated.join(1);
  Client& unseated = client();
  loop.settle();
  loop.advance(4999);
  EXPECT_TRUE(seated.all("heartbeat").empty());
  loop.advance(1);
  EXPECT_EQ(seated.all("heartbeat").size(), 1u);
  loop.advance(5000);
  EXPECT_EQ(seated.all("heartbeat").size(), 2u);
  // Through the round as well.
  loop.advance(60000);
  EXPECT_EQ(seated.all("heartbeat").size(), 14u);
  EXPECT_TRUE(unseated.all("heartbeat").empty());
}

// Each seat beats on the phase of its seating, not in a burst at the next sweep.
TEST_F(RoomServerTest, HeartbeatsKeepEachSeatsOwnPhase) {
  config.heartbeat_ms = 5000;
  start();
  loop.advance(1234);
  Client& c = client();
  c.join(1);
  loop.settle();
  loop.advance(4999);
  EXPECT_TRUE(c.all("heartbeat").empty());
  loop.advance(1);  // at 6234, where the sweep would have waited until 6500
  EXPECT_EQ(c.all("heartbeat").size(), 1u);
  loop.advance(5000);
  EXPECT_EQ(c.all("heartbeat").size(), 2u);
}

// Unreadable messages close their connection after a few, with a bounded log, while a room
// beside it keeps its timeline.
TEST_F(RoomServerTest, AFloodOfMalformedFramesIsClosedWithABoundedLog) {
  std::size_t log_bytes = 0;
  config.log = [&](const std::string& line) {
    log_bytes += line.size() + 1;
    logs.push_back(line);
  };
  start();
  Client& player = client();
  player.join(1);
  loop.settle();
  RawPeer flood(server->port());
  ASSERT_TRUE(flood.ok);
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += std::string("\0ab\0", 4);
  std::size_t sent = 0;
  bool cut_off = false;
  for (int turns = 0; sent < 10 * 1024 * 1024 && turns < 100000; ++turns) {
    const ssize_t n = ::send(flood.fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      loop.wait_io(1);
    } else {
      cut_off = true;  // the server has closed and reset the connection
      break;
    }
    loop.settle();
  }
  EXPECT_TRUE(cut_off || pump_until([&] { return flood.closed_by_server(); }));
  EXPECT_TRUE(logged("malformed messages"));
  EXPECT_EQ(server->stats().connections, 1u);
  EXPECT_LT(log_bytes, 100u * 1024u);

  // The room's order, heartbeats and claim answers keep to the clock.
  loop.advance_to(19999);
  EXPECT_TRUE(player.last("sending_array_order").is_null());
  EXPECT_EQ(player.all("heartbeat").size(), 3u);
  loop.advance(1);
  EXPECT_FALSE(player.last("sending_array_order").is_null());
  EXPECT_EQ(player.all("heartbeat").size(), 4u);
  json claim = player.seat(1);
  claim["msg"] = "top_wins";
  claim["card_count"] = 1;
  player.send(claim);
  loop.settle();
  EXPECT_EQ(player.last("claim_refused")["reason"], "incomplete");
}

TEST_F(RoomServerTest, DeadlinesForTheJoinTheFrameAndIdleness) {
  config.join_deadline_ms = 10000;
  config.frame_deadline_ms = 4000;
  config.idle_ms = 60000;
  start();
  Client& silent = client();
  Client& joined = client();
  joined.join(1);
  loop.settle();
  RawPeer trickle(server->port());
  ASSERT_TRUE(trickle.ok);
  ASSERT_TRUE(pump_until([&] { return server->stats().connections == 3; }));
  trickle.write("{\"msg\":\"Join_request\",");
  loop.wait_io(20);
  loop.advance(5000);
  ASSERT_TRUE(pump_until([&] { return trickle.closed_by_server(); }));
  EXPECT_TRUE(logged("a frame unfinished"));
  EXPECT_FALSE(silent.ended);
  loop.advance(5000);
  EXPECT_TRUE(silent.ended);
  EXPECT_TRUE(logged("no Join_request in time"));
  EXPECT_FALSE(joined.ended);
  loop.advance(60000);
  EXPECT_TRUE(joined.ended);
  EXPECT_TRUE(logged("idle"));
}

// A reader that stops reading is dropped at its queue's bound while the other rooms play on.
TEST_F(RoomServerTest, ASlowReaderIsDroppedWhileAnotherRoomPlaysOn) {
  config.max_send_queue = 8 * 1024;
  config.room.chat_burst = 100000;
  start();
  RawPeer slow(server->port(), 2048);
  ASSERT_TRUE(slow.ok);
  slow.write(json({{"msg", "Join_request"},
                   {"Player_name", "slow"},
                   {"unique_id", 1},
                   {"foto_number", 2},
                   {"tickets", json::array({dealt(1)})}})
                 .dump() +
             '\0');
  ASSERT_TRUE(pump_until([&] { return server->rooms().room(1) != nullptr; }));
  Client& flooder = client();
  flooder.join(2);
  for (int id = 3; id <= 5; ++id) client().join(id);
  Client& elsewhere = client();
  elsewhere.join(6);
  loop.settle();
  ASSERT_EQ(elsewhere.last("Joined")["your_room"], 2);

  json line = flooder.seat(2);
  line["msg"] = "chat_request";
  line["Player_name"] = "f";
  line["chat_msg"] = std::string(190, 'z');
  // The system's buffers toward the slow peer fill first; then the server's own queue.
  for (int burst = 0; burst < 4000 && !logged("send queue is full"); ++burst) {
    for (int i = 0; i < 8; ++i) flooder.send(line);
    loop.settle();
    loop.advance(0);
  }
  EXPECT_TRUE(logged("send queue is full"));
  loop.advance(1);
  EXPECT_TRUE(pump_until([&] { return slow.closed_by_server(); }));
  EXPECT_LE(server->stats().connections, 6u);

  loop.advance(20000);
  ASSERT_FALSE(elsewhere.last("sending_array_order").is_null());
  loop.advance(800000);
  EXPECT_FALSE(elsewhere.last("gamefinishd").is_null());
  EXPECT_FALSE(flooder.last("gamefinishd").is_null());
}

TEST_F(RoomServerTest, StartFailsWhenThePortIsTaken) {
  start();
  RoomServerConfig taken = config;
  taken.port = server->port();
  RoomServer second(loop, *net, random, taken);
  EXPECT_FALSE(second.start());
  EXPECT_TRUE(logged("cannot listen"));
}

TEST(RoomServerProgram, EndsCleanlyOnSigterm) {
  const std::string program = std::string(TAMBOLA_BINARY_DIR) + "/server/tambola-room-server";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "not built: " << program;
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(err[1], 2);
    close(err[0]);
    execl(program.c_str(), program.c_str(), "--port", "0", "--wait", "5", nullptr);
    _exit(127);
  }
  close(err[1]);
  FILE* log = fdopen(err[0], "r");
  char line[512];
  bool listening = false;
  while (!listening && std::fgets(line, sizeof line, log))
    listening = std::strstr(line, "listening on 127.0.0.1 port") != nullptr;
  ASSERT_TRUE(listening);
  kill(child, SIGTERM);
  std::string rest;
  while (std::fgets(line, sizeof line, log)) rest += line;
  std::fclose(log);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(rest.find("shutting down"), std::string::npos) << rest;
}

}  // namespace
}  // namespace tambola::server
