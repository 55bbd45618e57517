/*
 * Spreads one room server over several event loops, each with its own network and random source,
 * joined by a cluster that lists the servers by index. Only server 0 listens, so the ports are
 * read from the first shard. start() comes before run(), which gives each loop a thread; stop()
 * ends the threads, and counts are merged shard by shard.
 */
#include "server/room/room_cores.hpp"

#include "server/ops/counts.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>

namespace tambola::server {

RoomCores::RoomCores(RoomServerConfig config, int loops, NetLimits limits, MakeRandom random) {
  loops = std::max(1, loops);
  cluster_.servers.resize(static_cast<std::size_t>(loops), nullptr);
  for (int i = 0; i < loops; ++i) {
    auto s = std::make_unique<Shard>();
    s->network = make_asio_network(s->loop, limits);
    s->random = random(i);
    s->server = std::make_unique<RoomServer>(s->loop, *s->network, *s->random, config, cluster_, i);
    cluster_.servers[static_cast<std::size_t>(i)] = s->server.get();
    shards_.push_back(std::move(s));
  }
}

RoomCores::~RoomCores() {
  stop();
  // Servers go before their networks: a connection handed to a loop and not yet taken is then
  // dropped with its network, never run against a server that is gone.
  for (auto& s : shards_) s->server.reset();
}

bool RoomCores::start() {
  // Server 0 comes first and alone opens listeners, so a failed bind is found before another loop
  // has scheduled its sweep.
  for (auto& s : shards_)
    if (!s->server->start()) return false;
  return true;
}

int RoomCores::port() const {
  return shards_.front()->server->port();
}

int RoomCores::ws_port() const {
  return shards_.front()->server->ws_port();
}

void RoomCores::drive(Shard& s) {
  // Every loop's clock follows real time from the same instant.
  using clock = std::chrono::steady_clock;
  const auto t0 = clock::now();
  auto real_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
  };
  // At most 20 ms between looks at the stop flag.
  s.loop.run_real_time(
      real_ms, [this] { return stopping_.load(std::memory_order_relaxed); }, 20);
  // Still on the shard's own thread, so connections are closed by the thread that served them.
  s.server->stop();
  s.loop.settle();
}

void RoomCores::run(const std::vector<int>& cpus) {
  for (std::size_t i = 0; i < shards_.size(); ++i) {
    Shard& s = *shards_[i];
    // With cpus {2, 5} and three shards, loops 0, 1 and 2 get 2, 5 and 2; -1 leaves a thread
    // unpinned.
    const int cpu = cpus.empty() ? -1 : cpus[i % cpus.size()];
    s.thread = std::thread([this, &s, cpu] {
      if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        // A pid of 0 means the calling thread, so the pin must be set from inside the new thread.
        sched_setaffinity(0, sizeof set, &set);
      }
      drive(s);
    });
  }
}

void RoomCores::stop() {
  stopping_ = true;
  bool ran = false;
  for (auto& s : shards_) {
    if (!s->thread.joinable()) continue;
    s->thread.join();
    ran = true;
  }
  // Joined threads have stopped their servers in drive(). With no thread to join, as after a
  // failed start(), the servers are stopped here on the caller's thread.
  if (!ran)
    for (auto& s : shards_) s->server->stop();
}

RoomServerStats RoomCores::stats() const {
  RoomServerStats all;
  for (const auto& s : shards_) all += s->server->stats();
  // Replaces the sum: a hand-over between loops leaves the cluster's counter unchanged.
  all.connections = cluster_.connections.load();
  return all;
}

RoomServerSnapshot RoomCores::snapshot() const {
  RoomServerSnapshot all;
  for (const auto& s : shards_) {
    const RoomServerSnapshot one = s->server->snapshot();
    if (&s == &shards_.front()) all.listening = one.listening;
    all.stats += one.stats;
    // Appended in shard order, so entry i belongs to loop i; RoomMetrics compares the entries by
    // position.
    all.published.insert(all.published.end(), one.published.begin(), one.published.end());
  }
  // Connections on their way between loops are in no loop's count.
  all.stats.connections = cluster_.connections.load();
  return all;
}

RoomServerStats& operator+=(RoomServerStats& a, const RoomServerStats& b) {
  ops::add_counts<RoomCounts>(a.rooms, b.rooms);
  for (const auto& [k, n] : b.rooms.refused) a.rooms.refused[k] += n;
  ops::add_counts<ServerCounts>(a, b);
  // Loops peak at different moments: peaks of 40 and 55 merge to 55, not 95.
  a.peak_connections = std::max(a.peak_connections, b.peak_connections);
  for (const auto& [k, n] : b.refused) a.refused[k] += n;
  for (const auto& [k, n] : b.dropped) a.dropped[k] += n;
  return a;
}

int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace tambola::server
