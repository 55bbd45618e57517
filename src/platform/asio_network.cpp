#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/frame_splitter.hpp"
#include "platform/loop.hpp"
#include "platform/net.hpp"

namespace tambola {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Every connection reads into one buffer first: there is one event thread, and memory per
// connection is what limits a server.
constexpr std::size_t kReadScratch = 64 * 1024;
// What one connection may take in one turn before the others and the timers get theirs: reads
// of the socket, and texts handed to the owner (the rest wait, read, for the next turn).
constexpr int kReadsPerTurn = 4;
constexpr std::size_t kTextsPerTurn = 256;
// Handlers one turn runs at most; the rest run in the next, after the due tasks.
constexpr int kHandlersPerTurn = 4096;
// Connections one listener takes in one turn.
constexpr int kAcceptsPerTurn = 64;
// What a closing connection still reads while it waits for the peer's end; past it, it is cut.
constexpr std::size_t kDrainLimit = 64 * 1024;
// Send buffers give back what they grew to in a burst, past this.
constexpr std::size_t kKeepCapacity = 1024;
// How long a closed connection may take to flush and to see the peer's end before it is cut.
constexpr Ms kLingerMs = 2000;
// Pause before accepting again after the system refused (out of descriptors or memory).
constexpr Ms kAcceptRetryMs = 100;
// Ready connections taken from the read set at once; more wait for the next handler.
constexpr int kReadyPerDrain = 256;

bool is_refusal(const error_code& ec) {
  return ec == asio::error::access_denied || ec == asio::error::no_permission;
}

// A v4-mapped v6 address stands for its v4 form, so both ends of a loopback link name it alike.
asio::ip::address plain(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  }
  return a;
}

tcp::endpoint plain(const tcp::endpoint& e) {
  return {plain(e.address()), e.port()};
}

bool names_loopback(const std::string& host) {
  return host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"));
}

// One connection with both ends in this process, so that in_flight() can tell when everything sent
// on it has been read. End 0 dialled, end 1 was accepted.
struct Link {
  std::uint64_t unread[2] = {0, 0};  // sent toward end i, not yet read there; a close counts 1
  bool open[2] = {true, true};       // end i still reads, so bytes toward it are awaited
  bool accept_pending = true;
  tcp::endpoint dialer;  // end 0's local endpoint: how the listener recognises it
  int listener_port = 0;
};

class AsioNetwork;

enum class Phase : std::uint8_t { dialing, open, closing, lingering, done };

struct Dial {
  std::optional<tcp::resolver> resolver;
  std::vector<tcp::endpoint> endpoints;
  std::size_t next = 0;
};

// The state of one connection. Asio handlers hold it by shared_ptr, the owner's FramedSocket
// too; once the owner lets go, handlers still in flight finish the close and deliver nothing.
struct Conn : std::enable_shared_from_this<Conn> {
  Conn(AsioNetwork& n, Phase p);
  ~Conn();

  void start_dial(const std::string& host, int port);
  void on_resolved(const error_code& ec, const tcp::resolver::results_type& results);
  void try_next_endpoint();
  void on_connected(const error_code& ec);

  void set_handlers(SocketHandlers h);
  bool send(std::string_view text);
  void close_by_owner();
  void release();

  void schedule_read();
  void read_now();
  void await_bytes();
  void unwatch();
  bool budget_left();
  void park();
  bool take(std::string_view bytes);
  void on_eof();

  void write_next();
  void hold();
  std::unique_ptr<SocketHandoff> hand_off();
  void on_written(const error_code& ec, std::size_t n);

  void begin_close();
  void advance_close();
  void on_linger_deadline();
  void fail(const error_code& ec);
  void fail(const std::string& why, bool refusal);
  void done();
  void finish(Ending how, std::string why = {});
  void count_fin();
  void detach();

  AsioNetwork* net;
  std::optional<tcp::socket> socket;
  std::shared_ptr<const SocketHandlers> handlers;
  FrameSplitter splitter;
  std::string queued;   // waiting behind the write in flight
  std::string writing;  // the write in flight
  std::string peer;
  std::string carry;      // held: texts and bytes not delivered, for hand_off()
  std::string unread_in;  // read and not yet delivered: adopted, or past a turn's share
  std::shared_ptr<Link> link;
  std::unique_ptr<Dial> dial;
  Loop::TaskId linger_task = 0;
  Loop::TaskId connect_task = 0;  // the connect deadline
  std::uint64_t turn = 0;         // the network's turn the counts below are of
  std::uint64_t watch_id = 0;     // in the network's read set under this id; 0 when not
  std::size_t turn_texts = 0;
  std::size_t drained = 0;  // read while closing
  int turn_reads = 0;
  Phase phase;
  std::uint8_t side = 0;
  bool reading = false;  // a read is running, posted, parked, or waited for outside the read set
  bool read_started = false;
  bool owner_gone = false;
  bool ended = false;  // the one ending event has been decided
  bool eof_seen = false;
  bool end_told = false;  // the read set told of the peer's end: read on past a short read
  bool fin_counted = false;
  bool connect_counted = false;
  bool held = false;
  bool flush_listed = false;  // waits in the network's list for the turn's write
  bool raw = false;           // a byte stream: no zero-byte framing
};

