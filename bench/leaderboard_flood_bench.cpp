// The leaderboard program under connection floods, with its default caps: a player who opens a
// connection per request (as the game does) asks once every 250 ms while the flood runs, and an
// operator asks /healthz once a second. Two floods: addresses that each hold their 64
// connections and trickle a byte a second into them (reconnecting when cut), and 10,000 idle
// connections spread over many addresses. Prints how many of the player's and the operator's
// requests were answered.
//
//   leaderboard_flood_bench [--seconds 20] [--binary PATH]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_load.hpp"
#include "bench/leaderboard_program.hpp"
#include "tests/leaderboard/support.hpp"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

// A non-blocking connection from 127.0.0.`host` (any 127/8 address is this machine's).
int connect_from(int host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((127u << 24) | static_cast<unsigned>(host));
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return fd;
}

// One request on a connection of its own, with a deadline; true when answered 200.
bool ask(int port, const std::string& request) {
  const int fd = tambola::testing_support::raw_connect(port);
  if (fd < 0) return false;
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string buffer;
  const bool ok = bench::exchange(fd, request, buffer) == 200;
  ::close(fd);
  return ok;
}

struct Flood {
  int addresses = 0, each = 0;
  bool trickle = false;
};

void run(const char* what, const Flood& flood, const std::string& binary, int seconds) {
  const fs::path dir =
      fs::temp_directory_path() / ("tambola-lb-flood-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  bench::Server server;
  server.start(binary, dir.string());
  const int port = std::atoi(server.await("listening on 127\\.0\\.0\\.1 port (\\d+)").c_str());
  const int ops = std::atoi(server.await("operator port 127\\.0\\.0\\.1 (\\d+)").c_str());
  if (port <= 0 || ops <= 0) {
    std::fprintf(stderr, "the server did not start:\n%s\n", server.log.c_str());
    return;
  }
  std::atomic<bool> stop{false};
  std::thread flooder([&] {
    std::vector<int> fds(static_cast<std::size_t>(flood.addresses * flood.each), -1);
    const std::string head = "POST /index HTTP/1.1\r\nHost: t\r\nX-Slow: ";
    while (!stop) {
      for (std::size_t i = 0; i < fds.size() && !stop; ++i) {
        char byte;
        if (fds[i] >= 0 && ::recv(fds[i], &byte, 1, MSG_DONTWAIT) == 0) {
          ::close(fds[i]);  // cut by the server: come back
          fds[i] = -1;
        }
        if (fds[i] < 0) {
          fds[i] = connect_from(2 + static_cast<int>(i) / flood.each, port);
          if (flood.trickle) ::send(fds[i], head.data(), head.size(), MSG_NOSIGNAL);
        } else if (flood.trickle) {
          ::send(fds[i], "x", 1, MSG_NOSIGNAL);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the flood in place
  const std::string post = bench::request_bytes(bench::score_values("player", 1000, 5));
  const std::string read = bench::request_bytes(R"({"hello":"access_values"})");
  const std::string health = "GET /healthz HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  int asked = 0, served = 0, checks = 0, healthy = 0;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    served += ask(port, asked % 2 ? read : post);
    ++asked;
    if (asked % 4 == 0) {
      healthy += ask(ops, health);
      ++checks;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  stop = true;
  flooder.join();
  server.stop();
  std::printf("%-44s player served %3d of %3d, /healthz answered %3d of %3d\n", what, served, asked,
              healthy, checks);
  std::fflush(stdout);
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  std::string binary = TAMBOLA_LEADERBOARD_BINARY;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--binary")) binary = argv[i + 1];
  }
  ::signal(SIGPIPE, SIG_IGN);
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;  // 10,000 connections of the flood's own
  ::setrlimit(RLIMIT_NOFILE, &lim);
  std::printf("leaderboard floods: %s, default caps, %d s each\n", binary.c_str(), seconds);
  run("20 addresses x 64 trickling connections", {20, 64, true}, binary, seconds);
  run("10,000 idle connections (157 addresses)", {157, 64, false}, binary, seconds);
  return 0;
}
