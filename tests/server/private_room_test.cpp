// Private rooms over loopback against the real server: created, joined by code, started by the
// host, played and played again with the same people, and bounded against guessers.
#include "server/room/room_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <nlohmann/json.hpp>

#include "rules/room_code.hpp"
#include "rules/ticket.hpp"

namespace tambola::server {
namespace {

using nlohmann::json;

TicketCells dealt(std::uint64_t seed) {
  SeededRandom random(seed);
  return ticket_cells(deal_ticket(random));
}

// A game's end of a private room, on the test's loop.
struct Game {
  Game(Network& net, int port, long long id) : id(id), ticket(dealt(static_cast<std::uint64_t>(id))) {
    SocketHandlers h;
    h.connected = [this] { connected = true; };
    h.text = [this](std::string t) {
      json j = json::parse(t, nullptr, false);
      if (j.is_object() && j["msg"] == "heartbeat") return;
      raw.push_back(t);
      got.push_back(std::move(j));
    };
    h.io_error = [this](std::string) { ended = true; };
    h.closed = [this] { ended = true; };
    h.security_error = [this] { ended = true; };
    socket = net.connect("127.0.0.1", port, std::move(h));
  }
  void send(const json& j) { socket->send(j.dump()); }
  json first(const char* kind) const {
    return {{"msg", kind}, {"Player_name", "P" + std::to_string(id)}, {"unique_id", id},
            {"foto_number", 5}};
  }
  void create(int theme = 7) {
    json j = first("private_create");
    j["theme"] = theme;
    send(j);
  }
  void join(const std::string& code) {
    json j = first("private_join");
    j["room_code"] = code;
    send(j);
  }
  json seat_msg(const char* kind) const {
    const json joined = last("Joined");
    return {{"msg", kind},
            {"unique_id", id},
            {"room_no", joined["your_room"]},
            {"seat_no", joined["your_seat"]}};
  }
  void tickets() {
    json j = seat_msg("private_tickets");
    j["tickets"] = json::array({ticket});
    send(j);
  }
  void start(int bots) {
    json j = seat_msg("private_start");
    j["bots"] = bots;
    send(j);
  }
  void leave() { send({{"msg", "close_request"}, {"unique_id", id}, {"dec_var", 0}}); }

  std::vector<json> all(const std::string& kind) const {
    std::vector<json> out;
    for (const auto& j : got)
      if (j.is_object() && j["msg"] == kind) out.push_back(j);
    return out;
  }
  bool has(const std::string& kind) const { return !all(kind).empty(); }
  json last(const std::string& kind) const {
    auto v = all(kind);
    return v.empty() ? json() : v.back();
  }
  std::string code() const { return last("Joined")["room_code"]; }
  int seat() const { return last("Joined")["your_seat"]; }

