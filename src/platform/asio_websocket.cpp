#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <sstream>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/websocket.hpp"
#include "platform/forwarded.hpp"

namespace tambola {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;

struct WsConn;
struct Beast;

struct ReadWait {
  virtual ~ReadWait() = default;
  virtual void complete(const error_code& ec, std::size_t n) = 0;
  asio::mutable_buffer into;
};

using Executor = asio::io_context::executor_type;

template <typename Handler>
struct ReadWaitOf final : ReadWait {
  ReadWaitOf(Handler h, Executor ex) : handler(std::move(h)), ex(ex) {}
  void complete(const error_code& ec, std::size_t n) override {
    asio::post(ex, beast::bind_front_handler(std::move(handler), ec, n));
  }
  Handler handler;
  Executor ex;
};

void want_read(WsConn& c, std::unique_ptr<ReadWait> w);
std::size_t write_bytes(WsConn& c, std::string_view bytes, error_code& ec);
void wake(WsConn& c);
WsConn& conn_of(const Beast& b);

// What Beast reads from and writes to: the network's byte stream under the connection the
// stream is lent to.
struct Pipe {
  using executor_type = Executor;
  Beast* owner;
  Executor ex;
  executor_type get_executor() const { return ex; }

  template <typename Buffers, typename Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(error_code, std::size_t)>(
        [this](auto h, const Buffers& b) {
          auto w = std::make_unique<ReadWaitOf<std::decay_t<decltype(h)>>>(std::move(h), ex);
          w->into = *asio::buffer_sequence_begin(b);
          want_read(conn_of(*owner), std::move(w));
        },
        handler, buffers);
  }

  template <typename Buffers, typename Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(error_code, std::size_t)>(
        [this](auto h, const Buffers& b) {
          std::string bytes(asio::buffer_size(b), '\0');
          asio::buffer_copy(asio::buffer(bytes), b);
          error_code ec;
          WsConn& c = conn_of(*owner);
          const std::size_t n = write_bytes(c, bytes, ec);
          asio::post(ex, beast::bind_front_handler(std::move(h), ec, n));
          wake(c);
        },
        handler, buffers);
  }

  // Messages are written at once: the network's stream never blocks, it queues.
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers, error_code& ec) {
    std::size_t n = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      const asio::const_buffer b = *it;
      n += write_bytes(conn_of(*owner), {static_cast<const char*>(b.data()), b.size()}, ec);
      if (ec) break;
    }
    return n;
  }
  template <typename Buffers>
  std::size_t write_some(const Buffers& buffers) {
    error_code ec;
    return write_some(buffers, ec);
  }
  // Never called (reads are asynchronous); Beast's writes ask for a stream that has it.
  template <typename Buffers>
  std::size_t read_some(const Buffers&, error_code& ec) {
    ec = asio::error::would_block;
    return 0;
  }
  template <typename Buffers>
  std::size_t read_some(const Buffers& buffers) {
    error_code ec;
    return read_some(buffers, ec);
  }
};

// Beast ends a connection through these; the network's stream closes itself once flushed.
template <typename Handler>
void async_teardown(beast::role_type, Pipe& pipe, Handler&& handler) {
  asio::post(pipe.get_executor(), beast::bind_front_handler(std::move(handler), error_code{}));
  wake(conn_of(*pipe.owner));
}

[[maybe_unused]] void teardown(beast::role_type, Pipe&, error_code& ec) {
  ec = {};
}

// Beast's own timeouts are off (the server's deadlines apply), so it never closes the stream.
[[maybe_unused]] void beast_close_socket(Pipe&) {}

void control_frame(WsConn& c, websocket::frame_type kind);

// An open stream, lent to a connection while it reads or writes and taken back once it is idle,
// so that an idle connection holds none (Beast's read buffer alone is 1.5 KiB). Between two
// messages a stream keeps nothing of the connection's: every connection of one loop can take
// up any of its spare streams.
struct Beast {
  Beast(Executor ex, std::size_t max_message) : ws(Pipe{this, ex}) {
    ws.read_message_max(max_message);
    websocket::stream_base::timeout none{websocket::stream_base::none(),
                                         websocket::stream_base::none(), false};
    ws.set_option(none);
    ws.text(true);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (conn) control_frame(*conn, kind);
    });
  }
  WsConn* conn = nullptr;
  websocket::stream<Pipe, false> ws;  // no permessage-deflate: not offered, no state for it
  beast::flat_buffer message;
};

