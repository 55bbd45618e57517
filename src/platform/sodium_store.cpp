/*
 * Keeps named byte items in an in-memory map and mirrors the whole map to one encrypted file.
 * Construction readies the key first and then decrypts the file into the map, so a get touches
 * memory alone. A put serializes and encrypts a changed copy of the map, replaces the file, and
 * only then makes that copy current. The key and the box reach the disk through the same
 * write-beside-and-rename step.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/secure_store.hpp"

namespace tambola {

namespace {

namespace fs = std::filesystem;

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;
using Items = std::map<std::string, Bytes, std::less<>>;

// A box far larger than the few items the game keeps is not ours to read.
constexpr std::uintmax_t max_box_bytes = 1 << 20;

void log(const std::string& what) {
  std::fprintf(stderr, "secure store: %s\n", what.c_str());
}

// A missing, unreadable or oversized file gives nullopt alike. The size is checked first, so a
// huge file is never loaded.
std::optional<std::string> read_file(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

// Writes the whole file beside its place, makes it durable, then moves it into place.
bool write_durably(const fs::path& path, const std::string& bytes, mode_t mode) {
  const fs::path tmp = path.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so each round carries on from done.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The bytes must be on disk before the rename, or a crash could leave the final name on a file
  // with missing contents.
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::error_code ec;
    fs::remove(tmp, ec);
    return false;
  }
  // The rename is a change to the folder, which needs its own fsync to survive a power loss. The
  // result is not checked, as the new file is already in place.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Highest byte first: 258 is written as 00 00 01 02.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xff));
}

bool take_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  // Without the cast, a byte of 0x80 or more could be sign-extended and overwrite the higher bits.
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(in[i]);
  in.remove_prefix(4);
  return true;
}

// Each item is name length, name, value length, value: "ab" with "xyz" takes 4 + 2 + 4 + 3 = 13
// bytes. No items give an empty string, which parse reads back as an empty map.
std::string serialize(const Items& items) {
  std::string out;
  for (const auto& [name, value] : items) {
    put_u32(out, static_cast<std::uint32_t>(name.size()));
    out += name;
    put_u32(out, static_cast<std::uint32_t>(value.size()));
    out += value;
  }
  return out;
}

// All or nothing: each length is checked against the bytes left before it is used, and a cut-off
// item or stray tail rejects the whole input.
std::optional<Items> parse(std::string_view in) {
  Items items;
  while (!in.empty()) {
    std::uint32_t n = 0, v = 0;
    if (!take_u32(in, n) || n > in.size()) return std::nullopt;
    std::string name(in.substr(0, n));
    in.remove_prefix(n);
    if (!take_u32(in, v) || v > in.size()) return std::nullopt;
    items[name] = std::string(in.substr(0, v));
    in.remove_prefix(v);
  }
  return items;
}

class SodiumStore final : public SecureStore {
 public:
  explicit SodiumStore(const std::string& data_dir)
      : key_path_(fs::path(data_dir) / "secure.key"), box_path_(fs::path(data_dir) / "secure.box") {
    // A repeated call returns 1, which is also success; only a negative result is a failure.
    if (sodium_init() < 0) {
      log("libsodium could not start; items are kept in memory only");
      return;
    }
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    usable_ = load_or_make_key();
    if (usable_) open_box();
  }
  ~SodiumStore() override { sodium_memzero(key_.data(), key_.size()); }

  std::optional<Bytes> get(std::string_view name) const override {
    auto it = items_.find(name);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  bool put(std::string_view name, Bytes value) override {
    // Working on a copy leaves items_ untouched when sealing fails. Each put rewrites the whole
    // box.
    Items next = items_;
    next[std::string(name)] = std::move(value);
    if (!usable_ || !seal(next)) return false;
    items_ = std::move(next);
    return true;
  }

 private:
  bool load_or_make_key() {
    if (auto bytes = read_file(key_path_, 4096)) {
      if (bytes->size() == key_.size()) {
        std::copy(bytes->begin(), bytes->end(), key_.begin());
        sodium_memzero(bytes->data(), bytes->size());
        // Whoever widened it, the key is the device's own.
        ::chmod(key_path_.c_str(), 0600);
        return true;
      }
      log("the key file has the wrong size; a new key is made");
      set_aside(key_path_);
    }
    randombytes_buf(key_.data(), key_.size());
    const std::string bytes(key_.begin(), key_.end());
    if (!write_durably(key_path_, bytes, 0600)) {
      log("cannot write " + key_path_.string() + "; items are kept in memory only");
      return false;
    }
    ::chmod(key_path_.c_str(), 0600);
    return true;
  }

  void open_box() {
    std::error_code ec;
    if (!fs::exists(box_path_, ec)) return;
    auto box = read_file(box_path_, max_box_bytes);
    std::optional<Items> items;
    // The minimum is 24 + 16 = 40 bytes, which keeps the subtraction below from wrapping. Exactly
    // 40 bytes means an empty plaintext.
    if (box && box->size() >= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
      const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
      const auto* sealed = nonce + crypto_secretbox_NONCEBYTES;
      const std::size_t sealed_len = box->size() - crypto_secretbox_NONCEBYTES;
      std::string plain(sealed_len - crypto_secretbox_MACBYTES, '\0');
      // The authentication tag is checked here, so a wrong key or a changed byte leaves items
      // unset and the box is set aside.
      if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), sealed,
                                     sealed_len, nonce, key_.data()) == 0)
        items = parse(plain);
    }
    if (items) {
      items_ = std::move(*items);
    } else {
      // Kept, not overwritten: the next put would destroy what might still be recovered.
      log("cannot open " + box_path_.string() + "; it is set aside and the store starts empty");
      set_aside(box_path_);
    }
  }

  bool seal(const Items& items) {
    const std::string plain = serialize(items);
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    // A nonce must not repeat under one key, so each seal draws a new random one. It is not secret
    // and is stored in front of the sealed bytes for open_box.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                          key_.data());
    if (write_durably(box_path_, box, 0600)) return true;
    log("cannot write " + box_path_.string());
    return false;
  }

  static void set_aside(const fs::path& path) {
    std::error_code ec;
    fs::rename(path, path.string() + ".unreadable", ec);
  }

  fs::path key_path_, box_path_;
  Key key_{};
  // Stays false until a key is loaded or durably written; put refuses while it is false.
  bool usable_ = false;
  Items items_;
};

}  // namespace

std::unique_ptr<SecureStore> make_sodium_store(const std::string& data_dir) {
  return std::make_unique<SodiumStore>(data_dir);
}

}  // namespace tambola
