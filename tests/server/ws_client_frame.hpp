#pragma once
#include <string>
#include <string_view>

namespace tambola::ws_client {

enum Op : unsigned char { kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10, kMore = 0 };

// One client frame, masked as a browser's are (payloads under 64 KiB).
inline std::string frame(unsigned char op, std::string_view payload, bool fin = true) {
  std::string f(1, static_cast<char>((fin ? 0x80 : 0) | op));
  const std::size_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  }
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  f.append(mask, 4);
  for (std::size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return f;
}

// Takes the server's whole frames (never masked, payloads under 64 KiB) off the front of `in`,
// each to on_frame(opcode, payload); what is left is the start of one not all here yet.
template <class F>
void server_frames(std::string& in, F&& on_frame) {
  while (in.size() >= 2) {
    const auto op = static_cast<unsigned char>(in[0]) & 0x0f;
    std::size_t n = static_cast<unsigned char>(in[1]) & 0x7f, at = 2;
    if (n == 126) {
      if (in.size() < 4) return;
      n = static_cast<std::size_t>(static_cast<unsigned char>(in[2]) << 8 |
                                   static_cast<unsigned char>(in[3]));
      at = 4;
    }
    if (in.size() < at + n) return;
    const std::string payload = in.substr(at, n);
    in.erase(0, at + n);
    on_frame(op, payload);
  }
}

}  // namespace tambola::ws_client
