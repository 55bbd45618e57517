// The leaderboard program left running as an operator runs it: its own process on SQLite, posts
// at a steady rate with a flat-out burst every minute, list reads beside them. Each minute prints
// the write-ahead log's size (now and its most since the last line), the database's, the
// server's resident memory, post latencies of the steady part, and what a power cut could have
// lost by then (the most posts and the oldest post not yet synced, from /metrics). At the end:
// how long SIGTERM takes, and a restart on the same file.
//
//   leaderboard_soak_bench [--minutes 60] [--rate 400] [--burst-seconds 10] [--players 200000]
//                          [--binary PATH] [--keep-dir DIR]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_load.hpp"
#include "bench/leaderboard_program.hpp"
#include "tests/leaderboard/support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Returns the kB figure from the process's status file: atol starts after the six characters of
// the label and skips the blanks before the digits, so "VmRSS:   51200 kB" gives 51200, printed
// later as 50.0 MB. 0 means the file or the line was not there.
long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Takes the error_code form of file_size so that a missing file counts as 0 instead of throwing;
// the log file may not exist at the moment it is sampled.
std::int64_t bytes_of(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

// The newline before the name and the space after it pin the match to a whole name at the start of
// a line, so comment lines and longer names sharing the prefix are passed over. The 2 added to the
// offset skips those same two characters. An absent name gives -1, which the seconds figure turns
// into -1000 ms.
double metric(const std::string& text, const std::string& name) {
  const auto at = text.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + name.size() + 2);
}

std::string scrape(int ops_port) {
  const int fd = tambola::testing_support::raw_connect(ops_port);
  if (fd < 0) return {};
  std::string buffer;
  // "Connection: close" is what ends the recv loop below: the reply is read until the server
  // closes, with no length parsed. The headers stay in the returned text, which metric()
  // tolerates.
  const std::string req = "GET /metrics HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string all;
  char chunk[16384];
  ssize_t n;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) all.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  return all;
}

// Lives on main's stack and is held by reference in each worker, so the threads must be joined
// before main returns. The atomics are used without the lock; the mutex guards the vector and the
// map while workers run.
struct Shared {
  std::atomic<bool> stop{false};
  std::atomic<bool> burst{false};
  std::atomic<std::uint64_t> posts{0}, reads{0}, errors{0};
  std::mutex mutex;
  std::vector<double> steady_ms;        // since the last minute's line
  std::map<int, std::uint64_t> failed;  // by status, 0: the connection broke
};

