#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tambola {

class Loop;

// Events of one framed connection, delivered on the event thread.
struct SocketHandlers {
  std::function<void()> connected;
  std::function<void(std::string text)> text;  // one frame, without its zero byte
  std::function<void(std::string why)> io_error;
  std::function<void()> closed;          // the peer closed, or close() finished
  std::function<void()> security_error;  // the platform refused the connection
};

struct NetLimits {
  std::size_t max_frame = 16 * 1024;          // a longer frame ends the connection
  std::size_t max_send_queue = 256 * 1024;    // bytes queued unsent; past it the peer is dropped
};

// A TCP connection carrying UTF-8 texts, each ended by one zero byte. Sending never blocks.
class FramedSocket {
 public:
  virtual ~FramedSocket() = default;
  // Replaces the handlers; on an accepted socket, reading starts with the first call.
  virtual void set_handlers(SocketHandlers handlers) = 0;
  virtual bool established() const = 0;
  // Queues one text and its zero byte. False when not established or the queue is over its bound
  // (the connection is then ended).
  virtual bool send(std::string_view text) = 0;
  // Ends the connection; queued texts are flushed first when possible.
  virtual void close() = 0;
  virtual std::string peer_address() const = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  virtual int port() const = 0;  // the bound port (useful with port 0)
  virtual void close() = 0;
};

using AcceptHandler = std::function<void(std::unique_ptr<FramedSocket>)>;

class Network {
 public:
  virtual ~Network() = default;
  virtual std::unique_ptr<FramedSocket> connect(const std::string& host, int port,
                                                SocketHandlers handlers) = 0;
  // Null when the address cannot be bound.
  virtual std::unique_ptr<Listener> listen(const std::string& address, int port,
                                           AcceptHandler on_accept) = 0;
};

// Asio on the loop's thread; registers itself as the loop's I/O pump.
std::unique_ptr<Network> make_asio_network(Loop& loop, NetLimits limits = {});

}  // namespace tambola
