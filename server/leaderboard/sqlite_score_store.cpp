#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "server/leaderboard/store.hpp"

namespace tambola::leaderboard {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS players (
  id TEXT PRIMARY KEY,
  secret BLOB NOT NULL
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

class SqliteScoreStore final : public ScoreStore {
 public:
  ~SqliteScoreStore() override {
    stop_checkpoints();
    // Statements first: a database with statements open does not close.
    for (Statement* s : {&begin_, &commit_, &rollback_, &secret_of_, &bind_, &upsert_, &top_,
                         &prune_, &max_reached_})
      s->finalize();
    if (db_) sqlite3_close(db_);
  }

  bool open(const std::string& path, std::string& why) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      why = db_ ? sqlite3_errmsg(db_) : "out of memory";
      return false;
    }
    sqlite3_busy_timeout(db_, 2000);
    // WAL with NORMAL: a committed post survives the process; fsyncs come at checkpoints,
    // which run on a thread of their own so that no post waits for the disk.
    const char* setup =
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0;";
    if (!exec(setup, why) || !exec(kSchema, why)) return false;
    const bool ok =
        begin_.prepare(db_, "BEGIN IMMEDIATE") && commit_.prepare(db_, "COMMIT") &&
        rollback_.prepare(db_, "ROLLBACK") &&
        secret_of_.prepare(db_, "SELECT secret FROM players WHERE id = ?1") &&
        bind_.prepare(db_, "INSERT INTO players (id, secret) VALUES (?1, ?2)") &&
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
    return start_checkpoints(path, why);
  }

  PostOutcome post(const std::string& week, const Score& score, std::int64_t now_ms) override {
    return post_many(week, {score}, now_ms).front();
  }

  // One transaction for all: a refused post writes nothing, so it needs no savepoint; a failure
  // anywhere rolls all of them back.
  std::vector<PostOutcome> post_many(const std::string& week, const std::vector<Score>& scores,
                                     std::int64_t) override {
    std::vector<PostOutcome> out(scores.size(), PostOutcome::failed);
    if (!step_done(begin_)) return out;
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

 private:
  PostOutcome post_in_transaction(const std::string& week, const Score& score) {
    secret_of_.text(1, score.id);
    const int rc = sqlite3_step(secret_of_.get());
    if (rc == SQLITE_ROW) {
      const void* have = sqlite3_column_blob(secret_of_.get(), 0);
      const int n = sqlite3_column_bytes(secret_of_.get(), 0);
      const bool same = n == static_cast<int>(score.secret.size()) &&
                        sodium_memcmp(have, score.secret.data(), score.secret.size()) == 0;
      secret_of_.reset();
      if (!same) return PostOutcome::forbidden;
    } else {
      secret_of_.reset();
      if (rc != SQLITE_DONE) return PostOutcome::failed;
      bind_.text(1, score.id);
      bind_.blob(2, score.secret.data(), static_cast<int>(score.secret.size()));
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
    if (sqlite3_open_v2(path.c_str(), &checkpoint_db_, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
      why = checkpoint_db_ ? sqlite3_errmsg(checkpoint_db_) : "out of memory";
      return false;
    }
    sqlite3_busy_timeout(checkpoint_db_, 1000);
    checkpointer_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        wake_.wait_for(lock, std::chrono::milliseconds(kCheckpointMs));
        if (stopping_) break;
        lock.unlock();
        sqlite3_wal_checkpoint_v2(checkpoint_db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr);
        lock.lock();
      }
    });
    return true;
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

  static constexpr int kCheckpointMs = 200;

  sqlite3* db_ = nullptr;
  sqlite3* checkpoint_db_ = nullptr;
  std::thread checkpointer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  Statement begin_, commit_, rollback_, secret_of_, bind_, upsert_, top_, prune_, max_reached_;
  std::int64_t next_reached_ = 1;
  bool healthy_ = true;
};

}  // namespace

std::unique_ptr<ScoreStore> open_sqlite_store(const std::string& path, std::string& why) {
  if (sodium_init() < 0) {
    why = "libsodium cannot start";
    return nullptr;
  }
  auto store = std::make_unique<SqliteScoreStore>();
  if (!store->open(path, why)) return nullptr;
  return store;
}

}  // namespace tambola::leaderboard
