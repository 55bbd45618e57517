// Feeds arbitrary texts to the room server's parser and rooms, as if from four connections, with
// the clock moving between them. Nothing may crash, leak or trip the sanitizers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rules/room_code.hpp"
#include "server/room/room.hpp"

namespace {

using namespace tambola;
using namespace tambola::server;

struct Sink final : Participant {
  void deliver(const std::string& text) override { bytes += text.size(); }
  void end() override { ended = true; }
  std::string where() const override { return "fuzz"; }
  std::size_t bytes = 0;
  bool ended = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Loop loop;
  // The seed is fixed, so that a saved input replays the same way.
  SeededRoomRandom random(1);
  RoomConfig config;
  // Declared ahead of the rooms, which are handed these by reference: the peers still exist when
  // the rooms are destroyed at the end of the inner block.
  Sink peers[4];
  {
    Rooms rooms(loop, random, config, nullptr);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // One line per message: the first byte picks the connection and how far the clock moves.
    while (!input.empty()) {
      const auto end = input.find('\n');
      std::string_view line = input.substr(0, end);
      // A last line without a newline is still used: the whole rest becomes the line, and the
      // emptied input ends the loop.
      input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
      if (line.empty()) continue;
      const auto head = static_cast<std::uint8_t>(line[0]);
      Sink& p = peers[head & 3];
      // The low two bits are the connection, the upper six the seconds, 0 to 63. A head of 0xF5 is
      // peer 1 after 61 seconds, and its high nibble also drops that peer below.
      loop.advance(static_cast<Ms>(head >> 2) * 1000);
      auto m = parse_client_message(line.substr(1), ParseLimits{});
      if (!m) continue;
      switch (m->kind) {
        case ClientKind::join:
          rooms.join(p, *m);
          break;
        case ClientKind::re_connect:
          rooms.reconnect(p, *m);
          break;
        case ClientKind::claim:
          rooms.claim(p, *m);
          break;
        case ClientKind::chat:
          rooms.chat(p, *m);
          break;
        case ClientKind::close:
          rooms.close_request(p, *m);
          break;
        case ClientKind::power_up:
          rooms.power_up(p, *m);
          break;
        case ClientKind::alive:
          rooms.alive(p, *m);
          break;
        case ClientKind::private_create:
          rooms.private_create(p, *m);
          break;
        case ClientKind::private_join:
          rooms.private_join(p, *m, room_code::normalized(m->room_code).value_or(""));
          break;
        case ClientKind::private_tickets:
          rooms.private_tickets(p, *m);
          break;
        case ClientKind::private_start:
          rooms.private_start(p, *m);
          break;
      }
      // Reached only when the text parsed, since a refused one has already gone on to the next
      // line. Later lines may still speak for a dropped peer.
      if ((head & 0xf0) == 0xf0) rooms.dropped(p);
    }
    // Fifteen more minutes let timers that are still pending fire while the rooms and peers exist.
    loop.advance(15 * 60 * 1000);
  }
  return 0;
}