WsConn& conn_of(const Beast& b) {
  return *b.conn;
}

}  // namespace

struct WebSockets::Core : std::enable_shared_from_this<WebSockets::Core> {
  Core(Loop& loop, Network& network, WebSocketConfig config, WebSocketRefused refused)
      : loop(loop), network(network), config(std::move(config)), refused(std::move(refused)) {}
  // Beast's completions run from the network's I/O turn, never inside a call on a socket.
  void wake() {
    if (wake_posted) return;
    wake_posted = true;
    std::weak_ptr<Core> weak = shared_from_this();
    network.post([weak] {
      auto core = weak.lock();
      if (!core) return;
      core->wake_posted = false;
      core->run_now();
    });
  }
  // Also straight from the network's handler that brought a connection's bytes, so that its
  // message is read, and its stream free for the next, before the turn's other handlers.
  void run_now() {
    if (polling) return;  // the running poll takes up what is ready now
    ctx.restart();
    polling = true;
    ctx.poll();
    polling = false;
    take_back();
  }
  void take_back();
  Loop& loop;
  Network& network;
  WebSocketConfig config;
  WebSocketRefused refused;
  asio::io_context ctx{1};
  bool wake_posted = false;
  bool polling = false;  // Beast's completions are running
  // Connections alive, so that those a read waits on still let go when the layer goes.
  std::unordered_set<WsConn*> live;
  // From trusted proxies, upgrading, not yet handed to on_accept: held here meanwhile.
  std::unordered_map<WsConn*, std::shared_ptr<WsConn>> pending;
  // Open streams no connection holds, lent before another is built.
  std::vector<std::unique_ptr<Beast>> spare;
  // Connections that may have gone idle, looked at once Beast's completions have all run.
  std::vector<std::weak_ptr<WsConn>> settling;
};

namespace {

using Core = WebSockets::Core;

enum class State : std::uint8_t { handshake, accepting, open, closing, ended };

// Bytes are fed to Beast no further than the end of a frame, so that when a message is read
// nothing past it sits in Beast's buffer: its stream can serve another connection, and the
// connection can move loops.
struct WsConn : std::enable_shared_from_this<WsConn> {
  WsConn(std::shared_ptr<Core> shared, std::unique_ptr<FramedSocket> raw)
      : core(std::move(shared)), raw(std::move(raw)) {
    peer = this->raw->peer_address();
    parser = std::make_unique<http::request_parser<http::empty_body>>();
    parser->header_limit(static_cast<std::uint32_t>(core->config.max_header));
    parser->eager(true);
    core->live.insert(this);
  }
  ~WsConn() { core->live.erase(this); }

  void start() {
    started = true;
    if (!raw) return;
    SocketHandlers h;
    std::weak_ptr<WsConn> weak = shared_from_this();
    h.text = [weak](std::string bytes) {
      if (auto c = weak.lock()) c->on_bytes(std::move(bytes));
    };
    h.io_error = [weak](std::string why) {
      if (auto c = weak.lock()) c->on_raw_end(Ending::io_error, std::move(why));
    };
    h.closed = [weak] {
      if (auto c = weak.lock()) c->on_raw_end(Ending::closed, {});
    };
    h.security_error = [weak] {
      if (auto c = weak.lock()) c->on_raw_end(Ending::security_error, {});
    };
    raw->set_handlers(std::move(h));
    if (state == State::accepting && take_stream()) on_accepted({});
  }

  // A stream for the next read or write: this connection's, a spare one, or one built now by
  // answering the upgrade again into nothing (false until that is done; reads and writes wait).
  bool take_stream() {
    if (stream) return !rebuilding;
    if (!core->spare.empty()) {
      stream = std::move(core->spare.back());
      core->spare.pop_back();
      stream->conn = this;
      first_read = true;
      return true;
    }
    new_stream();
    replay_accept();
    return false;
  }

  void new_stream() {
    stream = std::make_unique<Beast>(core->ctx.get_executor(), core->config.max_message);
    stream->conn = this;
  }

