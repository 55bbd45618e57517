// The program itself: settings from a file, the environment and flags; a post served; the
// operator port; SIGTERM ends it cleanly with its totals logged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "leaderboard/support.hpp"
#include "server/program_support.hpp"

namespace tambola {
namespace {

using namespace tambola::testing_support;

const std::string kProgram = std::string(TAMBOLA_BINARY_DIR) + "/server/tambola-leaderboard";

TEST(Program, ServesWithItsSettingsAndStopsCleanlyOnSigterm) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tambola-lb-program-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto conf = dir / "leaderboard.conf";
  // Port 1 in the file must lose twice: the flag sets port to 0 and the environment sets ops-port
  // to 0, and 0 lets the system choose. The debug level comes from the file alone, and the post's
  // debug line below shows that it was read.
  std::ofstream(conf) << "store = sqlite\nport = 1\nops-port = 1\nlog-level = debug\n";

  Program p(kProgram);
  p.start({"--port", "0"},
          {"TAMBOLA_LEADERBOARD_CONFIG=" + conf.string(), "TAMBOLA_LEADERBOARD_OPS_PORT=0",
           "STATE_DIRECTORY=" + dir.string(), "TAMBOLA_LEADERBOARD_RATE_LIMIT=9"});
  // A variable with the program's prefix that names no setting is reported, and the program still
  // starts.
  EXPECT_FALSE(p.await("TAMBOLA_LEADERBOARD_RATE_LIMIT names no setting").empty()) << p.log;
  // atoi gives 0 for the empty text of a line that never came, which the checks below catch.
  const int port = std::atoi(p.await("listening on 127\\.0\\.0\\.1 port (\\d+)").c_str());
  const int ops = std::atoi(p.await("operator port 127\\.0\\.0\\.1 (\\d+)").c_str());
  ASSERT_GT(port, 0) << p.log;
  ASSERT_GT(ops, 0) << p.log;

  Loop loop;  // no network: the reads below only wait
  const std::string body =
      "values=%7B%22hello%22%3A%22leaderboard_values%22%2C%22id%22%3A%22me%22%2C%22name%22%3A%22Me"
      "%22%2C%22image%22%3A2%2C%22points%22%3A5%2C%22secret%22%3A%220123456789abcdef%22%7D";
  const std::string reply =
      raw_exchange(loop, port,
                   "POST /index HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply;
  const std::string metrics =
      raw_exchange(loop, ops, "GET /metrics HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_NE(metrics.find("tambola_leaderboard_posts_total 1\n"), std::string::npos) << metrics;
  EXPECT_FALSE(p.await("debug leaderboard: post me 5").empty()) << p.log;

  // A request half sent when SIGTERM comes is still answered.
  const std::string list_body = "values=%7B%22hello%22%3A%22access_values%22%7D";
  const std::string list =
      "POST /index HTTP/1.1\r\nHost: t\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(list_body.size()) + "\r\n\r\n" + list_body;
  // The first 40 bytes end inside the Content-Type line. The pauses around SIGTERM give the
  // program time to read that part and to begin stopping before the rest is sent.
  const int fd = raw_connect(port);
  ::send(fd, list.data(), 40, MSG_NOSIGNAL);
  ::usleep(100 * 1000);
  ::kill(p.pid, SIGTERM);
  ::usleep(200 * 1000);
  ::send(fd, list.data() + 40, list.size() - 40, MSG_NOSIGNAL);
  const std::string late = pump_read(loop, fd);
  ::close(fd);
  EXPECT_EQ(late.substr(0, 12), "HTTP/1.1 200") << late;
  // The one list read is the request finished after SIGTERM, so it was counted before the totals
  // were logged.
  EXPECT_FALSE(p.await("stopped: 1 posts, 1 list reads").empty()) << p.log;
  EXPECT_EQ(p.wait(), 0);
  // No setting here names a folder, so STATE_DIRECTORY decides where the database goes.
  EXPECT_TRUE(std::filesystem::exists(dir / "leaderboard.db"));
  EXPECT_EQ(p.log.find("0123456789abcdef"), std::string::npos);  // the secret is never logged
  std::filesystem::remove_all(dir);
}

// A value that is no number, a store of no known kind and an unknown flag each end the program
// with exit status 2, which a caller can tell from the 0 of a clean stop.
TEST(Program, ABadSettingEndsItWithTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--port", "many"},
                                               {"--store", "paper"},
                                               {"--no-such-flag", "1"}}) {
    Program p(kProgram);
    p.start(args, {});
    EXPECT_EQ(p.wait(), 2) << args[0];
  }
}

}  // namespace
}  // namespace tambola
