#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tambola {

class SecureStore;
class VideoService;

// What the second video service reports it has rewarded, kept in the encrypted store. It pays
// nothing: the chips come from the video reward popup.
//   "v4vc_name":   the reward name's UTF-8 bytes after their count as a 16-bit big-endian number
//   "v4vc_amount": the amount as a 32-bit big-endian signed number
class RewardTally {
 public:
  RewardTally(SecureStore& store, VideoService& service, std::string reward_zone);

  // The service's reward name for the reward zone, and an amount of 0.
  void reset();
  // A reward event; one under another name than the tally's starts the tally afresh.
  void reward(bool success, const std::string& name, int amount);
  // The reward zone became available: take up the stored tally when it is still the
  // service's current reward.
  void load();

  const std::string& name() const { return name_; }
  std::int32_t amount() const { return amount_; }

  static std::string encode_name(std::string_view name);
  static std::optional<std::string> decode_name(std::string_view bytes);
  static std::string encode_amount(std::int32_t amount);
  static std::optional<std::int32_t> decode_amount(std::string_view bytes);

 private:
  void store_amount();

  SecureStore& store_;
  VideoService& service_;
  std::string zone_;
  std::string name_;
  std::int32_t amount_ = 0;
};

}  // namespace tambola