  // Nothing of a message under way: the stream goes back to the loop's spares.
  bool idle() const {
    return stream && state == State::open && !reading && !rebuilding && !wait && frame_left == 0 &&
           outbox.empty();
  }

  // Gives the stream back once idle: at once outside Beast's completions, after them inside
  // (the poll running them looks at the list once done).
  void settle() {
    if (!stream) return;
    if (!core->polling) return give_back();
    if (settling) return;
    settling = true;
    core->settling.push_back(weak_from_this());
  }

  void give_back() {
    if (!idle()) return;
    stream->conn = nullptr;
    stream->message = beast::flat_buffer{};
    if (core->spare.size() < core->config.spare_streams) core->spare.push_back(std::move(stream));
    stream.reset();
  }

  void on_bytes(std::string bytes) {
    if (state == State::ended) return;
    if (pending_since < 0) pending_since = core->loop.now();
    if (state == State::handshake) {
      on_handshake_bytes(bytes);
      return core->run_now();
    }
    since_message += bytes.size();
    if (inbox.empty())
      inbox = std::move(bytes);
    else
      inbox.append(bytes);
    // Fragments and their headers of one message, past what its bound allows.
    if (since_message > 2 * core->config.max_message + 1024)
      return refuse("ws_too_large", "frames past " + std::to_string(core->config.max_message) +
                                        " bytes without a whole message");
    read_next();
    feed();
    core->run_now();
  }

  void on_handshake_bytes(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size() && !parser->is_done()) {
      error_code ec;
      const std::size_t n = parser->put(asio::buffer(bytes.data() + at, bytes.size() - at), ec);
      at += n;
      if (ec == http::error::need_more) break;
      if (ec) return refuse_upgrade(http::status::bad_request, "ws_handshake", ec.message());
      if (n == 0) break;
    }
    if (!parser->is_done()) return;
    inbox.append(bytes, at, std::string::npos);
    const auto& req = parser->get();
    if (!websocket::is_upgrade(req))
      return refuse_upgrade(http::status::bad_request, "ws_handshake", "not a WebSocket upgrade");
    const auto origin = req[http::field::origin];
    if (!origin.empty() && !allowed(std::string(origin), std::string(req[http::field::host])))
      return refuse_upgrade(http::status::forbidden, "ws_origin",
                            "origin " + std::string(origin.substr(0, 200)) + " not allowed");
    key = std::string(req[http::field::sec_websocket_key].substr(0, 64));
    if (on_upgraded)
      peer = forwarded_client(peer, core->config.trusted_proxies, std::string(req["X-Forwarded-For"]),
                              std::string(req["X-Real-IP"]));
    state = State::accepting;
    new_stream();
    auto self = shared_from_this();
    stream->ws.async_accept(req, [self](const error_code& ec) { self->on_accepted(ec); });
    core->wake();
  }

  bool allowed(const std::string& origin, const std::string& host) const {
    const auto& list = core->config.origins;
    if (!list.empty()) return std::find(list.begin(), list.end(), origin) != list.end();
    return same_host_origin(origin, host);
  }