struct Acceptor : std::enable_shared_from_this<Acceptor> {
  explicit Acceptor(AsioNetwork& n) : net(&n) {}
  ~Acceptor();
  void accept_next();
  void on_accepted(const error_code& ec, tcp::socket s);
  void close();
  void detach();

  AsioNetwork* net;
  std::optional<tcp::acceptor> acceptor;
  std::shared_ptr<const AcceptHandler> on_accept;
  asio::ip::address address;
  int port = 0;
  bool open = false;
  Loop::TaskId retry = 0;
  std::uint64_t turn = 0;  // of the count below
  int turn_accepts = 0;
  int failures = 0;
  bool raw = false;
};

class AsioNetwork final : public Network, public IoPump {
 public:
  AsioNetwork(Loop& loop, NetLimits limits)
      : work(io.get_executor()), loop(loop), limits(limits), scratch(kReadScratch) {
    loop.set_io(this);
    const int fd = limits.read_set ? ::epoll_create1(EPOLL_CLOEXEC) : -1;
    if (fd >= 0) {
      read_set.assign(fd);
      arm_read_set();
    } else if (limits.read_set) {
      std::perror("net: no read set; waiting on each connection instead");
    }
  }
  ~AsioNetwork() override;

  std::unique_ptr<FramedSocket> connect(const std::string& host, int port,
                                        SocketHandlers handlers) override;
  std::unique_ptr<Listener> listen(const std::string& address, int port,
                                   AcceptHandler on_accept) override {
    return open_listener(address, port, std::move(on_accept), false);
  }
  std::unique_ptr<FramedSocket> connect_stream(const std::string& host, int port,
                                               SocketHandlers handlers) override {
    return dial(host, port, std::move(handlers), true);
  }
  std::unique_ptr<Listener> listen_stream(const std::string& address, int port,
                                          AcceptHandler on_accept) override {
    return open_listener(address, port, std::move(on_accept), true);
  }
  std::unique_ptr<FramedSocket> dial(const std::string& host, int port, SocketHandlers handlers,
                                     bool raw);
  std::unique_ptr<Listener> open_listener(const std::string& address, int port,
                                          AcceptHandler on_accept, bool raw);

  bool poll() override { return run_turn(false); }
  std::uint64_t in_flight() const override { return static_cast<std::uint64_t>(pending) + unread; }
  void wait(Ms ms) override {
    // Work left from the last turn is ready now: no waiting for the system.
    const bool ready = !parked.empty() || !parked_acceptors.empty() || turn_full;
    if (ms <= 0 || ready) {
      run_turn(false);
      return;
    }
    ++turn;  // the turn starts with what wakes the wait
    finish_turn(io.run_one_for(std::chrono::milliseconds(ms)) > 0);
  }
  bool run_turn(bool ran) {
    ++turn;
    return finish_turn(ran);
  }
  bool finish_turn(bool ran);

  bool owns(const tcp::endpoint& e) const;
  std::shared_ptr<Conn> adopt(tcp::socket s, bool raw);
  bool register_dialer(Conn& c);
  void listener_closed(int port);
  void count_sent(const Conn& c, std::uint64_t n);
  void uncount_sent(const Conn& c, std::uint64_t n);
  void count_received(const Conn& c, std::uint64_t n);
  void end_link(Conn& c);
  void post(std::function<void()> fn) override { asio::post(io, std::move(fn)); }
  std::unique_ptr<FramedSocket> adopt(std::unique_ptr<SocketHandoff> handoff) override;
  // Texts sent in one turn are written together once the turn's ready handlers have run.
  void want_flush(Conn& c);
  void flush();
  // Connections wait for bytes in a read set of our own, registered once, edge-triggered: the
  // reactor would re-arm each descriptor for every wait. The reactor waits on the set alone.
  bool watch(Conn& c);
  void unwatch(Conn& c, int fd);
  void arm_read_set();
  void drain_read_set();

  // Declared first, destroyed last: handlers destroyed with it may still hold connections.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work;
  Loop& loop;
  NetLimits limits;
  std::vector<char> scratch;
  std::unordered_set<Conn*> conns;
  std::unordered_set<Acceptor*> acceptors;
  std::map<tcp::endpoint, std::shared_ptr<Link>> dialers;   // dialled, not yet accepted
  std::vector<std::shared_ptr<Conn>> dirty;                 // texts queued, no write yet
  std::vector<std::shared_ptr<Conn>> parked;                // go on reading next turn
  std::vector<std::shared_ptr<Acceptor>> parked_acceptors;  // go on accepting next turn
  asio::posix::stream_descriptor read_set{io};
  // In the read set: held here as a wait in flight would hold them, so a closing connection
  // lives until it has seen its peer's end or its deadline.
  std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> watched;
  std::uint64_t next_watch_id = 1;
  int drained_reads = 0;  // connections the read set's handler read, counted as handlers
  std::uint64_t turn = 1;
  bool turn_full = false;  // the last turn stopped at its bound of handlers
  bool flush_posted = false;
  int pending = 0;           // in-process dials, resolves and accepts not finished
  std::uint64_t unread = 0;  // in-process bytes (and closes) sent and not yet read
};

