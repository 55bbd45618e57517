#include "server/room/room_random.hpp"

#include <sodium.h>

#include <stdexcept>

namespace tambola::server {

namespace {

void need_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

}  // namespace

SodiumRoomRandom::SodiumRoomRandom() {
  need_sodium();
}

double SodiumRoomRandom::fraction() {
  std::uint64_t bits = 0;
  randombytes_buf(&bits, sizeof bits);
  return static_cast<double>(bits >> 11) * (1.0 / 9007199254740992.0);
}

std::uint32_t SodiumRoomRandom::uniform(std::uint32_t n) {
  return randombytes_uniform(n);
}

std::uint32_t SeededRoomRandom::uniform(std::uint32_t n) {
  auto r = static_cast<std::uint32_t>(seeded_.fraction() * n);
  return r < n ? r : n - 1;
}

std::vector<int> shuffled_call_order(RoomRandom& random) {
  std::vector<int> order(90);
  for (int i = 0; i < 90; ++i) order[i] = i + 1;
  for (std::uint32_t i = 89; i > 0; --i) std::swap(order[i], order[random.uniform(i + 1)]);
  return order;
}

std::string make_seat_token() {
  need_sodium();
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

bool same_token(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tambola::server
