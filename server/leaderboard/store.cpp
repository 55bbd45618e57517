#include "server/leaderboard/store.hpp"

#include <sodium.h>

namespace tambola::leaderboard {

SecretHash hash_secret(const std::string& secret) {
  SecretHash h{};
  crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), nullptr, 0);
  return h;
}

}  // namespace tambola::leaderboard