// ---- the owner's handles

class AsioSocket final : public FramedSocket {
 public:
  explicit AsioSocket(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
  ~AsioSocket() override { c_->release(); }
  void set_handlers(SocketHandlers h) override { c_->set_handlers(std::move(h)); }
  bool established() const override { return c_->net && c_->phase == Phase::open; }
  bool send(std::string_view text) override { return c_->send(text); }
  void close() override { c_->close_by_owner(); }
  std::string peer_address() const override { return c_->peer; }
  Ms pending_frame_since() const override { return c_->splitter.pending_since(); }
  std::size_t queued_bytes() const override { return c_->queued.size() + c_->writing.size(); }
  void hold() override { c_->hold(); }
  std::unique_ptr<SocketHandoff> hand_off() override { return c_->hand_off(); }

 private:
  std::shared_ptr<Conn> c_;
};

class AsioListener final : public Listener {
 public:
  explicit AsioListener(std::shared_ptr<Acceptor> a) : a_(std::move(a)) {}
  ~AsioListener() override { a_->close(); }
  int port() const override { return a_->port; }
  void close() override { a_->close(); }

 private:
  std::shared_ptr<Acceptor> a_;
};

// ---- Conn

Conn::Conn(AsioNetwork& n, Phase p) : net(&n), splitter(n.limits.max_frame), phase(p) {
  net->conns.insert(this);
}

Conn::~Conn() {
  if (net) net->conns.erase(this);
}

void Conn::start_dial(const std::string& host, int port) {
  dial = std::make_unique<Dial>();
  peer = host;
  if (const Ms deadline = net->limits.connect_deadline_ms; deadline > 0) {
    std::weak_ptr<Conn> weak = shared_from_this();
    connect_task = net->loop.after(deadline, [weak, deadline] {
      auto c = weak.lock();
      if (!c || !c->net) return;
      c->connect_task = 0;
      if (c->phase == Phase::dialing)
        c->fail("not connected within " + std::to_string(deadline) + " ms", false);
    });
  }
  if (host.empty() || port <= 0 || port > 65535) {
    fail("no such address: " + host + ":" + std::to_string(port), false);
    return;
  }
  error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    // A literal address needs no resolver, and so no resolver thread.
    dial->endpoints.emplace_back(address, static_cast<unsigned short>(port));
    try_next_endpoint();
    return;
  }
  if (names_loopback(host)) {
    // Loopback by definition: no lookup, whose thread the loop would have to wait for.
    dial->endpoints.emplace_back(asio::ip::address_v4::loopback(),
                                 static_cast<unsigned short>(port));
    dial->endpoints.emplace_back(asio::ip::address_v6::loopback(),
                                 static_cast<unsigned short>(port));
    try_next_endpoint();
    return;
  }
  dial->resolver.emplace(net->io);
  dial->resolver->async_resolve(
      host, std::to_string(port),
      [self = shared_from_this()](const error_code& ec, tcp::resolver::results_type results) {
        self->on_resolved(ec, results);
      });
}

void Conn::on_resolved(const error_code& ec, const tcp::resolver::results_type& results) {
  if (!net || phase != Phase::dialing || !dial) return;
  if (ec) {
    fail(ec);
    return;
  }
  for (const auto& r : results) dial->endpoints.push_back(r.endpoint());
  if (dial->endpoints.empty()) {
    fail("no address for the host", false);
    return;
  }
  try_next_endpoint();
}

void Conn::try_next_endpoint() {
  const tcp::endpoint target = dial->endpoints[dial->next++];
  peer = plain(target.address()).to_string();
  socket.emplace(net->io);
  if (net->owns(target)) {
    link = std::make_shared<Link>();
    link->listener_port = target.port();
    side = 0;
    ++net->pending;  // until the listener accepts
  }
  // Loopback answers at once, accepted or refused: waiting for it keeps tests deterministic.
  if (link || plain(target.address()).is_loopback()) {
    connect_counted = true;
    ++net->pending;
  }
  socket->async_connect(
      target, [self = shared_from_this()](const error_code& ec) { self->on_connected(ec); });
  // The connect call itself binds the local port, by which the listener will know this end.
  if (link && !net->register_dialer(*this)) {
    link.reset();
    --net->pending;
  }
}

void Conn::on_connected(const error_code& ec) {
  if (!net) return;
  if (connect_counted) {
    connect_counted = false;
    --net->pending;
  }
  if (phase != Phase::dialing) return;
  if (ec) {
    if (!is_refusal(ec) && dial->next < dial->endpoints.size()) {
      error_code ignored;
      socket->close(ignored);
      net->end_link(*this);
      link.reset();
      try_next_endpoint();
      return;
    }
    fail(ec);
    return;
  }
  dial.reset();
  if (connect_task) {
    net->loop.cancel(connect_task);
    connect_task = 0;
  }
  error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);
  socket->non_blocking(true, ignored);
  phase = Phase::open;
  read_started = true;
  auto self = shared_from_this();
  if (!owner_gone) {
    auto h = handlers;
    if (h && h->connected) h->connected();
  }
  read_now();
}

