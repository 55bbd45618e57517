/*
 * Keeps a running amount under one reward name and mirrors both in the secure store as big-endian
 * bytes. reward adds to the amount and writes it at once, while load takes up what an earlier run
 * stored. reset is the common fallback: it takes the service's current name for the zone and
 * starts again from 0.
 */
#include "services/reward_tally.hpp"

#include <algorithm>
#include <limits>

#include "platform/adverts.hpp"
#include "platform/secure_store.hpp"

namespace tambola {

namespace {

constexpr const char* name_item = "v4vc_name";
constexpr const char* amount_item = "v4vc_amount";

}  // namespace

RewardTally::RewardTally(SecureStore& store, VideoService& service, std::string reward_zone)
    : store_(store), service_(service), zone_(std::move(reward_zone)) {}

// Two count bytes, high byte first, then the text: "ab" becomes 0, 2, 'a', 'b'.
std::string RewardTally::encode_name(std::string_view name) {
  // A name longer than its count can say is cut at a character's start, so it stays UTF-8.
  std::size_t n = std::min<std::size_t>(name.size(), 0xffff);
  while (n < name.size() && n > 0 && (static_cast<unsigned char>(name[n]) & 0xc0) == 0x80) --n;
  std::string out;
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n & 0xff));
  out.append(name.substr(0, n));
  return out;
}

std::optional<std::string> RewardTally::decode_name(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const std::size_t n = (static_cast<std::size_t>(static_cast<unsigned char>(bytes[0])) << 8) |
                        static_cast<unsigned char>(bytes[1]);
  // The count must match the remaining bytes exactly; a shortened or padded item reads as no name,
  // and load then resets.
  if (bytes.size() != n + 2) return std::nullopt;
  return std::string(bytes.substr(2));
}

std::string RewardTally::encode_amount(std::int32_t amount) {
  // Going through unsigned keeps the shifts well defined for negative amounts. 300 is written as
  // the bytes 0, 0, 1, 44.
  const auto u = static_cast<std::uint32_t>(amount);
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((u >> shift) & 0xff));
  return out;
}

std::optional<std::int32_t> RewardTally::decode_amount(std::string_view bytes) {
  if (bytes.size() != 4) return std::nullopt;
  std::uint32_t u = 0;
  for (char c : bytes) u = (u << 8) | static_cast<unsigned char>(c);
  return static_cast<std::int32_t>(u);
}

void RewardTally::reset() {
  name_ = service_.reward_name(zone_);
  store_.put(name_item, encode_name(name_));
  amount_ = 0;
  store_amount();
}

void RewardTally::store_amount() {
  store_.put(amount_item, encode_amount(amount_));
}

void RewardTally::reward(bool success, const std::string& name, int amount) {
  if (!success) return;
  // The reset stores an amount of 0 first, so this event's amount is then added to nothing from
  // the old name.
  if (name != name_) reset();
  // A tally at its limit stays there rather than turning negative.
  const std::int64_t sum = static_cast<std::int64_t>(amount_) + amount;
  amount_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      sum, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  store_amount();
}

void RewardTally::load() {
  auto stored = store_.get(name_item);
  auto name = stored ? decode_name(*stored) : std::nullopt;
  if (!name) {
    reset();
    return;
  }
  name_ = *name;
  // On a changed name, reset has stored a 0 amount before the read below. A missing or malformed
  // amount also counts as 0.
  if (name_ != service_.reward_name(zone_)) reset();
  auto amount = store_.get(amount_item);
  amount_ = amount ? decode_amount(*amount).value_or(0) : 0;
}

}  // namespace tambola
