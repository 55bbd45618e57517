#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/loop.hpp"
#include "server/ops/metrics.hpp"
#include "server/room/room_server.hpp"

namespace tambola::server {

// The room server's counts on the operator's port. The rooms run on loops of their own, so a
// scrape never touches them: it reads the snapshot they last published, on the port's thread.
class RoomMetrics {
 public:
  using Read = std::function<RoomServerSnapshot()>;

  // loop: the operator port's own; its clock tells a room loop that stopped publishing.
  RoomMetrics(const Loop& loop, ops::Metrics& metrics, Read read, Ms stall_ms = 5000);
  ~RoomMetrics();
  RoomMetrics(const RoomMetrics&) = delete;
  RoomMetrics& operator=(const RoomMetrics&) = delete;

  // Listening, and every loop has published within stall_ms.
  bool healthy();

 private:
  void collect();
  bool healthy(const RoomServerSnapshot& s);

  const Loop& loop_;
  ops::Metrics& metrics_;
  Read read_;
  Ms stall_ms_;
  std::uint64_t collector_ = 0;
  std::vector<std::uint64_t> seen_;  // per loop, the publication last seen
  std::vector<Ms> seen_at_;
};

}  // namespace tambola::server
