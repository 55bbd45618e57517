#pragma once
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/net.hpp"

namespace tambola::testing {

// A scripted game server on the game's own network and loop.
class Peer {
 public:
  explicit Peer(Network& net) {
    listener_ = net.listen("127.0.0.1", 0, [this](std::unique_ptr<FramedSocket> s) {
      FramedSocket* raw = s.get();
      SocketHandlers h;
      h.text = [this](std::string t) { got.push_back(nlohmann::json::parse(t, nullptr, false)); };
      h.closed = [this, raw] { closed.push_back(raw); };
      h.io_error = [this, raw](std::string) { closed.push_back(raw); };
      raw->set_handlers(std::move(h));
      conns.push_back(std::move(s));
    });
  }
  int port() const { return listener_->port(); }
  void send(const nlohmann::json& j) { conns.back()->send(j.dump()); }
  void send_raw(const std::string& text) { conns.back()->send(text); }
  // The server ends the newest connection, as after a close request or a crash.
  void drop() { conns.back()->close(); }
  std::vector<nlohmann::json> of_kind(const std::string& msg) const {
    std::vector<nlohmann::json> out;
    for (const auto& j : got)
      if (j.is_object() && j.value("msg", "") == msg) out.push_back(j);
    return out;
  }
  void stop() { listener_->close(); }

  std::vector<nlohmann::json> got;
  std::vector<std::unique_ptr<FramedSocket>> conns;
  std::vector<FramedSocket*> closed;

 private:
  std::unique_ptr<Listener> listener_;
};

}  // namespace tambola::testing
