#pragma once
#include <array>

namespace tambola {

// The ten kinds; the id is also the meter icon's look, the sound's number and, for the finds, the
// cell's look and `lucky_values`.
enum class PowerUpKind {
  gem_find = 2,
  chips_find = 3,
  treasure = 4,
  single_remove = 5,
  princess = 6,
  extra_claim = 7,
  double_win = 8,
  double_remove = 9,
  instant_line = 10,
  extra_chips = 11,
};

// The nine kinds kept in stock, in the order of their saved keys; extra chips never is.
inline constexpr std::array<PowerUpKind, 9> kStockedKinds{
    PowerUpKind::gem_find,      PowerUpKind::chips_find,    PowerUpKind::treasure,
    PowerUpKind::single_remove, PowerUpKind::princess,      PowerUpKind::extra_claim,
    PowerUpKind::double_win,    PowerUpKind::double_remove, PowerUpKind::instant_line};

// Index into kStockedKinds; -1 for extra chips.
constexpr int stock_index(PowerUpKind kind) {
  const int id = static_cast<int>(kind);
  return id >= 2 && id <= 10 ? id - 2 : -1;
}

}  // namespace tambola