  // A stream built for a connection already open (taken over from another loop, or idle while
  // every spare stream was lent): its upgrade is answered again into nothing.
  void replay_accept() {
    http::request<http::empty_body> req{http::verb::get, "/", 11};
    req.set(http::field::host, "localhost");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::sec_websocket_key, key);
    req.set(http::field::sec_websocket_version, "13");
    discard_writes = true;
    rebuilding = true;
    first_read = true;
    auto self = shared_from_this();
    stream->ws.async_accept(req, [self](const error_code& ec) {
      self->discard_writes = false;
      self->rebuilding = false;
      if (self->state == State::accepting) return self->on_accepted(ec);
      if (self->state != State::open) return;
      if (ec) return self->refuse("ws_protocol", ec.message());
      self->read_next();
      self->write_next();
      self->settle();
    });
    core->wake();
  }

  void on_accepted(const error_code& ec) {
    if (state == State::ended) return;
    parser.reset();  // the request is answered: its fields and buffers go
    if (ec) return refuse("ws_handshake", ec.message());
    state = State::open;
    pending_since = -1;
    if (on_upgraded) {
      // Messages wait for the owner's handlers, set from on_accept.
      awaiting_owner = true;
      auto hand = std::move(on_upgraded);
      on_upgraded = nullptr;
      core->loop.cancel(upgrade_deadline);
      auto self = shared_from_this();
      core->pending.erase(this);
      hand(self);
      settle();
      return;
    }
    read_next();
    write_next();
    settle();
  }

  void read_next() {
    if (state != State::open || reading || held || awaiting_owner) return;
    // No read waits on an idle connection (it would hold Beast's op and a message buffer); one
    // starts when bytes come, and feed() never lets Beast read past a frame, so none sit unread.
    if (inbox.empty() && !pipe_dead) return;
    if (!take_stream()) return;
    reading = true;
    auto self = shared_from_this();
    stream->ws.async_read(stream->message,
                          [self](const error_code& ec, std::size_t) { self->on_message(ec); });
    core->wake();
  }

  void on_message(const error_code& ec) {
    reading = false;
    if (state == State::ended) return;
    if (ec == websocket::error::message_too_big)
      return refuse("ws_too_large",
                    "a message past " + std::to_string(core->config.max_message) + " bytes");
    if (ec == websocket::error::closed || ec == asio::error::eof ||
        ec == asio::error::operation_aborted)
      return end(ending_seen ? raw_ending : Ending::closed, raw_why);
    if (ec) return refuse("ws_protocol", ec.message());
    first_read = true;
    since_message = inbox.size();
    pending_since = inbox.empty() ? -1 : core->loop.now();
    if (!stream->ws.got_text()) return refuse("ws_binary", "a binary message");
    std::string text = beast::buffers_to_string(stream->message.data());
    // No stream keeps a message buffer of the size the longest message reached.
    stream->message = beast::flat_buffer{};
    if (inbox.empty()) std::string{}.swap(inbox);
    if (owner_gone) return;
    auto h = handlers;
    auto self = shared_from_this();
    if (h && h->text) h->text(std::move(text));
    read_next();
    settle();
  }

  void on_control(websocket::frame_type kind) {
    pending_since = inbox.empty() ? -1 : core->loop.now();
    if (kind != websocket::frame_type::ping) return;
    const Ms now = core->loop.now();
    if (now - ping_window_start >= core->config.ping_window_ms) {
      ping_window_start = now;
      pings = 0;
    }
    if (++pings > core->config.max_pings)
      refuse("ws_ping_flood", std::to_string(pings) + " pings in " +
                                  std::to_string(core->config.ping_window_ms) + " ms");
  }

  // Beast asks for bytes.
  void want_read(std::unique_ptr<ReadWait> w) {
    wait = std::move(w);
    feed();
  }

  void feed() {
    if (!wait) return;
    if (state == State::ended || pipe_dead) {
      auto w = std::move(wait);
      w->complete(asio::error::eof, 0);
      core->wake();
      return;
    }
    if (inbox.empty()) return;
    if (frame_left == 0 && state != State::accepting) {
      frame_left = frame_span(inbox);
      if (frame_left == 0) return;  // its header is not all here yet
    }
    std::size_t n =
        std::min({inbox.size(), w_size(), first_read ? inbox.size() : std::size_t{1}});
    if (frame_left > 0) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, frame_left));
    frame_left -= n;
    std::memcpy(wait->into.data(), inbox.data(), n);
    inbox.erase(0, n);
    if (inbox.empty()) std::string{}.swap(inbox);
    auto w = std::move(wait);
    w->complete({}, n);
    core->wake();
  }
  std::size_t w_size() const { return wait->into.size(); }

  // Bytes of the frame starting at `in`, header and payload; 0 until its header is all there.
  static std::uint64_t frame_span(const std::string& in) {
    if (in.size() < 2) return 0;
    const auto len7 = static_cast<unsigned char>(in[1]) & 0x7f;
    const bool masked = (static_cast<unsigned char>(in[1]) & 0x80) != 0;
    const std::size_t ext = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
    const std::size_t head = 2 + ext + (masked ? 4 : 0);
    if (in.size() < head) return 0;
    std::uint64_t payload = len7;
    if (ext > 0) {
      payload = 0;
      for (std::size_t i = 0; i < ext; ++i)
        payload = (payload << 8) | static_cast<unsigned char>(in[2 + i]);
    }
    // A length past any bound: Beast refuses the frame from its header.
    payload = std::min<std::uint64_t>(payload, std::uint64_t{1} << 62);
    return head + payload;
  }

  std::size_t write_bytes(std::string_view bytes, error_code& ec) {
    if (discard_writes) return bytes.size();
    if (pipe_dead || !raw->send(bytes)) {
      ec = asio::error::broken_pipe;
      return 0;
    }
    return bytes.size();
  }

  bool send(std::string_view text) {
    if (state == State::ended || state == State::closing || state == State::handshake ||
        owner_closing)
      return false;
    if (text.find('\0') != std::string_view::npos) return false;
    if (queued_bytes() + text.size() > core->config.max_send_queue) {
      end(Ending::io_error, "send queue full");
      return false;
    }
    if (outbox.empty() && state == State::open && take_stream()) {
      write_now(text);
      return true;
    }
    outbox_bytes += text.size();
    outbox.emplace_back(text);
    write_next();
    return true;
  }

  // Beast frames the message into the network's queue before this returns.
  void write_now(std::string_view text) {
    if (!stream->ws.is_open()) return;  // the peer's close is being answered
    error_code ec;
    stream->ws.write(asio::buffer(text.data(), text.size()), ec);
    if (ec) return end(Ending::io_error, ec.message());
    settle();
  }

  std::size_t queued_bytes() const { return outbox_bytes + (raw ? raw->queued_bytes() : 0); }

  // What was queued while the connection had no stream ready.
  void write_next() {
    if (state != State::open) return;
    while (!outbox.empty()) {
      if (!take_stream()) return;
      const std::string text = std::move(outbox.front());
      outbox_bytes -= text.size();
      outbox.pop_front();
      write_now(text);
      if (state != State::open) return;
    }
    if (owner_closing) close_now();
  }

  void close_by_owner() {
    if (state == State::ended || owner_closing) return;
    owner_closing = true;
    if (state != State::open) return end(Ending::closed, {});
    write_next();
  }

  // The close frame goes out behind the queue; the network then flushes and lingers as for any
  // connection. The peer's answering close is not waited for.
  void close_now() {
    if (state != State::open || !take_stream()) return;
    state = State::closing;
    auto self = shared_from_this();
    stream->ws.async_close(websocket::close_code::normal, [self](const error_code&) {});
    core->wake();
    // The frame is in the network's queue once the write turn ran; end from a later turn.
    core->network.post(
        [self] { self->core->network.post([self] { self->end(Ending::closed, {}); }); });
  }

  void refuse_upgrade(http::status status, std::string_view reason, const std::string& why) {
    http::response<http::string_body> res{status, 11};
    res.set(http::field::connection, "close");
    res.set(http::field::content_type, "text/plain");
    res.body() = std::string(http::obsolete_reason(status)) + "\n";
    res.prepare_payload();
    std::ostringstream out;
    out << res;
    raw->send(out.str());
    refuse(reason, why);
  }

  void refuse(std::string_view reason, const std::string& why) {
    if (state == State::ended) return;
    if (core->refused) core->refused(reason, peer, why);
    end(Ending::closed, {});
  }

  void on_raw_end(Ending how, std::string why) {
    ending_seen = true;
    raw_ending = how;
    raw_why = std::move(why);
    pipe_dead = true;
    if (wait) return feed();
    if (!reading) end(how, raw_why);
  }

  // The one ending event; the byte stream under it closes, flushing what it holds.
  void end(Ending how, std::string why) {
    if (state == State::ended) return;
    state = State::ended;
    if (on_upgraded) {
      // Never handed to an owner: nobody is told, and the hold on it goes from a later turn.
      on_upgraded = nullptr;
      core->loop.cancel(upgrade_deadline);
      if (auto it = core->pending.find(this); it != core->pending.end()) {
        auto self = std::move(it->second);
        core->pending.erase(it);
        core->network.post([self] {});
      }
    }
    pipe_dead = true;
    parser.reset();
    outbox.clear();
    outbox_bytes = 0;
    if (raw) raw->close();
    feed();  // a read Beast waits on fails, and its op lets go of the connection
    if (owner_gone) return;
    auto h = handlers;
    std::weak_ptr<WsConn> weak = shared_from_this();
    core->network.post([weak, h, how, why = std::move(why)]() mutable {
      auto c = weak.lock();
      if (!c || c->owner_gone || !h) return;
      deliver_ending(*h, how, std::move(why));
    });
  }

  std::unique_ptr<SocketHandoff> hand_off() {
    if (state != State::open || !outbox.empty() || reading || rebuilding)
      return nullptr;
    auto out = raw->hand_off();
    if (!out) return nullptr;
    out->unread = std::move(inbox) + out->unread;
    out->upgrade = key;
    out->peer = peer;  // the client a trusted proxy named goes along
    inbox.clear();
    state = State::ended;
    pipe_dead = true;
    owner_gone = true;
    return out;
  }

  std::shared_ptr<Core> core;  // Beast's stream must go before the context it was made on
  std::unique_ptr<FramedSocket> raw;
  std::unique_ptr<Beast> stream;  // while a message is under way, or until the connection ends
  std::unique_ptr<http::request_parser<http::empty_body>> parser;  // until the upgrade is answered
  std::shared_ptr<const SocketHandlers> handlers;
  std::unique_ptr<ReadWait> wait;
  std::string inbox;  // bytes not yet given to Beast
  // A queue that holds no memory while empty (a deque allocates even then).
  struct Outbox {
    std::vector<std::string> items;
    std::size_t head = 0;
    bool empty() const { return head == items.size(); }
    std::string& front() { return items[head]; }
    void emplace_back(std::string_view text) { items.emplace_back(text); }
    void pop_front() {
      if (++head < items.size()) return;
      clear();
    }
    void clear() {
      std::vector<std::string>{}.swap(items);
      head = 0;
    }
  } outbox;
  std::size_t outbox_bytes = 0;
  std::size_t since_message = 0;
  std::uint64_t frame_left = 0;  // of the frame being given to Beast
  std::string peer;
  std::string key;
  std::string raw_why;
  Ms pending_since = -1;
  Ms ping_window_start = 0;
  int pings = 0;
  State state = State::handshake;
  Ending raw_ending = Ending::closed;
  bool started = false;
  bool reading = false;
  bool rebuilding = false;  // a stream's upgrade answered again, into nothing
  bool settling = false;    // in core->settling
  bool held = false;
  bool first_read = false;
  bool discard_writes = false;
  bool pipe_dead = false;
  bool ending_seen = false;
  bool owner_gone = false;
  bool owner_closing = false;
  // From a trusted proxy: called once upgraded, to hand the connection to on_accept.
  std::function<void(const std::shared_ptr<WsConn>&)> on_upgraded;
  Loop::TaskId upgrade_deadline = 0;
  bool awaiting_owner = false;
};