// Sorts the caller's vector in place. The index is p times the size, rounded down: 150 samples at
// 0.99 give 148.5, so element 148. The min keeps p = 1 inside the vector.
double pct(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// One connection: paced at `per_second` (0: only in bursts, flat out), posting, or reading.
void worker(int port, int index, double per_second, bool reads, int players, Shared& s) {
  // Seeded from the index alone, so each connection repeats its own sequence of players and scores
  // from run to run.
  std::mt19937_64 rng(static_cast<std::uint64_t>(index) * 7919 + 1);
  int fd = -1;
  std::string buffer;
  const std::string read_req = bench::request_bytes(R"({"hello":"access_values"})");
  auto next = Clock::now();
  const auto step = per_second > 0 ? std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(1.0 / per_second))
                                   : Clock::duration::zero();
  while (!s.stop) {
    const bool paced = per_second > 0;
    if (!paced && !s.burst) {
      if (fd >= 0) ::close(fd);  // rather than meet the idle bound before the next burst
      fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (paced) {
      std::this_thread::sleep_until(next);
      // With a 40 ms step, a post due at 1040 but reached at 1500 sets next to 1460, not 1080:
      // about two posts go out at once and the pace resumes, where eleven would otherwise follow
      // back to back.
      next = std::max(next + step, Clock::now() - step);  // a late reply is not made up in a rush
    }
    if (fd < 0) {
      fd = tambola::testing_support::raw_connect(port);
      // Bytes left over from the old connection must not be taken for the start of a reply on the
      // new one.
      buffer.clear();
      if (fd < 0) {
        // A failed connect counts in errors but not in the failed map, so the total can exceed the
        // sum of the per-status lines.
        ++s.errors;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
    }
    const int id = static_cast<int>(rng() % static_cast<std::uint64_t>(players));
    const std::string req = reads
                                ? read_req
                                : bench::request_bytes(bench::score_values(
                                      "p" + std::to_string(id),
                                      static_cast<std::int64_t>(rng() % 1000000000), 2 + id % 30));
    const auto t0 = Clock::now();
    const int status = bench::exchange(fd, req, buffer);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // Any status but 200 drops the connection, even when a reply came; the next pass opens a new
    // one.
    if (status != 200) {
      ++s.errors;
      {
        std::lock_guard lock(s.mutex);
        ++s.failed[status];
      }
      ::close(fd);
      fd = -1;
      continue;
    }
    ++(reads ? s.reads : s.posts);
    // The flag is read after the reply, so a steady post that ends inside a burst is counted as a
    // post but leaves no latency.
    if (paced && !reads && !s.burst) {
      std::lock_guard lock(s.mutex);
      s.steady_ms.push_back(ms);
    }
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 60, burst_seconds = 10, players = 200000;
  double rate = 400;
  std::string binary = TAMBOLA_LEADERBOARD_BINARY, keep;
  // Options are read as name and value pairs; an unknown name is skipped together with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--minutes") minutes = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--rate") rate = std::max(1.0, std::atof(argv[i + 1]));
    // At most 59, so each minute keeps at least one second of steady load.
    if (a == "--burst-seconds") burst_seconds = std::clamp(std::atoi(argv[i + 1]), 0, 59);
    if (a == "--players") players = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--binary") binary = argv[i + 1];
    if (a == "--keep-dir") keep = argv[i + 1];
  }
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path dir =
      keep.empty() ? fs::temp_directory_path() / ("tambola-lb-soak-" + std::to_string(::getpid()))
                   : fs::path(keep);
  fs::create_directories(dir);
  const fs::path db = dir / "leaderboard.db";
  bench::Server server;
  server.start(binary, dir.string(),
               {"--rate", "0", "--max-connections", "4096", "--max-per-address", "4096"});
  // await() searches all the log kept so far, so the two lines may come in either order. A timeout
  // gives "", which atoi turns into the 0 tested below.
  const int port = std::atoi(server.await("listening on 127\\.0\\.0\\.1 port (\\d+)").c_str());
  const int ops = std::atoi(server.await("operator port 127\\.0\\.0\\.1 (\\d+)").c_str());
  if (port <= 0 || ops <= 0) {
    std::fprintf(stderr, "the server did not start:\n%s\n", server.log.c_str());
    return 1;
  }
  std::printf(
      "leaderboard soak: %s, %d min, %.0f posts/s steady (16 connections), %d s flat out "
      "each minute (16 more), 20 list reads/s, %d players\n",
      binary.c_str(), minutes, rate, burst_seconds, players);
  std::printf("%4s %9s %8s %10s %10s %9s %8s %8s %8s %9s %9s %6s\n", "min", "posts", "posts/s",
              "log MB", "log max MB", "db MB", "RSS MB", "p50 ms", "p99 ms", "risk max", "risk ms",
              "errors");
  std::fflush(stdout);

  Shared s;
  std::vector<std::thread> threads;
  // Three groups: 16 paced posters sharing the rate (400 makes 25 each, one every 40 ms), 16 that
  // post only in bursts, and one reader. The index offsets keep their seeds apart.
  for (int i = 0; i < 16; ++i)
    threads.emplace_back(worker, port, i, rate / 16, false, players, std::ref(s));
  for (int i = 0; i < 16; ++i)
    threads.emplace_back(worker, port, 100 + i, 0.0, false, players, std::ref(s));
  threads.emplace_back(worker, port, 200, 20.0, true, players, std::ref(s));

  const auto start = Clock::now();
  std::int64_t log_max = 0, log_max_all = 0;
  long rss_first = 0, rss_last = 0;
  std::uint64_t posts_before = 0;
  double risk_posts = 0, risk_ms = 0;
  for (int minute = 1; minute <= minutes; ++minute) {
    // Counted from the common start, so time spent scraping and printing does not push later
    // minutes back.
    const auto minute_end = start + std::chrono::minutes(minute);
    const auto burst_from = minute_end - std::chrono::seconds(burst_seconds);
    while (Clock::now() < minute_end) {
      s.burst = burst_seconds > 0 && Clock::now() >= burst_from;
      log_max = std::max(log_max, bytes_of(fs::path(db.string() + "-wal")));
      // Emptying the pipe here matters: once full, it would block the server on its own log
      // writes.
      server.drain(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    s.burst = false;
    log_max_all = std::max(log_max_all, log_max);
    const std::string m = scrape(ops);
    risk_posts = metric(m, "tambola_leaderboard_unsynced_posts_max");
    risk_ms = metric(m, "tambola_leaderboard_unsynced_seconds_max") * 1000;
    std::vector<double> lat;
    {
      std::lock_guard lock(s.mutex);
      // Swapped out so the lock is held only briefly; the sorting in pct() happens outside it.
      lat.swap(s.steady_ms);
    }
    rss_last = rss_kb(server.pid);
    if (minute == 1) rss_first = rss_last;
    const std::uint64_t posts = s.posts;
    // posts/s is the mean over the whole minute, burst included, while the two latencies cover the
    // steady part only.
    std::printf("%4d %9llu %8.0f %10.1f %10.1f %9.1f %8.1f %8.2f %8.2f %9.0f %9.0f %6llu\n", minute,
                static_cast<unsigned long long>(posts), (posts - posts_before) / 60.0,
                bytes_of(fs::path(db.string() + "-wal")) / 1e6, log_max / 1e6, bytes_of(db) / 1e6,
                rss_last / 1024.0, pct(lat, 0.5), pct(lat, 0.99), risk_posts, risk_ms,
                static_cast<unsigned long long>(s.errors.load()));
    std::fflush(stdout);
    posts_before = posts;
    log_max = 0;
  }
  // Workers finish before the server is told to exit, so its shutdown adds no errors to the
  // counts.
  s.stop = true;
  for (auto& t : threads) t.join();
  const double term_s = server.stop();

  bench::Server again;
  // Timed from before the fork until the listening line is read, on the directory the first server
  // has just released.
  const auto t0 = Clock::now();
  again.start(binary, dir.string(), {"--rate", "0"});
  const bool up = !again.await("listening on 127\\.0\\.0\\.1 port (\\d+)").empty();
  const double restart_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const double term2_s = again.stop();
  std::printf(
      "summary: %llu posts, %llu reads, %llu errors; log at most %.1f MB; database %.1f "
      "MB; RSS %.1f MB after the first minute, %.1f MB at the end; a power cut loses at "
      "most %.0f posts / %.0f ms; SIGTERM %.2f s; restart %s in %.2f s (its SIGTERM %.2f "
      "s)\n",
      static_cast<unsigned long long>(s.posts.load()),
      static_cast<unsigned long long>(s.reads.load()),
      static_cast<unsigned long long>(s.errors.load()), log_max_all / 1e6, bytes_of(db) / 1e6,
      rss_first / 1024.0, rss_last / 1024.0, risk_posts, risk_ms, term_s,
      up ? "listening" : "FAILED", restart_s, term2_s);
  // Read without the lock, as the workers have been joined.
  for (const auto& [status, n] : s.failed)
    std::printf("failed: %llu %s\n", static_cast<unsigned long long>(n),
                status ? ("answered " + std::to_string(status)).c_str() : "without a reply");
  // Only after the second server has exited, since it works in this directory.
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
