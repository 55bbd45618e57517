/*
 * Drives a room server over loopback sockets and checks that pages on WebSockets are served like
 * games on plain TCP, and that bad upgrades, frames and origins are refused and counted. In the
 * fixture's tests the server and its clients share one Loop, so a test sends, calls settle() to
 * let the bytes and replies run, and then reads what the client recorded; advance() moves the time
 * that deadlines and rounds wait for. Settings go into config before start(), since that is where
 * the server is built from it. The last test runs RoomCores on two loops instead, and so drives
 * its own loop by the real clock and polls for results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "server/room/room_cores.hpp"
#include "server/room/room_server.hpp"
#include "tests/server/ws_client_frame.hpp"

namespace tambola::server {
namespace {

using nlohmann::json;

using namespace ws_client;

// A page's end of the WebSocket, written byte by byte on the network's plain stream, so that it
// can also send what no browser would.
struct WsClient {
  // Opens the connection and sends the upgrade once connected. An empty upgrade builds a
  // well-formed request, with an Origin header only if one is given; a non-empty one goes out
  // exactly as written and origin is then ignored. The handlers capture this, so a client must
  // stay at one address, which is why the tests hold clients by unique_ptr.
  WsClient(Network& net, int port, std::string origin = "", std::string upgrade = "") {
    if (upgrade.empty()) {
      upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
      if (!origin.empty()) upgrade += "Origin: " + origin + "\r\n";
      upgrade += "\r\n";
    }
    SocketHandlers h;
    // The handler sends through socket, which is assigned only when connect_stream returns, so it
    // has to run after that and not inside the call.
    h.connected = [this, upgrade] { socket->send(upgrade); };
    h.text = [this](std::string bytes) { take(bytes); };
    // An error and an orderly close both count as ended; tests ask only whether the connection is
    // gone.
    h.io_error = [this](std::string) { ended = true; };
    h.closed = [this] { ended = true; };
    socket = net.connect_stream("127.0.0.1", port, std::move(h));
  }
  void send(const json& j) { socket->send(frame(kText, j.dump())); }
  void join(long long id) {
    // Seeding by id gives a player the same ticket on every run.
    SeededRandom deal(static_cast<std::uint64_t>(id));
    send({{"msg", "Join_request"},
          {"Player_name", "W" + std::to_string(id)},
          {"unique_id", id},
          {"foto_number", 4},
          {"tickets", json::array({ticket_cells(deal_ticket(deal))})}});
  }
  // Collects raw stream bytes, which may hold part of a reply or several frames. Until a status is
  // known it waits for the blank line that ends the HTTP response; what follows that line stays in
  // the buffer and is read as frames in the same call, so a message that arrives together with the
  // response is not lost.
  void take(const std::string& bytes) {
    in += bytes;
    if (status == 0) {
      const auto end = in.find("\r\n\r\n");
      if (end == std::string::npos) return;
      // In "HTTP/1.1 101 ..." the version and its space take nine characters, so the three digits
      // start at index 9.
      status = std::stoi(in.substr(9, 3));
      in.erase(0, end + 4);
    }
    server_frames(in, [this](unsigned op, const std::string& payload) {
      if (op == kClose) closed_by_server = true;
      if (op != kText) return;
      // With exceptions turned off, bad JSON gives a discarded value, which is_object() rejects
      // below.
      json j = json::parse(payload, nullptr, false);
      // Heartbeats are left out so that got holds only messages a test may look for. Indexing the
      // non-const j also adds a null "msg" where the key is missing, so last() can look it up in
      // its const entries.
      if (j.is_object() && j["msg"] != "heartbeat") got.push_back(std::move(j));
    });
  }
  // Searches from the newest message back, so a repeated kind gives its latest. Returns a null
  // json when none has come, which tests check with is_null().
  json last(const std::string& kind) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      if ((*it)["msg"] == kind) return *it;
    return {};
  }

  std::unique_ptr<FramedSocket> socket;
  std::string in;
  int status = 0;
  std::vector<json> got;
  bool ended = false;
  bool closed_by_server = false;
};

class RoomWebSocketTest : public testing::Test {
 protected:
  RoomWebSocketTest() {
    // Port 0 lets the system choose a free port; the tests ask the server for the real number
    // after start().
    config.port = 0;
    config.ws_port = 0;
    config.max_seatless_per_address = 1000;
    config.room.countdown_grace_ms = 0;
    config.log = [this](const std::string& line) { logs.push_back(line); };
  }
  void start() {
    server = std::make_unique<RoomServer>(loop, *net, random, config);
    ASSERT_TRUE(server->start());
    ASSERT_GT(server->ws_port(), 0);
  }
  // Connects a client and settles the loop, so a caller can check status at once. The returned
  // reference stays good as more clients are added, because the vector moves only the pointers.
  WsClient& ws(std::string origin = "", std::string upgrade = "") {
    wss.push_back(std::make_unique<WsClient>(*net, server->ws_port(), origin, upgrade));
    loop.settle();
    return *wss.back();
  }
  // A reason that has not occurred has no entry in the map and reads as 0.
  std::uint64_t refused(const std::string& reason) const {
    const auto s = server->stats();
    auto it = s.refused.find(reason);
    return it == s.refused.end() ? 0 : it->second;
  }

  // Members are destroyed in reverse order: the clients first, then the server, and only then the
  // log lines it writes to and the random source, network and loop it was given by reference.
  Loop loop;
  std::unique_ptr<Network> net = make_asio_network(loop);
  SeededRoomRandom random{21};
  RoomServerConfig config;
  std::vector<std::string> logs;
  std::unique_ptr<RoomServer> server;
  std::vector<std::unique_ptr<WsClient>> wss;
};

TEST_F(RoomWebSocketTest, AWebSocketAndATcpGameShareARoomAndItsChat) {
  start();
  WsClient& page = ws();
  EXPECT_EQ(page.status, 101);
  page.join(1);
  loop.settle();

  std::vector<json> tcp_got;
  SocketHandlers h;
  // The TCP game uses connect() rather than connect_stream(), and its handler is given whole
  // messages, so it parses them directly without frame handling.
  h.text = [&](std::string t) { tcp_got.push_back(json::parse(t, nullptr, false)); };
  auto game = net->connect("127.0.0.1", server->port(), std::move(h));
  loop.settle();
  SeededRandom deal(2);
  game->send(json({{"msg", "Join_request"},
                   {"Player_name", "T2"},
                   {"unique_id", 2},
                   {"foto_number", 4},
                   {"tickets", json::array({ticket_cells(deal_ticket(deal))})}})
                 .dump());
  loop.settle();
  const json joined = page.last("Joined");
  ASSERT_FALSE(joined.is_null());
  auto tcp_joined = std::find_if(tcp_got.begin(), tcp_got.end(),
                                 [](const json& j) { return j["msg"] == "Joined"; });
  ASSERT_NE(tcp_joined, tcp_got.end());
  EXPECT_EQ((*tcp_joined)["your_room"], joined["your_room"]);

  page.send({{"msg", "chat_request"},
             {"Player_name", "W1"},
             {"unique_id", 1},
             {"room_no", joined["your_room"]},
             {"seat_no", joined["your_seat"]},
             {"chat_msg", "from the page"}});
  game->send(json({{"msg", "chat_request"},
                   {"Player_name", "T2"},
                   {"unique_id", 2},
                   {"room_no", (*tcp_joined)["your_room"]},
                   {"seat_no", (*tcp_joined)["your_seat"]},
                   {"chat_msg", "from the game"}})
                 .dump());
  loop.settle();
  auto said = [](const std::vector<json>& got, const char* line) {
    return std::any_of(got.begin(), got.end(), [line](const json& j) {
      return j["msg"] == "chat_replay" && j["chating_players"] == line;
    });
  };
  // Checks the crossing directions only: the page must see the game's line and the game the
  // page's.
  EXPECT_TRUE(said(page.got, "from the game"));
  EXPECT_TRUE(said(tcp_got, "from the page"));

  // The round's calls reach both alike.
  loop.advance(config.room.wait_ms + 30000);
  const json order = page.last("sending_array_order");
  ASSERT_FALSE(order.is_null());
  auto tcp_order = std::find_if(tcp_got.begin(), tcp_got.end(),
                                [](const json& j) { return j["msg"] == "sending_array_order"; });
  ASSERT_NE(tcp_order, tcp_got.end());
  EXPECT_EQ((*tcp_order)["send_array"], order["send_array"]);
}

// Frames reach the server however the stream cuts them: a header split from its payload, a ping
// before a message, two messages in one write. None may wait unread for more bytes.
TEST_F(RoomWebSocketTest, MessagesArriveHoweverTheStreamCutsTheirFrames) {
  start();
  WsClient& page = ws();
  page.join(1);
  loop.settle();
  const json joined = page.last("Joined");
  ASSERT_FALSE(joined.is_null());
  auto chat = [&](const char* line) {
    return frame(kText, json({{"msg", "chat_request"},
                              {"Player_name", "W1"},
                              {"unique_id", 1},
                              {"room_no", joined["your_room"]},
                              {"seat_no", joined["your_seat"]},
                              {"chat_msg", line}})
                            .dump());
  };
  auto said = [&](const char* line) {
    return std::count_if(page.got.begin(), page.got.end(), [line](const json& j) {
      return j["msg"] == "chat_replay" && j["chating_players"] == line;
    });
  };
  const std::string first = chat("one");
  // The ping and the first byte of the chat frame share one write, so the server must handle the
  // ping and keep the lone byte for later.
  page.socket->send(frame(kPing, "p") + first.substr(0, 1));
  loop.settle();
  page.socket->send(first.substr(1, 6));
  loop.settle();
  // Seven bytes of the frame have been sent by now, one and then six, so the message is incomplete
  // and nothing may have been said.
  EXPECT_EQ(said("one"), 0);
  page.socket->send(first.substr(7));
  loop.settle();
  EXPECT_EQ(said("one"), 1);

  // Both frames come in one write with nothing after them, so a server that read one frame per
  // arrival would leave "three" waiting.
  page.socket->send(chat("two") + chat("three"));
  loop.settle();
  EXPECT_EQ(said("two"), 1);
  EXPECT_EQ(said("three"), 1);
  EXPECT_FALSE(page.ended);
}

// What a browser would not send is refused, counted by reason, and the rooms carry on.
TEST_F(RoomWebSocketTest, RefusesWhatIsNotAGoodWebSocket) {
  config.parse.max_text = 1024;
  start();
  const std::string big(2000, 'x');
  // One byte and then 300 pieces of ten make 3001 bytes. No piece is near the 1024 limit alone;
  // the running total passes it at the 103rd, with 1 + 1030 = 1031, so the size has to be summed
  // over the message.
  std::string fragments = frame(kText, "{", false);
  for (int i = 0; i < 300; ++i) fragments += frame(kMore, std::string(10, ' '), false);
  std::string pings;
  for (int i = 0; i < 30; ++i) pings += frame(kPing, "p");
  // Rows with status 400 or 403 fail during the upgrade and send nothing more. Rows with 101
  // upgrade well and are refused for the bytes in after.
  struct Case {
    const char* reason;
    std::string upgrade;  // empty: a good one
    std::string origin;
    std::string after;  // sent once upgraded
    int status;
  } cases[] = {
      {"ws_handshake", "GET /ws HTTP/1.1\r\nHost: a\r\n\r\n", "", "", 400},
      {"ws_handshake", "\x16\x03\x01 not http at all\r\n\r\n", "", "", 400},
      {"ws_handshake",
       "GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\n\r\n",
       "", "", 400},
      {"ws_origin", "", "https://elsewhere.example", "", 403},
      {"ws_binary", "", "", frame(kBinary, "{}"), 101},
      {"ws_too_large", "", "", frame(kText, big), 101},
      {"ws_too_large", "", "", fragments, 101},
      {"ws_ping_flood", "", "", pings, 101},
  };
  // Counts per reason across the cases, since the server's counters keep growing: the three
  // ws_handshake rows expect 1, 2 and 3. Each case must therefore add exactly one to its own
  // reason.
  std::map<std::string, std::uint64_t> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    WsClient& w = ws(c.origin, c.upgrade);
    EXPECT_EQ(w.status, c.status);
    if (!c.after.empty()) w.socket->send(c.after);
    loop.settle();
    // Advancing by 0 adds no time, so the connection has to end because of what was sent and not
    // because a deadline ran out.
    loop.advance(0);
    loop.settle();
    EXPECT_TRUE(w.ended);
    EXPECT_EQ(refused(c.reason), ++expected[c.reason]);
  }
  // The same host's own page, and a good game after all of the above.
  WsClient& page = ws("http://127.0.0.1:" + std::to_string(server->ws_port()));
  EXPECT_EQ(page.status, 101);
  page.join(7);
  loop.settle();
  EXPECT_FALSE(page.last("Joined").is_null());
}

TEST_F(RoomWebSocketTest, ConfiguredOriginsReplaceTheSameHostRule) {
  config.ws_origins = {"https://game.example"};
  start();
  EXPECT_EQ(ws("https://game.example").status, 101);
  // This origin matches the Host header and is accepted in the test above; with a list configured
  // it is refused because the list does not name it.
  EXPECT_EQ(ws("http://127.0.0.1:" + std::to_string(server->ws_port())).status, 403);
  EXPECT_EQ(refused("ws_origin"), 1u);
}

// An upgrade as nginx passes it on, naming the client.
std::string proxied_upgrade(int port, const std::string& forwarded_for) {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "X-Forwarded-For: " + forwarded_for + "\r\nX-Real-IP: 127.0.0.1\r\n\r\n";
}

TEST_F(RoomWebSocketTest, BehindATrustedProxyEachClientIsCountedByItsOwnAddress) {
  config.trusted_proxies = {"127.0.0.1"};
  config.max_seats_per_address = 1;
  start();
  const int port = server->ws_port();
  WsClient& a = ws("", proxied_upgrade(port, "203.0.113.1"));
  WsClient& b = ws("", proxied_upgrade(port, "192.0.2.9, 203.0.113.2"));
  WsClient& again = ws("", proxied_upgrade(port, "203.0.113.1"));
  // The cap is on seats and not on connections, so the third upgrade succeeds too and is refused
  // only when it joins.
  for (auto* w : {&a, &b, &again}) EXPECT_EQ(w->status, 101);
  a.join(1);
  b.join(2);
  loop.settle();
  again.join(3);
  loop.settle();
  // Through one proxy, two clients: a seat each; the first client's second seat is over its cap.
  EXPECT_FALSE(a.last("Joined").is_null());
  EXPECT_FALSE(b.last("Joined").is_null());
  EXPECT_EQ(again.last("join_refused").value("reason", ""), "address_full");
  const auto from = [&](const std::string& who) {
    return std::any_of(logs.begin(), logs.end(),
                       [&](const std::string& l) { return l.find("joined from " + who) != std::string::npos; });
  };
  EXPECT_TRUE(from("203.0.113.1"));
  EXPECT_TRUE(from("203.0.113.2"));
}

TEST_F(RoomWebSocketTest, WithoutTrustedProxiesTheHeadersAreNotBelieved) {
  config.max_seats_per_address = 1;
  start();
  const int port = server->ws_port();
  WsClient& a = ws("", proxied_upgrade(port, "203.0.113.1"));
  WsClient& b = ws("", proxied_upgrade(port, "203.0.113.2"));
  a.join(1);
  // Settling between the joins fixes their order, so a holds the only seat before b asks.
  loop.settle();
  b.join(2);
  loop.settle();
  EXPECT_FALSE(a.last("Joined").is_null());
  EXPECT_EQ(b.last("join_refused").value("reason", ""), "address_full");
}

TEST_F(RoomWebSocketTest, UpgradesThroughAProxyAreBoundedInNumberAndTime) {
  config.trusted_proxies = {"127.0.0.1"};
  config.max_seatless = 2;
  config.frame_deadline_ms = 3000;
  start();
  // There is no blank line at the end, so the server is still waiting for the rest of the request
  // and the connection stays pending.
  const std::string unfinished = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  WsClient& a = ws("", unfinished);
  WsClient& b = ws("", unfinished);
  WsClient& c = ws("", unfinished);
  loop.settle();
  // Two pending upgrades fill max_seatless, so the third is dropped at once while the first two
  // keep waiting for their deadline.
  EXPECT_TRUE(c.ended);
  EXPECT_EQ(refused("ws_pending"), 1u);
  EXPECT_FALSE(a.ended);
  // Exactly frame_deadline_ms passes, which ends both pending upgrades and frees their places for
  // the good client below.
  loop.advance(3000);
  loop.settle();
  EXPECT_TRUE(a.ended);
  EXPECT_TRUE(b.ended);
  EXPECT_EQ(refused("ws_deadline"), 2u);
  // And a good one after them.
  WsClient& page = ws("", proxied_upgrade(server->ws_port(), "203.0.113.1"));
  EXPECT_EQ(page.status, 101);
  page.join(5);
  loop.settle();
  EXPECT_FALSE(page.last("Joined").is_null());
}

// On several loops a page's first message takes its connection to the loop of its room.
TEST(RoomWebSocketCoresTest, PagesReachRoomsOnEveryLoop) {
  RoomServerConfig config;
  config.port = 0;
  config.ws_port = 0;
  config.max_seatless_per_address = 100;
  config.log = [](const std::string&) {};
  // Each loop gets its own random source, with a seed that depends on the loop's number.
  RoomCores cores(config, 2, NetLimits{}, [](int loop) {
    return std::make_unique<SeededRoomRandom>(static_cast<std::uint64_t>(40 + loop));
  });
  ASSERT_TRUE(cores.start());
  cores.run();
  Loop loop;
  auto net = make_asio_network(loop);
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  auto real_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  };
  // Runs the client loop on real time until the condition holds, then reports whether it does. The
  // 20 seconds are counted from t0, so all the waits in this test share them.
  auto until = [&](auto done) {
    while (!done() && real_ms() < 20000) {
      loop.advance_to(real_ms());
      loop.wait_io(2);
    }
    return done();
  };
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < 10; ++i) pages.push_back(std::make_unique<WsClient>(*net, cores.ws_port()));
  ASSERT_TRUE(until([&] {
    return std::all_of(pages.begin(), pages.end(), [](auto& p) { return p->status == 101; });
  }));
  for (int i = 0; i < 10; ++i) pages[i]->join(100 + i);
  ASSERT_TRUE(until([&] {
    return std::all_of(pages.begin(), pages.end(),
                       [](auto& p) { return !p->last("Joined").is_null(); });
  }));
  std::map<int, int> rooms;
  for (auto& p : pages) ++rooms[p->last("Joined")["your_room"].get<int>()];
  // Ten pages must spread evenly over rooms 1 and 2, five in each.
  EXPECT_EQ(rooms, (std::map<int, int>{{1, 5}, {2, 5}}));

  // A private room's code takes a page to the loop of its room, whichever loop created it.
  std::vector<std::unique_ptr<WsClient>> family;
  for (int i = 0; i < 4; ++i) family.push_back(std::make_unique<WsClient>(*net, cores.ws_port()));
  ASSERT_TRUE(until([&] {
    return std::all_of(family.begin(), family.end(), [](auto& p) { return p->status == 101; });
  }));
  auto first = [](const char* kind, int id) {
    return json{{"msg", kind}, {"Player_name", "F"}, {"unique_id", id}, {"foto_number", 4}};
  };
  // The first two clients create a private room each; clients 2 and 3 then join with the codes of
  // clients 0 and 1.
  for (int i = 0; i < 2; ++i) {
    json create = first("private_create", 200 + i);
    create["theme"] = 3;
    family[i]->send(create);
  }
  ASSERT_TRUE(until([&] { return family[0]->last("Joined").is_object() &&
                                 family[1]->last("Joined").is_object(); }));
  for (int i = 0; i < 2; ++i) {
    json join = first("private_join", 210 + i);
    join["room_code"] = family[i]->last("Joined")["room_code"];
    family[2 + i]->send(join);
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(until([&] { return family[2 + i]->last("Joined").is_object(); }));
    EXPECT_EQ(family[2 + i]->last("Joined")["your_room"], family[i]->last("Joined")["your_room"]);
  }
  // Room numbers are taken to alternate between the two loops, so a different remainder means the
  // two private rooms are on different loops and the joins above covered both.
  EXPECT_NE(family[0]->last("Joined")["your_room"].get<int>() % 2,
            family[1]->last("Joined")["your_room"].get<int>() % 2);
  cores.stop();
}

}  // namespace
}  // namespace tambola::server