  long long id;
  TicketCells ticket;
  std::unique_ptr<FramedSocket> socket;
  std::vector<json> got;
  std::vector<std::string> raw;
  bool connected = false;
  bool ended = false;
};

// The seats' player ids in a "private_room", "" for a free seat.
std::vector<std::string> seated(const json& room) {
  std::vector<std::string> out;
  for (const auto& s : room["seats"])
    out.push_back(s["player_id"].is_string() ? s["player_id"].get<std::string>()
                                             : s["player_id"].dump());
  return out;
}

class PrivateRoomTest : public testing::Test {
 protected:
  PrivateRoomTest() {
    config.port = 0;
    config.max_seatless_per_address = 1000;
    config.log = [this](const std::string& line) { logs.push_back(line); };
    config.room.first_call_ms = 100;
    config.room.call_interval_ms = 100;
    config.room.finish_after_last_ms = 100;
    config.room.private_idle_ms = 5000;
  }
  void start() {
    server = std::make_unique<RoomServer>(loop, *net, random, config);
    ASSERT_TRUE(server->start());
  }
  Game& game(long long id) {
    games.push_back(std::make_unique<Game>(*net, server->port(), id));
    loop.settle();
    return *games.back();
  }
  // The host's room with `others` more seated by its code.
  Game& room_of(int others) {
    Game& host = game(1);
    host.create();
    loop.settle();
    for (int i = 0; i < others; ++i) {
      game(2 + i).join(host.code());
      loop.settle();
    }
    return host;
  }
  bool logged(const std::string& part) const {
    return std::any_of(logs.begin(), logs.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  Loop loop;
  std::unique_ptr<Network> net = make_asio_network(loop);
  SeededRoomRandom random{24};
  RoomServerConfig config;
  std::vector<std::string> logs;
  std::unique_ptr<RoomServer> server;
  std::vector<std::unique_ptr<Game>> games;
};

// Create, join by code, the host's start without computer players (a seat without tickets sits
// it out), the round to its end, back to waiting with the same people, and a second round with
// computer players in the empty seats.
TEST_F(PrivateRoomTest, TwoRoundsInARowWithTheSamePeople) {
  start();
  Game& host = game(101);
  host.create(9);
  loop.settle();
  const json joined = host.last("Joined");
  ASSERT_FALSE(joined.is_null());
  EXPECT_EQ(joined["current_time"], -1);
  EXPECT_EQ(joined["your_seat"], 1);
  const std::string code = host.code();
  EXPECT_EQ(room_code::normalized(code), code);
  json room = host.last("private_room");
  EXPECT_EQ(room["room_code"], code);
  EXPECT_EQ(room["theme"], 9);
  EXPECT_EQ(room["host_seat"], 1);
  EXPECT_EQ(room["state"], "waiting");
  EXPECT_EQ(room["seats"].size(), 5u);
  EXPECT_EQ(room["seats"][0]["player_name"], "P101");
  EXPECT_EQ(room["seats"][1]["player_id"], "");
  EXPECT_EQ(room["seats"][1]["fotose_ids"], 1);

  // Typed as a cousin reads it out: small letters, a space and a dash.
  Game& cousin = game(102);
  std::string typed = " " + code.substr(0, 3) + "- " + code.substr(3);
  std::transform(typed.begin(), typed.end(), typed.begin(),
                 [](char c) { return static_cast<char>(std::tolower(c)); });
  cousin.join(typed);
  loop.settle();
  ASSERT_EQ(cousin.seat(), 2);
  EXPECT_EQ(cousin.last("Joined")["your_room"], joined["your_room"]);
  EXPECT_EQ(cousin.code(), code);
  for (Game* g : {&host, &cousin})
    EXPECT_EQ(seated(g->last("private_room")), (std::vector<std::string>{"101", "102", "", "", ""}));

  cousin.start(0);
  host.start(0);
  loop.settle();
  EXPECT_EQ(cousin.last("private_refused")["reason"], "not_host");
  EXPECT_EQ(host.last("private_refused")["reason"], "not_ready");
  EXPECT_FALSE(cousin.ended || host.ended);

  host.tickets();
  loop.settle();
  EXPECT_EQ(cousin.last("private_room")["seats"][0]["ready"], 1);
  host.start(0);
  loop.settle();
  EXPECT_EQ(cousin.last("private_room")["state"], "starting");
  EXPECT_EQ(cousin.last("private_room")["starts_in"], 3);
  loop.advance(3399);
  EXPECT_FALSE(host.has("sending_array_order"));
  loop.advance(1);
  const json order = host.last("sending_array_order");
  ASSERT_FALSE(order.is_null());
  EXPECT_EQ(order["playing_array"][0]["player_id"], 101);
  EXPECT_EQ(order["playing_array"][1]["player_id"], "");  // sits this round out
  EXPECT_EQ(order["playing_array"][4]["player_id"], "");  // no computer player asked for
  EXPECT_EQ(cousin.last("private_room")["state"], "playing");
  EXPECT_FALSE(cousin.has("sending_array_order"));
  // The round's claims are a public room's: checked against the calls.
  json claim = host.seat_msg("full_wins");
  claim["card_count"] = 1;
  host.send(claim);
  loop.settle();
  EXPECT_EQ(host.last("claim_refused")["reason"], "incomplete");
  cousin.tickets();
  loop.settle();
  EXPECT_EQ(cousin.last("private_refused")["reason"], "round_running");

  loop.advance(100 + 90 * 100 + 100);
  ASSERT_TRUE(host.has("gamefinishd"));
  EXPECT_FALSE(cousin.has("gamefinishd"));
  for (Game* g : {&host, &cousin}) {
    EXPECT_FALSE(g->ended);
    const json back = g->last("private_room");
    EXPECT_EQ(back["state"], "waiting");
    EXPECT_EQ(back["seats"][0]["ready"], 0);  // the next round's tickets are new ones
  }

  host.tickets();
  cousin.tickets();
  host.start(1);
  loop.settle();
  loop.advance(3400);
  for (Game* g : {&host, &cousin}) {
    const json second = g->last("sending_array_order");
    ASSERT_FALSE(second.is_null());
    EXPECT_EQ(second["playing_array"][1]["player_id"], 102);
    for (int seat = 2; seat < 5; ++seat) EXPECT_EQ(second["playing_array"][seat]["bot"], 1);
  }
  EXPECT_EQ(host.last("private_room")["bots"], 1);
  // The computer players claim as in a public room.
  loop.advance(100 + 90 * 100 + 100);
  ASSERT_EQ(host.all("gamefinishd").size(), 2u);
  EXPECT_TRUE(host.has("earlyfive"));
  EXPECT_NE(host.last("earlyfive")["player_id"], 101);
  EXPECT_EQ(seated(cousin.last("private_room")),
            (std::vector<std::string>{"101", "102", "", "", ""}));
  EXPECT_EQ(server->stats().rooms.rounds_finished, 2u);
}

// Five seated players with their tickets in start without the host's word; a sixth finds the
// room full and is closed.
TEST_F(PrivateRoomTest, AFullRoomStartsByItselfAndRefusesASixth) {
  start();
  Game& host = room_of(4);
  Game& late = game(9);
  late.join(host.code());
  loop.settle();
  EXPECT_EQ(late.last("private_refused")["reason"], "room_full");
  EXPECT_TRUE(late.ended);
  for (auto& g : games)
    if (g.get() != &late) g->tickets();
  loop.settle();
  EXPECT_EQ(host.last("private_room")["state"], "starting");
  loop.advance(3400);
  for (auto& g : games) {
    if (g.get() == &late) continue;
    EXPECT_TRUE(g->has("sending_array_order")) << g->id;
  }
}

// A player who comes while the round runs sits it out and plays the next; a seated id is not
// seated again, nor moved off its connection.
TEST_F(PrivateRoomTest, ALateComerSitsTheRoundOutAndAnIdIsSeatedOnce) {
  start();
  Game& host = room_of(1);
  Game& guest = *games[1];
  host.tickets();
  host.start(0);
  loop.settle();
  loop.advance(3400);
  ASSERT_TRUE(host.has("sending_array_order"));

  Game& late = game(3);
  late.join(host.code());
  loop.settle();
  EXPECT_EQ(late.seat(), 3);
  EXPECT_EQ(late.last("private_room")["state"], "playing");
  Game& twin = game(2);
  twin.join(host.code());
  loop.settle();
  EXPECT_EQ(twin.last("private_refused")["reason"], "room_full");
  EXPECT_TRUE(twin.ended);
  EXPECT_FALSE(guest.ended);
  json line = late.seat_msg("chat_request");
  line["chat_msg"] = "hello all";
  late.send(line);
  loop.settle();
  EXPECT_EQ(host.last("chat_replay")["chating_players"], "hello all");

  loop.advance(100 + 90 * 100 + 100);
  EXPECT_FALSE(late.has("sending_array_order") || late.has("gamefinishd"));
  EXPECT_EQ(seated(late.last("private_room")), (std::vector<std::string>{"1", "2", "3", "", ""}));
  late.tickets();
  host.start(0);
  loop.settle();
  loop.advance(3400);
  EXPECT_EQ(late.last("sending_array_order")["playing_array"][2]["player_id"], 3);
}

// A family may wait between rounds longer than a connection may be silent elsewhere.
TEST_F(PrivateRoomTest, ASeatInAPrivateRoomIsNotClosedForSilence) {
  config.idle_ms = 2000;
  start();
  Game& host = room_of(0);
  Game& silent = game(40);
  loop.advance(3000);
  EXPECT_TRUE(silent.ended);
  EXPECT_FALSE(host.ended);
}

// The host leaving hands the room to the next seat by number that holds a player, whether it
// closes, loses its connection, or deserts a round.
TEST_F(PrivateRoomTest, TheHostLeavingHandsTheRoomOn) {
  start();
  Game& host = room_of(3);  // seats 1..4
  Game& second = *games[1];
  Game& third = *games[2];
  Game& fourth = *games[3];
  host.leave();
  loop.settle();
  EXPECT_EQ(fourth.last("private_room")["host_seat"], 2);
  EXPECT_EQ(seated(fourth.last("private_room"))[0], "");
  second.socket.reset();
  loop.settle();
  EXPECT_EQ(fourth.last("private_room")["host_seat"], 3);

  // A newcomer takes the lowest free seat; the host is still the third.
  Game& back = game(1);
  back.join(third.code());
  loop.settle();
  EXPECT_EQ(back.seat(), 1);
  EXPECT_EQ(back.last("private_room")["host_seat"], 3);

  third.tickets();
  fourth.tickets();
  third.start(0);
  loop.settle();
  loop.advance(3400);
  ASSERT_TRUE(fourth.has("sending_array_order"));
  json desert = {{"msg", "close_request"}, {"unique_id", third.id}, {"dec_var", 1}};
  third.send(desert);
  loop.settle();
  EXPECT_EQ(fourth.last("player_exited")["exit_player_id"], third.id);
  EXPECT_EQ(fourth.last("private_room")["host_seat"], 4);
  // The seat sitting the round out heard the new host too, though not the round.
  EXPECT_EQ(back.last("private_room")["host_seat"], 4);
  EXPECT_FALSE(back.has("player_exited"));
}

// A game killed mid-round in a private room: the room hears it left and gets a new host, the
// seat comes back with the room's code in the answer, and after the round a late one hears what
// the seat won while the room waits for its next round.
TEST_F(PrivateRoomTest, ASeatKilledMidRoundComesBackWithTheRoomsCode) {
  config.room.seat_keep_ms = 1000;
  start();
  Game& host = room_of(1);
  Game& cousin = *games[1];
  host.tickets();
  cousin.tickets();
  host.start(0);
  loop.settle();
  loop.advance(3400);
  ASSERT_TRUE(host.has("sending_array_order"));
  const json room_no = host.last("Joined")["your_room"];
  auto re_connect = [&](Game& g, const std::string& token) {
    g.send({{"msg", "re_connect"},
            {"Player_name", "P1"},
            {"unique_id", 1},
            {"foto_number", 5},
            {"room_no", room_no},
            {"seat_no", 1},
            {"seat_token", token}});
    loop.settle();
  };
  host.socket.reset();
  loop.settle();
  loop.advance(config.room.seat_keep_ms);
  EXPECT_EQ(cousin.last("player_exited")["exit_player_id"], 1);
  EXPECT_EQ(cousin.last("private_room")["host_seat"], 2);

  Game& back = game(1);
  re_connect(back, host.last("Joined")["seat_token"]);
  const json answer = back.last("re_connect");
  ASSERT_FALSE(answer.is_null());
  EXPECT_EQ(answer["room_code"], host.code());
  EXPECT_GT(answer["called"].get<int>(), 0);
  EXPECT_EQ(answer["tickets"], json::array({host.ticket}));
  EXPECT_EQ(cousin.last("player_back")["seat_no"], 1);

  back.socket.reset();
  loop.settle();
  loop.advance(100 + 90 * 100 + 100);
  ASSERT_TRUE(cousin.has("gamefinishd"));
  EXPECT_EQ(cousin.last("private_room")["state"], "waiting");
  Game& late = game(1);
  re_connect(late, answer["seat_token"]);
  EXPECT_EQ(late.last("round_result")["room_no"], room_no);
  EXPECT_TRUE(late.ended);
}

// A wrong code and the code of a room that ended are answered alike, byte for byte, and closed;
// an empty room keeps its code until its idle time is over.
TEST_F(PrivateRoomTest, WrongAndExpiredCodesAreAnsweredAlike) {
  start();
  Game& host = room_of(0);
  const std::string code = host.code();
  host.leave();
  loop.settle();
  loop.advance(4000);
  Game& again = game(1);
  again.join(code);
  loop.settle();
  ASSERT_EQ(again.last("private_room")["host_seat"], 1);
  again.leave();
  loop.settle();
  loop.advance(4999);
  EXPECT_NE(server->rooms().room_of_code(code), nullptr);
  loop.advance(1);
  EXPECT_EQ(server->rooms().room_of_code(code), nullptr);

  std::string wrong_code = code;
  wrong_code[0] = wrong_code[0] == 'A' ? 'B' : 'A';
  std::vector<std::string> answers;
  for (const std::string& typed : {code, wrong_code, std::string("0OIL1!"), std::string()}) {
    Game& g = game(50);
    g.join(typed);
    loop.settle();
    EXPECT_TRUE(g.ended) << typed;
    ASSERT_EQ(g.raw.size(), 1u) << typed;
    answers.push_back(g.raw[0]);
  }
  EXPECT_EQ(answers[0], R"({"msg":"private_refused","reason":"no_room"})");
  for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
  EXPECT_EQ(server->stats().refused["private_no_room"], 4u);
}

// Private rooms count against the rooms the server holds, and a public join never lands in one.
TEST_F(PrivateRoomTest, PrivateRoomsCountAgainstMaxRoomsAndTakeNoPublicJoin) {
  config.room.max_rooms = 2;
  start();
  Game& host = room_of(0);
  Game& stranger = game(300);
  stranger.send({{"msg", "Join_request"},
                 {"Player_name", "S"},
                 {"unique_id", 300},
                 {"foto_number", 4},
                 {"tickets", json::array({stranger.ticket})}});
  loop.settle();
  ASSERT_TRUE(stranger.has("Joined"));
  EXPECT_NE(stranger.last("Joined")["your_room"], host.last("Joined")["your_room"]);
  EXPECT_EQ(seated(host.last("private_room")), (std::vector<std::string>{"1", "", "", "", ""}));
  Game& another = game(301);
  another.create();
  loop.settle();
  EXPECT_EQ(another.last("private_refused")["reason"], "server_full");
  EXPECT_TRUE(another.ended);
}

// A peer from an address of its own (127.0.0.from), speaking the framed protocol by hand.
struct Peer {
  Peer(int port, int from) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<std::uint32_t>(from));
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Peer() { ::close(fd); }
  void send(const json& j) {
    const std::string text = j.dump() + std::string(1, '\0');
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  }
  // Reads what has come; true once the server has closed its end.
  bool read() {
    char buf[4096];
    while (true) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return closed = true;
      if (n < 0) return closed;
      in.append(buf, static_cast<std::size_t>(n));
      for (auto end = in.find('\0'); end != std::string::npos; end = in.find('\0')) {
        got.push_back(json::parse(in.substr(0, end), nullptr, false));
        in.erase(0, end + 1);
      }
    }
  }
  int fd = -1;
  bool ok = false;
  bool closed = false;
  std::string in;
  std::vector<json> got;
};

// Ten wrong codes in a minute from one address, then that address is refused even a right code,
// counted and logged; a player at another address still joins; later, the address joins too.
TEST_F(PrivateRoomTest, GuessesAreBoundedPerAddress) {
  start();
  Game& host = room_of(0);
  const std::string code = host.code();
  auto ask = [&](int from, const std::string& typed) {
    Peer p(server->port(), from);
    EXPECT_TRUE(p.ok);
    p.send({{"msg", "private_join"}, {"Player_name", "G"}, {"unique_id", 77}, {"foto_number", 3},
            {"room_code", typed}});
    for (int i = 0; i < 400 && (p.read(), p.got.empty()); ++i) {
      loop.wait_io(5);
      loop.advance(0);
    }
    return p.got.empty() ? std::string() : p.got[0].value("reason", p.got[0].value("msg", ""));
  };
  std::string wrong = code;
  wrong[5] = wrong[5] == '2' ? '3' : '2';
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ask(2, wrong), "no_room") << i;
    loop.advance(1000);
  }
  EXPECT_EQ(ask(2, wrong), "too_many_guesses");
  EXPECT_EQ(ask(2, code), "too_many_guesses");
  EXPECT_EQ(ask(3, code), "Joined");
  EXPECT_EQ(server->stats().refused["private_too_many_guesses"], 2u);
  EXPECT_TRUE(logged("too many wrong codes"));
  // The first wrong code leaves the minute: one more try, then the address is refused again.
  loop.advance(60000 - 10000);
  EXPECT_EQ(ask(2, wrong), "no_room");
  EXPECT_EQ(ask(2, code), "too_many_guesses");
  // Once the wrong codes have left the count's window, the address is let in again.
  loop.advance(2 * 60000);
  EXPECT_EQ(ask(2, code), "Joined");
}

}  // namespace
}  // namespace tambola::server

namespace tambola::server {
namespace {

// Every code is well formed and names the loop it was drawn for, on any loop count.
TEST(RoomCodes, AreWellFormedAndNameTheirLoop) {
  for (int loops : {1, 2, 4, 7}) {
    for (int loop = 0; loop < loops; ++loop) {
      std::set<std::string> seen;
      for (int i = 0; i < 50; ++i) {
        const std::string code = make_room_code(loop, loops);
        ASSERT_EQ(room_code::normalized(code), code);
        EXPECT_EQ(loop_of_code(code, loops), loop) << code;
        seen.insert(code);
      }
      EXPECT_EQ(seen.size(), 50u);
    }
  }
}

}  // namespace
}  // namespace tambola::server
