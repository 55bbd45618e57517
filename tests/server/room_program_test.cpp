// The room server as operators run it: settings from a file, the environment and flags, the
// operator port while players are seated, and SIGTERM ending it cleanly with its totals logged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "leaderboard/support.hpp"
#include "platform/random.hpp"
#include "rules/ticket.hpp"
#include "server/program_support.hpp"
#include "server/room/tickets.hpp"

namespace tambola {
namespace {

using namespace tambola::testing_support;
using nlohmann::json;

// Runs the built server binary as a child process and checks it only from outside: by its log
// lines, a raw game connection, HTTP reads of the operator port and the exit status. The first
// test takes the ports from the log before it can connect, seats one player, reads the metrics
// while that seat is held, then sends SIGTERM. The second starts the program once for each bad
// setting and expects it to end by itself.
const std::string kProgram = std::string(TAMBOLA_BINARY_DIR) + "/server/tambola-room-server";

// The first text the server sends on fd, within 5 s.
json read_text(int fd) {
  // Collects bytes across reads, since one text may arrive in pieces and ends only at its zero
  // byte. Bytes received after that zero are lost on return, so this suits only the first text of
  // a connection.
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < give_up) {
    if (const auto end = got.find('\0'); end != std::string::npos)
      return json::parse(got.substr(0, end), nullptr, false);
    pollfd p{fd, POLLIN, 0};
    // The short 50 ms wait brings the loop back to its deadline check; a timeout or an interrupted
    // poll just tries again.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero means the peer closed and a negative value an error; neither can complete the text, so
    // the null value is returned without waiting out the 5 s.
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return {};
}

// The process id keeps test programs running side by side apart. The constructor clears what an
// earlier process with the same id may have left.
struct TempFolder {
  TempFolder() {
    path = std::filesystem::temp_directory_path() /
           ("tambola-room-program-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST(RoomProgram, ServesWithItsSettingsAndOperatorPortAndStopsCleanlyOnSigterm) {
  TempFolder dir;
  const auto conf = dir.path / "room-server.conf";
  // The file's ports lose to the flag and the variable; its wait shows in the join's answer.
  std::ofstream(conf) << "# a comment\nport = 1\nops-port = 1\nwait = 7\nloops = 2\nws-port = 0\n";

  Program p(kProgram);
  // Each source supplies one port as 0, which lets the system pick a free one: the flag, the
  // variable and, for WebSocket, the file.
  p.start({"--port", "0", "--max-per-address", "4"},
          {"TAMBOLA_ROOM_CONFIG=" + conf.string(), "TAMBOLA_ROOM_OPS_PORT=0",
           "TAMBOLA_ROOM_WS_ORIGINS=https://a.example, https://b.example"});
  // atoi gives 0 for text without a number, so a line that never came fails the checks below.
  const int port =
      std::atoi(p.await("info  room-server: listening on 127\\.0\\.0\\.1 port (\\d+)").c_str());
  const int ws = std::atoi(
      p.await("listening for WebSocket on 127\\.0\\.0\\.1 port (\\d+)").c_str());
  const int ops = std::atoi(p.await("operator port 127\\.0\\.0\\.1 (\\d+)").c_str());
  ASSERT_GT(port, 0) << p.log;
  ASSERT_GT(ws, 0) << p.log;
  ASSERT_GT(ops, 0) << p.log;

  const int fd = raw_connect(port);
  ASSERT_GE(fd, 0);
  SeededRandom deal(4);
  const std::string join = json{{"msg", "Join_request"},
                                {"Player_name", "Op"},
                                {"unique_id", 77},
                                {"foto_number", 2},
                                {"tickets", json::array({server::ticket_cells(deal_ticket(deal))})}}
                               .dump();
  ::send(fd, join.c_str(), join.size() + 1, MSG_NOSIGNAL);  // with its zero byte
  const json joined = read_text(fd);
  EXPECT_EQ(joined.value("msg", ""), "Joined") << joined;
  EXPECT_EQ(joined.value("current_time", 0), 7) << "the settings file's wait";
  EXPECT_FALSE(p.await("room \\d+ seat 1: joined from 127\\.0\\.0\\.1").empty()) << p.log;

  Loop loop;  // no network: the reads below only wait
  std::string metrics;
  for (int i = 0; i < 100; ++i) {  // the loops publish at their sweeps
    metrics =
        raw_exchange(loop, ops, "GET /metrics HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    // The newline in the pattern keeps a count such as 10 from passing as 1.
    if (metrics.find("tambola_room_joins_total 1\n") != std::string::npos) break;
    ::usleep(50 * 1000);
  }
  EXPECT_NE(metrics.find("tambola_room_joins_total 1\n"), std::string::npos) << metrics;
  // Still 1 because fd stays open until the end of the test, so SIGTERM also arrives with a player
  // connected.
  EXPECT_NE(metrics.find("tambola_room_connections 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("tambola_room_loops 2\n"), std::string::npos) << metrics;
  const std::string health =
      raw_exchange(loop, ops, "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  // Twelve characters cover "HTTP/1.1" (8), a space and the three-digit status.
  EXPECT_EQ(health.substr(0, 12), "HTTP/1.1 200") << health;

  ::kill(p.pid, SIGTERM);
  EXPECT_FALSE(p.await("served 1 connections, 0 rounds").empty()) << p.log;
  EXPECT_EQ(p.wait(), 0);
  ::close(fd);
}

TEST(RoomProgram, ABadSettingEndsItWithTwo) {
  TempFolder dir;
  const auto unknown = dir.path / "unknown.conf";
  std::ofstream(unknown) << "colour = red\n";
  // Among these, 70000 is above the largest port, 65535, " , " names no origin, the bare --port
  // lacks its value, and missing.conf is never written.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {{"--port", "many"}, {}},
      {{"--port", "70000"}, {}},
      {{"--ws-port", "-1"}, {}},
      {{"--ws-origins", " , "}, {}},
      {{"--log-level", "loud"}, {}},
      {{"--no-such-flag", "1"}, {}},
      {{"--port"}, {}},
      {{}, {"TAMBOLA_ROOM_WAIT=0"}},
      {{"--config", (dir.path / "missing.conf").string()}, {}},
      {{"--config", unknown.string()}, {}},
  };
  for (const auto& c : cases) {
    Program p(kProgram);
    p.start(c.args, c.env);
    // The message is built only on failure. The case without arguments has a variable, so env[0]
    // exists whenever it is read.
    EXPECT_EQ(p.wait(), 2) << (c.args.empty() ? c.env[0] : c.args[0]) << " " << p.await("error");
  }
}

}  // namespace
}  // namespace tambola