void Conn::set_handlers(SocketHandlers h) {
  handlers = std::make_shared<const SocketHandlers>(std::move(h));
  if (!read_started && phase == Phase::open && net) {
    read_started = true;
    schedule_read();
  }
}

bool Conn::send(std::string_view text) {
  if (!net || phase != Phase::open) return false;
  if (!raw && text.find('\0') != std::string_view::npos) {
    std::fprintf(stderr, "net: %s: refused to send a text holding a zero byte\n", peer.c_str());
    return false;
  }
  const std::size_t end = raw ? 0 : 1;
  const std::size_t after = queued.size() + writing.size() + text.size() + end;
  if (after > net->limits.max_send_queue) {
    std::fprintf(stderr, "net: %s: send queue over %zu bytes; dropping the connection\n",
                 peer.c_str(), net->limits.max_send_queue);
    fail("send queue full", false);
    return false;
  }
  queued.append(text);
  if (!raw) queued.push_back('\0');
  // Counted before the bytes can reach the peer, which may read them before our write completes.
  net->count_sent(*this, text.size() + end);
  if (writing.empty()) net->want_flush(*this);
  return true;
}

void Conn::close_by_owner() {
  if (!net) return;
  if (phase == Phase::dialing) {
    done();
    finish(Ending::closed);
  } else if (phase == Phase::open) {
    begin_close();
  }
}

void Conn::release() {
  owner_gone = true;
  handlers.reset();  // a handler running now keeps its own copy
  if (!net) return;
  if (phase == Phase::dialing) {
    done();
  } else if (phase == Phase::open) {
    begin_close();
  }
}

void Conn::schedule_read() {
  if (reading || phase == Phase::done) return;
  reading = true;
  asio::post(net->io, [self = shared_from_this()] {
    self->reading = false;
    self->read_now();
  });
}

bool Conn::budget_left() {
  if (turn != net->turn) {
    turn = net->turn;
    turn_reads = 0;
    turn_texts = 0;
  }
  return turn_reads < kReadsPerTurn && turn_texts < kTextsPerTurn;
}

void Conn::park() {
  // The rest is read in the next turn; nothing of it waits on the system, which would not tell
  // again of bytes it has told of already.
  net->parked.push_back(shared_from_this());
}

void Conn::read_now() {
  if (reading || !net || !socket || phase == Phase::done || eof_seen) return;
  reading = true;
  auto self = shared_from_this();  // a handler may drop the owner's reference
  if (!budget_left()) return park();
  if (!unread_in.empty()) {
    const std::string bytes = std::move(unread_in);
    unread_in.clear();
    if (!take(bytes) || held) {
      reading = false;
      return;
    }
    if (!unread_in.empty()) return park();
  }
  while (true) {
    if (!budget_left()) return park();
    ++turn_reads;
    error_code ec;
    const std::size_t n = socket->read_some(asio::buffer(net->scratch), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      await_bytes();
      return;
    }
    reading = false;
    if (ec == asio::error::eof) {
      on_eof();
      return;
    }
    if (ec) {
      fail(ec);
      return;
    }
    reading = true;
    if (!take(std::string_view(net->scratch.data(), n)) || held) {
      reading = false;
      return;
    }
    if (!unread_in.empty()) return park();
    // A short read emptied the socket. The read set reports what comes after it (bytes or the
    // peer's end), so the read that would only find nothing is saved.
    if (n < net->scratch.size() && !end_told) {
      await_bytes();
      return;
    }
  }
}

void Conn::await_bytes() {
  // In the read set the descriptor is registered once. The reactor's wait would re-arm it for
  // every wait (one system call); its own read would not, but in this asio it tries the socket
  // again at once after every read (another call) and needs a buffer per connection.
  if (watch_id || net->watch(*this)) {
    reading = false;
    return;
  }
  socket->async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
    self->reading = false;
    if (!self->net || self->phase == Phase::done) return;
    if (ec) return self->fail(ec);
    self->read_now();
  });
}

