#pragma once
#include <cstdint>
#include <memory>

namespace tambola {

class Loop;
class Network;

// The room server inside the game, on loopback and the game's own loop: what lets one person play
// alone against computer players, and the scenario driver play a whole room on the manual clock.
class EmbeddedRoomServer {
 public:
  // seeded: the server's draws come from the seed (scripted runs); else from libsodium.
  EmbeddedRoomServer(Loop& loop, Network& network, std::uint64_t seed, bool seeded);
  ~EmbeddedRoomServer();
  // The loopback port it listens on; 0 when it could not start.
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tambola
