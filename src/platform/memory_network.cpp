// Connections between two ends of one process without sockets: the page's own room server and
// leaderboard reach the game through it, with the same events, in the same order, from the
// loop's I/O turn, as on loopback.
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "platform/net.hpp"
#include "platform/turn_queue.hpp"

namespace tambola {

namespace {

class MemoryNetwork;

// One end of a connection; shared by its socket and the events queued for it, so a socket
// destroyed from inside its own handler leaves nothing dangling.
struct End {
  MemoryNetwork* net = nullptr;
  std::weak_ptr<End> peer;
  SocketHandlers handlers;
  bool handlers_set = false;
  bool socket_alive = true;  // the FramedSocket object exists
  bool established = false;
  bool ended = false;         // one of io_error, closed or security_error was delivered or is due
  bool peer_finished = false; // the peer closed: deliver `closed` once the inbox is read
  bool held = false;
  bool delivering = false;    // a delivery is queued
  std::deque<std::string> inbox;
  bool stream = false;
};

struct ListenerState {
  AcceptHandler accept;
  bool stream = false;
};

bool local_host(const std::string& host) {
  return host.empty() || host == "127.0.0.1" || host == "localhost" || host == "::1" ||
         host == "[::1]";
}

class MemorySocket final : public FramedSocket {
 public:
  explicit MemorySocket(std::shared_ptr<End> end) : end_(std::move(end)) {}
  ~MemorySocket() override;
  void set_handlers(SocketHandlers handlers) override;
  bool established() const override { return end_->established && !end_->ended; }
  bool send(std::string_view text) override;
  void close() override;
  std::string peer_address() const override { return "127.0.0.1"; }
  void hold() override { end_->held = true; }

 private:
  std::shared_ptr<End> end_;
};

class MemoryListener final : public Listener {
 public:
  MemoryListener(MemoryNetwork& net, int port) : net_(&net), port_(port) {}
  ~MemoryListener() override { close(); }
  int port() const override { return port_; }
  void close() override;
  void forget() { net_ = nullptr; }

 private:
  MemoryNetwork* net_;
  int port_;
};

class MemoryNetwork final : public Network, public IoPump {
 public:
  MemoryNetwork(Loop& loop, NetLimits limits) : loop_(loop), limits_(limits) { loop_.set_io(this); }
  ~MemoryNetwork() override {
    loop_.set_io(nullptr);
    for (auto& [port, l] : listening_) l.first->forget();
    for (auto& end : ends_)
      if (auto e = end.lock()) e->net = nullptr;
  }

  std::unique_ptr<FramedSocket> connect(const std::string& host, int port,
                                        SocketHandlers handlers) override {
    return dial(host, port, std::move(handlers), false);
  }
  std::unique_ptr<FramedSocket> connect_stream(const std::string& host, int port,
                                               SocketHandlers handlers) override {
    return dial(host, port, std::move(handlers), true);
  }
  std::unique_ptr<Listener> listen(const std::string&, int port, AcceptHandler on_accept) override {
    return open_listener(port, std::move(on_accept), false);
  }
  std::unique_ptr<Listener> listen_stream(const std::string&, int port,
                                          AcceptHandler on_accept) override {
    return open_listener(port, std::move(on_accept), true);
  }
  void post(std::function<void()> fn) override { queue(std::move(fn)); }
  std::unique_ptr<FramedSocket> adopt(std::unique_ptr<SocketHandoff>) override { return nullptr; }

  // IoPump
  bool poll() override { return events_.run(); }
  std::uint64_t in_flight() const override { return events_.size(); }
  void wait(Ms) override { poll(); }

  void queue(std::function<void()> fn) { events_.push(std::move(fn)); }
  const NetLimits& limits() const { return limits_; }

  // Reads what the end has been sent, then its peer's end, on the next turn.
  void deliver_soon(const std::shared_ptr<End>& end) {
    if (end->delivering) return;
    end->delivering = true;
    queue([end] {
      end->delivering = false;
      deliver(end);
    });
  }

  // Ends `end` with one of its ending events, on the next turn.
  void end_soon(const std::shared_ptr<End>& end, std::function<void(End&)> ending) {
    if (end->ended) return;
    end->ended = true;
    end->inbox.clear();
    queue([end, ending = std::move(ending)] {
      if (end->socket_alive && end->handlers_set) ending(*end);
    });
  }

  void drop_listener(int port) { listening_.erase(port); }

 private:
  static void deliver(const std::shared_ptr<End>& end) {
    // Nothing reaches a client before it has heard `connected`.
    if (!end->socket_alive || !end->handlers_set || end->held || !end->established) return;
    while (!end->inbox.empty() && end->socket_alive && !end->held && !end->ended) {
      std::string text = std::move(end->inbox.front());
      end->inbox.pop_front();
      auto fn = end->handlers.text;  // the handler may replace itself or destroy the socket
      if (fn) fn(std::move(text));
    }
    if (end->peer_finished && end->inbox.empty() && !end->ended && end->socket_alive) {
      end->ended = true;
      end->established = false;
      auto fn = end->handlers.closed;
      if (fn) fn();
    }
  }

