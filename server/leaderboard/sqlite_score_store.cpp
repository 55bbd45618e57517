#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "server/leaderboard/sqlite_wal_writes.hpp"
#include "server/leaderboard/store.hpp"

namespace tambola::leaderboard {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS players (
  id TEXT PRIMARY KEY,
  secret BLOB NOT NULL,
  key BLOB,
  counter INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS scores (
  week TEXT NOT NULL,
  id TEXT NOT NULL,
  name TEXT NOT NULL,
  image INTEGER NOT NULL,
  points INTEGER NOT NULL,
  reached INTEGER NOT NULL,
  PRIMARY KEY (week, id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS scores_rank ON scores (week, points DESC, reached);
)sql";

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { finalize(); }
  void finalize() {
    sqlite3_finalize(s_);
    s_ = nullptr;
  }
  bool prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* get() { return s_; }
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  void text(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void blob(int i, const void* p, int n) { sqlite3_bind_blob(s_, i, p, n, SQLITE_TRANSIENT); }
  void whole(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }

 private:
  sqlite3_stmt* s_ = nullptr;
};

std::int64_t steady_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class SqliteScoreStore final : public ScoreStore {
 public:
  explicit SqliteScoreStore(SqliteConfig config) : config_(config) {}
  ~SqliteScoreStore() override {
    stop_checkpoints();
    // Statements first: a database with statements open does not close.
    for (Statement* s : {&begin_, &commit_, &rollback_, &secret_of_, &bind_, &upsert_, &top_,
                         &prune_, &max_reached_})
      s->finalize();
    if (db_) sqlite3_close(db_);
  }

  bool open(const std::string& path, std::string& why) {
    path_ = path;
    // With the log, its frames go to the file in one write a transaction.
    if (config_.checkpoint_thread) vfs_ = wal_gathering_vfs();
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs_) !=
        SQLITE_OK) {
      why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      return false;
    }
    sqlite3_busy_handler(db_, &SqliteScoreStore::on_busy, this);
    if (config_.checkpoint_thread) use_page_size();
    // WAL with NORMAL: a committed post survives the process; fsyncs come at checkpoints,
    // which run on a thread of their own so that no post waits for the disk. A log reset after
    // a checkpoint leaves the file no longer than the limit.
    const std::string setup =
        config_.checkpoint_thread
            ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0; "
              "PRAGMA journal_size_limit=" +
                  std::to_string(config_.log_limit_bytes) + ";"
            : std::string("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
    if (!exec(setup.c_str(), why) || !exec(kSchema, why)) return false;
    // A file of the release before binds secrets only.
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT key, counter FROM players LIMIT 0", -1, &probe, nullptr) !=
            SQLITE_OK &&
        !exec("ALTER TABLE players ADD COLUMN key BLOB; "
              "ALTER TABLE players ADD COLUMN counter INTEGER NOT NULL DEFAULT 0;",
              why))
      return false;
    sqlite3_finalize(probe);
    page_size_ = 4096;
    exec_int("PRAGMA page_size", page_size_);
    sqlite3_wal_hook(db_, &SqliteScoreStore::on_commit, this);
    const bool ok =
        begin_.prepare(db_, "BEGIN IMMEDIATE") && commit_.prepare(db_, "COMMIT") &&
        rollback_.prepare(db_, "ROLLBACK") &&
        secret_of_.prepare(db_, "SELECT secret, key, counter FROM players WHERE id = ?1") &&
        bind_.prepare(db_,
                      "INSERT INTO players (id, secret, key, counter) VALUES (?1, ?2, ?3, ?4) "
                      "ON CONFLICT (id) DO UPDATE SET secret = excluded.secret, "
                      "key = excluded.key, counter = excluded.counter") &&
        upsert_.prepare(db_,
                        "INSERT INTO scores (week, id, name, image, points, reached) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (week, id) DO UPDATE SET "
                        "name = excluded.name, image = excluded.image, "
                        "reached = CASE WHEN points = excluded.points THEN reached "
                        "ELSE excluded.reached END, points = excluded.points") &&
        top_.prepare(db_,
                     "SELECT id, name, image, points FROM scores WHERE week = ?1 "
                     "ORDER BY points DESC, reached ASC LIMIT ?2") &&
        prune_.prepare(db_, "DELETE FROM scores WHERE week < ?1") &&
        max_reached_.prepare(db_, "SELECT COALESCE(MAX(reached), 0) FROM scores");
    if (!ok) {
      why = sqlite3_errmsg(db_);
      return false;
    }
    if (sqlite3_step(max_reached_.get()) == SQLITE_ROW)
      next_reached_ = sqlite3_column_int64(max_reached_.get(), 0) + 1;
    max_reached_.reset();
    return !config_.checkpoint_thread || start_checkpoints(path, why);
  }

  PostOutcome post(const std::string& week, const Score& score, std::int64_t now_ms) override {
    return post_many(week, {score}, now_ms).front();
  }

  // One transaction for all: a refused post writes nothing, so it needs no savepoint; a failure
  // anywhere rolls all of them back.
  std::vector<PostOutcome> post_many(const std::string& week, const std::vector<Score>& scores,
                                     std::int64_t) override {
    std::vector<PostOutcome> out(scores.size(), PostOutcome::failed);
    // Only the checkpointer takes the write lock from us, while it cuts the log back: the
    // posts wait on the loop rather than the loop on the disk. Held off, the writer leaves it
    // the lock, which it would otherwise seldom find free between two posts.
    // A log twice its bound and not cut back yet holds the posts too: that bounds it at any rate.
    if (holding_writes_ ||
        (cut_asked_ && std::int64_t{log_frames_} * page_size_ >= 2 * config_.log_limit_bytes))
      return std::vector<PostOutcome>(scores.size(), PostOutcome::busy);
    begin_waits_ = false;
    const int begun = sqlite3_step(begin_.get());
    begin_.reset();
    begin_waits_ = true;
    if (begun == SQLITE_BUSY) return std::vector<PostOutcome>(scores.size(), PostOutcome::busy);
    if (begun != SQLITE_DONE) {
      healthy_ = false;
      return out;
    }
    const std::int64_t reached_before = next_reached_;
    for (std::size_t i = 0; i < scores.size(); ++i) {
      out[i] = post_in_transaction(week, scores[i]);
      if (out[i] == PostOutcome::failed) break;
    }
    const bool failed = std::find(out.begin(), out.end(), PostOutcome::failed) != out.end();
    if (failed || !step_done(commit_)) {
      step_done(rollback_);
      next_reached_ = reached_before;
      for (auto& o : out)
        if (o == PostOutcome::stored) o = PostOutcome::failed;
      return out;
    }
    healthy_ = true;
    const auto stored =
        static_cast<std::uint64_t>(std::count(out.begin(), out.end(), PostOutcome::stored));
    if (stored) {
      committed_.fetch_add(stored);
      std::int64_t none = 0;
      first_unsynced_us_.compare_exchange_strong(none, steady_us());
    }
    return out;
  }

  std::optional<std::vector<Entry>> top(const std::string& week, int limit) override {
    top_.text(1, week);
    top_.whole(2, limit);
    std::vector<Entry> rows;
    int rc;
    while ((rc = sqlite3_step(top_.get())) == SQLITE_ROW) {
      sqlite3_stmt* s = top_.get();
      Entry e;
      e.id = column_text(s, 0);
      e.name = column_text(s, 1);
      e.image = sqlite3_column_int(s, 2);
      e.points = sqlite3_column_int64(s, 3);
      rows.push_back(std::move(e));
    }
    top_.reset();
    healthy_ = rc == SQLITE_DONE;
    if (!healthy_) return std::nullopt;
    return rows;
  }

  void prune(const std::string& oldest_kept) override {
    prune_.text(1, oldest_kept);
    step_done(prune_);
  }

  bool healthy() override { return healthy_; }
  const char* kind() const override { return "sqlite"; }

  StoreReport report() const override {
    StoreReport r;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path_ + "-wal", ec);
    r.log_bytes = ec ? 0 : static_cast<std::int64_t>(size);
    r.unsynced_posts = committed_.load() - synced_.load();
    r.most_unsynced_posts = most_unsynced_posts_.load();
    r.most_unsynced_ms = static_cast<double>(most_unsynced_us_.load()) / 1000.0;
    r.checkpoints = checkpoints_.load();
    r.truncations = truncations_.load();
    return r;
  }