bool Conn::take(std::string_view bytes) {
  // After close() or the owner's end, what still arrives is read only to end the link cleanly,
  // and only so much of it.
  if (phase != Phase::open) {
    net->count_received(*this, bytes.size());
    drained += bytes.size();
    if (drained > kDrainLimit) {
      fail("still sending after the close", false);
      return false;
    }
    return true;
  }
  if (raw) {
    net->count_received(*this, bytes.size());
    if (owner_gone) return true;
    if (held) {
      carry.append(bytes);
      return true;
    }
    auto h = handlers;
    if (h && h->text) h->text(std::string(bytes));
    return net && phase != Phase::done;
  }
  // The texts past this turn's share stay, read, for the next turn.
  std::size_t cut = bytes.size();
  if (!held) {
    std::size_t zero = std::string_view::npos;
    for (std::size_t left = kTextsPerTurn - std::min(kTextsPerTurn, turn_texts); left > 0; --left) {
      zero = bytes.find('\0', zero + 1);
      if (zero == std::string_view::npos) break;
    }
    if (zero != std::string_view::npos) cut = zero + 1;
  }
  if (cut < bytes.size()) unread_in.insert(0, bytes.substr(cut));
  bytes = bytes.substr(0, cut);
  net->count_received(*this, bytes.size());
  std::vector<std::string> texts;
  const bool whole = splitter.feed(bytes, net->loop.now(), texts);
  turn_texts += texts.size();
  for (auto& text : texts) {
    if (held) {
      carry.append(text);
      carry.push_back('\0');
      continue;
    }
    if (owner_gone || phase != Phase::open) break;
    auto h = handlers;  // the handler may replace them or destroy the socket
    if (h && h->text) h->text(std::move(text));
  }
  if (!whole && net && phase == Phase::open) {
    std::fprintf(stderr, "net: %s: a text over %zu bytes; ending the connection\n", peer.c_str(),
                 net->limits.max_frame);
    fail("text over " + std::to_string(net->limits.max_frame) + " bytes", false);
  }
  return net && phase != Phase::done;
}

void Conn::on_eof() {
  net->count_received(*this, 1);
  eof_seen = true;
  unwatch();  // nothing more to read
  switch (phase) {
    case Phase::open:
      finish(Ending::closed);
      begin_close();
      break;
    case Phase::lingering:
      done();
      break;
    default:  // closing: done once flushed
      break;
  }
}

void Conn::write_next() {
  if (!writing.empty() || queued.empty() || !socket || phase == Phase::done) return;
  // Most writes fit the socket's buffer at once: one system call, and no completion to run.
  error_code ec;
  const std::size_t n = socket->write_some(asio::buffer(queued), ec);
  if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
    fail(ec);
    return;
  }
  if (!ec && n == queued.size()) {
    queued.clear();
    if (queued.capacity() > kKeepCapacity) std::string().swap(queued);
    if (phase == Phase::closing) advance_close();
    return;
  }
  if (!ec) queued.erase(0, n);
  writing.swap(queued);
  asio::async_write(*socket, asio::buffer(writing),
                    [self = shared_from_this()](const error_code& ec, std::size_t n) {
                      self->on_written(ec, n);
                    });
}

void Conn::on_written(const error_code& ec, std::size_t n) {
  if (!net) return;
  if (phase == Phase::done) {
    net->uncount_sent(*this, writing.size() - std::min(n, writing.size()));
    return;
  }
  writing.clear();
  if (writing.capacity() > kKeepCapacity) std::string().swap(writing);
  if (ec) {
    fail(ec);
    return;
  }
  if (!queued.empty()) {
    write_next();
    return;
  }
  if (queued.capacity() > kKeepCapacity) std::string().swap(queued);
  if (phase == Phase::closing) advance_close();
}

void Conn::hold() {
  if (net && phase == Phase::open) held = true;
}

std::unique_ptr<SocketHandoff> Conn::hand_off() {
  if (!net || phase != Phase::open || !socket || !writing.empty() || !queued.empty() ||
      splitter.failed())
    return nullptr;
  held = true;
  auto out = std::make_unique<SocketHandoff>();
  error_code ec;
  out->v6 = socket->local_endpoint(ec).address().is_v6();
  // Releasing cancels a wait in flight; its handler then finds the connection done.
  const int fd = socket->release(ec);
  if (ec) {
    held = false;
    return nullptr;
  }
  // Before the descriptor leaves: the set would go on reporting it to this loop.
  if (watch_id) net->unwatch(*this, fd);
  out->fd = fd;
  out->peer = peer;
  out->stream = raw;
  // Bytes past a turn's share follow a completed text, so the splitter holds none then.
  out->unread = std::move(carry) + splitter.take_pending() + unread_in;
  carry.clear();
  unread_in.clear();
  socket.reset();
  ended = true;  // no event for this end: the connection goes on elsewhere
  phase = Phase::done;
  net->end_link(*this);
  return out;
}

void Conn::begin_close() {
  phase = Phase::closing;
  std::weak_ptr<Conn> weak = shared_from_this();
  linger_task = net->loop.after(kLingerMs, [weak] {
    if (auto c = weak.lock()) c->on_linger_deadline();
  });
  // An accepted socket that never had handlers has not read yet; its peer's end must be seen.
  if (!read_started) {
    read_started = true;
    schedule_read();
  }
  advance_close();
}

void Conn::advance_close() {
  if (!writing.empty()) return;  // the write's completion comes back here
  if (!queued.empty()) return write_next();
  error_code ignored;
  socket->shutdown(tcp::socket::shutdown_send, ignored);
  count_fin();
  phase = Phase::lingering;
  // Posted: close() may be running on the owner's call.
  finish(Ending::closed);
  if (eof_seen) done();
}

void Conn::on_linger_deadline() {
  linger_task = 0;
  if (phase == Phase::closing) {
    fail("could not flush before closing", false);
  } else if (phase == Phase::lingering) {
    done();
  }
}

void Conn::fail(const error_code& ec) {
  fail(ec.message(), is_refusal(ec));
}

