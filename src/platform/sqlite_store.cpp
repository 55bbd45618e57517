#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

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

Stmt prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
  return Stmt(s);
}

bool broken_code(sqlite3* db) {
  const int code = sqlite3_errcode(db);
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

fs::path with_suffix(const fs::path& file, const std::string& suffix) {
  fs::path p = file;
  p += suffix;
  return p;
}

bool sync_path(const fs::path& p, int flags) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// A file put in place by rename is durable only once its bytes and the folder entry are.
bool sync_and_rename(const fs::path& from, const fs::path& to) {
  if (!sync_path(from, 0)) return false;
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return false;
  sync_path(to.parent_path().empty() ? fs::path(".") : to.parent_path(), O_DIRECTORY);
  return true;
}

// A URI for SQLite's immutable mode, which reads a database without creating the side files a
// read-only folder refuses.
std::string immutable_uri(const fs::path& file) {
  std::string uri = "file:";
  for (unsigned char c : file.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri + "?immutable=1";
}

using Rows = std::map<std::string, StoreValue, std::less<>>;

enum class Read { kOk, kBroken, kUnavailable };

bool has_entries_table(sqlite3* db) {
  Stmt probe = prepare(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'entries'");
  return probe && sqlite3_step(probe.get()) == SQLITE_ROW;
}

std::optional<StoreValue> read_value(sqlite3_stmt* s) {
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

// Reads every entry of a database of ours. A database without the table is a new store; one that
// fails its check, or holds a table of that name in another shape, is broken.
Read read_rows(sqlite3* db, Rows& rows, const fs::path& file) {
  // The check comes first: a file with pages cut off can still answer a SELECT.
  {
    Stmt check = prepare(db, "PRAGMA quick_check");
    if (!check || sqlite3_step(check.get()) != SQLITE_ROW)
      return broken_code(db) ? Read::kBroken : Read::kUnavailable;
    const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    if (!verdict || std::string_view(verdict) != "ok") return Read::kBroken;
  }
  Stmt select = prepare(db, "SELECT key, kind, value FROM entries");
  if (!select) {
    if (broken_code(db)) return Read::kBroken;
    if (sqlite3_errcode(db) != SQLITE_ERROR) return Read::kUnavailable;
    return has_entries_table(db) ? Read::kBroken : Read::kOk;
  }
  int skipped = 0;
  int code;
  while ((code = sqlite3_step(select.get())) == SQLITE_ROW) {
    const auto* key_text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
    std::string key(key_text ? key_text : "",
                    static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 0)));
    auto value = read_value(select.get());
    if (!value) {
      ++skipped;
      continue;
    }
    rows.insert_or_assign(std::move(key), std::move(*value));
  }
  if (code != SQLITE_DONE) return broken_code(db) ? Read::kBroken : Read::kUnavailable;
  if (skipped > 0)
    std::fprintf(stderr, "store %s: skipped %d unreadable entries\n", file.c_str(), skipped);
  return Read::kOk;
}

// Reads a database without opening it for writing; in immutable mode without even the side
// files a WAL database otherwise needs.
Read read_without_writing(const fs::path& file, Rows& rows, bool immutable) {
  sqlite3* raw = nullptr;
  const std::string name = immutable ? immutable_uri(file) : file.string();
  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (immutable ? SQLITE_OPEN_URI : 0);
  const int code = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (code != SQLITE_OK) return db && broken_code(db.get()) ? Read::kBroken : Read::kUnavailable;
  return read_rows(db.get(), rows, file);
}

class SqliteStore final : public KeyValueStore {
 public:
  explicit SqliteStore(fs::path file)
      : file_(std::move(file)),
        good_(with_suffix(file_, ".good")),
        stale_(with_suffix(file_, ".good.stale")) {
    status_.opened = open_at_start();
    status_.saving = db_ != nullptr;
    // Every write-out refreshes the copy, so an existing one already holds the last state
    // written (or, after a crash between the two, the one before): making it again at every
    // start would only delay the first frame.
    std::error_code ec;
    if (db_ && (status_.opened != StoreOpened::kAsSaved || !fs::exists(good_, ec)))
      refresh_good_copy();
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
    if (pending_.empty()) {
      // A copy that could not be refreshed is tried again even when nothing changed since.
      if (copy_failing_ && db_ && !hold_) refresh_good_copy();
      return true;
    }
    if (hold_) return failed("the saved file could not be read, so it is not written over", "");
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
    status_.saving = true;
    refresh_good_copy();
    return true;
  }

  StoreStatus status() const override { return status_; }

 private:
  enum class Opened { kOk, kBroken, kUnavailable };

  // The first opening: the file for writing if it can be, else whatever can still be read, so a
  // read-only folder shows the progress it holds.
  StoreOpened open_at_start() {
    StoreOpened how = StoreOpened::kAsSaved;
    const auto reason = attach(&how);
    if (!reason) return how;
    std::fprintf(stderr, "store %s: cannot open for writing (%s); changes stay in memory\n",
                 file_.c_str(), reason->c_str());
    if (restored_in_memory_) return StoreOpened::kRestored;
    std::error_code ec;
    if (!fs::exists(file_, ec) && !ec) return how;  // nothing saved yet, or restored above
    Rows rows;
    Read r = read_without_writing(file_, rows, false);
    // WAL mode reads need side files; immutable mode does without them, but would miss a WAL's
    // newer pages, so it is used only when there is no WAL.
    if (r == Read::kUnavailable && !fs::exists(with_suffix(file_, "-wal"), ec)) {
      rows.clear();
      r = read_without_writing(file_, rows, true);
    }
    if (r == Read::kOk) {
      take(std::move(rows));
      return how;
    }
    if (read_good_copy_into_memory()) return StoreOpened::kRestored;
    // Values that could not be read may still be fine: never write this session's over them.
    if (r == Read::kUnavailable) hold_ = true;
    return StoreOpened::kLost;
  }

  // Opens the file for writing and reads it into memory, restoring it from the last good copy
  // when it is missing or unreadable. Returns the reason on failure, with nothing open.
  std::optional<std::string> attach(StoreOpened* how = nullptr) {
    std::error_code ec;
    const auto st = fs::status(file_, ec);
    // An empty file beside a WAL holds what the WAL holds: it is not missing.
    const fs::path wal = with_suffix(file_, "-wal");
    const bool wal_holds = fs::is_regular_file(wal, ec) && fs::file_size(wal, ec) > 0 && !ec;
    const bool missing =
        st.type() == fs::file_type::not_found ||
        (st.type() == fs::file_type::regular && fs::file_size(file_, ec) == 0 && !wal_holds);
    if (missing && (fs::exists(good_, ec) || fs::exists(stale_, ec))) {
      std::fprintf(stderr, "store %s: missing or empty\n", file_.c_str());
      const Restore r = restore();
      if (r == Restore::kInMemory) {
        if (how) *how = StoreOpened::kRestored;
        return "cannot put the last good copy in place";
      }
      if (how) *how = r == Restore::kCopied ? StoreOpened::kRestored : StoreOpened::kLost;
    }
    Opened result = open_and_load();
    if (result == Opened::kBroken) {
      close();
      if (!set_aside(file_)) return "unreadable and cannot be set aside";
      // During a session memory holds the newest values: all of them go into the new file.
      for (const auto& [key, value] : values_) pending_.try_emplace(key, value);
      const Restore r = restore();
      if (r == Restore::kInMemory) {
        if (how) *how = StoreOpened::kRestored;
        return "cannot put the last good copy in place";
      }
      if (how) *how = r == Restore::kCopied ? StoreOpened::kRestored : StoreOpened::kLost;
      result = open_and_load();
    }
    if (result == Opened::kOk) return std::nullopt;
    std::string reason = db_ ? sqlite3_errmsg(db_.get()) : "out of memory";
    if (result == Opened::kBroken) reason = "the restored copy is unreadable";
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
    Rows rows;
    const Read read = read_rows(db_.get(), rows, file_);
    if (read == Read::kBroken) return Opened::kBroken;
    if (read == Read::kUnavailable) return Opened::kUnavailable;
    // A file the system lets us read but not write is opened read-only without a word.
    if (sqlite3_db_readonly(db_.get(), "main") != 0) return Opened::kUnavailable;
    // WAL with FULL sync: a commit is on disk when write_out returns, and a crash at any moment
    // leaves the last committed state.
    if (!exec(db_.get(),
              "PRAGMA journal_mode=WAL;"
              "PRAGMA synchronous=FULL;"
              "CREATE TABLE IF NOT EXISTS entries("
              "key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID;"))
      return broken_code(db_.get()) ? Opened::kBroken : Opened::kUnavailable;
    upsert_ =
        prepare(db_.get(), "INSERT OR REPLACE INTO entries(key, kind, value) VALUES(?1, ?2, ?3)");
    remove_ = prepare(db_.get(), "DELETE FROM entries WHERE key = ?1");
    if (!upsert_ || !remove_) return Opened::kUnavailable;
    take(std::move(rows));
    return Opened::kOk;
  }

  // Rows land in memory only once all were read, so a file that breaks halfway leaves nothing of
  // itself behind; a change made before the file could be read is pending and newer, so it stays.
  void take(Rows rows) {
    for (auto& [key, value] : rows)
      if (!pending_.contains(key)) values_.insert_or_assign(key, std::move(value));
  }

  enum class Restore { kNone, kCopied, kInMemory };

  // Puts the last good copy in place of the file, whole or not at all. When it reads but cannot
  // be put in place, its values are taken into memory and the file is left missing, so the next
  // attempt restores it again rather than starting empty.
  Restore restore() {
    Rows rows;
    // A copy whose refresh failed is older than the file was; it still beats starting empty
    // when the file itself is gone or unreadable, which is the only time this runs.
    std::error_code exists_ec;
    const fs::path& copy = fs::exists(good_, exists_ec) ? good_ : stale_;
    const Read read = read_without_writing(copy, rows, false);
    if (read != Read::kOk) {
      if (read == Read::kBroken) set_aside(copy);
      std::fprintf(stderr, "store %s: no readable last good copy; starting empty\n", file_.c_str());
      return Restore::kNone;
    }
    const fs::path part = with_suffix(file_, ".part");
    std::error_code ec;
    fs::copy_file(copy, part, fs::copy_options::overwrite_existing, ec);
    if (!ec && sync_and_rename(part, file_)) {
      std::fprintf(stderr, "store %s: restored from its last good copy\n", file_.c_str());
      return Restore::kCopied;
    }
    fs::remove(part, ec);
    take(std::move(rows));
    restored_in_memory_ = true;
    return Restore::kInMemory;
  }

  // Only a copy as new as the file: the file may be intact, only out of reach for now, and what
  // this session writes later goes over it.
  bool read_good_copy_into_memory() {
    Rows rows;
    if (read_without_writing(good_, rows, false) != Read::kOk) return false;
    take(std::move(rows));
    restored_in_memory_ = true;
    return true;
  }

  // After each write-out the copy is replaced whole: written beside it, made durable, renamed.
  // On a failure the older copy is older than the file now: it is renamed stale, so it is never
  // taken for the file's state, and the refresh is tried again at the next write-out.
  void refresh_good_copy() {
    const fs::path part = with_suffix(good_, ".part");
    std::error_code ec;
    fs::remove(part, ec);
    Stmt vacuum = prepare(db_.get(), "VACUUM INTO ?1");
    const std::string target = part.string();
    bool ok = vacuum != nullptr;
    if (ok) {
      sqlite3_bind_text(vacuum.get(), 1, target.data(), static_cast<int>(target.size()),
                        SQLITE_STATIC);
      ok = sqlite3_step(vacuum.get()) == SQLITE_DONE;
    }
    ok = ok && sync_and_rename(part, good_);
    if (ok) {
      fs::remove(stale_, ec);
    } else {
      fs::remove(part, ec);
      if (fs::exists(good_, ec)) {
        fs::rename(good_, stale_, ec);
        if (ec) fs::remove(good_, ec);
      }
      if (!copy_failing_)
        std::fprintf(stderr, "store %s: cannot refresh the last good copy (%s)\n", file_.c_str(),
                     errmsg().c_str());
    }
    copy_failing_ = !ok;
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

  std::string errmsg() const { return db_ ? sqlite3_errmsg(db_.get()) : "not open"; }

  // Rolls back whatever part of the transaction ran; memory and the pending changes stay as they
  // are, so the next write-out repeats the whole batch. A run of failures is logged once.
  bool failed(const char* what, const std::string& reason) {
    if (db_ && !sqlite3_get_autocommit(db_.get())) exec(db_.get(), "ROLLBACK");
    if (!failing_) {
      std::fprintf(stderr, "store %s: write-out failed, %s (%s); changes kept for the next one\n",
                   file_.c_str(), what, reason.c_str());
    }
    failing_ = true;
    status_.saving = false;
    return false;
  }

  void close() {
    upsert_.reset();
    remove_.reset();
    db_.reset();
  }

  // Keeps an unreadable file (and its WAL, under the matching name) for inspection instead of
  // deleting it.
  bool set_aside(const fs::path& file) {
    fs::path aside = with_suffix(file, ".broken");
    for (int n = 2; fs::exists(aside) && n < 100; ++n)
      aside = with_suffix(file, ".broken" + std::to_string(n));
    std::error_code ec;
    fs::rename(file, aside, ec);
    if (ec) {
      std::fprintf(stderr, "store %s: unreadable and cannot be set aside (%s)\n", file.c_str(),
                   ec.message().c_str());
      return false;
    }
    const fs::path wal = with_suffix(file, "-wal");
    if (fs::exists(wal, ec)) fs::rename(wal, with_suffix(aside, "-wal"), ec);
    fs::remove(with_suffix(file, "-shm"), ec);
    std::fprintf(stderr, "store %s: not a readable database, moved to %s\n", file.c_str(),
                 aside.c_str());
    return true;
  }

  fs::path file_;
  fs::path good_;   // the last good copy
  fs::path stale_;  // the copy before a refresh that failed
  Db db_;
  Stmt upsert_;
  Stmt remove_;
  std::map<std::string, StoreValue, std::less<>> values_;
  // nullopt marks an erase.
  std::map<std::string, std::optional<StoreValue>, std::less<>> pending_;
  StoreStatus status_;
  bool failing_ = false;
  bool copy_failing_ = false;
  bool restored_in_memory_ = false;
  bool hold_ = false;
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
