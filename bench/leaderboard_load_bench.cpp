// The leaderboard service under load: one server process (forked, pinned to one core, on real
// time) and client threads on other cores, each on its own kept-alive connection sending the
// next request as soon as the last is answered. Score posts first, then list reads, on SQLite
// and, when redis-server is installed, on a private Redis. Prints rates and p50/p99 beside the
// goals.
//
//   leaderboard_load_bench [--seconds 3] [--connections 16] [--server-cores 1]
//                          [--store-thread auto|on|off] [--store sqlite|redis|both]
//
// --store-thread auto runs the store as the program does (Redis on a thread of its own, SQLite
// on the event thread); --server-cores gives the server that many cores, the clients the rest.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_load.hpp"
#include "bench/process_cpu.hpp"
#include "platform/http.hpp"
#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "server/leaderboard/service.hpp"
#include "server/ops/run.hpp"
#include "tests/leaderboard/support.hpp"

namespace {

using namespace tambola;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

// The goals only decide whether a phase's line says met or missed; the exit status stays 0 either
// way.
constexpr double kPostGoal = 10000, kReadGoal = 20000, kP99GoalMs = 5;

struct Options {
  int seconds = 3;
  int connections = 16;
  int server_cores = 1;
  std::string store_thread = "auto";
  std::string stores = "both";
};
// Filled in by main() before any fork or thread. The forked server works on its own copy, and
// client threads only read it, so no lock is needed.
Options options;

// Pins the calling thread alone, to count cores starting at cpu: pin_to(0, 2) allows cores 0 and
// 1.
void pin_to(int cpu, int count = 1) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < count; ++i) CPU_SET(cpu + i, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// A running total since the process began, so a phase takes it before and after and uses the
// difference.
double cpu_seconds(pid_t pid) {
  const auto [user, system] = bench::process_cpu(pid);
  return user + system;
}

// The service as its main() runs it, on one core.
int run_server(int port_pipe, const std::string& store_kind, const std::string& path,
               int redis_port) {
  // Comes before the store and the service are created because new threads inherit the affinity of
  // the thread that starts them; a store thread thus stays on the server's cores.
  pin_to(0, options.server_cores);
  ops::install_stop_signals();
  std::string why;
  std::unique_ptr<leaderboard::ScoreStore> store;
  if (store_kind == "redis") {
    leaderboard::RedisConfig rc;
    rc.port = redis_port;
    store = leaderboard::open_redis_store(rc, why);
  } else {
    store = leaderboard::open_sqlite_store(path, why);
  }
  if (!store) {
    std::fprintf(stderr, "server: %s\n", why.c_str());
    return 1;
  }
  Loop loop;
  auto network = make_asio_network(loop);
  ops::SystemCalendar calendar;
  ops::Metrics metrics;
  ops::Logger log(ops::stderr_sink("bench-server"), ops::Level::warn);
  leaderboard::ServiceConfig config;
  // Port 0 lets the system pick a free one; the real number is known only after start() and goes
  // to the parent through the pipe.
  config.http.port = 0;
  config.http.rate_per_second = 0;
  config.http.max_connections = 4096;
  // The clients share one address, so this cap has to be as high as the total one or it would
  // limit --connections first.
  config.http.max_per_address = 4096;
  config.store_thread = options.store_thread == "auto" ? store_kind == "redis"  // as main()
                                                      : options.store_thread == "on";
  leaderboard::LeaderboardService service(loop, *network, calendar, *store, metrics, log, config);
  if (!service.start()) return 1;
  const int port = service.port();
  // Sent only once the service has started, so the parent's read also serves as the wait for
  // readiness. Both ends are the same program, so the raw bytes of an int will do.
  if (write(port_pipe, &port, sizeof port) != sizeof port) return 1;
  close(port_pipe);
  ops::run_until_stopped(loop);
  service.stop();
  const auto disk = store->report();
  // A negative log_bytes means there are no log figures to print.
  if (disk.log_bytes >= 0)
    std::printf("%-6s log    %llu checkpoints, %llu cuts (the posts held meanwhile), at most %llu "
                "posts / %.0f ms unsynced\n",
                store_kind.c_str(), static_cast<unsigned long long>(disk.checkpoints),
                static_cast<unsigned long long>(disk.truncations),
                static_cast<unsigned long long>(disk.most_unsynced_posts), disk.most_unsynced_ms);
  // The child leaves through _exit, which does not flush stdio; without this the line above could
  // be lost.
  std::fflush(stdout);
  return 0;
}

// What one client thread gathered. Each request answered 200 adds one to done and one latency; a
// client stops at its first error, so errors is 0 or 1.
struct Result {
  std::uint64_t done = 0, errors = 0;
  std::vector<double> latencies_ms;
};

// One connection, one request at a time, until the deadline.
void client(int port, int index, bool posts, Clock::time_point until, Result& out) {
  const int fd = testing_support::raw_connect(port);
  if (fd < 0) {
    ++out.errors;
    return;
  }
  const std::string read_req = bench::request_bytes(R"({"hello":"access_values"})");
  std::string buffer;
  for (std::uint64_t n = 0; Clock::now() < until; ++n) {
    std::string req = read_req;
    if (posts) {
      // Each connection cycles through 2000 players of its own: connection 3 sends p3x1 at n = 1
      // and again at n = 2001. Later rounds therefore update known players instead of adding new
      // ones.
      const std::string id = "p" + std::to_string(index) + "x" + std::to_string(n % 2000);
      // The multiplier scatters the points, so a returning player brings a different score: n =
      // 127 gives 1005713 % 1000003 = 5710, and the same player at n = 2127 gets 843665.
      req = bench::request_bytes(bench::score_values(
          id, static_cast<std::int64_t>(n * 7919 % 1000003), 2 + static_cast<int>(n % 30)));
    }
    // The clock starts after the request is built, so the latency covers only sending, serving and
    // reading the reply.
    const auto t0 = Clock::now();
    const int status = bench::exchange(fd, req, buffer);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (status != 200) {
      ++out.errors;
      break;
    }
    ++out.done;
    out.latencies_ms.push_back(ms);
  }
  ::close(fd);
}

void phase(const char* store, const char* what, bool posts, int port, pid_t server, int seconds,
           int connections, double goal) {
  // Sized once, before the threads start: each one holds a reference to its own element, which a
  // resize would invalidate.
  std::vector<Result> results(static_cast<std::size_t>(connections));
  std::vector<std::thread> threads;
  const double cpu0 = cpu_seconds(server);
  const auto start = Clock::now();
  const auto until = start + std::chrono::seconds(seconds);
  for (int i = 0; i < connections; ++i)
    threads.emplace_back([&, i] {
      const int others =
          std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - options.server_cores);
      // Clients take the cores after the server's and wrap around: with 8 cores and 1 for the
      // server, clients 0 to 6 get cores 1 to 7 and client 7 shares core 1.
      pin_to(options.server_cores + i % others);
      client(port, i, posts, until, results[static_cast<std::size_t>(i)]);
    });
  for (auto& t : threads) t.join();
  // Taken after the joins, since a request begun just before the deadline still finishes and
  // counts.
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds(server) - cpu0;
  std::vector<double> all;
  std::uint64_t done = 0, errors = 0;
  for (auto& r : results) {
    done += r.done;
    errors += r.errors;
    all.insert(all.end(), r.latencies_ms.begin(), r.latencies_ms.end());
  }
  std::sort(all.begin(), all.end());
  // Picks from the sorted latencies without interpolating: for 1000 samples p = 0.50 reads index
  // 500. The min keeps the index inside the list.
  auto pct = [&](double p) {
    return all.empty() ? 0.0
                       : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
  };
  const double rate = done / elapsed;
  std::printf(
      "%-6s %-6s %9.0f /s (goal %6.0f /s: %s)  p50 %6.3f ms  p99 %6.3f ms (goal < %.0f ms: %s)"
      "  server CPU %3.0f %% of one core  errors %llu\n",
      store, what, rate, goal, rate >= goal ? "met" : "missed", pct(0.50), pct(0.99), kP99GoalMs,
      pct(0.99) < kP99GoalMs ? "met" : "missed", 100.0 * cpu / elapsed,
      static_cast<unsigned long long>(errors));
  std::fflush(stdout);
}