 private:
  template <typename Bytes>
  static std::optional<Bytes> column_bytes(sqlite3_stmt* s, int i) {
    Bytes out{};
    if (sqlite3_column_bytes(s, i) != static_cast<int>(out.size())) return std::nullopt;
    std::memcpy(out.data(), sqlite3_column_blob(s, i), out.size());
    return out;
  }

  PostOutcome post_in_transaction(const std::string& week, const Score& score) {
    secret_of_.text(1, score.id);
    const int rc = sqlite3_step(secret_of_.get());
    std::optional<Binding> have;
    if (rc == SQLITE_ROW) {
      sqlite3_stmt* st = secret_of_.get();
      have = Binding{column_bytes<SecretHash>(st, 0), column_bytes<Key>(st, 1),
                     sqlite3_column_int64(st, 2)};
    }
    secret_of_.reset();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return PostOutcome::failed;
    Binding next;
    const PostOutcome verdict = check_proof(have, score.proof, next);
    if (verdict != PostOutcome::stored) return verdict;
    const bool unchanged = have && !next.key && !have->key;  // a secret's binding stays as it is
    if (!unchanged) {
      bind_.text(1, score.id);
      if (next.secret)
        bind_.blob(2, next.secret->data(), static_cast<int>(next.secret->size()));
      else
        bind_.blob(2, "", 0);
      if (next.key) bind_.blob(3, next.key->data(), static_cast<int>(next.key->size()));
      bind_.whole(4, next.counter);
      if (!step_done(bind_)) return PostOutcome::failed;
    }
    upsert_.text(1, week);
    upsert_.text(2, score.id);
    upsert_.text(3, score.name);
    upsert_.whole(4, score.image);
    upsert_.whole(5, score.points);
    upsert_.whole(6, next_reached_);
    if (!step_done(upsert_)) return PostOutcome::failed;
    ++next_reached_;
    return PostOutcome::stored;
  }

