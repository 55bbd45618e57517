#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tambola {

using Bytes = std::string;

// A local store of byte items kept encrypted on the device. A put is durable when it returns
// true; a failed one leaves memory and the file as they were before it.
class SecureStore {
 public:
  virtual ~SecureStore() = default;
  virtual std::optional<Bytes> get(std::string_view name) const = 0;
  virtual bool put(std::string_view name, Bytes value) = 0;
};

// Kept in memory only: tests, and a game built without a data folder.
class MemorySecureStore final : public SecureStore {
 public:
  std::optional<Bytes> get(std::string_view name) const override {
    auto it = items_.find(name);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  bool put(std::string_view name, Bytes value) override {
    items_[std::string(name)] = std::move(value);
    return true;
  }

 private:
  std::map<std::string, Bytes, std::less<>> items_;
};

// Items sealed with libsodium's secretbox in data_dir/secure.box, under a random key made on
// first use and kept in data_dir/secure.key (mode 0600). A file that cannot be opened (another
// key, damage) is moved aside to secure.box.unreadable and the store starts empty.
std::unique_ptr<SecureStore> make_sodium_store(const std::string& data_dir);

}  // namespace tambola