void Conn::fail(const std::string& why, bool refusal) {
  done();
  finish(refusal ? Ending::security_error : Ending::io_error, why);
}

void Conn::done() {
  if (phase == Phase::done || !net) return;
  phase = Phase::done;
  if (linger_task) {
    net->loop.cancel(linger_task);
    linger_task = 0;
  }
  if (connect_task) {
    net->loop.cancel(connect_task);
    connect_task = 0;
  }
  if (connect_counted) {
    connect_counted = false;
    --net->pending;
  }
  if (dial && dial->resolver) dial->resolver->cancel();
  if (socket) {
    if (socket->is_open()) count_fin();
    unwatch();
    error_code ignored;
    socket->close(ignored);
  }
  net->end_link(*this);
  queued.clear();
  std::string().swap(queued);
}

void Conn::finish(Ending how, std::string why) {
  if (ended) return;
  ended = true;
  if (owner_gone || !net) return;
  // Always from the I/O turn, never inside the owner's own call.
  asio::post(net->io, [self = shared_from_this(), how, why = std::move(why)]() mutable {
    if (self->owner_gone || !self->net) return;
    auto h = self->handlers;
    if (!h) return;
    deliver_ending(*h, how, std::move(why));
  });
}

void Conn::count_fin() {
  if (fin_counted) return;
  fin_counted = true;
  net->count_sent(*this, 1);
}

void Conn::unwatch() {
  if (!watch_id || !net) return;
  net->unwatch(*this, socket && socket->is_open() ? socket->native_handle() : -1);
}

void Conn::detach() {
  linger_task = 0;  // the loop's tasks are cancelled by the network
  watch_id = 0;     // the set closes with the network
  connect_task = 0;
  dial.reset();
  if (socket) {
    error_code ignored;
    socket->close(ignored);
    socket.reset();
  }
  phase = Phase::done;
  net = nullptr;
}

// ---- Acceptor

Acceptor::~Acceptor() {
  if (net) net->acceptors.erase(this);
}

void Acceptor::accept_next() {
  acceptor->async_accept([self = shared_from_this()](const error_code& ec, tcp::socket s) {
    self->on_accepted(ec, std::move(s));
  });
}

void Acceptor::on_accepted(const error_code& ec, tcp::socket s) {
  if (!open || !net) return;
  if (ec) {
    if (ec == asio::error::operation_aborted) return;
    if (ec == asio::error::connection_aborted) {  // the client gave up before we got to it
      accept_next();
      return;
    }
    if (failures++ == 0) {
      std::fprintf(stderr, "net: port %d: cannot accept (%s); retrying every %lld ms\n", port,
                   ec.message().c_str(), static_cast<long long>(kAcceptRetryMs));
    }
    std::weak_ptr<Acceptor> weak = shared_from_this();
    retry = net->loop.after(kAcceptRetryMs, [weak] {
      auto a = weak.lock();
      if (!a || !a->open) return;
      a->retry = 0;
      a->accept_next();
    });
    return;
  }
  if (failures) {
    std::fprintf(stderr, "net: port %d: accepting again after %d refusals\n", port, failures);
    failures = 0;
  }
  auto conn = net->adopt(std::move(s), raw);
  auto handler = on_accept;  // the handler may close or destroy the listener
  if (turn != net->turn) {
    turn = net->turn;
    turn_accepts = 0;
  }
  if (++turn_accepts < kAcceptsPerTurn) {
    accept_next();
  } else {
    // A flood of connections waits for its next turn like any reader.
    net->parked_acceptors.push_back(shared_from_this());
  }
  auto socket = std::make_unique<AsioSocket>(std::move(conn));
  if (handler && *handler) (*handler)(std::move(socket));
}

void Acceptor::close() {
  if (!open || !net) return;
  open = false;
  if (retry) {
    net->loop.cancel(retry);
    retry = 0;
  }
  error_code ignored;
  acceptor->close(ignored);
  net->listener_closed(port);
}

void Acceptor::detach() {
  open = false;
  retry = 0;
  if (acceptor) {
    error_code ignored;
    acceptor->close(ignored);
    acceptor.reset();
  }
  net = nullptr;
}

// ---- AsioNetwork

AsioNetwork::~AsioNetwork() {
  loop.set_io(nullptr);
  const std::vector<Conn*> all(conns.begin(), conns.end());
  for (Conn* c : all) {
    if (c->linger_task) loop.cancel(c->linger_task);
    if (c->connect_task) loop.cancel(c->connect_task);
    c->detach();
  }
  for (Acceptor* a : std::vector<Acceptor*>(acceptors.begin(), acceptors.end())) {
    if (a->retry) loop.cancel(a->retry);
    a->detach();
  }
  conns.clear();
  acceptors.clear();
  dialers.clear();
  dirty.clear();
  parked.clear();
  parked_acceptors.clear();
  watched.clear();
  work.reset();
}

std::unique_ptr<FramedSocket> AsioNetwork::connect(const std::string& host, int port,
                                                   SocketHandlers handlers) {
  return dial(host, port, std::move(handlers), false);
}

