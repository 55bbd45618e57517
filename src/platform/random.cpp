#include "platform/random.hpp"

namespace tambola {

std::unique_ptr<Random> make_system_random() {
  std::random_device device;
  const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return std::make_unique<SeededRandom>(seed);
}

std::string random_secret() {
  // libstdc++ reads the kernel's random source here (getrandom or /dev/urandom).
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = device();
    for (int k = 0; k < 8; ++k, word >>= 4) out += kHex[word & 0xf];
  }
  return out;
}

}  // namespace tambola
