// What one small TCP write costs on this machine's loopback, with nothing else around it: one
// thread on core 0 writes texts of a chat copy's size round the connections at a fixed rate,
// as the room server writes its deliveries, while a few threads on other cores read them. Prints
// the writer's CPU per write: the floor under the room server's deliveries per CPU-second, which
// on loopback also pays for the receiving side's TCP work.
//
//   loopback_send_bench [--connections 6000] [--rate 55000] [--bytes 76] [--seconds 5]
//                       [--readers 4] [--spin 0]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void pin(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

double thread_cpu_seconds() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  int connections = 6000, rate = 55000, bytes = 76, readers = 4;
  bool spin = false;  // readers poll without sleeping, so no write has to wake one
  double seconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--connections")) connections = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rate")) rate = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--bytes")) bytes = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--spin")) spin = std::atoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--readers")) readers = std::max(1, std::atoi(argv[i + 1]));
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, 2 * connections + 100);
  if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
    std::fprintf(stderr, "cannot open %d files\n", 2 * connections + 100);
    return 1;
  }
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t at_size = sizeof at;
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(listener, SOMAXCONN) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&at), &at_size) != 0) {
    std::perror("listen");
    return 1;
  }
  const int one = 1;
  std::vector<int> out(static_cast<std::size_t>(connections));
  std::vector<int> in(static_cast<std::size_t>(connections));
  for (int i = 0; i < connections; ++i) {
    in[i] = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(in[i], reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      std::perror("connect");
      return 1;
    }
    out[i] = accept(listener, nullptr, nullptr);
    // As the room server's connections: every text goes out at once.
    setsockopt(out[i], IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      pin(1 + r);
      const int ep = epoll_create1(0);
      for (int i = r; i < connections; i += readers) {
        epoll_event e{};
        e.events = EPOLLIN | EPOLLET;
        e.data.fd = in[i];
        epoll_ctl(ep, EPOLL_CTL_ADD, in[i], &e);
      }
      std::vector<char> buffer(64 * 1024);
      epoll_event ready[128];
      while (!stop) {
        const int n = epoll_wait(ep, ready, 128, spin ? 0 : 10);
        for (int k = 0; k < n; ++k)
          while (recv(ready[k].data.fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
          }
      }
      close(ep);
    });
  }
  pin(0);
  const std::string text(static_cast<std::size_t>(bytes), 'x');
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  const double cpu0 = thread_cpu_seconds();
  long sent = 0;
  int next = 0;
  while (true) {
    const double elapsed = std::chrono::duration<double>(clock::now() - t0).count();
    if (elapsed > seconds) break;
    const long due = static_cast<long>(elapsed * rate);
    if (sent >= due) {
      usleep(200);
      continue;
    }
    for (; sent < due; ++sent) {
      send(out[next], text.data(), text.size(), MSG_NOSIGNAL);
      next = (next + 1) % connections;
    }
  }
  const double cpu = thread_cpu_seconds() - cpu0;
  stop = true;
  for (auto& t : threads) t.join();
  std::printf(
      "%d connections, %d writes a second of %d bytes, readers %s: %ld writes, writer CPU %.2f s: "
      "%.0f writes per CPU-second, %.2f us each\n",
      connections, rate, bytes, spin ? "spinning" : "sleeping", sent, cpu,
      static_cast<double>(sent) / cpu, cpu / static_cast<double>(sent) * 1e6);
  return 0;
}