std::unique_ptr<FramedSocket> AsioNetwork::dial(const std::string& host, int port,
                                                SocketHandlers handlers, bool raw) {
  auto c = std::make_shared<Conn>(*this, Phase::dialing);
  c->raw = raw;
  c->handlers = std::make_shared<const SocketHandlers>(std::move(handlers));
  c->start_dial(host, port);
  return std::make_unique<AsioSocket>(std::move(c));
}

std::unique_ptr<Listener> AsioNetwork::open_listener(const std::string& address, int port,
                                                     AcceptHandler on_accept, bool raw) {
  error_code ec;
  asio::ip::address bind_to = asio::ip::address_v4::any();
  if (address == "localhost") {
    bind_to = asio::ip::address_v4::loopback();
  } else if (!address.empty()) {
    bind_to = asio::ip::make_address(address, ec);
  }
  if (ec || port < 0 || port > 65535) {
    std::fprintf(stderr, "net: cannot listen on %s:%d: not an address\n", address.c_str(), port);
    return nullptr;
  }
  auto a = std::make_shared<Acceptor>(*this);
  a->acceptor.emplace(io);
  const tcp::endpoint at(bind_to, static_cast<unsigned short>(port));
  auto& acc = *a->acceptor;
  acc.open(at.protocol(), ec);
  if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acc.bind(at, ec);
  if (!ec) acc.listen(tcp::socket::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = acc.local_endpoint(ec);
  if (ec) {
    std::fprintf(stderr, "net: cannot listen on %s:%d (%s)\n", address.c_str(), port,
                 ec.message().c_str());
    return nullptr;
  }
  a->address = bind_to;
  a->port = bound.port();
  a->open = true;
  a->raw = raw;
  a->on_accept = std::make_shared<const AcceptHandler>(std::move(on_accept));
  acceptors.insert(a.get());
  a->accept_next();
  return std::make_unique<AsioListener>(std::move(a));
}

std::unique_ptr<FramedSocket> AsioNetwork::adopt(std::unique_ptr<SocketHandoff> handoff) {
  if (!handoff || handoff->fd < 0) return nullptr;
  tcp::socket s(io);
  error_code ec;
  s.assign(handoff->v6 ? tcp::v6() : tcp::v4(), handoff->fd, ec);
  if (ec) {
    std::fprintf(stderr, "net: %s: cannot take over the connection (%s)\n", handoff->peer.c_str(),
                 ec.message().c_str());
    return nullptr;
  }
  handoff->fd = -1;
  s.non_blocking(true, ec);
  auto c = std::make_shared<Conn>(*this, Phase::open);
  c->raw = handoff->stream;
  c->peer = std::move(handoff->peer);
  c->unread_in = std::move(handoff->unread);
  c->socket.emplace(std::move(s));
  return std::make_unique<AsioSocket>(std::move(c));
}

bool AsioNetwork::finish_turn(bool ran) {
  // Who used up an earlier turn's share goes first, before the system is asked for more.
  auto conns_left = std::move(parked);
  parked.clear();
  for (auto& c : conns_left) {
    if (c->turn == turn) {
      parked.push_back(std::move(c));  // parked in this very turn
      continue;
    }
    c->reading = false;
    ran = true;
    c->read_now();
  }
  auto acceptors_left = std::move(parked_acceptors);
  parked_acceptors.clear();
  for (auto& a : acceptors_left) {
    if (a->turn == turn) {
      parked_acceptors.push_back(std::move(a));
      continue;
    }
    ran = true;
    if (a->open && a->net) a->accept_next();
  }
  // Each connection the read set's handler read counts as a handler of its own.
  int handlers = std::exchange(drained_reads, 0);
  while (handlers < kHandlersPerTurn && io.poll_one() > 0) {
    ++handlers;
    handlers += std::exchange(drained_reads, 0);
  }
  turn_full = handlers >= kHandlersPerTurn;
  return ran || handlers > 0;
}

bool AsioNetwork::watch(Conn& c) {
  if (!read_set.is_open()) return false;
  epoll_event ev{};
  // The peer's end may come with the last bytes, reported once: a short read would not find it.
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = next_watch_id;
  if (::epoll_ctl(read_set.native_handle(), EPOLL_CTL_ADD, c.socket->native_handle(), &ev) != 0)
    return false;
  c.watch_id = next_watch_id++;
  watched.emplace(c.watch_id, c.shared_from_this());
  return true;
}

void AsioNetwork::unwatch(Conn& c, int fd) {
  if (fd >= 0) {
    epoll_event ev{};
    ::epoll_ctl(read_set.native_handle(), EPOLL_CTL_DEL, fd, &ev);
  }
  auto it = watched.find(c.watch_id);
  c.watch_id = 0;
  if (it == watched.end()) return;
  // The caller may hold no reference of its own: the set's goes once its call has returned.
  asio::post(io, [keep = std::move(it->second)] {});
  watched.erase(it);
}

void AsioNetwork::arm_read_set() {
  read_set.async_wait(asio::posix::stream_descriptor::wait_read, [this](const error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      std::fprintf(stderr, "net: the read set failed (%s)\n", ec.message().c_str());
      return;
    }
    drain_read_set();
  });
}

