#pragma once
#include <array>
#include <string_view>

namespace tambola {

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

// One kind of power-up: everything about it that is not its effect. A kind is added here, to its
// effect in PowerUps and to the layouts.
struct PowerUpInfo {
  PowerUpKind kind;
  int look = 0;                // the meter icon's look; for the finds also the cell's look
  std::string_view sound;      // played as it fires
  std::string_view stock_key;  // its saved stock; empty for extra chips, never in stock
};

inline constexpr std::array<PowerUpInfo, 10> kPowerUps{{
    {PowerUpKind::gem_find, 2, "power_sound_2", "gotgems"},
    {PowerUpKind::chips_find, 3, "power_sound_3", "gotcoins"},
    {PowerUpKind::treasure, 4, "power_sound_4", "gottrussure"},
    {PowerUpKind::single_remove, 5, "power_sound_5", "singleremove"},
    {PowerUpKind::princess, 6, "power_sound_6", "princess"},
    {PowerUpKind::extra_claim, 7, "power_sound_7", "extraclaim"},
    {PowerUpKind::double_win, 8, "power_sound_8", "doublewin"},
    {PowerUpKind::double_remove, 9, "power_sound_9", "doubleremove"},
    {PowerUpKind::instant_line, 10, "power_sound_10", "instantline"},
    {PowerUpKind::extra_chips, 11, "power_sound_11", ""},
}};

constexpr const PowerUpInfo& power_up_info(PowerUpKind kind) {
  return kPowerUps[static_cast<std::size_t>(static_cast<int>(kind) - 2)];
}

// The nine kinds kept in stock, in the order of their saved keys: every kind with a stock key.
inline constexpr std::array<PowerUpKind, 9> kStockedKinds = [] {
  std::array<PowerUpKind, 9> out{};
  std::size_t n = 0;
  for (const PowerUpInfo& p : kPowerUps)
    if (!p.stock_key.empty()) out[n++] = p.kind;
  return out;
}();

// Index into kStockedKinds; -1 for extra chips.
constexpr int stock_index(PowerUpKind kind) {
  for (std::size_t i = 0; i < kStockedKinds.size(); ++i)
    if (kStockedKinds[i] == kind) return static_cast<int>(i);
  return -1;
}

static_assert(stock_index(PowerUpKind::gem_find) == 0 &&
              stock_index(PowerUpKind::instant_line) == 8 &&
              stock_index(PowerUpKind::extra_chips) == -1);

}  // namespace tambola
