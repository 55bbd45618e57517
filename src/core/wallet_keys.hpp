#pragma once
#include <array>
#include <string_view>

#include "core/power_up_kind.hpp"

namespace tambola::wallet_keys {

// The saved keys of the player's currencies and power-up stocks. Only the wallet reads or writes
// them; the saved state's table of new-device values names them from here.
inline constexpr std::string_view chips = "coins";
inline constexpr std::string_view gems = "gems";
inline constexpr std::string_view stock_total = "powerupamount";
// By kStockedKinds order: gem find .. instant line (the power-ups' table names them).
inline constexpr std::array<std::string_view, kStockedKinds.size()> stocks = [] {
  std::array<std::string_view, kStockedKinds.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = power_up_info(kStockedKinds[i]).stock_key;
  return out;
}();

// Empty for extra chips, which is never in stock.
constexpr std::string_view stock(PowerUpKind kind) {
  return power_up_info(kind).stock_key;
}

}  // namespace tambola::wallet_keys
