/*
 * Posts forms over HTTP, one connection per request, on top of the stream sockets of the network
 * layer. A request is written out in full, sent once the socket connects, and the bytes that come
 * back are fed to a parser until the reply is whole. Socket events and deadlines find their
 * exchange by request id, and each way out passes through end(), which removes the exchange before
 * a handler runs. A request therefore gets one reply or one failure at most, and none after
 * cancel().
 */
#include <uriparser/Uri.h>

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>

#include "platform/http.hpp"
#include "platform/net.hpp"

namespace tambola {
namespace {

namespace http = boost::beast::http;

class BeastHttpClient;

// Chunked is decoded by the parser; any other coding (gzip, chunked) would hand on a body
// still encoded.
bool plain_coding(const http::response<http::string_body>& head) {
  const auto coding = head[http::field::transfer_encoding];
  return coding.empty() || boost::beast::iequals(coding, "chunked");
}

// One request on its own connection.
struct Exchange {
  HttpClient::RequestId id = 0;
  HttpHandlers handlers;
  std::string request;  // the whole request, sent once connected
  std::unique_ptr<FramedSocket> socket;
  std::optional<http::response_parser<http::string_body>> parser;
  std::string unparsed;
  std::size_t received = 0;  // bytes of the reply so far, head and body
  // The connect deadline first, then the reply deadline; 0 once it has fired.
  Loop::TaskId deadline = 0;
  // Decides whether a later socket error is reported as connect or as io.
  bool connected = false;
};

class BeastHttpClient final : public HttpClient {
 public:
  BeastHttpClient(Loop& loop, Network& network, HttpLimits limits)
      : loop_(loop), network_(network), limits_(limits) {}
  // The deadline tasks hold a pointer to this client, so none may outlive it. Requests still in
  // flight end without a call to their handlers.
  ~BeastHttpClient() override {
    for (auto& [id, x] : exchanges_) loop_.cancel(x->deadline);
  }

  RequestId post_form(const std::string& host, int port, const std::string& path,
                      const FormFields& fields, HttpHandlers handlers) override;
  // The handlers that end() hands back are dropped here, so neither of them is called.
  void cancel(RequestId id) override { end(id); }
  std::size_t in_flight() const override { return exchanges_.size(); }

 private:
  void on_connected(RequestId id);
  void on_bytes(RequestId id, const std::string& bytes);
  void on_closed(RequestId id);
  void fail(RequestId id, HttpFailure why, std::string detail);
  void succeed(RequestId id);
  // Forgets the exchange and hands back its handlers; the socket goes with it, closed.
  std::optional<HttpHandlers> end(RequestId id);
  Exchange* find(RequestId id) {
    auto it = exchanges_.find(id);
    return it == exchanges_.end() ? nullptr : it->second.get();
  }