  bool step_done(Statement& s) {
    const int rc = sqlite3_step(s.get());
    s.reset();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      healthy_ = false;
      return false;
    }
    return true;
  }

  // The log holds whole pages, and a post changes three (its row, its rank's old and new place):
  // small pages make the log a post costs, the checkpoints' copying and the cuts that much
  // smaller. It must be set before the log mode; a file made with other pages is rewritten once
  // (atomic: a failed rewrite leaves the file as it was, and it is used as it is).
  void use_page_size() {
    int now = 0, pages = 0;
    if (!exec_int("PRAGMA page_size", now) || now == config_.page_size ||
        !exec_int("PRAGMA page_count", pages))
      return;
    std::string why;
    const std::string size = "PRAGMA page_size=" + std::to_string(config_.page_size) + ";";
    if (pages == 0) {
      exec(size.c_str(), why);
      return;
    }
    if (exec("PRAGMA journal_mode=DELETE;", why) && exec(size.c_str(), why)) exec("VACUUM;", why);
  }

  bool exec_int(const char* sql, int& out) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return false;
    const bool ok = sqlite3_step(st) == SQLITE_ROW;
    if (ok) out = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    return ok;
  }

  static int on_busy(void* self, int tries) {
    auto* s = static_cast<SqliteScoreStore*>(self);
    if (!s->begin_waits_ || tries >= 1000) return 0;  // reads wait up to ~0.1 s
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    return 1;
  }

  // After every commit, on the event thread: a log past its bound wakes the checkpointer.
  static int on_commit(void* self, sqlite3*, const char*, int frames) {
    auto* s = static_cast<SqliteScoreStore*>(self);
    s->log_frames_ = frames;
    if (std::int64_t{frames} * s->page_size_ >= s->config_.log_limit_bytes && !s->cut_asked_) {
      {
        std::lock_guard lock(s->mutex_);
        s->cut_wanted_ = true;
      }
      s->cut_asked_ = true;
      s->wake_.notify_all();
    }
    return SQLITE_OK;
  }

  static int on_checkpoint_busy(void*, int tries) {
    if (tries >= 10000) return 0;  // ~2 s
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return 1;
  }

  bool exec(const char* sql, std::string& why) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      why = err ? err : "SQLite error";
      sqlite3_free(err);
      return false;
    }
    return true;
  }

  static std::string column_text(sqlite3_stmt* s, int i) {
    const auto* p = sqlite3_column_text(s, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
  }

  // The checkpointer has a connection of its own and shares nothing else with the event thread.
  bool start_checkpoints(const std::string& path, std::string& why) {
    if (sqlite3_open_v2(path.c_str(), &checkpoint_db_, SQLITE_OPEN_READWRITE, vfs_) !=
        SQLITE_OK) {
      why = checkpoint_db_ ? sqlite3_errmsg(checkpoint_db_) : "out of memory";
      return false;
    }
    sqlite3_busy_handler(checkpoint_db_, &SqliteScoreStore::on_checkpoint_busy, nullptr);
    // A connection that has never read the database does not know it is in WAL mode, and its
    // checkpoints do nothing.
    char* err = nullptr;
    if (sqlite3_exec(checkpoint_db_,
                     "PRAGMA synchronous=NORMAL; SELECT count(*) FROM sqlite_master;", nullptr,
                     nullptr, &err) != SQLITE_OK) {
      why = err ? err : "SQLite error";
      sqlite3_free(err);
      return false;
    }
    checkpointer_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        wake_.wait_for(lock, std::chrono::milliseconds(config_.checkpoint_ms),
                       [this] { return stopping_ || cut_wanted_; });
        if (stopping_) break;
        const bool cut = cut_wanted_;
        cut_wanted_ = false;
        lock.unlock();
        checkpoint(cut);
        lock.lock();
      }
    });
    return true;
  }

  // On the checkpointer's thread. A passive checkpoint syncs the log and copies it into the
  // database without stopping the writer; once the log is past its bound a restarting one
  // follows, which holds the writer off until the whole log is copied (the frames left to copy
  // are few by then) so that the next post writes it from its start.
  void checkpoint(bool cut) {
    const std::int64_t first = first_unsynced_us_.exchange(0);
    const std::uint64_t upto = committed_.load();
    int log = 0, copied = 0;
    int rc = sqlite3_wal_checkpoint_v2(checkpoint_db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log,
                                       &copied);
    if (rc == SQLITE_OK && (cut || std::int64_t{log} * page_size_ >= config_.log_limit_bytes)) {
      holding_writes_ = true;
      // RESTART, not TRUNCATE: the next post writes the log from its start, and the file is not
      // cut to nothing and grown again (journal_size_limit keeps it at the limit).
      rc = sqlite3_wal_checkpoint_v2(checkpoint_db_, nullptr, SQLITE_CHECKPOINT_RESTART, &log,
                                     &copied);
      holding_writes_ = false;
      if (rc == SQLITE_OK) {
        truncations_.fetch_add(1);
        log = copied = 0;
      }
      cut_asked_ = false;
    }
    if (rc != SQLITE_OK || copied < log) {
      // Not all of it is on the disk yet: the oldest unsynced post stays the oldest.
      if (first) {
        std::int64_t now_first = first_unsynced_us_.load();
        while ((now_first == 0 || first < now_first) &&
               !first_unsynced_us_.compare_exchange_weak(now_first, first)) {
        }
      }
      return;
    }
    checkpoints_.fetch_add(1);
    const std::uint64_t at_risk = committed_.load() - synced_.load();
    if (at_risk > most_unsynced_posts_.load()) most_unsynced_posts_.store(at_risk);
    if (first) {
      const std::int64_t waited = steady_us() - first;
      if (waited > most_unsynced_us_.load()) most_unsynced_us_.store(waited);
    }
    synced_.store(upto);
  }

  void stop_checkpoints() {
    if (checkpointer_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake_.notify_all();
      checkpointer_.join();
    }
    if (checkpoint_db_) sqlite3_close(checkpoint_db_);
    checkpoint_db_ = nullptr;
  }

  SqliteConfig config_;
  std::string path_;
  const char* vfs_ = nullptr;  // the system's own
  int page_size_ = 4096;
  sqlite3* db_ = nullptr;
  sqlite3* checkpoint_db_ = nullptr;
  std::thread checkpointer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool cut_wanted_ = false;              // under mutex_
  std::atomic<bool> cut_asked_ = false;  // asked and not done yet: ask once
  bool begin_waits_ = true;              // event thread only
  int log_frames_ = 0;                   // event thread only: as of the last commit
  std::atomic<bool> holding_writes_ = false;
  // Posts committed and posts known synced, counted since the store opened; the first commit
  // not known synced (steady µs, 0 for none); the worst seen at a sync.
  std::atomic<std::uint64_t> committed_ = 0, synced_ = 0, most_unsynced_posts_ = 0;
  std::atomic<std::int64_t> first_unsynced_us_ = 0, most_unsynced_us_ = 0;
  std::atomic<std::uint64_t> checkpoints_ = 0, truncations_ = 0;
  Statement begin_, commit_, rollback_, secret_of_, bind_, upsert_, top_, prune_, max_reached_;
  std::int64_t next_reached_ = 1;
  bool healthy_ = true;
};

}  // namespace

std::unique_ptr<ScoreStore> open_sqlite_store(const std::string& path, std::string& why,
                                              SqliteConfig config) {
  if (sodium_init() < 0) {
    why = "libsodium cannot start";
    return nullptr;
  }
  auto store = std::make_unique<SqliteScoreStore>(config);
  if (!store->open(path, why)) return nullptr;
  return store;
}

}  // namespace tambola::leaderboard