void control_frame(WsConn& c, websocket::frame_type kind) {
  c.on_control(kind);
}
void want_read(WsConn& c, std::unique_ptr<ReadWait> w) {
  c.want_read(std::move(w));
}
std::size_t write_bytes(WsConn& c, std::string_view bytes, error_code& ec) {
  return c.write_bytes(bytes, ec);
}
void wake(WsConn& c) {
  c.core->wake();
}

}  // namespace

void WebSockets::Core::take_back() {
  auto list = std::move(settling);
  settling.clear();
  for (auto& weak : list) {
    if (auto c = weak.lock()) {
      c->settling = false;
      c->give_back();
    }
  }
}

namespace {

class WsSocket final : public FramedSocket {
 public:
  explicit WsSocket(std::shared_ptr<WsConn> c) : c_(std::move(c)) {}
  ~WsSocket() override {
    c_->owner_gone = true;
    c_->handlers.reset();
    c_->close_by_owner();
  }
  void set_handlers(SocketHandlers h) override {
    c_->handlers = std::make_shared<const SocketHandlers>(std::move(h));
    if (!c_->started) c_->start();
    if (c_->awaiting_owner) {
      c_->awaiting_owner = false;
      c_->read_next();
      c_->write_next();
    }
  }
  bool established() const override { return c_->state == State::open; }
  bool send(std::string_view text) override { return c_->send(text); }
  void close() override { c_->close_by_owner(); }
  std::string peer_address() const override { return c_->peer; }
  Ms pending_frame_since() const override {
    // The upgrade counts as a frame: a request left unfinished is cut as one.
    return c_->state == State::ended ? -1 : c_->pending_since;
  }
  std::size_t queued_bytes() const override { return c_->queued_bytes(); }
  void hold() override {
    c_->held = true;
    if (c_->raw) c_->raw->hold();
  }
  std::unique_ptr<SocketHandoff> hand_off() override { return c_->hand_off(); }

