#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "server/room/room_server.hpp"

namespace tambola::server {

// The room server on several event loops, each on a thread of its own, on real time: rooms spread
// over the loops, and each connection is served on the loop of its room. The game and the
// scenario driver embed one RoomServer on their own loop instead, so scripted rounds stay
// deterministic.
class RoomCores {
 public:
  using MakeRandom = std::function<std::unique_ptr<RoomRandom>(int loop)>;

  // loops: at least 1. Each loop gets its own network with these limits and its own random
  // source.
  RoomCores(RoomServerConfig config, int loops, NetLimits limits, MakeRandom random);
  ~RoomCores();
  RoomCores(const RoomCores&) = delete;
  RoomCores& operator=(const RoomCores&) = delete;

  // Listens; false when the address cannot be bound. Before run().
  bool start();
  int port() const;
  int ws_port() const;  // 0 when not listening for WebSocket
  int loops() const { return static_cast<int>(shards_.size()); }
  // Runs every loop on its own thread until stop(); cpus, when not empty, pins loop i to
  // cpus[i % size].
  void run(const std::vector<int>& cpus = {});
  // Closes the listener and every connection, each on its own loop, and joins the threads.
  void stop();
  // Every loop's counts added up; only while the loops are not running.
  RoomServerStats stats() const;
  // Every loop's last published counts added up, from any thread while the loops run.
  RoomServerSnapshot snapshot() const;

 private:
  struct Shard {
    Loop loop;
    std::unique_ptr<Network> network;
    std::unique_ptr<RoomRandom> random;
    std::unique_ptr<RoomServer> server;
    std::thread thread;
  };
  void drive(Shard& s);

  Cluster cluster_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<bool> stopping_{false};
};

// Counts of two servers added up (peak connections: the larger of the two).
RoomServerStats& operator+=(RoomServerStats& a, const RoomServerStats& b);

// The processors this process may run on.
int usable_cpus();

}  // namespace tambola::server
