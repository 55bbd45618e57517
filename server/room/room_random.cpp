/*
 * Supplies the rooms' random draws and the tokens and codes that players hold. Game draws go
 * through RoomRandom, backed by libsodium or by a seed, while tokens and codes call libsodium
 * directly. make_room_code() and loop_of_code() agree only when given the same number of loops.
 */
#include "server/room/room_random.hpp"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "rules/room_code.hpp"

namespace tambola::server {

namespace {

void need_sodium() {
  // sodium_init() returns 1 when it has already run, so repeated calls are fine; only a negative
  // result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

}  // namespace

SodiumRoomRandom::SodiumRoomRandom() {
  need_sodium();
}

double SodiumRoomRandom::fraction() {
  std::uint64_t bits = 0;
  randombytes_buf(&bits, sizeof bits);
  // Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53: the result is
  // at least 0 and below 1.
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
  // Position i may swap with itself; leaving that out would make some orders impossible.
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

namespace {

// 31^6 is 887,503,681, which fits in 32 bits.
constexpr std::uint32_t kCodes = 31u * 31 * 31 * 31 * 31 * 31;
static_assert(room_code::kAlphabet.size() == 31 && room_code::kLength == 6);

std::uint32_t code_value(const std::string& code) {
  std::uint32_t v = 0;
  // A character outside the alphabet would add npos, so the code must be normalised first.
  for (char c : code) v = v * 31 + static_cast<std::uint32_t>(room_code::kAlphabet.find(c));
  return v;
}

}  // namespace

std::string make_room_code(int loop, int loops) {
  need_sodium();
  const auto n = static_cast<std::uint32_t>(std::max(1, loops));
  // For loop 2 of 4 this is q * 4 + 2 with q below 221,875,920: it stays under kCodes and leaves 2
  // over 4. loop must be below loops.
  std::uint32_t v = randombytes_uniform(kCodes / n) * n + static_cast<std::uint32_t>(loop);
  std::string code(room_code::kLength, 'A');
  // Fills the last digit first; small values keep their leading zero digits.
  for (auto it = code.rbegin(); it != code.rend(); ++it, v /= 31) *it = room_code::kAlphabet[v % 31];
  return code;
}

int loop_of_code(const std::string& code, int loops) {
  return static_cast<int>(code_value(code) % static_cast<std::uint32_t>(std::max(1, loops)));
}

bool same_token(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tambola::server
