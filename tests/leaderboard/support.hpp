#pragma once
// Test support for the leaderboard: a fixed calendar, a private redis-server, raw HTTP.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/calendar.hpp"
#include "platform/loop.hpp"

namespace tambola::testing_support {

class FixedCalendar final : public Calendar {
 public:
  explicit FixedCalendar(std::int64_t ms) : ms(ms) {}
  std::int64_t unix_ms() const override { return ms; }
  LocalTime local_time() const override { return {}; }
  std::int64_t ms;
};

// Unix ms of a UTC date and time.
inline std::int64_t utc_ms(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
  using namespace std::chrono;
  const auto date = sys_days(year(y) / month(m) / day(d));
  return duration_cast<milliseconds>(date.time_since_epoch() + hours(hh) + minutes(mm) +
                                     seconds(ss))
      .count();
}

inline int raw_connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what has arrived on fd while the loop serves, until the peer closes or `ms` of real
// time have passed. The loop's clock does not move.
inline std::string pump_read(Loop& loop, int fd, int ms = 3000) {
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < give_up) {
    loop.wait_io(2);
    loop.advance(0);  // tasks due now (a service answers its posts from one), the clock kept
    char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    }
  }
  return got;
}

// Sends bytes of the test's own (a method or a header the client never sends) and returns the
// whole reply; the request should ask the server to close.
inline std::string raw_exchange(Loop& loop, int port, const std::string& bytes) {
  const int fd = raw_connect(port);
  if (fd < 0) return {};
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string got = pump_read(loop, fd);
  ::close(fd);
  return got;
}

inline int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t len = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
  ::close(fd);
  return ntohs(at.sin_port);
}

inline std::string redis_binary() {
  for (const char* p : {"/usr/bin/redis-server", "/usr/local/bin/redis-server"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}

// A redis-server of the test's own, on a free loopback port, in a temporary folder; stopped
// with the object.
class RedisProcess {
 public:
  RedisProcess() = default;
  RedisProcess(const RedisProcess&) = delete;
  RedisProcess& operator=(const RedisProcess&) = delete;
  ~RedisProcess() { stop(); }

  // On `port`, or on a free one.
  bool start(int port = 0) {
    const std::string bin = redis_binary();
    if (bin.empty()) return false;
    char tmpl[] = "/tmp/tambola-redis-XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    port_ = port ? port : free_port();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that crashes leaves no server behind
      const std::string port = std::to_string(port_);
      const std::string log = dir_ + "/redis.log";
      ::execl(bin.c_str(), bin.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1", "--dir",
              dir_.c_str(), "--save", "", "--appendonly", "no", "--daemonize", "no", "--logfile",
              log.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < give_up) {
      const int fd = raw_connect(port_);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    return false;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
  std::string dir_;
};

// A loopback relay in front of a server (a Redis) that can stop passing bytes, as a server that
// stalls stops answering: while paused, what either side sends is held, and passed on when
// resumed. Counts the bytes held from the clients.
class StallingProxy {
 public:
  StallingProxy() = default;
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;
  ~StallingProxy() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& p : pairs_) {
      ::close(p.fd[0]);
      ::close(p.fd[1]);
    }
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  bool start(int target_port) {
    target_ = target_port;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0)
      return false;
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { run(); });
    return true;
  }
  int port() const { return port_; }
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }
  std::size_t held_from_clients() const { return held_from_clients_; }

 private:
  struct Pair {
    int fd[2];                // the client, the server
    std::string held[2];      // bytes read from side i, not yet passed on
    bool closed = false;
  };

  void run() {
    while (!stopping_) {
      std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
      for (const auto& p : pairs_)
        for (int fd : p.fd) fds.push_back({fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 5);
      if (fds[0].revents & POLLIN) {
        const int client = ::accept(listen_fd_, nullptr, nullptr);
        const int server = client >= 0 ? raw_connect(target_) : -1;
        if (server >= 0) pairs_.push_back({{client, server}, {}});
        else if (client >= 0) ::close(client);
      }
      for (std::size_t i = 0; i < pairs_.size(); ++i) {
        auto& p = pairs_[i];
        for (int side = 0; side < 2; ++side) {
          char buf[16384];
          const ssize_t n = ::recv(p.fd[side], buf, sizeof buf, MSG_DONTWAIT);
          if (n == 0) p.closed = true;
          if (n > 0) {
            p.held[side].append(buf, static_cast<std::size_t>(n));
            if (side == 0 && paused_) held_from_clients_ += static_cast<std::size_t>(n);
          }
          if (!paused_ && !p.held[side].empty()) {
            ::send(p.fd[1 - side], p.held[side].data(), p.held[side].size(), MSG_NOSIGNAL);
            p.held[side].clear();
          }
        }
      }
      std::erase_if(pairs_, [](const Pair& p) {
        if (p.closed) ::close(p.fd[0]), ::close(p.fd[1]);
        return p.closed;
      });
    }
  }

  int listen_fd_ = -1;
  int port_ = 0;
  int target_ = 0;
  std::thread thread_;
  std::vector<Pair> pairs_;  // the relay's thread only
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> paused_ = false;
  std::atomic<std::size_t> held_from_clients_ = 0;
};

}  // namespace tambola::testing_support
