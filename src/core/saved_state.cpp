/*
 * Fills the game's store with its new-device values and makes the ids, secrets and counters that
 * belong to one device. Two stores are in play: store_, held from open() on, and the player store,
 * which each leaderboard method opens by name for the one call. Ids and secrets are made only when
 * absent, so a later call finds the earlier value again. open() has to run before fill_defaults(),
 * make_device_id() and make_room_id(), which use store_ without a test.
 */
#include "core/saved_state.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "core/wallet_keys.hpp"

namespace tambola {
namespace {

// The table carries numbers only, which is why the array collection_array is filled apart from it.
struct Default {
  std::string_view key;
  double value;
};

// New-device values in the order the start-up fills them.
constexpr std::array<Default, 23> kDefaults{{
    {wallet_keys::chips, 10000},
    {"speed_count", 8},
    {"level_value", 1},
    {"level_value_between", 0},
    {"sound_var", 1},
    {"sound_var1", 1},
    {"play_and_win", 0},
    {"sound_check", 0},
    {"sound_check1", 0},
    {"invite_rewards", 0},
    {"check_daily_bonus", 0},
    {"facebook_connected", 0},
    {"google_play_connection_var", 0},
    {wallet_keys::gems, 10000},
    {wallet_keys::stocks[0], 10},
    {wallet_keys::stocks[1], 10},
    {wallet_keys::stocks[2], 10},
    {wallet_keys::stocks[3], 5},
    {wallet_keys::stocks[4], 5},
    {wallet_keys::stocks[5], 5},
    {wallet_keys::stocks[6], 3},
    {wallet_keys::stocks[7], 3},
    {wallet_keys::stocks[8], 3},
}};

}  // namespace

void SavedState::open() {
  store_ = stores_.open(store_name);
}

void SavedState::fill_defaults() {
  // One write-out for the whole table: each write-out also refreshes the last good copy, and a
  // new device's first start would otherwise spend tens of milliseconds on it before the splash.
  // A start cut short fills the same keys again.
  bool any = false;
  // Each key is tested on its own: a player with 250 chips keeps them, while a key added to the
  // table later still gets its value on an old device.
  for (const auto& d : kDefaults) {
    if (store_->has(d.key)) continue;
    store_->set(d.key, d.value);
    any = true;
  }
  if (any) store_->write_out();
  // Set after the table's write-out, so these 36 zeros wait in memory for a later one.
  if (!store_->has("collection_array")) store_->set("collection_array", std::vector<double>(36, 0));
}

void SavedState::make_device_id() {
  if (store_->has("unique_id")) return;
  // The numbers 1 to 6 in a random order, each drawn as ceil(r x 6) until unseen.
  std::vector<int> order;
  // Repeats are drawn again, so the result is a permutation; a draw of 0.35 gives ceil(2.1) = 3.
  while (order.size() < 6) {
    int n = static_cast<int>(std::ceil(random_.fraction() * 6));
    if (n < 1) n = 1;  // r = 0 would give 0
    if (std::find(order.begin(), order.end(), n) == order.end()) order.push_back(n);
  }
  const LocalTime t = calendar_.local_time();
  std::string id;
  for (int n : order) id += std::to_string(n);
  // The time's parts are joined without padding: order 314256 at 9:05:07 becomes "314256957".
  id += std::to_string(t.hour) + std::to_string(t.minute) + std::to_string(t.second);
  store_->set("unique_id", id);
}

void SavedState::make_room_id() {
  if (store_->has("uniqueid_of_player")) return;
  // A Unix time in ms has 13 digits, far below 2^53, so the double holds the sum exactly.
  const double id = static_cast<double>(calendar_.unix_ms()) + (random_.below(900) + 100);
  store_->set("uniqueid_of_player", id);
  // This class's own write_out(), so a living OneWriteOut can delay it; the player store's
  // write-outs below are made directly and are not delayed.
  write_out();
}

std::string SavedState::leaderboard_secret() {
  auto players = stores_.open(player_store_name);
  if (auto secret = players->text("leaderboard_secret")) return *secret;
  const std::string made = random_secret();
  players->set("leaderboard_secret", made);
  players->write_out();
  return made;
}

std::string SavedState::leaderboard_key() {
  auto players = stores_.open(player_store_name);
  if (auto key = players->text("leaderboard_key")) return *key;
  const std::string made = random_secret() + random_secret();
  players->set("leaderboard_key", made);
  players->write_out();
  return made;
}

bool SavedState::leaderboard_key_bound() {
  return stores_.open(player_store_name)->number("leaderboard_key_bound").value_or(0) == 1;
}

void SavedState::set_leaderboard_key_bound() {
  auto players = stores_.open(player_store_name);
  players->set("leaderboard_key_bound", 1.0);
  players->write_out();
}

std::int64_t SavedState::next_leaderboard_counter() {
  auto players = stores_.open(player_store_name);
  const auto last = static_cast<std::int64_t>(players->number("leaderboard_counter").value_or(0));
  // With 5000 as the last counter, a clock at 4000 gives 5001 and a clock at 9000 gives 9000. Two
  // calls within one millisecond still rise, by the + 1.
  const std::int64_t next = std::max(last + 1, calendar_.unix_ms());
  players->set("leaderboard_counter", static_cast<double>(next));
  // Written out before the number is handed back, so that after a restart the next counter starts
  // from this one.
  players->write_out();
  return next;
}

// Also fills player_id_, which player_id() returns: until this has run, that getter gives an empty
// text.
const std::string& SavedState::read_player_id() {
  auto players = stores_.open(player_store_name);
  if (auto id = players->text("player_id")) {
    player_id_ = *id;
    return player_id_;
  }
  // The parts are drawn in separate statements, which fixes the order in which the random source
  // is used. The id reads letter, Unix ms, letter, number, as in "k1700000000000c42".
  const char first = static_cast<char>('a' + random_.below(26));
  const std::string ms = std::to_string(calendar_.unix_ms());
  const char second = static_cast<char>('a' + random_.below(26));
  const int tail = random_.below(1000);
  player_id_ = std::string(1, first) + ms + std::string(1, second) + std::to_string(tail);
  players->set("player_id", player_id_);
  players->write_out();
  return player_id_;
}

}  // namespace tambola
