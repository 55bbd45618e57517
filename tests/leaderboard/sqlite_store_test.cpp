// The SQLite store's disk: its log checkpointed and cut back while posts go on, and what it
// reports of the posts not yet synced.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/leaderboard/store.hpp"

namespace tambola::leaderboard {
namespace {

namespace fs = std::filesystem;

class SqliteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tambola-lb-sqlite-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string db() const { return (dir_ / "leaderboard.db").string(); }
  std::int64_t bytes(const std::string& p) const {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::int64_t>(n);
  }
  // Posts a batch, asking again while the store is busy.
  static std::vector<PostOutcome> post(ScoreStore& s, const std::vector<Score>& batch) {
    for (int i = 0; i < 5000; ++i) {
      auto out = s.post_many("2025-W11", batch, 0);
      if (out.front() != PostOutcome::busy) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {};
  }

 private:
  fs::path dir_;
};

TEST_F(SqliteStoreTest, TheLogStaysBoundedAndEverythingReachesTheDisk) {
  SqliteConfig config;
  config.checkpoint_ms = 5;
  config.log_limit_bytes = 256 << 10;
  std::string why;
  auto store = open_sqlite_store(db(), why, config);
  ASSERT_NE(store, nullptr) << why;
  std::int64_t most_log = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<Score> batch;
    for (int i = 0; i < 20; ++i) {
      const int id = (round * 20 + i) * 7919 % 100000;
      Score score{"p" + std::to_string(id), "N", 3, round * 100 + i, {}};
      score.proof.secret = hash_secret("s" + std::to_string(id));
      batch.push_back(std::move(score));
    }
    const auto out = post(*store, batch);
    ASSERT_EQ(out.size(), batch.size());
    for (auto o : out) ASSERT_EQ(o, PostOutcome::stored);
    most_log = std::max(most_log, bytes(db() + "-wal"));
  }
  // Without working checkpoints the log holds every page ever written (over 20 MB here) and the
  // database file stays empty.
  EXPECT_LT(most_log, 4 * config.log_limit_bytes);
  EXPECT_GT(bytes(db()), 64 << 10);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (store->report().unsynced_posts && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const StoreReport r = store->report();
  EXPECT_EQ(r.unsynced_posts, 0u);
  EXPECT_GT(r.truncations, 0u);
  EXPECT_GT(r.checkpoints, 0u);
  EXPECT_GT(r.most_unsynced_posts, 0u);
  EXPECT_GT(r.most_unsynced_ms, 0);
  EXPECT_GE(r.log_bytes, 0);
  // Everything is there after a reopen.
  store.reset();
  store = open_sqlite_store(db(), why, config);
  ASSERT_NE(store, nullptr) << why;
  const auto top = store->top("2025-W11", 1);
  ASSERT_TRUE(top && top->size() == 1);
  EXPECT_EQ(top->front().points, 299 * 100 + 19);
}

// A transaction's log is gathered into few writes: one of half a megabyte is whole, and
// another connection sees every row as soon as the commit returns, before any checkpoint.
TEST_F(SqliteStoreTest, ABigBatchIsWholeInTheLogWhenItsCommitReturns) {
  SqliteConfig config;
  config.checkpoint_ms = 60000;
  std::string why;
  auto store = open_sqlite_store(db(), why, config);
  ASSERT_NE(store, nullptr) << why;
  for (int round = 0; round < 3; ++round) {
    std::vector<Score> batch;
    for (int i = 0; i < 256; ++i) {
      const std::string id = "p" + std::to_string(round) + "-" + std::to_string(i * 7919 % 4096);
      // Long names: each batch writes several times the most one write may take (128 KiB).
      Score score{id, std::string(600, static_cast<char>('a' + i % 26)), 3, 1000 * round + i, {}};
      score.proof.secret = hash_secret("s" + id);
      batch.push_back(std::move(score));
    }
    const auto out = post(*store, batch);
    ASSERT_EQ(out, std::vector<PostOutcome>(batch.size(), PostOutcome::stored)) << round;
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db().c_str(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT count(*), sum(points) FROM scores", -1, &count,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 256 * (round + 1));
    std::int64_t sum = 0;
    for (int r = 0; r <= round; ++r) sum += 256 * 1000 * r + 255 * 256 / 2;
    EXPECT_EQ(sqlite3_column_int64(count, 1), sum);
    sqlite3_finalize(count);
    sqlite3_close(other);
  }
  EXPECT_GT(bytes(db() + "-wal"), 3 * (256 << 10));  // all of it still in the log
}

TEST_F(SqliteStoreTest, AFileOfTheReleaseBeforeKeepsItsBindings) {
  {
    sqlite3* old = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &old), SQLITE_OK);
    const SecretHash h = hash_secret("old-device-secret-0123");
    ASSERT_EQ(sqlite3_exec(old,
                           "CREATE TABLE players (id TEXT PRIMARY KEY, secret BLOB NOT NULL) "
                           "WITHOUT ROWID;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(old, "INSERT INTO players VALUES ('asha', ?1)", -1, &st, nullptr);
    sqlite3_bind_blob(st, 1, h.data(), static_cast<int>(h.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(old);
  }
  std::string why;
  auto store = open_sqlite_store(db(), why);
  ASSERT_NE(store, nullptr) << why;
  auto score = [](const char* secret) {
    Score s{"asha", "Asha", 5, 100, {}};
    s.proof.secret = hash_secret(secret);
    return s;
  };
  EXPECT_EQ(post(*store, {score("another-secret-0000000")}).front(), PostOutcome::forbidden);
  EXPECT_EQ(post(*store, {score("old-device-secret-0123")}).front(), PostOutcome::stored);
}

// A file of 4 KiB pages (as the release before made them), in WAL mode with rows in its log, is
// rewritten to the smaller pages at open and keeps every row and binding.
TEST_F(SqliteStoreTest, AFileWithLargerPagesIsRewrittenAndKeepsEverything) {
  SqliteConfig before;
  before.page_size = 4096;
  std::string why;
  auto store = open_sqlite_store(db(), why, before);
  ASSERT_NE(store, nullptr) << why;
  std::vector<Score> batch;
  for (int i = 0; i < 200; ++i) {
    Score s{"p" + std::to_string(i), "P", 1, 10 * i, {}};
    s.proof.secret = hash_secret("secret-of-p" + std::to_string(i) + "-0123456");
    batch.push_back(s);
  }
  for (auto o : post(*store, batch)) ASSERT_EQ(o, PostOutcome::stored);
  auto page_size = [this] {
    sqlite3* other = nullptr;
    sqlite3_open(db().c_str(), &other);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(other, "PRAGMA page_size", -1, &st, nullptr);
    const int size = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
    sqlite3_finalize(st);
    sqlite3_close(other);
    return size;
  };
  EXPECT_EQ(page_size(), 4096);
  store.reset();
  store = open_sqlite_store(db(), why);
  ASSERT_NE(store, nullptr) << why;
  EXPECT_EQ(page_size(), 1024);
  const auto top = store->top("2025-W11", 500);
  ASSERT_TRUE(top);
  ASSERT_EQ(top->size(), 200u);
  EXPECT_EQ(top->front().id, "p199");
  Score thief = batch[7];
  thief.proof.secret = hash_secret("another-secret-0000000");
  EXPECT_EQ(post(*store, {thief}).front(), PostOutcome::forbidden);
  EXPECT_EQ(post(*store, {batch[7]}).front(), PostOutcome::stored);
  EXPECT_GT(bytes(db() + "-wal"), 0);  // in WAL mode again
}

// A process that can start no thread (the web page): no log beside the file, each post in the
// file when it returns, ranked as with the log.
TEST_F(SqliteStoreTest, WithoutTheCheckpointThreadPostsAreInTheFileAtOnce) {
  SqliteConfig config;
  config.checkpoint_thread = false;
  std::string why;
  auto store = open_sqlite_store(db(), why, config);
  ASSERT_NE(store, nullptr) << why;
  std::vector<Score> batch;
  for (int i = 0; i < 3; ++i) {
    Score s{"p" + std::to_string(i), "P", 1, 100 * (i + 1), {}};
    s.proof.secret = hash_secret("secret-of-p" + std::to_string(i) + "-0123456");
    batch.push_back(s);
  }
  for (auto o : post(*store, batch)) EXPECT_EQ(o, PostOutcome::stored);
  EXPECT_EQ(bytes(db() + "-wal"), 0);
  // The file alone, copied while the store is open (as the page copies its folder out), has them.
  const std::string copy = db() + ".copy";
  fs::copy_file(db(), copy);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(copy.c_str(), &other), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT count(*) FROM scores", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 3);
  sqlite3_finalize(st);
  sqlite3_close(other);
  const auto top = store->top("2025-W11", 3);
  ASSERT_TRUE(top && top->size() == 3);
  EXPECT_EQ(top->front().id, "p2");
}

}  // namespace
}  // namespace tambola::leaderboard
