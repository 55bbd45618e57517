// Feeds arbitrary request bodies to the leaderboard's input checks: nothing may crash, and what
// is taken must hold every bound the store relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/leaderboard/input.hpp"

using namespace tambola::leaderboard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::string reason;
  const auto r = parse_request(body, reason);
  if (!r) {
    if (reason.empty()) std::abort();  // every refusal says why
    return 0;
  }
  if (r->kind != Request::Kind::post) return 0;
  const ScorePost& p = r->post;
  if (p.id.empty() || p.id.size() > kMaxId) std::abort();
  for (char c : p.id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) std::abort();
  if (!valid_name(p.name)) std::abort();
  if (p.image < kMinImage || p.image > kMaxImage) std::abort();
  if (p.points < 0 || p.points > kMaxPoints) std::abort();
  if (p.secret.size() < kMinSecret || p.secret.size() > kMaxSecret) std::abort();
  return 0;
}
