#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/loop.hpp"

namespace tambola {

class Network;

using FormFields = std::vector<std::pair<std::string, std::string>>;

enum class HttpFailure : std::uint8_t {
  connect,          // no connection: refused, unreachable, no such host
  connect_timeout,  // no connection within the connect deadline
  reply_timeout,    // connected, but no whole reply within the reply deadline
  io,               // the connection broke, or the reply was not HTTP or too long
  security,         // the platform refused the connection
};

struct HttpReply {
  int status = 0;  // 200, 400, ...: a reply of any status is a reply, not a failure
  std::string body;
};

// What one request hears back: exactly one of the two, later, from the loop's I/O turn, never
// inside the call that made the request.
struct HttpHandlers {
  std::function<void(HttpReply reply)> reply;
  std::function<void(HttpFailure why, std::string detail)> failure;
};

struct HttpLimits {
  Ms connect_ms = 10000;               // from the request to the connection
  Ms reply_ms = 15000;                 // from the connection to the whole reply
  std::size_t max_reply = 256 * 1024;  // header and body; a longer reply is a failure (io)
};

// HTTP/1.1 POSTs of a form-encoded body (application/x-www-form-urlencoded), one connection per
// request. Several requests may be under way at once; they are independent.
class HttpClient {
 public:
  using RequestId = std::uint64_t;
  virtual ~HttpClient() = default;
  // Posts `fields` to http://host:port/path. The deadlines are counted on the loop's clock.
  virtual RequestId post_form(const std::string& host, int port, const std::string& path,
                              const FormFields& fields, HttpHandlers handlers) = 0;
  // No handler of the request runs after this; an unknown or finished id does nothing.
  virtual void cancel(RequestId id) = 0;
  virtual std::size_t in_flight() const = 0;
};

// On the network's sockets, so a reply from a server in this process arrives within the loop's
// settling, on the manual clock too. The network and the loop must outlive the client.
std::unique_ptr<HttpClient> make_http_client(Loop& loop, Network& network, HttpLimits limits = {});

// The body as the client sends it: each name and value percent-encoded, spaces as '+'.
std::string encode_form(const FormFields& fields);

}  // namespace tambola
