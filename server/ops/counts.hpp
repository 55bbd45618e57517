#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <type_traits>

namespace tambola::ops {

// Adds two blocks of counters member by member without naming the members, so a counter added
// to the block is summed too. The block holds only 64-bit unsigned counters: padding (a smaller
// member) or anything not trivially copyable fails to compile here.
template <class Counts>
void add_counts(Counts& a, const Counts& b) {
  static_assert(std::is_trivially_copyable_v<Counts> &&
                std::has_unique_object_representations_v<Counts> &&
                sizeof(Counts) % sizeof(std::uint64_t) == 0);
  using Words = std::array<std::uint64_t, sizeof(Counts) / sizeof(std::uint64_t)>;
  auto x = std::bit_cast<Words>(a);
  const auto y = std::bit_cast<Words>(b);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += y[i];
  a = std::bit_cast<Counts>(x);
}

}  // namespace tambola::ops
