#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace tambola {

// The one source of randomness of a program. Game code draws only through this, so a test or a
// scripted run can fix every draw with a seed.
class Random {
 public:
  virtual ~Random() = default;
  // Uniform in [0, 1).
  virtual double fraction() = 0;
  // floor(fraction() * n): the uniform draw over an n-entry table.
  int below(int n) { return n <= 0 ? 0 : static_cast<int>(fraction() * n); }
  // Uniform whole number in [lo, hi].
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }
};

class SeededRandom final : public Random {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}
  double fraction() override {
    // 53 random bits make every double in [0, 1) reachable and never 1.0.
    return static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0);
  }

 private:
  std::mt19937_64 engine_;
};

// Seeded once from the operating system.
std::unique_ptr<Random> make_system_random();

// 32 hex digits from the operating system's random source, for secrets such as the device's
// leaderboard key: never from the game's seedable source, so a seeded run cannot predict them.
std::string random_secret();

}  // namespace tambola
