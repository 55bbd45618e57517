#include "platform/random.hpp"

namespace tambola {

std::unique_ptr<Random> make_system_random() {
  std::random_device device;
  const std::uint64_t seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  return std::make_unique<SeededRandom>(seed);
}

}  // namespace tambola