 private:
  std::shared_ptr<WsConn> c_;
};

class WsListener final : public Listener {
 public:
  explicit WsListener(std::unique_ptr<Listener> inner) : inner_(std::move(inner)) {}
  int port() const override { return inner_->port(); }
  void close() override { inner_->close(); }

 private:
  std::unique_ptr<Listener> inner_;
};

}  // namespace

bool same_host_origin(std::string_view origin, std::string_view host) {
  const auto scheme = origin.find("://");
  return !host.empty() && scheme != std::string_view::npos && origin.substr(scheme + 3) == host;
}

WebSockets::WebSockets(Loop& loop, Network& network, WebSocketConfig config,
                       WebSocketRefused refused)
    : core_(std::make_shared<Core>(loop, network, std::move(config), std::move(refused))) {}

WebSockets::~WebSockets() {
  std::vector<std::weak_ptr<WsConn>> all;
  for (WsConn* c : core_->live) all.push_back(c->weak_from_this());
  core_->refused = nullptr;
  for (auto& weak : all) {
    auto c = weak.lock();
    if (!c) continue;
    c->state = State::ended;
    c->pipe_dead = true;
    c->raw.reset();
    c->feed();  // a read Beast waits on fails, and so does every operation queued behind it
  }
  // Each failed operation lets go of its connection as it completes; a bounded number of rounds.
  for (int round = 0; round < 64; ++round) {
    core_->ctx.restart();
    if (core_->ctx.poll() == 0) break;
  }
  core_->spare.clear();
  core_->settling.clear();
  auto pending = std::move(core_->pending);  // each holds the core: let go of them last
  core_->pending.clear();
}

