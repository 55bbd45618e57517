// Raw HTTP/1.1 on a blocking loopback socket, shared by the leaderboard benchmarks: one request,
// its whole reply, and the bodies the game sends.
#pragma once

#include <sys/socket.h>

#include <boost/beast/http.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/http.hpp"

namespace bench {

inline std::string request_bytes(const std::string& values) {
  namespace http = boost::beast::http;
  http::request<http::string_body> req{http::verb::post, "/index", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/x-www-form-urlencoded");
  req.body() = tambola::encode_form({{"values", values}});
  req.prepare_payload();
  std::ostringstream out;
  out << req;
  return out.str();
}

inline std::string score_values(const std::string& id, std::int64_t points, int image) {
  return nlohmann::json{{"hello", "leaderboard_values"},
                        {"id", id},
                        {"name", "Player " + id.substr(0, 12)},
                        {"image", image},
                        {"points", points},
                        {"secret", "bench-device-secret-" + id}}
      .dump();
}

// Sends one request on a kept-alive connection and reads its reply; the bytes past it stay in
// `buffer`. The reply's status, or 0 when the connection failed.
inline int exchange(int fd, const std::string& request, std::string& buffer) {
  namespace http = boost::beast::http;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return 0;
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  char chunk[16384];
  while (true) {
    boost::beast::error_code ec;
    if (!buffer.empty()) {
      const auto used = parser.put(boost::asio::buffer(buffer), ec);
      buffer.erase(0, used);
      if (parser.is_done()) return parser.get().result_int();
      if (ec && ec != http::error::need_more) return 0;
    }
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return 0;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace bench
