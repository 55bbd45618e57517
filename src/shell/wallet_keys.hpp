#pragma once
#include <array>
#include <string_view>

#include "round/power_up_kind.hpp"

namespace tambola::wallet_keys {

// The saved keys of the player's currencies and power-up stocks. Only the wallet reads or writes
// them; the saved state's table of new-device values names them from here.
inline constexpr std::string_view chips = "coins";
inline constexpr std::string_view gems = "gems";
inline constexpr std::string_view stock_total = "powerupamount";
// By kStockedKinds order: gem find .. instant line.
inline constexpr std::array<std::string_view, 9> stocks{
    "gotgems",    "gotcoins",  "gottrussure",  "singleremove", "princess",
    "extraclaim", "doublewin", "doubleremove", "instantline"};

// Empty for extra chips, which is never in stock.
constexpr std::string_view stock(PowerUpKind kind) {
  const int i = stock_index(kind);
  return i < 0 ? std::string_view{} : stocks[static_cast<std::size_t>(i)];
}

}  // namespace tambola::wallet_keys