std::unique_ptr<Listener> WebSockets::listen(const std::string& address, int port,
                                             AcceptHandler on_accept) {
  std::weak_ptr<Core> weak = core_;
  auto inner = core_->network.listen_stream(
      address, port, [weak, on_accept = std::move(on_accept)](std::unique_ptr<FramedSocket> raw) {
        auto core = weak.lock();
        if (!core || !on_accept) return;
        auto c = std::make_shared<WsConn>(core, std::move(raw));
        const auto& trusted = core->config.trusted_proxies;
        if (std::find(trusted.begin(), trusted.end(), c->peer) == trusted.end()) {
          on_accept(std::make_unique<WsSocket>(std::move(c)));
          return;
        }
        // Behind a proxy: who the client is, the upgrade says.
        if (core->pending.size() >= core->config.max_pending_upgrades) {
          if (core->refused)
            core->refused("ws_pending", c->peer,
                          std::to_string(core->pending.size()) + " upgrades waiting");
          c->state = State::ended;
          c->pipe_dead = true;
          c->owner_gone = true;
          c->raw->close();
          return;
        }
        c->on_upgraded = [on_accept](const std::shared_ptr<WsConn>& up) {
          on_accept(std::make_unique<WsSocket>(up));
        };
        std::weak_ptr<WsConn> wc = c;
        c->upgrade_deadline = core->loop.after(core->config.upgrade_deadline_ms, [wc] {
          if (auto up = wc.lock(); up && up->on_upgraded)
            up->refuse("ws_deadline", "upgrade not done within " +
                                          std::to_string(up->core->config.upgrade_deadline_ms) + " ms");
        });
        core->pending.emplace(c.get(), c);
        c->start();
      });
  if (!inner) return nullptr;
  return std::make_unique<WsListener>(std::move(inner));
}

std::unique_ptr<FramedSocket> WebSockets::adopt(std::unique_ptr<SocketHandoff> handoff) {
  if (!handoff || handoff->upgrade.empty()) return nullptr;
  std::string key = handoff->upgrade;
  auto raw = core_->network.adopt(std::move(handoff));
  if (!raw) return nullptr;
  auto c = std::make_shared<WsConn>(core_, std::move(raw));
  c->key = std::move(key);
  c->state = State::accepting;
  return std::make_unique<WsSocket>(std::move(c));
}

}  // namespace tambola