void AsioNetwork::drain_read_set() {
  epoll_event ready[kReadyPerDrain];
  const int n = ::epoll_wait(read_set.native_handle(), ready, kReadyPerDrain, 0);
  for (int i = 0; i < n; ++i) {
    auto it = watched.find(ready[i].data.u64);
    if (it == watched.end()) continue;  // let go since it was reported
    const std::shared_ptr<Conn> c = it->second;
    if (ready[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) c->end_told = true;
    if (c->held) continue;  // reads no more; what came is read where it goes on
    ++drained_reads;
    // Reads until the socket is empty or the turn's share is spent; then it waits, parked,
    // for the next turn: edge-triggered, the set would not report those bytes again.
    c->read_now();
  }
  if (n == kReadyPerDrain) {
    asio::post(io, [this] { drain_read_set(); });  // the rest as a handler of its own
  } else {
    arm_read_set();
  }
}

void AsioNetwork::want_flush(Conn& c) {
  if (!c.flush_listed) {
    c.flush_listed = true;
    dirty.push_back(c.shared_from_this());
  }
  if (flush_posted) return;
  flush_posted = true;
  asio::post(io, [this] { flush(); });
}

void AsioNetwork::flush() {
  flush_posted = false;
  auto list = std::move(dirty);
  dirty.clear();
  for (auto& c : list) {
    c->flush_listed = false;
    c->write_next();
  }
}

bool AsioNetwork::owns(const tcp::endpoint& e) const {
  const auto to = plain(e.address());
  for (const Acceptor* a : acceptors) {
    if (!a->open || a->port != e.port()) continue;
    const auto bound = plain(a->address);
    if (bound == to) return true;
    if (bound.is_unspecified() && (to.is_loopback() || to.is_unspecified())) return true;
  }
  return false;
}

std::shared_ptr<Conn> AsioNetwork::adopt(tcp::socket s, bool raw) {
  auto c = std::make_shared<Conn>(*this, Phase::open);
  c->raw = raw;
  error_code ec;
  const auto remote = s.remote_endpoint(ec);
  if (!ec) {
    c->peer = plain(remote.address()).to_string();
    auto it = dialers.find(plain(remote));
    if (it != dialers.end()) {
      c->link = it->second;
      c->side = 1;
      c->link->accept_pending = false;
      --pending;
      dialers.erase(it);
    }
  }
  s.set_option(tcp::no_delay(true), ec);
  s.non_blocking(true, ec);
  c->socket.emplace(std::move(s));
  return c;
}

bool AsioNetwork::register_dialer(Conn& c) {
  error_code ec;
  const auto local = c.socket->local_endpoint(ec);
  if (ec || local.port() == 0) return false;
  c.link->dialer = plain(local);
  dialers[c.link->dialer] = c.link;
  return true;
}

void AsioNetwork::listener_closed(int port) {
  // The system drops the connections it held for the listener; none will be accepted.
  for (auto it = dialers.begin(); it != dialers.end();) {
    Link& l = *it->second;
    if (l.listener_port != port) {
      ++it;
      continue;
    }
    l.accept_pending = false;
    --pending;
    unread -= l.unread[1];
    l.unread[1] = 0;
    l.open[1] = false;
    it = dialers.erase(it);
  }
}

void AsioNetwork::count_sent(const Conn& c, std::uint64_t n) {
  if (!c.link) return;
  const int to = 1 - c.side;
  if (!c.link->open[to]) return;
  c.link->unread[to] += n;
  unread += n;
}

void AsioNetwork::uncount_sent(const Conn& c, std::uint64_t n) {
  if (!c.link) return;
  const int to = 1 - c.side;
  if (!c.link->open[to]) return;
  const auto d = std::min(n, c.link->unread[to]);
  c.link->unread[to] -= d;
  unread -= d;
}

void AsioNetwork::count_received(const Conn& c, std::uint64_t n) {
  if (!c.link || !c.link->open[c.side]) return;
  const auto d = std::min(n, c.link->unread[c.side]);
  c.link->unread[c.side] -= d;
  unread -= d;
}

void AsioNetwork::end_link(Conn& c) {
  if (!c.link) return;
  Link& l = *c.link;
  uncount_sent(c, c.queued.size());  // never handed to the system
  if (l.open[c.side]) {
    unread -= l.unread[c.side];
    l.unread[c.side] = 0;
    l.open[c.side] = false;
  }
  // A dial that never connected will not be accepted; one that did stays awaited.
  if (c.side == 0 && l.accept_pending && c.dial) {
    l.accept_pending = false;
    --pending;
    unread -= l.unread[1];
    l.unread[1] = 0;
    l.open[1] = false;
    auto it = dialers.find(l.dialer);
    if (it != dialers.end() && it->second == c.link) dialers.erase(it);
  }
}

}  // namespace

SocketHandoff::~SocketHandoff() {
  if (fd >= 0) ::close(fd);
}

std::unique_ptr<Network> make_asio_network(Loop& loop, NetLimits limits) {
  return std::make_unique<AsioNetwork>(loop, limits);
}

}  // namespace tambola
