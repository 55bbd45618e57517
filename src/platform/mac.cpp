/*
 * Computes a keyed MAC of a text from a hex key and returns it as hex.
 */
#include "platform/mac.hpp"

#include <sodium.h>

namespace tambola {

std::string mac_hex(std::string_view key_hex, std::string_view text) {
  unsigned char key[crypto_auth_KEYBYTES];
  std::size_t n = 0;
  if (key_hex.size() != 2 * sizeof key ||
      sodium_hex2bin(key, sizeof key, key_hex.data(), key_hex.size(), nullptr, &n, nullptr) != 0 ||
      n != sizeof key)
    return {};
  unsigned char mac[crypto_auth_BYTES];
  crypto_auth(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key);
  // Wipes the decoded key from the stack; the compiler may drop a plain memset here, but not
  // sodium_memzero.
  sodium_memzero(key, sizeof key);
  char hex[2 * sizeof mac + 1];
  sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
  return hex;
}

}  // namespace tambola
