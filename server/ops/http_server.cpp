/*
 * Serves HTTP on an event loop: accept() makes a Conn for each socket, on_bytes() gathers its
 * bytes, serve() parses them one request at a time, and answer() writes the response, either at
 * once or when a handle_later callback returns through respond_later(). connections_ owns the live
 * Conns, and by_id_ finds them by a number that can safely outlast them. remove() takes a Conn out
 * of the tables and bury() destroys it in a later task, so code still working on it keeps a valid
 * object. sweep() applies the deadlines and schedules itself again.
 */
#include "server/ops/http_server.hpp"

#include <algorithm>
#include <boost/beast/http.hpp>
#include <optional>
#include <sstream>

#include "platform/forwarded.hpp"
#include "platform/websocket.hpp"

namespace tambola::ops {

namespace http = boost::beast::http;

// The switch has no default, so a compiler's switch warning can point out a new refusal that lacks
// a name.
const char* refusal_name(HttpRefusal r) {
  switch (r) {
    case HttpRefusal::connections:
      return "connections";
    case HttpRefusal::per_address:
      return "per_address";
    case HttpRefusal::rate:
      return "rate";
    case HttpRefusal::too_large:
      return "too_large";
    case HttpRefusal::malformed:
      return "malformed";
    case HttpRefusal::timeout:
      return "timeout";
    case HttpRefusal::origin:
      return "origin";
  }
  return "unknown";
}

struct HttpServer::Conn {
  std::unique_ptr<FramedSocket> socket;
  std::string address;
  std::optional<http::request_parser<http::string_body>> parser;
  // Bytes the parser has not consumed: the tail of an unfinished request, or requests pipelined
  // behind the one being answered.
  std::string unparsed;
  Ms last_active = 0;
  Ms request_since = -1;  // first byte of the request being read
  // Set when answer() closes the connection, -1 until then. From that moment on_bytes() drops
  // input and sweep() counts the grace period.
  Ms closing_since = -1;
  std::uint64_t served = 0;
  std::uint64_t id = 0;
  bool waiting = false;     // a request handed on and not answered yet
  bool keep_alive = false;  // of the request waiting
  bool serving = false;     // inside serve(): an answer now lets its loop go on
  bool continued = false;   // "100 Continue" sent for the request being read
  bool gone = false;
  std::string cors_origin;  // of the request being answered, when it is a listed one
};

namespace {

// obsolete_reason() gives a view of a string literal, so the pointer is null-terminated and stays
// valid.
const char* status_text(int status) {
  return http::obsolete_reason(static_cast<http::status>(status)).data();
}

}  // namespace

HttpServer::HttpServer(Loop& loop, Network& network, HttpServerConfig config, HttpServerHooks hooks)
    : loop_(loop), network_(network), config_(std::move(config)), hooks_(std::move(hooks)) {}

HttpServer::~HttpServer() {
  stop();
  // The remove() calls inside stop() may have scheduled a burial; the graveyard is already empty,
  // so the task is not needed.
  loop_.cancel(bury_task_);
}

bool HttpServer::start() {
  if (listener_) return true;
  listener_ =
      network_.listen_stream(config_.bind, config_.port,
                             [this](std::unique_ptr<FramedSocket> s) { accept(std::move(s)); });
  if (!listener_) return false;
  // The weak pointer expires with the server, so a task that runs later does not touch a destroyed
  // `this`.
  std::weak_ptr<char> alive = alive_;
  sweep_task_ = loop_.after(config_.sweep_ms, [this, alive] {
    if (alive.lock()) sweep();
  });
  return true;
}

int HttpServer::port() const {
  return listener_ ? listener_->port() : 0;
}

void HttpServer::stop() {
  loop_.cancel(sweep_task_);
  sweep_task_ = 0;
  if (listener_) {
    listener_->close();
    listener_.reset();
  }
  // Collected first, because remove() erases from connections_ and would break the iteration.
  std::vector<Conn*> all;
  for (auto& [key, c] : connections_) all.push_back(key);
  for (Conn* c : all) remove(*c);
  graveyard_.clear();
}

// Closes the listener and the idle connections. Those reading or answering a request go on, and
// since draining_ is set, answer() closes each after its next response.
void HttpServer::drain() {
  draining_ = true;
  if (listener_) {
    listener_->close();
    listener_.reset();
  }
  std::vector<Conn*> idle;
  for (auto& [key, c] : connections_)
    if (!c->waiting && c->request_since < 0 && c->closing_since < 0) idle.push_back(key);
  for (Conn* c : idle) remove(*c);
}

void HttpServer::accept(std::unique_ptr<FramedSocket> socket) {
  const std::string address = socket->peer_address();
  auto report = [&](HttpRefusal why, const std::string& detail) {
    if (hooks_.refused) hooks_.refused(why, address, detail);
  };
  // At a cap the oldest connection that has not handed a request on goes for the new one (of
  // the same address, for its own cap): idle or trickling connections cannot lock players
  // out, and one being answered is never cut.
  auto count_of = [&] {
    auto it = per_address_.find(address);
    return it == per_address_.end() ? std::size_t{0} : it->second;
  };
  if (count_of() >= config_.max_per_address) {
    Conn* old = oldest_unfinished(&address);
    // Returning here destroys the new socket without an HTTP answer.
    if (!old)
      return report(HttpRefusal::per_address,
                    std::to_string(count_of()) + " connections from that address, all answering");
    report(HttpRefusal::per_address, "closed its oldest unfinished connection for a new one");
    remove(*old);
  }
  // Checked after the address's own cap, as an eviction there also frees a place here: with 100 of
  // 100 held, it leaves 99 and no second connection has to go.
  if (connections_.size() >= config_.max_connections) {
    Conn* old = oldest_unfinished(nullptr);
    if (!old)
      return report(HttpRefusal::connections,
                    std::to_string(connections_.size()) + " connections held, all answering");
    if (hooks_.refused)
      hooks_.refused(HttpRefusal::connections, old->address,
                     "closed, the oldest unfinished connection, for a new one");
    remove(*old);
  }
  ++per_address_[address];
  ++accepted_;
  auto owned = std::make_unique<Conn>();
  Conn* c = owned.get();
  c->socket = std::move(socket);
  c->address = address;
  c->last_active = loop_.now();
  c->id = next_id_++;
  by_id_.emplace(c->id, c);
  connections_.emplace(c, std::move(owned));
  SocketHandlers h;
  // The handlers may hold a bare pointer because the Conn owns the socket they are set on.
  h.text = [this, c](std::string bytes) { on_bytes(*c, bytes); };
  h.io_error = [this, c](std::string) { remove(*c); };
  h.closed = [this, c] { remove(*c); };
  h.security_error = [this, c] { remove(*c); };
  c->socket->set_handlers(std::move(h));
}

HttpServer::Conn* HttpServer::oldest_unfinished(const std::string* address) {
  // The first match is the oldest only while by_id_ iterates in ascending order of id; ids are
  // handed out rising in accept().
  for (auto& [id, c] : by_id_)
    if (!c->waiting && (!address || c->address == *address)) return c;
  return nullptr;
}

void HttpServer::on_bytes(Conn& c, const std::string& bytes) {
  if (c.gone || c.closing_since >= 0) return;
  c.last_active = loop_.now();
  // The request deadline runs from the first byte and later bytes do not move it, so a sender
  // cannot stretch it by trickling.
  if (c.request_since < 0) c.request_since = loop_.now();
  // What one request may hold, and a little more: pipelined requests wait in here too.
  if (c.unparsed.size() + bytes.size() > 2 * (config_.max_header + config_.max_body))
    return refuse(c, HttpRefusal::too_large, 413, "more bytes than a request may hold");
  c.unparsed += bytes;
  serve(c);
}

void HttpServer::serve(Conn& c) {
  c.serving = true;
  // Clears the flag on every way out of the loop. If the Conn was removed meanwhile, it is still
  // there to write to, parked in graveyard_.
  struct Done {
    Conn& c;
    ~Done() { c.serving = false; }
  } done{c};
  // Stops while a request waits for its answer, so pipelined requests are answered in the order
  // they came; respond_later() starts the loop again.
  while (!c.gone && !c.waiting && c.closing_since < 0 && !c.unparsed.empty()) {
    if (!c.parser) {
      c.parser.emplace();
      // Without eager parsing, put() would stop after the header and leave the body for another
      // call.
      c.parser->eager(true);
      c.parser->header_limit(static_cast<std::uint32_t>(config_.max_header));
      c.parser->body_limit(config_.max_body);
      if (c.request_since < 0) c.request_since = loop_.now();
    }
    auto& p = *c.parser;
    boost::beast::error_code ec;
    const std::size_t n = p.put(boost::asio::buffer(c.unparsed), ec);
    // Only what the parser consumed goes. On need_more the rest stays, to be offered again
    // together with the next bytes.
    c.unparsed.erase(0, n);
    if (ec == http::error::need_more) return;
    if (ec == http::error::body_limit)
      return refuse(c, HttpRefusal::too_large, 413,
                    "a body over " + std::to_string(config_.max_body) + " bytes");
    if (ec == http::error::header_limit)
      return refuse(c, HttpRefusal::too_large, 431,
                    "a header over " + std::to_string(config_.max_header) + " bytes");
    if (ec) return refuse(c, HttpRefusal::malformed, 400, "not HTTP: " + ec.message());
    // The parser undoes chunked only: a body under another coding (gzip, chunked) would reach
    // the handler still encoded.
    if (p.is_header_done()) {
      const auto coding = p.get()[http::field::transfer_encoding];
      if (!coding.empty() && !boost::beast::iequals(coding, "chunked"))
        return refuse(c, HttpRefusal::malformed, 501,
                      "a transfer coding other than chunked: " + std::string(coding));
    }
    // curl and others wait for this before they send a body; a body too long
    // for the bound has been refused above.
    if (p.is_header_done() && !p.is_done() && !c.continued &&
        boost::beast::iequals(p.get()[http::field::expect], "100-continue")) {
      c.continued = true;
      c.socket->send("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (!p.is_done()) {
      // Nothing was consumed, so another turn would offer the same bytes and spin.
      if (n == 0) return;
      continue;
    }
    auto req = p.release();
    c.parser.reset();
    c.continued = false;
    // Leftover bytes belong to the next request, whose deadline starts now; with none left the
    // connection counts as idle.
    c.request_since = c.unparsed.empty() ? -1 : loop_.now();
    HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    r.content_type = std::string(req[http::field::content_type]);
    r.body = std::move(req.body());
    r.address = forwarded_client(c.address, config_.trusted_proxies, std::string(req["X-Forwarded-For"]),
                                 std::string(req["X-Real-IP"]));
    const bool keep = req.keep_alive();
    ++c.served;
    const std::string origin(req[http::field::origin]);
    // A kept-alive connection can carry requests of different origins, so the previous one must
    // not be echoed in this answer.
    c.cors_origin.clear();
    // Requests without an Origin header skip this block. One whose origin same_host_origin()
    // accepts goes on too, but gets no CORS headers.
    if (!origin.empty()) {
      const auto& listed = config_.cors_origins;
      if (std::find(listed.begin(), listed.end(), origin) != listed.end()) {
        c.cors_origin = origin;
        // An OPTIONS request of a listed origin is answered here, so it costs no rate token and
        // does not reach the handler. The echoed header list is cut to 256 characters.
        if (r.method == "OPTIONS") {
          std::string asked(req[http::field::access_control_request_headers].substr(0, 256));
          answer(c,
                 HttpResponse{
                     204,
                     "",
                     "",
                     {{"Access-Control-Allow-Methods", "GET, POST"},
                      {"Access-Control-Allow-Headers", asked.empty() ? "Content-Type" : asked},
                      {"Access-Control-Max-Age", "600"}}},
                 keep);
          continue;
        }
      } else if (!same_host_origin(origin, std::string(req[http::field::host]))) {
        if (hooks_.refused)
          hooks_.refused(HttpRefusal::origin, r.address,
                         "a page of " + origin.substr(0, 200) + ", not an allowed origin");
        answer(c, HttpResponse{403, "application/json", "{\"error\":\"origin not allowed\"}", {}},
               keep);
        continue;
      }
    }
    // The rate is counted by the address forwarded_client() returned, whereas the caps in accept()
    // go by the socket's peer address.
    if (!take_token(r.address)) {
      if (hooks_.refused) hooks_.refused(HttpRefusal::rate, r.address, "over the request rate");
      HttpResponse busy{
          429, "application/json", "{\"error\":\"too many requests\"}", {{"Retry-After", "1"}}};
      answer(c, busy, keep);
      continue;
    }
    if (hooks_.handle_later) {
      // Set before the hook runs, since the hook may answer at once and respond_later() drops an
      // answer when nothing is waiting.
      c.waiting = true;
      c.keep_alive = keep;
      std::weak_ptr<char> alive = alive_;
      // The callback keeps the id, not the Conn: the connection may be destroyed before the answer
      // comes, and then the lookup finds nothing.
      hooks_.handle_later(r, [this, alive, id = c.id](HttpResponse res) {
        if (alive.lock()) respond_later(id, std::move(res));
      });
      continue;
    }
    HttpResponse res = hooks_.handle ? hooks_.handle(r) : HttpResponse{404, "text/plain", "", {}};
    answer(c, res, keep);
  }
}

void HttpServer::respond_later(std::uint64_t id, HttpResponse r) {
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return;
  Conn& c = *it->second;
  if (c.gone || !c.waiting) return;
  c.waiting = false;
  // Idle time is reckoned from the answer, so a slow handler does not use up the client's idle_ms.
  c.last_active = loop_.now();
  answer(c, r, c.keep_alive);
  // Requests that came in behind this one; an answer from inside serve() lets its loop go on.
  if (!c.serving) serve(c);
}

void HttpServer::answer(Conn& c, const HttpResponse& r, bool keep_alive) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
  if (!r.content_type.empty()) res.set(http::field::content_type, r.content_type);
  for (const auto& [k, v] : r.headers) res.set(k, v);
  if (!c.cors_origin.empty()) {
    res.set(http::field::access_control_allow_origin, c.cors_origin);
    res.set(http::field::vary, "Origin");
  }
  if (draining_) keep_alive = false;
  res.body() = r.body;
  res.keep_alive(keep_alive);
  // Derives Content-Length from the body, so it has to come after the body is set.
  res.prepare_payload();
  std::ostringstream out;
  out << res;
  c.socket->send(out.str());
  if (!keep_alive) {
    // The Conn stays in the tables until the socket reports its end or sweep() finds
    // close_grace_ms passed.
    c.closing_since = loop_.now();
    c.socket->close();
  }
}

void HttpServer::refuse(Conn& c, HttpRefusal why, int status, const std::string& detail) {
  if (hooks_.refused) hooks_.refused(why, c.address, detail);
  HttpResponse r{
      status, "application/json", std::string("{\"error\":\"") + status_text(status) + "\"}", {}};
  c.unparsed.clear();
  // serve() holds a reference to this parser, so it must return straight after a refusal.
  c.parser.reset();
  answer(c, r, false);
}

// A token bucket refilled on demand: at 5 a second, an empty bucket holds 1.5 tokens after 300 ms,
// so one request passes and 0.5 stays. A rate of zero or less turns the limit off.
bool HttpServer::take_token(const std::string& address) {
  if (config_.rate_per_second <= 0) return true;
  // A burst below 1 could not hold a whole token, and every request would be refused.
  const double burst = std::max(1.0, config_.rate_burst);
  const Ms now = loop_.now();
  auto it = buckets_.find(address);
  if (it == buckets_.end()) {
    // Past the bound, new addresses share one bucket rather than grow the table.
    const std::string key = buckets_.size() >= config_.max_rate_entries ? "" : address;
    // try_emplace leaves the shared bucket as it is when it already exists, so a new address does
    // not refill it.
    it = buckets_.try_emplace(key, Bucket{burst, now}).first;
  }
  Bucket& b = it->second;
  b.tokens = std::min(burst, b.tokens + (now - b.last) * config_.rate_per_second / 1000.0);
  b.last = now;
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

void HttpServer::remove(Conn& c) {
  if (c.gone) return;
  // A socket may report both an error and its closing; the flag makes the second call do nothing,
  // so the address is not counted down twice.
  c.gone = true;
  by_id_.erase(c.id);
  auto count = per_address_.find(c.address);
  if (count != per_address_.end() && --count->second == 0) per_address_.erase(count);
  auto it = connections_.find(&c);
  if (it == connections_.end()) return;
  // The socket may be inside its own handler now: it is destroyed by a later task.
  graveyard_.push_back(std::move(it->second));
  connections_.erase(it);
  // One scheduled burial takes everything removed before it runs.
  if (bury_task_) return;
  std::weak_ptr<char> alive = alive_;
  bury_task_ = loop_.after(0, [this, alive] {
    if (alive.lock()) bury();
  });
}

void HttpServer::bury() {
  bury_task_ = 0;
  // Emptied into a local, so that a remove() set off by destroying a socket adds to graveyard_ and
  // not to the vector being destroyed.
  auto dead = std::move(graveyard_);
  graveyard_.clear();
}

void HttpServer::sweep() {
  const Ms now = loop_.now();
  // Both lists are filled before acting, as refusing or removing can change connections_. `over`
  // is dropped without a word, `late` gets a 408 first.
  std::vector<Conn*> over;
  std::vector<Conn*> late;
  // With request_deadline_ms at 5000 and idle_ms at 60000, a new silent connection is refused
  // after 5 s, while one served before may idle for 60 s. Either can last up to about sweep_ms
  // longer.
  for (auto& [key, c] : connections_) {
    if (c->closing_since >= 0) {
      if (now - c->closing_since >= config_.close_grace_ms) over.push_back(key);
    } else if (c->waiting) {
      continue;  // the handler's own deadlines bound it
    } else if (c->request_since >= 0 && now - c->request_since >= config_.request_deadline_ms) {
      late.push_back(key);
    } else if (c->request_since < 0 && c->served == 0 &&
               now - c->last_active >= config_.request_deadline_ms) {
      late.push_back(key);  // connected and never asked anything
    } else if (c->request_since < 0 && now - c->last_active >= config_.idle_ms) {
      over.push_back(key);
    }
  }
  for (Conn* c : late) {
    refuse(*c, HttpRefusal::timeout, 408,
           c->request_since >= 0
               ? "a request unfinished after " + std::to_string(now - c->request_since) + " ms"
               : "no request in " + std::to_string(now - c->last_active) + " ms");
  }
  for (Conn* c : over) remove(*c);
  // Full buckets say nothing a new one would not.
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    const double burst = std::max(1.0, config_.rate_burst);
    // Worked out as in take_token() but not stored, so a bucket that stays keeps its own tokens
    // and time.
    const double tokens =
        it->second.tokens + (now - it->second.last) * config_.rate_per_second / 1000.0;
    it = tokens >= burst ? buckets_.erase(it) : std::next(it);
  }
  std::weak_ptr<char> alive = alive_;
  sweep_task_ = loop_.after(config_.sweep_ms, [this, alive] {
    if (alive.lock()) sweep();
  });
}

}  // namespace tambola::ops
