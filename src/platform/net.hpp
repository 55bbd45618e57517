#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/loop.hpp"

namespace tambola {

// Events of one framed connection, delivered on the event thread.
struct SocketHandlers {
  std::function<void()> connected;
  std::function<void(std::string text)> text;  // one frame, without its zero byte
  std::function<void(std::string why)> io_error;
  std::function<void()> closed;          // the peer closed, or close() finished
  std::function<void()> security_error;  // the platform refused the connection
};

// How a connection ended: each implementation delivers it through `deliver_ending`.
enum class Ending : std::uint8_t { closed, io_error, security_error };

inline void deliver_ending(const SocketHandlers& h, Ending how, std::string why) {
  switch (how) {
    case Ending::closed:
      if (h.closed) h.closed();
      break;
    case Ending::io_error:
      if (h.io_error) h.io_error(std::move(why));
      break;
    case Ending::security_error:
      if (h.security_error) h.security_error();
      break;
  }
}

struct NetLimits {
  std::size_t max_frame = 16 * 1024;        // a longer frame ends the connection
  std::size_t max_send_queue = 256 * 1024;  // bytes queued unsent; past it the peer is dropped
  // A connection not established this long after connect() ends with io_error; 0: no deadline.
  Ms connect_deadline_ms = 10000;
  // Connections wait for bytes in one epoll set of the network's; false: each in a wait of the
  // reactor's own, re-armed for every wait (the way before, kept to compare against).
  bool read_set = true;
};

// A connection taken out of one network, to go on in another network's loop (another thread's).
// Closes its descriptor when destroyed without being adopted.
struct SocketHandoff {
  SocketHandoff() = default;
  SocketHandoff(const SocketHandoff&) = delete;
  SocketHandoff& operator=(const SocketHandoff&) = delete;
  ~SocketHandoff();
  int fd = -1;
  bool v6 = false;
  std::string peer;
  // Bytes read and not yet delivered: whole texts with their zero bytes, then an unfinished one
  // (a byte stream's: its bytes as they came).
  std::string unread;
  bool stream = false;  // a byte stream (listen_stream, connect_stream), adopted as one
  std::string upgrade;  // a WebSocket's upgrade key, for the layer above that takes it over
};

// A TCP connection carrying UTF-8 texts, each ended by one zero byte. Sending never blocks.
// Events never arrive from inside a call made on the socket: they come from the loop's I/O turn.
// A connection ends with exactly one of io_error, closed or security_error. The object may be
// destroyed at any time, its own handlers included; texts already queued are still flushed.
class FramedSocket {
 public:
  virtual ~FramedSocket() = default;
  // Replaces the handlers; on an accepted socket, reading starts with the first call.
  virtual void set_handlers(SocketHandlers handlers) = 0;
  virtual bool established() const = 0;
  // Queues one text and its zero byte. False when not established, when the text holds a zero
  // byte (it would arrive as two), or when the queue is over its bound (the connection is then
  // ended with io_error).
  virtual bool send(std::string_view text) = 0;
  // Ends the connection; queued texts are flushed first when possible, then closed arrives.
  virtual void close() = 0;
  // The peer's address without its port, so servers can count connections per address.
  virtual std::string peer_address() const = 0;
  // Loop time when the first byte of a text not yet ended arrived, or -1: a server ends a
  // connection whose text stays unfinished too long.
  virtual Ms pending_frame_since() const { return -1; }
  // Bytes queued and not yet handed to the system.
  virtual std::size_t queued_bytes() const { return 0; }
  // Delivers no more texts and stops reading: what arrives stays for hand_off(). May be called
  // from the socket's own text handler.
  virtual void hold() {}
  // Takes the connection out of its network, held first; the socket is then inert and delivers
  // no event. Null (the connection unchanged) when it is not open or has texts still unsent.
  // Never from inside the socket's own handlers.
  virtual std::unique_ptr<SocketHandoff> hand_off() { return nullptr; }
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
  // Null when the address cannot be bound. An empty address listens on every IPv4 address;
  // port 0 picks a free port. A connection's reading starts with its first set_handlers().
  virtual std::unique_ptr<Listener> listen(const std::string& address, int port,
                                           AcceptHandler on_accept) = 0;
  // Runs fn on this network's loop thread, from its I/O turn. Safe to call from any thread; fn is
  // dropped unrun when the network goes first.
  virtual void post(std::function<void()> fn) = 0;
  // Takes over a connection handed off by another network; its texts, the unread ones first,
  // arrive once set_handlers() is called. Null when the descriptor cannot be taken.
  virtual std::unique_ptr<FramedSocket> adopt(std::unique_ptr<SocketHandoff> handoff) = 0;
  // The same, carrying plain bytes for a protocol with framing of its own (HTTP): `text` receives
  // the bytes as they arrive, in pieces of any size, and send() queues bytes as they are, zero
  // bytes included. The frame bound does not apply; the protocol bounds what it buffers.
  virtual std::unique_ptr<FramedSocket> connect_stream(const std::string& host, int port,
                                                       SocketHandlers handlers) = 0;
  virtual std::unique_ptr<Listener> listen_stream(const std::string& address, int port,
                                                  AcceptHandler on_accept) = 0;
};

// Asio on the loop's thread; registers itself as the loop's I/O pump (one network per loop). Texts
// sent to one connection in one I/O turn go to the system in one write. Only
// a host name that needs a lookup uses asio's resolver thread ("localhost" and its subdomains are
// loopback without one), and no handler runs there. The
// loop must outlive the network; sockets and listeners may outlive it, closed and inert.
std::unique_ptr<Network> make_asio_network(Loop& loop, NetLimits limits = {});

// Connections between ends in this process only (the page's own room and leaderboard): the same
// events from the loop's I/O turn, no sockets, no threads. Local host names reach its listeners;
// any other host fails with io_error. Registers itself as the loop's I/O pump.
std::unique_ptr<Network> make_memory_network(Loop& loop, NetLimits limits = {});

}  // namespace tambola
