#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/store.hpp"

namespace tambola {
namespace {

namespace fs = std::filesystem;

// The kind column holds the variant's index, so a value reads back as the type it was set as.
enum Kind : int { kNumber = 0, kText = 1, kList = 2 };

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// Lists are stored as little-endian IEEE doubles, so a file moves between devices unchanged.
std::string encode_list(const std::vector<double>& list) {
  std::string bytes;
  bytes.reserve(list.size() * 8);
  for (double d : list) {
    const auto bits = std::bit_cast<std::uint64_t>(d);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  }
  return bytes;
}

std::optional<std::vector<double>> decode_list(const unsigned char* bytes, int size) {
  if (size % 8 != 0) return std::nullopt;
  std::vector<double> list(static_cast<std::size_t>(size / 8));
  for (std::size_t n = 0; n < list.size(); ++n) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(bytes[n * 8 + i]) << (8 * i);
    list[n] = std::bit_cast<double>(bits);
  }
  return list;
}

// A store name becomes one plain file name inside the data folder: separators, dots and anything
// else outside [A-Za-z0-9_-] turn into '_', so no name can reach another folder.
std::string safe_file_name(std::string_view name) {
  std::string safe;
  for (char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    safe.push_back(keep ? c : '_');
  }
  return safe.empty() ? "_" : safe;
}

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

class SqliteStore final : public KeyValueStore {
 public:
  explicit SqliteStore(fs::path file) : file_(std::move(file)) {
    if (auto reason = attach()) {
      std::fprintf(stderr, "store %s: cannot open (%s); keeping changes in memory\n", file_.c_str(),
                   reason->c_str());
      failing_ = true;
    }
  }

  std::optional<StoreValue> get(std::string_view key) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

  void set(std::string_view key, StoreValue value) override {
    pending_.insert_or_assign(std::string(key), value);
    values_.insert_or_assign(std::string(key), std::move(value));
  }

  void erase(std::string_view key) override {
    auto it = values_.find(key);
    if (it != values_.end()) values_.erase(it);
    pending_.insert_or_assign(std::string(key), std::nullopt);
  }

  bool write_out() override {
    if (pending_.empty()) return true;
    if (!db_) {
      if (auto reason = attach()) return failed("cannot open the database", *reason);
    }
    if (!exec(db_.get(), "BEGIN IMMEDIATE")) return failed("cannot begin", errmsg());
    for (const auto& [key, value] : pending_) {
      if (!write_one(key, value)) return failed("cannot write a key", errmsg());
    }
    if (!exec(db_.get(), "COMMIT")) return failed("cannot commit", errmsg());
    pending_.clear();
    if (failing_) std::fprintf(stderr, "store %s: write-out works again\n", file_.c_str());
    failing_ = false;
    return true;
  }

 private:
  enum class Opened { kOk, kBroken, kUnavailable };

  // Opens the file and reads every row into memory. A file that is not a database of ours is set
  // aside and a fresh one started; any other failure leaves the store in memory only, and the next
  // write-out tries again. Returns the reason on failure.
  std::optional<std::string> attach() {
    Opened result = open_and_load();
    if (result == Opened::kBroken) {
      close();
      set_aside();
      result = open_and_load();
    }
    if (result == Opened::kOk) return std::nullopt;
    std::string reason = db_ ? sqlite3_errmsg(db_.get()) : "out of memory";
    close();
    return reason;
  }

  Opened open_and_load() {
    sqlite3* raw = nullptr;
    const int code =
        sqlite3_open_v2(file_.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(raw);
    if (code != SQLITE_OK) return Opened::kUnavailable;
    // Nothing else should hold the file; a short wait rides out a stray lock without stalling the
    // event thread.
    sqlite3_busy_timeout(db_.get(), 100);
    // Reading comes first, so a file that is not ours is set aside exactly as it was found.
    Stmt select = prepare("SELECT key, kind, value FROM entries");
    if (!select) {
      if (unreadable()) return Opened::kBroken;
      // A table of that name but another shape: someone else's database.
      if (has_entries_table()) return Opened::kBroken;
    }
    // WAL with FULL sync: a commit is on disk when write_out returns, and a crash at any moment
    // leaves the last committed state.
    if (!exec(db_.get(),
              "PRAGMA journal_mode=WAL;"
              "PRAGMA synchronous=FULL;"
              "CREATE TABLE IF NOT EXISTS entries("
              "key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID;"))
      return unreadable() ? Opened::kBroken : Opened::kUnavailable;
    if (!select && !(select = prepare("SELECT key, kind, value FROM entries")))
      return Opened::kUnavailable;
    if (!load(select.get())) return unreadable() ? Opened::kBroken : Opened::kUnavailable;
    upsert_ = prepare("INSERT OR REPLACE INTO entries(key, kind, value) VALUES(?1, ?2, ?3)");
    remove_ = prepare("DELETE FROM entries WHERE key = ?1");
    return upsert_ && remove_ ? Opened::kOk : Opened::kUnavailable;
  }

  Stmt prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return Stmt(s);
  }

  bool has_entries_table() {
    Stmt probe = prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'entries'");
    return probe && sqlite3_step(probe.get()) == SQLITE_ROW;
  }

  bool unreadable() const {
    const int code = sqlite3_errcode(db_.get());
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
  }

