// The room server's metrics and operator lines, read back the way an operator reads them: over
// HTTP from the operator port after the game has played a whole room session against the server.
#include "server/room/room_metrics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "app/headless.hpp"
#include "leaderboard/support.hpp"
#include "platform/random.hpp"
#include "rules/ticket.hpp"
#include "server/ops/ops_endpoint.hpp"
#include "server/room/room_cores.hpp"
#include "server/room/tickets.hpp"
#include "shell/game.hpp"
#include "shell/harness.hpp"

namespace tambola::server {
namespace {

using namespace tambola::testing_support;
using nlohmann::json;

struct Line {
  ops::Level level;
  std::string text;
};

// The value of one sample of the scrape, or -1 when it is not there.
double sample(const std::string& scrape, const std::string& name) {
  const auto at = scrape.find("\n" + name + " ");
  if (at == std::string::npos) return -1;
  return std::stod(scrape.substr(at + name.size() + 2));
}

std::string get(Loop& loop, int port, const std::string& path) {
  return raw_exchange(loop, port,
                      "GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
}

// The game against the real server on the game's own loop and manual clock, the server's
// operator port on the same loop, as main() puts them on a loop of their own.
TEST(RoomMetrics, AWholeRoomSessionReadsBackOnTheOperatorPort) {
  testing::TempDir dir;
  std::vector<Line> lines;
  std::unique_ptr<HeadlessApp> app;
  std::unique_ptr<RoomServer> server;
  SeededRoomRandom random(5);
  RoomServerConfig config;
  config.log_at = [&](ops::Level level, const std::string& line) {
    lines.push_back({level, line});
  };
  // The game is told the server's address when it is made; the server needs the game's loop.
  for (int attempt = 0; attempt < 5 && !server; ++attempt) {
    config.port = free_port();
    HeadlessOptions o;
    o.assets_dir = TAMBOLA_ASSETS_DIR;
    o.data_dir = dir.str();
    o.seed = 11;
    o.now_unix_ms = 1766484000000;
    o.server = "127.0.0.1:" + std::to_string(config.port);
    app = std::make_unique<HeadlessApp>(o);
    server = std::make_unique<RoomServer>(app->loop(), *app->network(), random, config);
    if (!server->start()) server.reset();
  }
  ASSERT_TRUE(server);
  Loop& loop = app->loop();
  ops::Metrics metrics;
  RoomMetrics room_metrics(loop, metrics, [&] { return server->snapshot(); });
  ops::OpsEndpoint endpoint(loop, *app->network(), metrics, [&] { return room_metrics.healthy(); },
                            {"127.0.0.1", 0});
  ASSERT_TRUE(endpoint.start());

  Game& g = app->game();
  app->run("advance 3500\ntap thambola_icon_1\ntap select_card_page.card_2\nadvance 1000");
  ASSERT_EQ(server->stats().rooms.joins, 1u) << "the game took a seat";
  for (int i = 0; i < 200 && g.round.yes_finish_var == 0; ++i) app->run("advance 8000");
  ASSERT_EQ(g.round.yes_finish_var, 1) << "the round ran to its end";
  app->run("advance 20000");  // the game closes its connection; a sweep publishes it

  const std::string health = get(loop, endpoint.port(), "/healthz");
  EXPECT_NE(health.find("200 OK"), std::string::npos) << health;
  const std::string scrape = get(loop, endpoint.port(), "/metrics");
  const std::map<std::string, double> expected = {
      {"tambola_room_up", 1},
      {"tambola_room_loops", 1},
      {"tambola_room_connections", 0},
      {"tambola_room_connections_peak", 1},
      {"tambola_room_connections_accepted_total", 1},
      {"tambola_room_rooms_opened_total", 1},
      {"tambola_room_rooms{state=\"waiting\"}", 0},
      {"tambola_room_rooms{state=\"playing\"}", 0},
      {"tambola_room_rounds_started_total", 1},
      {"tambola_room_rounds_finished_total", 1},
      {"tambola_room_joins_total", 1},
      {"tambola_room_connections_dropped_total{reason=\"send_queue\"}", 0},
      {"tambola_room_refusals_total{reason=\"malformed\"}", 0},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(sample(scrape, name), value) << name;
  EXPECT_GE(sample(scrape, "tambola_room_prizes_total"), 1);
  EXPECT_GE(sample(scrape, "tambola_room_texts_sent_total"), 3) << "joined, order, finish";
  EXPECT_NE(scrape.find("# TYPE tambola_room_refusals_total counter"), std::string::npos);

  // One line for each thing an operator follows, at info, naming the seats that won.
  auto logged = [&](const std::string& pattern) {
    const std::regex re(pattern);
    for (const auto& l : lines)
      if (l.level == ops::Level::info && std::regex_search(l.text, re)) return true;
    return false;
  };
  EXPECT_TRUE(logged("^room 1 opened$"));
  EXPECT_TRUE(logged("^room 1 seat 1: joined from 127\\.0\\.0\\.1$"));
  EXPECT_TRUE(logged("^room 1: round started with 1 player and 4 computer players$"));
  EXPECT_TRUE(logged("^room 1: round over; .*Full House seat [1-5]"));
  EXPECT_TRUE(logged("^room 1 closed$"));
  for (const auto& l : lines) EXPECT_NE(l.level, ops::Level::warn) << l.text;
}

// Seats leaving and coming back each get their line and their count.
TEST(RoomMetrics, LeavingAndReconnectingAreLoggedAndCounted) {
  Loop loop;
  SeededRoomRandom random(3);
  RoomConfig config;
  std::vector<Line> lines;
  struct Peer final : Participant {
    void deliver(const std::string& text) override { got.push_back(json::parse(text)); }
    void end() override {}
    std::string where() const override { return "10.0.0.9"; }
    std::vector<json> got;
  };
  // Before the rooms, which point at them until they go.
  Peer first, again, third;
  Rooms rooms(loop, random, config, LevelLog([&](ops::Level level, const std::string& line) {
                lines.push_back({level, line});
              }));
  SeededRandom deal(1);
  ClientMessage join;
  join.kind = ClientKind::join;
  join.unique_id = "7";
  join.has_tickets = true;
  const TicketCells cells = ticket_cells(deal_ticket(deal));
  join.tickets.emplace_back();
  std::copy(cells.begin(), cells.end(), join.tickets.back().begin());
  ASSERT_TRUE(rooms.join(first, join));
  loop.advance(config.wait_ms + 1000);  // the round starts
  rooms.dropped(first);
  ClientMessage back;
  back.kind = ClientKind::re_connect;
  back.unique_id = "7";
  back.room_no = 1;
  back.seat_no = 1;
  back.seat_token = first.got.front()["seat_token"];
  ASSERT_TRUE(rooms.reconnect(again, back));
  EXPECT_EQ(rooms.stats().reconnections, 1u);
  back.seat_token = "forged";
  EXPECT_FALSE(rooms.reconnect(third, back));
  EXPECT_EQ(rooms.stats().refused.at("re_connect"), 1u);

  std::vector<std::string> info;
  for (const auto& l : lines)
    if (l.level == ops::Level::info) info.push_back(l.text);
  const std::vector<std::string> want = {
      "room 1 opened", "room 1 seat 1: joined from 10.0.0.9",
      "room 1: round started with 1 player and 4 computer players",
      "room 1 seat 1: lost its connection; kept for a reconnection",
      "room 1 seat 1: reconnected from 10.0.0.9"};
  EXPECT_EQ(info, want);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, ops::Level::warn);
  EXPECT_NE(lines.back().text.find("wrong seat token"), std::string::npos) << lines.back().text;
}

// Each loop publishes at its sweeps; the operator's thread reads while they run.
TEST(RoomMetrics, TheLoopsPublishToAnotherThread) {
  RoomServerConfig config;
  config.port = 0;
  config.sweep_ms = 20;
  config.log = [](const std::string&) {};
  RoomCores cores(config, 3, {}, [](int loop) {
    return std::make_unique<SeededRoomRandom>(static_cast<std::uint64_t>(loop) + 1);
  });
  ASSERT_TRUE(cores.start());
  Loop ops_loop;
  ops::Metrics metrics;
  RoomMetrics room_metrics(
      ops_loop, metrics, [&] { return cores.snapshot(); }, 1000);
  cores.run();

  // Players on the test's thread: five fill one room, two more open the next.
  Loop games;
  auto net = make_asio_network(games);
  std::vector<std::unique_ptr<FramedSocket>> players;
  for (int i = 0; i < 7; ++i) {
    SeededRandom deal(static_cast<std::uint64_t>(i));
    const json join = {{"msg", "Join_request"},
                       {"Player_name", "P"},
                       {"unique_id", i + 1},
                       {"foto_number", 1},
                       {"tickets", json::array({ticket_cells(deal_ticket(deal))})}};
    players.push_back(net->connect("127.0.0.1", cores.port(), {}));
    FramedSocket* s = players.back().get();
    SocketHandlers h;
    h.connected = [s, join] { s->send(join.dump()); };
    s->set_handlers(std::move(h));
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string scrape;
  while (std::chrono::steady_clock::now() < give_up) {
    games.wait_io(5);
    games.advance(0);
    scrape = metrics.render();
    if (sample(scrape, "tambola_room_joins_total") == 7) break;
  }
  EXPECT_EQ(sample(scrape, "tambola_room_joins_total"), 7) << scrape;
  EXPECT_EQ(sample(scrape, "tambola_room_rooms_opened_total"), 2);
  EXPECT_EQ(sample(scrape, "tambola_room_connections"), 7);
  EXPECT_EQ(sample(scrape, "tambola_room_loops"), 3);
  EXPECT_TRUE(room_metrics.healthy());

  cores.stop();
  EXPECT_FALSE(cores.snapshot().listening);
  EXPECT_FALSE(room_metrics.healthy()) << "a server that stopped listening is not healthy";
}

// A loop that stops publishing makes the server unhealthy once the stall time has passed.
TEST(RoomMetrics, ALoopThatStopsPublishingIsUnhealthy) {
  Loop loop;
  ops::Metrics metrics;
  RoomServerSnapshot snap;
  snap.listening = true;
  snap.published = {1, 1};
  RoomMetrics room_metrics(
      loop, metrics, [&] { return snap; }, 5000);
  EXPECT_TRUE(room_metrics.healthy());
  loop.advance(4000);
  snap.published = {9, 1};  // the second loop is stuck
  EXPECT_TRUE(room_metrics.healthy());
  loop.advance(1000);
  EXPECT_FALSE(room_metrics.healthy());
  EXPECT_NE(metrics.render().find("tambola_room_up 0\n"), std::string::npos);
  snap.published = {10, 2};
  EXPECT_TRUE(room_metrics.healthy());
}

}  // namespace
}  // namespace tambola::server
