#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/calendar.hpp"
#include "platform/random.hpp"
#include "platform/store.hpp"

namespace tambola {

// The player's progress and preferences: the store "thambola" with every key of the game, and the
// store "player_remember111113" that keeps only the leaderboard player id.
class SavedState {
 public:
  static constexpr std::string_view store_name = "thambola";
  static constexpr std::string_view player_store_name = "player_remember111113";

  SavedState(StoreFactory& stores, Random& random, const Calendar& calendar)
      : stores_(stores), random_(random), calendar_(calendar) {}

  // Opens "thambola"; kept open for the life of the application.
  void open();
  bool is_open() const { return store_ != nullptr; }
  KeyValueStore& store() { return *store_; }

  // Fills every missing key with its new-device value, in the order of the key table (the
  // wallet adds the stock total after it).
  void fill_defaults();
  // The device id `unique_id`: made when absent, not written out.
  void make_device_id();
  // The room id `uniqueid_of_player`: made and written out only when absent.
  void make_room_id();
  // The leaderboard player id of "player_remember111113", read or made and written out.
  const std::string& read_player_id();
  const std::string& player_id() const { return player_id_; }
  // The device's leaderboard secret, kept beside the player id in "player_remember111113":
  // made once, from the system's random source, and written out.
  std::string leaderboard_secret();
  // The device's leaderboard signing key (64 hex digits), made and kept like the secret; it goes
  // to the service only until the service has confirmed the binding.
  std::string leaderboard_key();
  bool leaderboard_key_bound();
  void set_leaderboard_key_bound();
  // Larger than every counter this device posted before: the Unix ms, or the last one + 1 when
  // the clock stands behind it. Written out at once.
  std::int64_t next_leaderboard_counter();

  // Absent numbers read as 0, absent texts as empty: callers that care test has().
  double number(std::string_view key) const { return store_->number(key).value_or(0); }
  int whole(std::string_view key) const { return static_cast<int>(number(key)); }
  std::string text(std::string_view key) const { return store_->text(key).value_or(""); }
  bool has(std::string_view key) const { return store_->has(key); }
  void set(std::string_view key, double value) { store_->set(key, value); }
  void set(std::string_view key, std::string value) { store_->set(key, std::move(value)); }
  // The result is not examined by the game: a failed write-out leaves memory as it is.
  void write_out() {
    if (holding_ > 0) {
      held_ = true;
      return;
    }
    if (store_) store_->write_out();
  }

  // While one lives, write-outs asked for are made once, when the outermost ends: a screen's
  // set-up in which several features save costs one sync, still within the step that asked.
  class OneWriteOut {
   public:
    explicit OneWriteOut(SavedState& saved) : saved_(saved) { ++saved_.holding_; }
    ~OneWriteOut() {
      if (--saved_.holding_ == 0 && std::exchange(saved_.held_, false)) saved_.write_out();
    }
    OneWriteOut(const OneWriteOut&) = delete;
    OneWriteOut& operator=(const OneWriteOut&) = delete;

   private:
    SavedState& saved_;
  };

 private:
  StoreFactory& stores_;
  Random& random_;
  const Calendar& calendar_;
  std::shared_ptr<KeyValueStore> store_;
  std::string player_id_;
  int holding_ = 0;
  bool held_ = false;
};

}  // namespace tambola
