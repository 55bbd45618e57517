#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/random.hpp"

namespace tambola::server {

// The room server's random source: the call order, computer players' names, avatars, tickets and
// reaction times. Production draws from libsodium; tests and scripted games seed it.
class RoomRandom : public Random {
 public:
  // Uniform whole number in [0, n); n > 0.
  virtual std::uint32_t uniform(std::uint32_t n) = 0;
};

class SodiumRoomRandom final : public RoomRandom {
 public:
  SodiumRoomRandom();
  double fraction() override;
  std::uint32_t uniform(std::uint32_t n) override;
};

class SeededRoomRandom final : public RoomRandom {
 public:
  explicit SeededRoomRandom(std::uint64_t seed) : seeded_(seed) {}
  double fraction() override { return seeded_.fraction(); }
  std::uint32_t uniform(std::uint32_t n) override;

 private:
  SeededRandom seeded_;
};

// 1..90 in a uniform order (Fisher-Yates over uniform()).
std::vector<int> shuffled_call_order(RoomRandom& random);

// 128 bits from libsodium as 32 hex digits. Always from the operating system, whatever source
// the rooms were given: a seeded test run must not make seats guessable.
std::string make_seat_token();

// A private room's code (rules/room_code.hpp's alphabet), from the operating system like a seat
// token. Read as a number in that alphabet, a code leaves `loop` over `loops`: it names the loop
// of its room.
std::string make_room_code(int loop, int loops);
// The loop a well-formed code names.
int loop_of_code(const std::string& code, int loops);

// Compares in time independent of where the texts differ.
bool same_token(const std::string& a, const std::string& b);

}  // namespace tambola::server
