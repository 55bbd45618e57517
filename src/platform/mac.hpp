#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tambola {

// The MAC (HMAC-SHA-512-256, libsodium's crypto_auth) of `text` under a 32-byte key given as 64
// hex digits, as 64 hex digits; empty when the key is not 64 hex digits.
std::string mac_hex(std::string_view key_hex, std::string_view text);

}  // namespace tambola
