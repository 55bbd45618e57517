#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tambola {

using StoreValue = std::variant<double, std::string, std::vector<double>>;

// What became of the saved values when a store was opened.
enum class StoreOpened {
  kAsSaved,   // read as last written out; also a new store with nothing saved yet
  kRestored,  // the file could not be read, so its last good copy was read instead
  kLost,      // neither the file nor its last good copy could be read: the store started empty
};

struct StoreStatus {
  StoreOpened opened = StoreOpened::kAsSaved;
  // False while changes cannot be written out (a read-only or full data folder): they live in
  // memory only, and whatever was written out before stays on disk as it was.
  bool saving = true;
  bool operator==(const StoreStatus&) const = default;
};

// A persistent key-value store opened by name. Changes are held in memory until write_out(),
// which makes all of them durable at once or none of them.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<StoreValue> get(std::string_view key) const = 0;
  virtual void set(std::string_view key, StoreValue value) = 0;
  virtual void erase(std::string_view key) = 0;
  // False when the write-out failed; memory is left as it is and stays pending.
  virtual bool write_out() = 0;
  // Whether the player's data came through the opening and is being saved; a store that cannot
  // fail reports all well.
  virtual StoreStatus status() const { return {}; }

  std::optional<double> number(std::string_view key) const {
    auto v = get(key);
    if (v && std::holds_alternative<double>(*v)) return std::get<double>(*v);
    return std::nullopt;
  }
  std::optional<std::string> text(std::string_view key) const {
    auto v = get(key);
    if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
    return std::nullopt;
  }
  bool has(std::string_view key) const { return get(key).has_value(); }
};

class StoreFactory {
 public:
  virtual ~StoreFactory() = default;
  // Opening the same name twice gives views of the same data.
  virtual std::shared_ptr<KeyValueStore> open(std::string_view name) = 0;
};

// One SQLite database per store name under data_dir, each with a copy of its last good state
// beside it that an unreadable file is restored from. Unreadable files are set aside, never
// deleted.
std::unique_ptr<StoreFactory> make_sqlite_stores(std::string data_dir);

}  // namespace tambola