  std::unique_ptr<FramedSocket> dial(const std::string& host, int port, SocketHandlers handlers,
                                     bool stream) {
    auto client = std::make_shared<End>();
    client->net = this;
    client->handlers = std::move(handlers);
    client->handlers_set = true;
    client->stream = stream;
    ends_.push_back(client);
    // Only this page's own servers are here; a room on another host needs a transport of its own.
    const bool reachable = local_host(host);
    queue([this, client, port, stream, reachable] {
      if (!client->socket_alive || client->ended) return;
      auto it = reachable ? listening_.find(port) : listening_.end();
      if (it == listening_.end() || it->second.second.stream != stream) {
        client->ended = true;
        auto fn = client->handlers.io_error;
        if (fn) fn(reachable ? "connection refused" : "no route to that host from this page");
        return;
      }
      auto server = std::make_shared<End>();
      server->net = this;
      server->stream = stream;
      server->peer = client;
      client->peer = server;
      server->established = true;  // the client's end is, once told
      ends_.push_back(server);
      auto accept = it->second.second.accept;
      if (accept) accept(std::make_unique<MemorySocket>(server));
      queue([client] {
        if (!client->socket_alive || client->ended) return;
        client->established = true;
        auto fn = client->handlers.connected;
        if (fn) fn();
        if (client->socket_alive && client->net) deliver(client);
      });
    });
    // Ends forgotten once both sides are gone.
    std::erase_if(ends_, [](const std::weak_ptr<End>& e) { return e.expired(); });
    return std::make_unique<MemorySocket>(client);
  }

  std::unique_ptr<Listener> open_listener(int port, AcceptHandler on_accept, bool stream) {
    if (port == 0) {
      while (listening_.count(next_port_)) ++next_port_;
      port = next_port_++;
    }
    if (port < 0 || listening_.count(port)) return nullptr;
    auto listener = std::make_unique<MemoryListener>(*this, port);
    listening_[port] = {listener.get(), ListenerState{std::move(on_accept), stream}};
    return listener;
  }

  Loop& loop_;
  NetLimits limits_;
  TurnQueue events_;
  std::map<int, std::pair<MemoryListener*, ListenerState>> listening_;
  std::vector<std::weak_ptr<End>> ends_;
  int next_port_ = 40000;
};

void MemoryListener::close() {
  if (net_) net_->drop_listener(port_);
  net_ = nullptr;
}

MemorySocket::~MemorySocket() {
  end_->socket_alive = false;
  close();
}

void MemorySocket::set_handlers(SocketHandlers handlers) {
  end_->handlers = std::move(handlers);
  const bool first = !end_->handlers_set;
  end_->handlers_set = true;
  if (first && end_->net && (!end_->inbox.empty() || end_->peer_finished))
    end_->net->deliver_soon(end_);
}

bool MemorySocket::send(std::string_view text) {
  if (!established() || !end_->net) return false;
  if (!end_->stream && text.find('\0') != std::string_view::npos) return false;
  auto peer = end_->peer.lock();
  if (!peer || peer->ended) return true;  // on its way to a peer that is gone: lost, as on a wire
  MemoryNetwork& net = *end_->net;
  if (!end_->stream && text.size() > net.limits().max_frame) {
    // The receiving end refuses an oversized frame by ending the connection.
    net.end_soon(peer, [](End& e) {
      e.established = false;
      auto fn = e.handlers.io_error;
      if (fn) fn("frame too long");
    });
    end_->peer_finished = true;
    net.deliver_soon(end_);
    return true;
  }
  peer->inbox.emplace_back(text);
  net.deliver_soon(peer);
  return true;
}

void MemorySocket::close() {
  if (end_->ended || !end_->net) {
    end_->ended = true;
    return;
  }
  MemoryNetwork& net = *end_->net;
  if (auto peer = end_->peer.lock(); peer && !peer->ended) {
    peer->peer_finished = true;
    net.deliver_soon(peer);
  }
  const bool tell = end_->socket_alive;
  end_->ended = true;
  end_->established = false;
  end_->inbox.clear();
  if (tell) {
    auto end = end_;
    net.queue([end] {
      if (!end->socket_alive) return;
      auto fn = end->handlers.closed;
      if (fn) fn();
    });
  }
}

}  // namespace

std::unique_ptr<Network> make_memory_network(Loop& loop, NetLimits limits) {
  return std::make_unique<MemoryNetwork>(loop, limits);
}

}  // namespace tambola
