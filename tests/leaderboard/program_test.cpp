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

namespace tambola {
namespace {

using namespace tambola::testing_support;

const std::string kProgram = std::string(TAMBOLA_BINARY_DIR) + "/server/tambola-leaderboard";

struct Program {
  pid_t pid = 0;
  int err = -1;  // its stderr
  std::string log;

  void start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      ::execve(kProgram.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    err = fds[0];
  }
  // Reads its stderr until `pattern` matches a line (or 5 s pass); returns the first group.
  std::string await(const std::string& pattern) {
    const std::regex re(pattern);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < give_up) {
      std::smatch m;
      if (std::regex_search(log, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
      pollfd p{err, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[4096];
        const ssize_t n = ::read(err, buf, sizeof buf);
        if (n <= 0) break;
        log.append(buf, static_cast<std::size_t>(n));
      }
    }
    return {};
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Program() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (err >= 0) ::close(err);
  }
};

TEST(Program, ServesWithItsSettingsAndStopsCleanlyOnSigterm) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tambola-lb-program-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto conf = dir / "leaderboard.conf";
  std::ofstream(conf) << "store = sqlite\nport = 1\nops-port = 1\nlog-level = debug\n";

  Program p;
  p.start({"--port", "0"}, {"TAMBOLA_LEADERBOARD_CONFIG=" + conf.string(),
                            "TAMBOLA_LEADERBOARD_OPS_PORT=0", "STATE_DIRECTORY=" + dir.string()});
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

  ::kill(p.pid, SIGTERM);
  EXPECT_FALSE(p.await("stopped: 1 posts, 0 list reads").empty()) << p.log;
  EXPECT_EQ(p.wait(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "leaderboard.db"));
  EXPECT_EQ(p.log.find("0123456789abcdef"), std::string::npos);  // the secret is never logged
  std::filesystem::remove_all(dir);
}

TEST(Program, ABadSettingEndsItWithTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--port", "many"},
                                               {"--store", "paper"},
                                               {"--no-such-flag", "1"}}) {
    Program p;
    p.start(args, {});
    EXPECT_EQ(p.wait(), 2) << args[0];
  }
}

}  // namespace
}  // namespace tambola
