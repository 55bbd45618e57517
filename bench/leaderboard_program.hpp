// The leaderboard program started as an operator starts it, for the benchmarks that watch it
// from outside: its stderr read back, SIGTERM timed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Server {
  pid_t pid = 0;
  int err = -1;
  std::string log;

  void start(const std::string& binary, const std::string& dir,
             const std::vector<std::string>& more = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      std::vector<std::string> args{binary,        "--port", "0",           "--ops-port", "0",
                                    "--state-dir", dir,      "--log-level", "info"};
      args.insert(args.end(), more.begin(), more.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    err = fds[0];
    ::fcntl(err, F_SETFL, O_NONBLOCK);
  }
  // Reads its stderr until `pattern` matches (or `seconds` pass); the first group, or "".
  std::string await(const std::string& pattern, double seconds = 30) {
    const std::regex re(pattern);
    const auto give_up = Clock::now() + std::chrono::duration<double>(seconds);
    do {
      drain(50);
      std::smatch m;
      if (std::regex_search(log, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
    } while (Clock::now() < give_up);
    return {};
  }
  void drain(int ms) {
    pollfd p{err, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(err, buf, sizeof buf)) > 0) log.append(buf, static_cast<std::size_t>(n));
    // Only the recent lines matter to await(); keep the whole log from growing for an hour.
    if (log.size() > (1 << 20)) log.erase(0, log.size() - (1 << 19));
  }
  // Seconds from SIGTERM to its exit.
  double stop() {
    const auto t0 = Clock::now();
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) drain(5);
    pid = 0;
    ::close(err);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }
};

}  // namespace bench