  Loop& loop_;
  Network& network_;
  HttpLimits limits_;
  // Only counts up, so a late event of an ended request cannot reach a newer one.
  RequestId next_id_ = 1;
  std::map<RequestId, std::unique_ptr<Exchange>> exchanges_;
};

HttpClient::RequestId BeastHttpClient::post_form(const std::string& host, int port,
                                                 const std::string& path, const FormFields& fields,
                                                 HttpHandlers handlers) {
  const RequestId id = next_id_++;
  auto x = std::make_unique<Exchange>();
  x->id = id;
  x->handlers = std::move(handlers);

  http::request<http::string_body> req{http::verb::post, path.empty() ? "/" : path, 11};
  req.set(http::field::host, host + ":" + std::to_string(port));
  req.set(http::field::content_type, "application/x-www-form-urlencoded");
  // The connection serves this request alone; its closing also marks the end of a reply that
  // states no length.
  req.set(http::field::connection, "close");
  req.body() = encode_form(fields);
  // Sets Content-Length from the body, so the body must be in place by now.
  req.prepare_payload();
  std::ostringstream out;
  out << req;
  x->request = out.str();

  x->parser.emplace();
  // Lets one put() go on from the head into the body instead of stopping after the head.
  x->parser->eager(true);
  // With max_reply at 8000 the head may take 8000 bytes; with a million it may take 16384.
  x->parser->header_limit(
      static_cast<std::uint32_t>(std::min<std::size_t>(limits_.max_reply, 16384)));
  x->parser->body_limit(limits_.max_reply);

  // The handlers carry the id and not a pointer: the exchange may be gone when an event arrives,
  // and find() then returns null.
  SocketHandlers h;
  h.connected = [this, id] { on_connected(id); };
  h.text = [this, id](std::string bytes) { on_bytes(id, bytes); };
  h.io_error = [this, id](std::string why) {
    fail(id, find(id) && find(id)->connected ? HttpFailure::io : HttpFailure::connect,
         std::move(why));
  };
  h.closed = [this, id] { on_closed(id); };
  h.security_error = [this, id] { fail(id, HttpFailure::security, "refused by the platform"); };
  x->deadline = loop_.after(limits_.connect_ms, [this, id] {
    // This task is already running, so end() must not be left its id to cancel.
    if (auto* e = find(id)) e->deadline = 0;
    fail(id, HttpFailure::connect_timeout, "no connection in time");
  });
  // The exchange is in the map before dialling, so events can find it. The reference stays good
  // because moving the unique_ptr does not move the object, and because the network delivers its
  // events later, not from inside connect_stream().
  Exchange& ref = *x;
  exchanges_.emplace(id, std::move(x));
  ref.socket = network_.connect_stream(host, port, std::move(h));
  return id;
}

void BeastHttpClient::on_connected(RequestId id) {
  Exchange* x = find(id);
  if (!x) return;
  x->connected = true;
  loop_.cancel(x->deadline);
  // Runs from the connection to the end of the whole reply. Arriving bytes do not renew it, so a
  // reply that trickles in too slowly still fails.
  x->deadline = loop_.after(limits_.reply_ms, [this, id] {
    if (auto* e = find(id)) e->deadline = 0;
    fail(id, HttpFailure::reply_timeout, "no reply in time");
  });
  if (!x->socket->send(x->request)) fail(id, HttpFailure::io, "could not send the request");
  x->request.clear();
}

void BeastHttpClient::on_bytes(RequestId id, const std::string& bytes) {
  Exchange* x = find(id);
  if (!x) return;
  // Counted here whatever the parser makes of the length: a reply past the bound is dropped
  // as it arrives, however it is framed.
  x->received += bytes.size();
  if (x->received > limits_.max_reply) return fail(id, HttpFailure::io, "reply too long");
  // What the parser did not consume, such as half a header line, waits here and is offered again
  // with the next bytes.
  x->unparsed += bytes;
  auto& p = *x->parser;
  while (!p.is_done() && !x->unparsed.empty()) {
    boost::beast::error_code ec;
    const std::size_t n = p.put(boost::asio::buffer(x->unparsed), ec);
    x->unparsed.erase(0, n);
    if (ec == http::error::need_more) break;
    if (ec) return fail(id, HttpFailure::io, "not an HTTP reply: " + ec.message());
    // Tested after each successful put(), so it comes before succeed() can hand the body on.
    if (p.is_header_done() && !plain_coding(p.get())) {
      return fail(id, HttpFailure::io, "a transfer coding this client does not decode");
    }
    if (n == 0) break;
  }
  if (p.is_done()) succeed(id);
}

void BeastHttpClient::on_closed(RequestId id) {
  Exchange* x = find(id);
  if (!x) return;
  if (!x->connected) return fail(id, HttpFailure::connect, "closed before connecting");
  // A reply without a length ends with the connection.
  auto& p = *x->parser;
  // put_eof() completes a body that had no stated length. If Content-Length promised more than
  // came, or a chunked body lacks its last chunk, it sets an error and the request fails below.
  if (p.is_header_done() && !p.is_done()) {
    boost::beast::error_code ec;
    p.put_eof(ec);
    if (!ec && p.is_done()) return succeed(id);
  }
  fail(id, HttpFailure::io, "closed before the reply was whole");
}

void BeastHttpClient::fail(RequestId id, HttpFailure why, std::string detail) {
  auto h = end(id);
  if (h && h->failure) h->failure(why, std::move(detail));
}

// Any status counts as a reply, 404 and 500 included; failure is kept for exchanges that brought
// no whole reply.
void BeastHttpClient::succeed(RequestId id) {
  Exchange* x = find(id);
  if (!x) return;
  // Taken out before end(), which destroys the parser along with the exchange.
  auto message = x->parser->release();
  HttpReply reply{static_cast<int>(message.result_int()), std::move(message.body())};
  // The exchange is gone before the handler runs, so the handler may post again and in_flight() no
  // longer counts this request.
  auto h = end(id);
  if (h && h->reply) h->reply(std::move(reply));
}

std::optional<HttpHandlers> BeastHttpClient::end(RequestId id) {
  auto it = exchanges_.find(id);
  if (it == exchanges_.end()) return std::nullopt;
  auto x = std::move(it->second);
  exchanges_.erase(it);
  loop_.cancel(x->deadline);
  // Destroying the socket closes it; it may be running this very handler, which it allows.
  return std::move(x->handlers);
}

}  // namespace

// The client keeps references to loop and network, so both must outlive it; the limits are copied.
std::unique_ptr<HttpClient> make_http_client(Loop& loop, Network& network, HttpLimits limits) {
  return std::make_unique<BeastHttpClient>(loop, network, limits);
}

// Joins the fields as key=value pairs with & between them: a = "x y" and b = "1" give a=x+y&b=1.
// The result is empty for no fields and also when the library reports an error.
std::string encode_form(const FormFields& fields) {
  // Sized once and not grown, because the items point at each other. They also borrow the strings
  // in fields, which must stay unchanged until the text is composed.
  std::vector<UriQueryListA> items(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    items[i].key = fields[i].first.c_str();
    items[i].value = fields[i].second.c_str();
    items[i].next = i + 1 < fields.size() ? &items[i + 1] : nullptr;
  }
  if (items.empty()) return {};
  int chars = 0;
  if (uriComposeQueryCharsRequiredExA(items.data(), &chars, URI_TRUE, URI_FALSE) != URI_SUCCESS)
    return {};
  // The library's count leaves out the closing zero, while the limit passed below includes it;
  // hence the extra 1 in both places.
  std::string out(static_cast<std::size_t>(chars) + 1, '\0');
  int written = 0;
  if (uriComposeQueryExA(out.data(), items.data(), chars + 1, &written, URI_TRUE, URI_FALSE) !=
      URI_SUCCESS)
    return {};
  // The count was an upper bound that allows for escaping, so the string is cut back to what was
  // written.
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace tambola