void run(const std::string& store, int redis_port, int seconds, int connections) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tambola-lb-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "leaderboard.db").string();
  int fds[2];
  if (pipe(fds) != 0) return;
  // Anything still buffered would be copied into the child by fork, and the child flushes its
  // stdout too.
  std::fflush(stdout);  // the child's copy of the buffer would print it twice
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    _exit(run_server(fds[1], store, path, redis_port));
  }
  // With the parent's write end closed, a child that exits before sending its port ends the read
  // below with 0 bytes instead of leaving it blocked.
  close(fds[1]);
  int port = 0;
  if (read(fds[0], &port, sizeof port) != sizeof port) {
    std::fprintf(stderr, "%s: the server did not start\n", store.c_str());
    waitpid(child, nullptr, 0);
    return;
  }
  close(fds[0]);
  // Posts run first so that the reads, on the same server and store, have scores to list.
  phase(store.c_str(), "posts", true, port, child, seconds, connections, kPostGoal);
  phase(store.c_str(), "reads", false, port, child, seconds, connections, kReadGoal);
  kill(child, SIGTERM);
  // The server prints its log figures while stopping; waiting keeps them ahead of the next store's
  // output and the database in place until it has exited.
  waitpid(child, nullptr, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  auto& o = options;
  // Options come in pairs of name and value: an unknown pair is skipped, and a last name without a
  // value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) o.seconds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--connections")) o.connections = std::max(1, std::atoi(argv[i + 1]));
    // Leaves at least one core to the clients where there are two or more: 8 cores allow 1 to 7.
    if (!std::strcmp(argv[i], "--server-cores"))
      o.server_cores = std::clamp(std::atoi(argv[i + 1]), 1,
                                  std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1));
    if (!std::strcmp(argv[i], "--store-thread")) o.store_thread = argv[i + 1];
    if (!std::strcmp(argv[i], "--store")) o.stores = argv[i + 1];
  }
  std::printf("leaderboard load: %d connections, %d s a phase, server on %d core%s, store thread %s\n",
              o.connections, o.seconds, o.server_cores, o.server_cores == 1 ? "" : "s",
              o.store_thread.c_str());
  // Only the exact words redis and sqlite narrow the run; any other value measures both.
  if (o.stores != "redis") run("sqlite", 0, o.seconds, o.connections);
  if (o.stores == "sqlite") return 0;
  testing_support::RedisProcess redis;
  if (redis.start()) {
    run("redis", redis.port(), o.seconds, o.connections);
  } else {
    std::printf("redis  skipped: redis-server is not installed\n");
  }
  return 0;
}
