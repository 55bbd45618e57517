// The page's side of the network: a room server reached through the browser's WebSocket (one
// text message per frame), the leaderboard through the browser's fetch. The browser calls back
// between the loop's steps; what it says is queued and delivered from the loop's I/O turn, as the
// desktop's sockets deliver theirs.
#include <emscripten.h>
#include <emscripten/websocket.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include "platform/http.hpp"
#include "platform/net.hpp"
#include "platform/turn_queue.hpp"
#include "platform/web.hpp"

namespace tambola {

// A page has no descriptors to hand over between loops: nothing to close.
SocketHandoff::~SocketHandoff() = default;

namespace {

class WebSocketNetwork;

// One connection; shared by its socket, the browser's callbacks (through `by_handle`) and the
// events queued for it, so a socket destroyed from inside its own handler leaves nothing dangling.
struct Conn {
  WebSocketNetwork* net = nullptr;  // null once the network is gone
  EMSCRIPTEN_WEBSOCKET_T ws = 0;
  SocketHandlers handlers;
  bool socket_alive = true;
  bool open = false;
  bool ended = false;  // an ending was delivered or is queued
  Loop::TaskId deadline = 0;
};

// The browser names a connection by its handle only.
std::unordered_map<EMSCRIPTEN_WEBSOCKET_T, std::weak_ptr<Conn>>& by_handle() {
  static std::unordered_map<EMSCRIPTEN_WEBSOCKET_T, std::weak_ptr<Conn>> conns;
  return conns;
}

std::shared_ptr<Conn> conn_of(EMSCRIPTEN_WEBSOCKET_T ws) {
  auto it = by_handle().find(ws);
  if (it == by_handle().end()) return nullptr;
  auto c = it->second.lock();
  if (!c || !c->net) return nullptr;
  return c;
}

// The host of a ws:// or https:// URL, for logs and the servers' names.
std::string host_of(const std::string& url) {
  auto from = url.find("://");
  from = from == std::string::npos ? 0 : from + 3;
  auto to = url.find_first_of("/?#", from);
  return url.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

class WebSocketNetwork final : public Network, public IoPump {
 public:
  WebSocketNetwork(Loop& loop, std::string url, NetLimits limits)
      : loop_(loop), url_(std::move(url)), limits_(limits) {
    loop_.set_io(this);
  }
  ~WebSocketNetwork() override {
    loop_.set_io(nullptr);
    for (auto& [ws, weak] : by_handle())
      if (auto c = weak.lock(); c && c->net == this) {
        loop_.cancel(c->deadline);
        c->net = nullptr;
      }
  }

  std::unique_ptr<FramedSocket> connect(const std::string&, int, SocketHandlers handlers) override;
  std::unique_ptr<FramedSocket> connect_stream(const std::string&, int,
                                               SocketHandlers handlers) override;
  std::unique_ptr<Listener> listen(const std::string&, int, AcceptHandler) override { return nullptr; }
  std::unique_ptr<Listener> listen_stream(const std::string&, int, AcceptHandler) override {
    return nullptr;
  }
  void post(std::function<void()> fn) override { queue(std::move(fn)); }
  std::unique_ptr<FramedSocket> adopt(std::unique_ptr<SocketHandoff>) override { return nullptr; }

  bool poll() override { return events_.run(); }
  // What the browser has told and the game not yet heard: a poll delivers it.
  std::uint64_t in_flight() const override { return events_.size(); }
  void wait(Ms) override { poll(); }

  void queue(std::function<void()> fn) {
    events_.push(std::move(fn));
    wake_browser_loop();
  }

  // Ends `c` with `how`, delivered on the next turn; the browser's socket is closed and forgotten.
  void end(const std::shared_ptr<Conn>& c, Ending how, std::string why) {
    if (c->ended) return;
    c->ended = true;
    c->open = false;
    loop_.cancel(c->deadline);
    drop_browser_socket(*c, 1000);
    queue([c, how, why = std::move(why)] {
      if (c->socket_alive) deliver_ending(c->handlers, how, why);
    });
  }

  static void drop_browser_socket(Conn& c, unsigned short code) {
    if (!c.ws) return;
    emscripten_websocket_close(c.ws, code, "");
    emscripten_websocket_delete(c.ws);
    by_handle().erase(c.ws);
    c.ws = 0;
  }

  void opened(Conn& c) {
    loop_.cancel(c.deadline);
    c.open = true;
  }

  const NetLimits& limits() const { return limits_; }
  const std::string& url() const { return url_; }

 private:
  Loop& loop_;
  std::string url_;
  NetLimits limits_;
  TurnQueue events_;
};

class WebSocketConn final : public FramedSocket {
 public:
  explicit WebSocketConn(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
  ~WebSocketConn() override {
    c_->socket_alive = false;
    close();
  }
  void set_handlers(SocketHandlers handlers) override { c_->handlers = std::move(handlers); }
  bool established() const override { return c_->open && !c_->ended; }
  bool send(std::string_view text) override {
    if (!established() || !c_->net || text.find('\0') != std::string_view::npos) return false;
    unsigned long long queued = 0;
    emscripten_websocket_get_buffered_amount(c_->ws, &queued);
    if (queued + text.size() > c_->net->limits().max_send_queue) {
      c_->net->end(c_, Ending::io_error, "send queue full");
      return false;
    }
    const std::string z(text);  // the browser takes a zero-ended string
    if (emscripten_websocket_send_utf8_text(c_->ws, z.c_str()) != EMSCRIPTEN_RESULT_SUCCESS) {
      c_->net->end(c_, Ending::io_error, "send failed");
      return false;
    }
    return true;
  }
  // Texts queued in the browser are sent before its closing handshake.
  void close() override {
    if (c_->ended) return;
    if (!c_->net) {
      c_->ended = true;
      return;
    }
    c_->net->end(c_, Ending::closed, "");
  }
  std::string peer_address() const override { return c_->net ? host_of(c_->net->url()) : ""; }
  std::size_t queued_bytes() const override {
    unsigned long long queued = 0;
    if (c_->ws) emscripten_websocket_get_buffered_amount(c_->ws, &queued);
    return static_cast<std::size_t>(queued);
  }

 private:
  std::shared_ptr<Conn> c_;
};

EM_BOOL on_open(int, const EmscriptenWebSocketOpenEvent* e, void*) {
  auto c = conn_of(e->socket);
  if (!c || c->ended) return EM_TRUE;
  c->net->queue([c] {
    if (c->ended || !c->net) return;
    c->net->opened(*c);
    if (c->socket_alive && c->handlers.connected) c->handlers.connected();
  });
  return EM_TRUE;
}

EM_BOOL on_message(int, const EmscriptenWebSocketMessageEvent* e, void*) {
  auto c = conn_of(e->socket);
  if (!c || c->ended) return EM_TRUE;
  // A binary message is not one of the protocol's texts: dropped, as a malformed text would be.
  if (!e->isText || e->numBytes == 0) return EM_TRUE;
  const std::size_t size = e->numBytes - 1;  // the browser's copy ends with a zero byte
  if (size > c->net->limits().max_frame) {
    c->net->end(c, Ending::io_error, "frame too long");
    return EM_TRUE;
  }
  const char* data = reinterpret_cast<const char*>(e->data);
  // A text holding a zero byte would be two of the desktop's frames: dropped.
  if (std::memchr(data, '\0', size)) return EM_TRUE;
  c->net->queue([c, text = std::string(data, size)]() mutable {
    if (c->ended || !c->socket_alive || !c->handlers.text) return;
    auto fn = c->handlers.text;  // the handler may replace itself or destroy the socket
    fn(std::move(text));
  });
  return EM_TRUE;
}

// The browser tells an error without a reason, and a close follows it: the close ends it.
EM_BOOL on_error(int, const EmscriptenWebSocketErrorEvent*, void*) { return EM_TRUE; }

EM_BOOL on_close(int, const EmscriptenWebSocketCloseEvent* e, void*) {
  auto c = conn_of(e->socket);
  if (!c || c->ended) return EM_TRUE;
  // As the desktop's socket: refused or unreachable, and a broken connection, are I/O errors; a
  // peer's orderly close is a close.
  if (!c->open)
    c->net->end(c, Ending::io_error, "could not connect to " + host_of(c->net->url()));
  else if (e->wasClean && e->code == 1000)
    c->net->end(c, Ending::closed, "");
  else
    c->net->end(c, Ending::io_error, "connection lost (" + std::to_string(e->code) + ")");
  return EM_TRUE;
}

std::unique_ptr<FramedSocket> WebSocketNetwork::connect(const std::string&, int,
                                                        SocketHandlers handlers) {
  auto c = std::make_shared<Conn>();
  c->net = this;
  c->handlers = std::move(handlers);
  EmscriptenWebSocketCreateAttributes attrs;
  emscripten_websocket_init_create_attributes(&attrs);
  attrs.url = url_.c_str();
  const EMSCRIPTEN_WEBSOCKET_T ws = emscripten_websocket_new(&attrs);
  if (ws <= 0) {
    end(c, Ending::io_error, "the browser refused a WebSocket to " + url_);
    return std::make_unique<WebSocketConn>(c);
  }
  c->ws = ws;
  by_handle()[ws] = c;
  emscripten_websocket_set_onopen_callback(ws, nullptr, on_open);
  emscripten_websocket_set_onmessage_callback(ws, nullptr, on_message);
  emscripten_websocket_set_onerror_callback(ws, nullptr, on_error);
  emscripten_websocket_set_onclose_callback(ws, nullptr, on_close);
  if (limits_.connect_deadline_ms > 0) {
    std::weak_ptr<Conn> weak = c;
    c->deadline = loop_.after(limits_.connect_deadline_ms, [this, weak] {
      auto c = weak.lock();
      if (c && !c->open && !c->ended && c->net == this)
        end(c, Ending::io_error, "no connection within the deadline");
    });
  }
  return std::make_unique<WebSocketConn>(c);
}

std::unique_ptr<FramedSocket> WebSocketNetwork::connect_stream(const std::string&, int,
                                                               SocketHandlers handlers) {
  auto c = std::make_shared<Conn>();
  c->net = this;
  c->handlers = std::move(handlers);
  end(c, Ending::io_error, "a page speaks no raw byte streams");
  return std::make_unique<WebSocketConn>(c);
}

// The leaderboard's POSTs through fetch. A reply of any status is a reply; fetch's own failure
// (no connection, refused by the browser) is a failure to connect.
class FetchHttpClient final : public HttpClient {
 public:
  FetchHttpClient(Loop& loop, Network& network, std::string base, HttpLimits limits)
      : loop_(loop), network_(network), base_(std::move(base)), limits_(limits) {
    clients()[this] = true;
  }
  ~FetchHttpClient() override {
    clients().erase(this);
    for (auto& [id, r] : requests_) abort(id, r);
  }

  RequestId post_form(const std::string&, int, const std::string& path, const FormFields& fields,
                      HttpHandlers handlers) override;
  void cancel(RequestId id) override {
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    abort(id, it->second);
    requests_.erase(it);
  }
  std::size_t in_flight() const override { return requests_.size(); }

  static void done(FetchHttpClient* self, RequestId id, int status, std::string body);
  static std::map<FetchHttpClient*, bool>& clients() {
    static std::map<FetchHttpClient*, bool> live;
    return live;
  }

 private:
  struct Request {
    HttpHandlers handlers;
    Loop::TaskId deadline = 0;
  };
  void abort(RequestId id, Request& r);
  void finish(RequestId id, int status, std::string body);

  Loop& loop_;
  Network& network_;
  std::string base_;
  HttpLimits limits_;
  RequestId next_ = 1;
  std::map<RequestId, Request> requests_;
};

EM_JS(void, web_fetch_post, (void* client, double id, const char* url, const char* body), {
  const ctl = typeof AbortController === "function" ? new AbortController() : null;
  Module.tambolaFetches = Module.tambolaFetches || {};
  const key = client + ":" + id;
  Module.tambolaFetches[key] = ctl;
  const answer = function(status, text) {
    if (!(key in Module.tambolaFetches)) return;
    delete Module.tambolaFetches[key];
    const n = lengthBytesUTF8(text) + 1;
    const p = _malloc(n);
    stringToUTF8(text, p, n);
    Module._tambola_web_fetch_done(client, id, status, p, n - 1);
    _free(p);
  };
  fetch(UTF8ToString(url), {
    method: "POST",
    body: UTF8ToString(body),
    headers: {"Content-Type": "application/x-www-form-urlencoded"},
    cache: "no-store",
    credentials: "omit",
    signal: ctl ? ctl.signal : undefined
  }).then(function(r) { return r.text().then(function(t) { answer(r.status, t); }); })
    .catch(function(e) { answer(0, String(e)); });
});

EM_JS(void, web_fetch_abort, (void* client, double id), {
  const key = client + ":" + id;
  const ctl = Module.tambolaFetches && Module.tambolaFetches[key];
  if (Module.tambolaFetches) delete Module.tambolaFetches[key];
  if (ctl) ctl.abort();
});

HttpClient::RequestId FetchHttpClient::post_form(const std::string&, int, const std::string& path,
                                                 const FormFields& fields, HttpHandlers handlers) {
  const RequestId id = next_++;
  Request& r = requests_[id];
  r.handlers = std::move(handlers);
  // fetch cannot tell when it connected: one deadline for the whole exchange.
  r.deadline = loop_.after(limits_.connect_ms + limits_.reply_ms, [this, id] {
    auto it = requests_.find(id);
    if (it == requests_.end()) return;
    it->second.deadline = 0;
    abort(id, it->second);
    auto h = std::move(it->second.handlers);
    requests_.erase(it);
    if (h.failure) h.failure(HttpFailure::reply_timeout, "no reply within the deadline");
  });
  // base_ names the service itself (https://host/index): a path of its own follows it.
  const std::string url = path == "/index" ? base_ : base_ + path;
  web_fetch_post(this, static_cast<double>(id), url.c_str(), encode_form(fields).c_str());
  return id;
}

void FetchHttpClient::abort(RequestId id, Request& r) {
  loop_.cancel(r.deadline);
  web_fetch_abort(this, static_cast<double>(id));
}

void FetchHttpClient::done(FetchHttpClient* self, RequestId id, int status, std::string body) {
  if (!clients().count(self)) return;
  // Delivered from the network's I/O turn, never inside the browser's callback.
  self->network_.post([self, id, status, body = std::move(body)]() mutable {
    if (!clients().count(self)) return;
    self->finish(id, status, std::move(body));
  });
}

void FetchHttpClient::finish(RequestId id, int status, std::string body) {
  auto it = requests_.find(id);
  if (it == requests_.end()) return;
  loop_.cancel(it->second.deadline);
  auto h = std::move(it->second.handlers);
  requests_.erase(it);
  if (status == 0) {
    if (h.failure) h.failure(HttpFailure::connect, body);
  } else if (body.size() > limits_.max_reply) {
    if (h.failure) h.failure(HttpFailure::io, "reply too long");
  } else if (h.reply) {
    h.reply(HttpReply{status, std::move(body)});
  }
}

}  // namespace

std::unique_ptr<Network> make_web_socket_network(Loop& loop, std::string url, NetLimits limits) {
  return std::make_unique<WebSocketNetwork>(loop, std::move(url), limits);
}

std::unique_ptr<HttpClient> make_web_http_client(Loop& loop, Network& network, std::string base,
                                                 HttpLimits limits) {
  return std::make_unique<FetchHttpClient>(loop, network, std::move(base), limits);
}

}  // namespace tambola

extern "C" EMSCRIPTEN_KEEPALIVE void tambola_web_fetch_done(void* client, double id, int status,
                                                            const char* body, int size) {
  tambola::FetchHttpClient::done(static_cast<tambola::FetchHttpClient*>(client),
                                 static_cast<tambola::HttpClient::RequestId>(id), status,
                                 std::string(body, static_cast<std::size_t>(size)));
}