  // Rows land in memory only once all were read, so a file that breaks halfway leaves nothing of
  // itself behind; a change made before the file could be read is pending and newer, so it stays.
  bool load(sqlite3_stmt* select) {
    std::map<std::string, StoreValue, std::less<>> rows;
    int skipped = 0;
    int code;
    while ((code = sqlite3_step(select)) == SQLITE_ROW) {
      const auto* key_text = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      std::string key(key_text ? key_text : "",
                      static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
      auto value = read_value(select);
      if (!value) {
        ++skipped;
        continue;
      }
      rows.insert_or_assign(std::move(key), std::move(*value));
    }
    if (code != SQLITE_DONE) return false;
    for (auto& [key, value] : rows)
      if (!pending_.contains(key)) values_.insert_or_assign(key, std::move(value));
    if (skipped > 0)
      std::fprintf(stderr, "store %s: skipped %d unreadable entries\n", file_.c_str(), skipped);
    return true;
  }

  static std::optional<StoreValue> read_value(sqlite3_stmt* s) {
    const int type = sqlite3_column_type(s, 2);
    switch (sqlite3_column_int(s, 1)) {
      case kNumber:
        // SQLite keeps NaN as NULL.
        if (type == SQLITE_NULL) return std::numeric_limits<double>::quiet_NaN();
        if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
        return sqlite3_column_double(s, 2);
      case kText: {
        if (type != SQLITE_TEXT) return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
        return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
      }
      case kList: {
        if (type == SQLITE_NULL) return std::vector<double>{};
        if (type != SQLITE_BLOB) return std::nullopt;
        const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, 2));
        auto list = decode_list(bytes, sqlite3_column_bytes(s, 2));
        if (!list) return std::nullopt;
        return std::move(*list);
      }
    }
    return std::nullopt;
  }

  bool write_one(const std::string& key, const std::optional<StoreValue>& value) {
    sqlite3_stmt* s = value ? upsert_.get() : remove_.get();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    std::string list_bytes;
    if (value) {
      sqlite3_bind_int(s, 2, static_cast<int>(value->index()));
      if (const auto* d = std::get_if<double>(&*value)) {
        sqlite3_bind_double(s, 3, *d);
      } else if (const auto* t = std::get_if<std::string>(&*value)) {
        sqlite3_bind_text(s, 3, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
      } else {
        list_bytes = encode_list(std::get<std::vector<double>>(*value));
        // A non-null pointer keeps an empty list a zero-length blob rather than NULL.
        sqlite3_bind_blob(s, 3, list_bytes.data(), static_cast<int>(list_bytes.size()),
                          SQLITE_STATIC);
      }
    }
    const bool ok = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return ok;
  }

  std::string errmsg() const { return sqlite3_errmsg(db_.get()); }

  // Rolls back whatever part of the transaction ran; memory and the pending changes stay as they
  // are, so the next write-out repeats the whole batch. A run of failures is logged once.
  bool failed(const char* what, const std::string& reason) {
    if (db_ && !sqlite3_get_autocommit(db_.get())) exec(db_.get(), "ROLLBACK");
    if (!failing_) {
      std::fprintf(stderr, "store %s: write-out failed, %s (%s); changes kept for the next one\n",
                   file_.c_str(), what, reason.c_str());
    }
    failing_ = true;
    return false;
  }

  void close() {
    upsert_.reset();
    remove_.reset();
    db_.reset();
  }

  // Keeps the unreadable file (and its WAL, under the matching name) for inspection instead of
  // deleting it.
  void set_aside() {
    fs::path aside = file_;
    aside += ".broken";
    for (int n = 2; fs::exists(aside) && n < 100; ++n) {
      aside = file_;
      aside += ".broken" + std::to_string(n);
    }
    std::error_code ec;
    fs::rename(file_, aside, ec);
    if (ec) {
      std::fprintf(stderr, "store %s: unreadable and cannot be set aside (%s)\n", file_.c_str(),
                   ec.message().c_str());
      return;
    }
    fs::path wal = file_, wal_aside = aside;
    wal += "-wal";
    wal_aside += "-wal";
    if (fs::exists(wal, ec)) fs::rename(wal, wal_aside, ec);
    fs::path shm = file_;
    shm += "-shm";
    fs::remove(shm, ec);
    std::fprintf(stderr, "store %s: not a readable database, moved to %s; starting empty\n",
                 file_.c_str(), aside.c_str());
  }

  fs::path file_;
  Db db_;
  Stmt upsert_;
  Stmt remove_;
  std::map<std::string, StoreValue, std::less<>> values_;
  // nullopt marks an erase.
  std::map<std::string, std::optional<StoreValue>, std::less<>> pending_;
  bool failing_ = false;
};

class SqliteStoreFactory final : public StoreFactory {
 public:
  explicit SqliteStoreFactory(fs::path dir) : dir_(std::move(dir)) {}

  // Stores live as long as the factory, so a name opened again keeps its pending changes. Names
  // that map to one file share one store, so two connections never hold diverging copies.
  std::shared_ptr<KeyValueStore> open(std::string_view name) override {
    const std::string file = safe_file_name(name);
    if (auto it = open_.find(file); it != open_.end()) return it->second;
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec)
      std::fprintf(stderr, "store: cannot create %s (%s)\n", dir_.c_str(), ec.message().c_str());
    auto store = std::make_shared<SqliteStore>(dir_ / (file + ".db"));
    open_.emplace(file, store);
    return store;
  }

 private:
  fs::path dir_;
  std::map<std::string, std::shared_ptr<SqliteStore>, std::less<>> open_;
};

}  // namespace

std::unique_ptr<StoreFactory> make_sqlite_stores(std::string data_dir) {
  return std::make_unique<SqliteStoreFactory>(fs::path(std::move(data_dir)));
}

}  // namespace tambola
