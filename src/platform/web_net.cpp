// The page's side of the network. Its rooms and leaderboard are the page's own, reached through
// make_memory_network(); a room server on a host of its own would be reached from here through
// WebSocket, behind the same Network interface.
#include "platform/net.hpp"

namespace tambola {

// A page has no descriptors to hand over between loops: nothing to close.
SocketHandoff::~SocketHandoff() = default;

}  // namespace tambola
