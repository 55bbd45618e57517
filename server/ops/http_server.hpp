#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/loop.hpp"
#include "platform/net.hpp"

namespace tambola::ops {

struct HttpRequest {
  std::string method;  // "POST", "GET", ...
  std::string target;  // "/index"
  std::string content_type;
  std::string body;
  std::string address;  // the client's address (the one a trusted proxy names)
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpServerConfig {
  std::string bind = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  std::size_t max_connections = 1024;
  std::size_t max_per_address = 64;
  std::size_t max_header = 4096;
  std::size_t max_body = 8192;           // a longer body is answered 413
  Ms request_deadline_ms = 10000;        // from a request's first byte to its last: else 408
  Ms idle_ms = 30000;                    // a kept-alive connection without a request is closed
  Ms close_grace_ms = 2000;              // a closing connection that cannot flush is cut
  Ms sweep_ms = 250;                     // how often the deadlines are checked
  double rate_per_second = 0;            // requests per address; 0: unbounded
  double rate_burst = 0;                 // requests an address may make at once
  std::size_t max_rate_entries = 65536;  // addresses tracked; past it they share one bucket
  // Proxies (nginx, a load balancer) whose X-Forwarded-For / X-Real-IP name the client: their
  // requests are counted and logged as that client's. Empty: every request is its peer's.
  std::vector<std::string> trusted_proxies;
  // Origins of pages served elsewhere that may call (CORS): their preflights are answered and
  // their answers carry the headers. A request from any other page (its Origin not the Host it
  // was sent to) is refused with 403. A request without Origin does not come from a page.
  std::vector<std::string> cors_origins;
};

// Why the server answered for itself or closed a connection without asking the handler.
enum class HttpRefusal : std::uint8_t {
  connections,  // the connection cap was reached: the oldest unfinished one closed for the new
  per_address,  // the same, for the cap of one address
  rate,         // 429
  too_large,    // 413 (body) or 431 (header)
  malformed,    // 400: not HTTP
  timeout,      // 408: the request took too long
  origin,       // 403: a page of an origin not allowed
};
const char* refusal_name(HttpRefusal r);

using HttpRespond = std::function<void(HttpResponse)>;

struct HttpServerHooks {
  std::function<HttpResponse(const HttpRequest&)> handle;
  // Instead of `handle`: answers through `respond`, at once or from a later task, exactly once.
  // The connection reads no further request meanwhile; once it is gone, respond does nothing.
  std::function<void(const HttpRequest&, HttpRespond respond)> handle_later;
  std::function<void(HttpRefusal why, const std::string& address, const std::string& detail)>
      refused;
};

// HTTP/1.1 with keep-alive on the network's byte streams, on the loop's thread: requests parsed
// by Beast within the bounds above, answered in order by the handler.
class HttpServer {
 public:
  HttpServer(Loop& loop, Network& network, HttpServerConfig config, HttpServerHooks hooks);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  bool start();  // false when the address cannot be bound
  int port() const;
  void stop();  // closes the listener and every connection
  // Stops taking connections and closes the idle ones; the rest close once answered. The
  // caller runs the loop until connections() is 0 (or its patience ends), then stop().
  void drain();
  std::size_t connections() const { return connections_.size(); }
  std::uint64_t accepted() const { return accepted_; }
  const HttpServerConfig& config() const { return config_; }

 private:
  struct Conn;
  struct Bucket {
    double tokens = 0;
    Ms last = 0;
  };
  void accept(std::unique_ptr<FramedSocket> socket);
  // The oldest connection whose request is not with the handler (from `address` when given).
  Conn* oldest_unfinished(const std::string* address);
  void on_bytes(Conn& c, const std::string& bytes);
  void serve(Conn& c);
  void answer(Conn& c, const HttpResponse& r, bool keep_alive);
  void respond_later(std::uint64_t id, HttpResponse r);
  void refuse(Conn& c, HttpRefusal why, int status, const std::string& detail);
  bool take_token(const std::string& address);
  void remove(Conn& c);
  void sweep();
  void bury();

  Loop& loop_;
  Network& network_;
  HttpServerConfig config_;
  HttpServerHooks hooks_;
  std::unique_ptr<Listener> listener_;
  std::unordered_map<Conn*, std::unique_ptr<Conn>> connections_;
  std::map<std::uint64_t, Conn*> by_id_;  // by id: the oldest first
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::string, std::size_t> per_address_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::vector<std::unique_ptr<Conn>> graveyard_;
  Loop::TaskId sweep_task_ = 0;
  Loop::TaskId bury_task_ = 0;
  std::uint64_t accepted_ = 0;
  bool draining_ = false;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tambola::ops
