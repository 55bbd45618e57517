#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loop.hpp"
#include "platform/net.hpp"

namespace tambola {

struct WebSocketConfig {
  // Allowed values of the upgrade's Origin header. Empty: only an origin on the Host it names.
  // A request without Origin does not come from a page and is let in.
  std::vector<std::string> origins;
  std::size_t max_message = 16 * 1024;  // a longer message, whole or in fragments, is refused
  std::size_t max_header = 8192;        // the upgrade request
  std::size_t max_send_queue = 64 * 1024;
  // Pings a peer may send in one window; one more ends the connection.
  int max_pings = 20;
  Ms ping_window_ms = 10000;
  // Proxies (nginx) whose X-Forwarded-For / X-Real-IP name the client. A connection from one
  // reaches on_accept only once its upgrade is read, as the client it names, so the layer above
  // counts it by that address; until then this layer bounds it: the upgrade's deadline, and how
  // many may wait ("ws_pending" past it). Empty: every connection is its peer's, accepted at once.
  std::vector<std::string> trusted_proxies;
  std::size_t max_pending_upgrades = 1000;
  Ms upgrade_deadline_ms = 10000;
  // Beast's streams are held only by connections with a message under way; this many spare
  // ones a loop keeps for the next (about 2 KiB each). Past them a stream is built again.
  std::size_t spare_streams = 64;
};

// Why a connection was refused: "ws_handshake" (not a valid upgrade), "ws_origin", "ws_binary",
// "ws_too_large" (a message, or the frames of one, past the bound), "ws_ping_flood",
// "ws_protocol" (a frame Beast rejects), "ws_pending" (too many upgrades from trusted proxies
// waiting), "ws_deadline" (such an upgrade not done in time). The connection then ends with `closed`.
using WebSocketRefused =
    std::function<void(std::string_view reason, const std::string& peer, const std::string& why)>;

// WebSocket (Beast) on a network's byte streams, so the network's bounds, turns and lingering
// apply as to any connection. Each text message is one text of a FramedSocket. Lives on the
// network's loop; must outlive the network's turns that run its work.
// True when a page's Origin ("https://host:port") names the Host its request was sent to.
bool same_host_origin(std::string_view origin, std::string_view host);

class WebSockets {
 public:
  WebSockets(Loop& loop, Network& network, WebSocketConfig config, WebSocketRefused refused);
  ~WebSockets();
  WebSockets(const WebSockets&) = delete;
  WebSockets& operator=(const WebSockets&) = delete;

  // Accepted connections reach on_accept at once; their texts start after the upgrade.
  std::unique_ptr<Listener> listen(const std::string& address, int port, AcceptHandler on_accept);
  // Takes over a WebSocket connection another loop's WebSockets handed off (handoff->upgrade set).
  std::unique_ptr<FramedSocket> adopt(std::unique_ptr<SocketHandoff> handoff);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace tambola
