/*
 * Hosts a room server on loopback, on the caller's loop and network. The constructor picks the
 * source of random draws, starts the server and keeps the outcome, which port() turns into a port
 * number or 0; the destructor stops the server.
 */
#include "app/embedded_server.hpp"

#include <cstdio>

#include "platform/net.hpp"
#include "server/room/room_random.hpp"
#include "server/room/room_server.hpp"

namespace tambola {

struct EmbeddedRoomServer::Impl {
  // The server is built on a reference to this object, so it is declared first and destroyed last.
  std::unique_ptr<server::RoomRandom> random;
  std::unique_ptr<server::RoomServer> server;
  bool started = false;
};

EmbeddedRoomServer::EmbeddedRoomServer(Loop& loop, Network& network, std::uint64_t seed,
                                       bool seeded)
    : impl_(std::make_unique<Impl>()) {
  if (seeded)
    impl_->random = std::make_unique<server::SeededRoomRandom>(seed);
  else
    impl_->random = std::make_unique<server::SodiumRoomRandom>();
  server::RoomServerConfig config;
  config.bind = "127.0.0.1";
  config.port = 0;  // any free loopback port: the game is the only one who needs to know it
  config.log = [](const std::string& line) {
    std::fprintf(stderr, "room server: %s\n", line.c_str());
  };
  impl_->server = std::make_unique<server::RoomServer>(loop, network, *impl_->random, config);
  impl_->started = impl_->server->start();
  if (!impl_->started) std::fprintf(stderr, "room server: could not listen on loopback\n");
}

EmbeddedRoomServer::~EmbeddedRoomServer() {
  if (impl_->server) impl_->server->stop();
}

int EmbeddedRoomServer::port() const {
  return impl_->started ? impl_->server->port() : 0;
}

}  // namespace tambola
