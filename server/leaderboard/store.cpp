#include "server/leaderboard/store.hpp"

#include <sodium.h>

namespace tambola::leaderboard {

SecretHash hash_secret(const std::string& secret) {
  SecretHash h{};
  crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(secret.data()),
                     secret.size(), nullptr, 0);
  return h;
}

PostOutcome check_proof(const std::optional<Binding>& have, const Proof& proof, Binding& next) {
  auto mac_ok = [&](const Key& key) {
    return crypto_auth_verify(proof.mac.data(),
                              reinterpret_cast<const unsigned char*>(proof.text.data()),
                              proof.text.size(), key.data()) == 0;
  };
  auto same = [](const auto& a, const auto& b) {
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
  };
  if (!proof.signed_post) {
    // The release before: a secret, bound at first sight; never once a key is bound.
    if (!proof.secret) return PostOutcome::forbidden;
    if (!have) {
      next = Binding{proof.secret, std::nullopt, 0};
      return PostOutcome::stored;
    }
    if (have->key || !have->secret || !same(*have->secret, *proof.secret))
      return PostOutcome::forbidden;
    next = *have;
    return PostOutcome::stored;
  }
  if (have && have->key) {
    if (proof.key && !same(*proof.key, *have->key)) return PostOutcome::forbidden;
    if (!mac_ok(*have->key)) return PostOutcome::forbidden;
    if (proof.counter <= have->counter) return PostOutcome::stale;
    next = Binding{std::nullopt, have->key, proof.counter};
    return PostOutcome::stored;
  }
  // Binding a key: to a new id, or to one of the release before with its secret shown.
  if (!proof.key || !mac_ok(*proof.key)) return PostOutcome::forbidden;
  if (have && (!have->secret || !proof.secret || !same(*have->secret, *proof.secret)))
    return PostOutcome::forbidden;
  next = Binding{std::nullopt, proof.key, proof.counter};
  return PostOutcome::stored;
}

}  // namespace tambola::leaderboard
