// Arbitrary server texts through the game's message reader: never a crash, and whatever it
// accepts keeps the promises the round relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "room/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string why;
  auto m = tambola::parse_server_message(text, &why);
  if (!m) return 0;
  if (auto* order = std::get_if<tambola::msg::ArrayOrder>(&*m)) {
    if (order->playing_array.size() > 5) std::abort();
    bool seen[91] = {};
    for (int n : order->send_array) {
      if (n < 1 || n > 90 || seen[n]) std::abort();
      seen[n] = true;
    }
  }
  if (auto* room = std::get_if<tambola::msg::PrivateRoom>(&*m)) {
    if (room->seats.size() != 5 || room->host_seat < 1 || room->host_seat > 5) std::abort();
    if (room->room_code.size() > 16) std::abort();
  }
  if (auto* done = std::get_if<tambola::msg::GameFinished>(&*m)) {
    if (done->id_arr.size() > 64) std::abort();
  }
  return 0;
}
