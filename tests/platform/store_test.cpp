#include "platform/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace tambola {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test; parameterized test names hold '/', which must not nest folders.
fs::path fresh_dir() {
  std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name)
    if (c == '/') c = '_';
  fs::path dir =
      fs::temp_directory_path() / ("tambola_store_" + std::to_string(getpid()) + "_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

class StoreTest : public testing::Test {
 protected:
  void SetUp() override { root_ = fresh_dir(); }
  void TearDown() override { fs::remove_all(root_); }

  // The data folder sits one level down, so a name that escaped it would show up in root_.
  std::string data() const { return (root_ / "data").string(); }
  std::shared_ptr<KeyValueStore> reopen(const std::string& name = "thambola") {
    return make_sqlite_stores(data())->open(name);
  }

  fs::path root_;
};

bool same_value(const StoreValue& a, const StoreValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* d = std::get_if<double>(&a)) {
    const double e = std::get<double>(b);
    if (std::isnan(*d)) return std::isnan(e);
    return *d == e && std::signbit(*d) == std::signbit(e);
  }
  return a == b;
}

TEST_F(StoreTest, EveryTypeRoundTripsExactlyAcrossReopen) {
  const std::vector<std::pair<std::string, StoreValue>> cases = {
      {"coins", 10000.0},
      {"level_value_between", 37.5},
      {"tiny", 1e-300},
      {"huge", 1.7976931348623157e308},
      {"negative_zero", -0.0},
      {"third", 1.0 / 3.0},
      {"infinite", -std::numeric_limits<double>::infinity()},
      {"not_a_number", std::numeric_limits<double>::quiet_NaN()},
      {"leader_board_name", std::string("Guest 4711")},
      {"utf8", std::string("Ra\xc3\xa4ja \xe2\x98\x83 \xe5\x90\x8d")},
      {"empty_text", std::string()},
      {"embedded_nul", std::string("a\0b", 3)},
      {"digits", std::string("10000")},
      {"collection_array", std::vector<double>(36, 0.0)},
      {"mixed_list", std::vector<double>{1.5, -2.0, 1e-300, 90.0}},
      {"empty_list", std::vector<double>{}},
  };
  {
    auto store = reopen();
    for (const auto& [key, value] : cases) store->set(key, value);
    ASSERT_TRUE(store->write_out());
  }
  auto store = reopen();
  for (const auto& [key, value] : cases) {
    auto read = store->get(key);
    ASSERT_TRUE(read.has_value()) << key;
    EXPECT_TRUE(same_value(*read, value)) << key;
  }
  // A number never reads back as text, nor a digit text as a number.
  EXPECT_EQ(store->number("coins"), 10000.0);
  EXPECT_FALSE(store->text("coins").has_value());
  EXPECT_FALSE(store->number("digits").has_value());
  EXPECT_FALSE(store->has("never_set"));
}

TEST_F(StoreTest, ChangesAreSeenAtOnceButDurableOnlyAfterWriteOut) {
  auto factory = make_sqlite_stores(data());
  auto store = factory->open("thambola");
  store->set("coins", 10000.0);
  store->set("gems", 10000.0);
  ASSERT_TRUE(store->write_out());

  store->set("coins", 9000.0);
  store->erase("gems");
  store->set("leader_board_name", std::string("Asha"));
  EXPECT_EQ(store->number("coins"), 9000.0);
  EXPECT_FALSE(store->has("gems"));
  // The same name from the same factory is the same data, pending changes included.
  EXPECT_EQ(factory->open("thambola"), store);

  auto on_disk = reopen();
  EXPECT_EQ(on_disk->number("coins"), 10000.0);
  EXPECT_EQ(on_disk->number("gems"), 10000.0);
  EXPECT_FALSE(on_disk->has("leader_board_name"));

  ASSERT_TRUE(store->write_out());
  on_disk = reopen();
  EXPECT_EQ(on_disk->number("coins"), 9000.0);
  EXPECT_FALSE(on_disk->has("gems"));
  EXPECT_EQ(on_disk->text("leader_board_name"), "Asha");
}

TEST_F(StoreTest, EraseAndSetInOneBatchKeepTheLastChange) {
  {
    auto store = reopen();
    store->set("a", 1.0);
    store->set("b", 1.0);
    ASSERT_TRUE(store->write_out());
    store->erase("a");
    store->set("a", 2.0);  // set after erase wins
    store->set("b", 2.0);
    store->erase("b");  // erase after set wins
    store->erase("never_set");
    ASSERT_TRUE(store->write_out());
    EXPECT_TRUE(store->write_out());  // nothing pending is a success
  }
  auto store = reopen();
  EXPECT_EQ(store->number("a"), 2.0);
  EXPECT_FALSE(store->has("b"));
  EXPECT_FALSE(store->has("never_set"));
}

TEST_F(StoreTest, NamesAreSeparateFilesThatNeverLeaveTheFolder) {
  const std::vector<std::string> names = {"thambola",
                                          "player_remember111113",
                                          "../escape",
                                          "../../up_two",
                                          "/tmp/absolute",
                                          "..",
                                          "",
                                          "a b\\c",
                                          "caf\xc3\xa9",
                                          std::string("nul\0x", 5)};
  {
    auto factory = make_sqlite_stores(data());
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto store = factory->open(names[i]);
      store->set("which", static_cast<double>(i));
      ASSERT_TRUE(store->write_out()) << i;
    }
    // Two names that make the same file are one store, never two diverging copies of it.
    EXPECT_EQ(factory->open("a/b"), factory->open("a_b"));
  }
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(reopen(names[i])->number("which"), static_cast<double>(i)) << i;

  EXPECT_TRUE(fs::exists(fs::path(data()) / "thambola.db"));
  EXPECT_TRUE(fs::exists(fs::path(data()) / "player_remember111113.db"));
  std::vector<fs::path> above(fs::directory_iterator(root_), fs::directory_iterator{});
  EXPECT_EQ(above, std::vector<fs::path>{fs::path(data())});
  for (const auto& entry : fs::recursive_directory_iterator(data()))
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
}

// Ways to make a write-out fail from outside the store, each holding the database file open.
struct Obstacle {
  const char* name;
  const char* start;
  const char* stop;
};

class StoreFailureTest : public StoreTest, public testing::WithParamInterface<Obstacle> {};

TEST_P(StoreFailureTest, FailedWriteOutKeepsMemoryAndPendingThenSucceedsLater) {
  auto store = reopen();
  store->set("a", 1.0);
  store->set("b", 1.0);
  store->set("c", 1.0);
  ASSERT_TRUE(store->write_out());

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((fs::path(data()) / "thambola.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, GetParam().start, nullptr, nullptr, nullptr), SQLITE_OK);

  // "a" and "b" sort before "poison", so a mid-batch failure has already written them.
  store->set("a", 2.0);
  store->set("b", std::string("two"));
  store->erase("c");
  store->set("poison", 2.0);
  EXPECT_FALSE(store->write_out());
  EXPECT_EQ(store->number("a"), 2.0);
  EXPECT_EQ(store->text("b"), "two");
  EXPECT_FALSE(store->has("c"));
  EXPECT_FALSE(store->write_out());  // still blocked, still pending

  auto on_disk = reopen();
  EXPECT_EQ(on_disk->number("a"), 1.0);
  EXPECT_EQ(on_disk->number("b"), 1.0);
  EXPECT_EQ(on_disk->number("c"), 1.0);
  EXPECT_FALSE(on_disk->has("poison"));

  ASSERT_EQ(sqlite3_exec(other, GetParam().stop, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_TRUE(store->write_out());
  on_disk = reopen();
  EXPECT_EQ(on_disk->number("a"), 2.0);
  EXPECT_EQ(on_disk->text("b"), "two");
  EXPECT_FALSE(on_disk->has("c"));
  EXPECT_EQ(on_disk->number("poison"), 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Store, StoreFailureTest,
    testing::Values(Obstacle{"Locked", "BEGIN IMMEDIATE", "COMMIT"},
                    Obstacle{"FailsMidBatch",
                             "CREATE TRIGGER refuse BEFORE INSERT ON entries "
                             "WHEN NEW.key = 'poison' BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                             "DROP TRIGGER refuse"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadFile {
  const char* name;
  void (*make)(const fs::path& file);
  bool set_aside;
};

class StoreBadFileTest : public StoreTest, public testing::WithParamInterface<BadFile> {};

TEST_P(StoreBadFileTest, UnreadableFileIsSetAsideAndAFreshStoreStarts) {
  const fs::path file = fs::path(data()) / "thambola.db";
  fs::create_directories(data());
  GetParam().make(file);
  std::string before;
  {
    std::ifstream in(file, std::ios::binary);
    before.assign(std::istreambuf_iterator<char>(in), {});
  }

  auto store = reopen();
  EXPECT_FALSE(store->has("coins"));
  store->set("coins", 10000.0);
  ASSERT_TRUE(store->write_out());
  EXPECT_EQ(reopen()->number("coins"), 10000.0);

  fs::path aside = file;
  aside += ".broken";
  EXPECT_EQ(fs::exists(aside), GetParam().set_aside);
  if (GetParam().set_aside) {
    std::ifstream in(aside, std::ios::binary);
    // Compared whole but not printed: the bytes are unreadable by design.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == before);
  }
}

void write_text(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Store, StoreBadFileTest,
    testing::Values(BadFile{"Garbage",
                            [](const fs::path& f) {
                              write_text(f,
                                         std::string(5000, '\x5a') + "coins=10000 not a database");
                            },
                            true},
                    BadFile{"ForeignDatabase",
                            [](const fs::path& f) {
                              sqlite3* db = nullptr;
                              sqlite3_open(f.c_str(), &db);
                              sqlite3_exec(
                                  db, "CREATE TABLE entries(x); INSERT INTO entries VALUES(1);",
                                  nullptr, nullptr, nullptr);
                              sqlite3_close(db);
                            },
                            true},
                    // An empty file is what an interrupted first start leaves: simply a new store.
                    BadFile{"EmptyFile", [](const fs::path& f) { write_text(f, ""); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The crash test's writer runs as this same program, started with this test alone and told by the
// environment where to write and which pipe to signal once it has written out.
constexpr const char* kCrashDirVar = "TAMBOLA_STORE_CRASH_DIR";
constexpr const char* kCrashFdVar = "TAMBOLA_STORE_CRASH_FD";
constexpr int kBatchKeys = 20;

void set_generation(KeyValueStore& store, double g) {
  for (int k = 0; k < kBatchKeys; ++k) store.set("k" + std::to_string(k), g);
  store.set("label", "generation " + std::to_string(static_cast<long long>(g)));
  store.set("list", std::vector<double>{g, g + 0.5, -g});
}

TEST(StoreCrashWriter, Child) {
  const char* dir = std::getenv(kCrashDirVar);
  const char* fd_text = std::getenv(kCrashFdVar);
  if (!dir || !fd_text) GTEST_SKIP() << "runs only as the crash test's writer";
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int ready = std::atoi(fd_text);
  auto store = make_sqlite_stores(dir)->open("thambola");
  double g = store->number("k0").value_or(0.0);
  // Bounded so a writer that is never killed still ends.
  for (int i = 0; i < 200000; ++i) {
    set_generation(*store, ++g);
    if (!store->write_out()) std::_Exit(3);
    if (i == 0 && (write(ready, "w", 1) != 1 || close(ready) != 0)) std::_Exit(4);
  }
}

using StoreCrash = StoreTest;

TEST_F(StoreCrash, KillsDuringWriteOutLeaveOneWholeGeneration) {
  const fs::path dir = data();
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  double last = 0.0;
  for (int round = 0; round < 200; ++round) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    std::vector<std::string> env_text;
    // Sharding variables would let the writer's filter select nothing.
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).substr(0, 12) != "GTEST_SHARD_" &&
          std::string_view(*e).substr(0, 18) != "GTEST_TOTAL_SHARDS")
        env_text.emplace_back(*e);
    env_text.push_back(std::string(kCrashDirVar) + "=" + dir.string());
    env_text.push_back(std::string(kCrashFdVar) + "=" + std::to_string(pipe_fds[1]));
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=StoreCrashWriter.Child";
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    ASSERT_EQ(spawned, 0);

    char byte = 0;
    const bool wrote = read(pipe_fds[0], &byte, 1) == 1;
    close(pipe_fds[0]);
    if (wrote) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(wrote) << "writer ended before its first write-out, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;

    auto store = make_sqlite_stores(dir.string())->open("thambola");
    const double g = store->number("k0").value_or(-1.0);
    // The writer signalled only after a write-out returned, so at least that one must be there.
    ASSERT_GE(g, last + 1) << "a written-out generation was lost, round " << round;
    for (int k = 1; k < kBatchKeys; ++k)
      ASSERT_EQ(store->number("k" + std::to_string(k)), g) << "mixed generations, round " << round;
    ASSERT_EQ(store->text("label"), "generation " + std::to_string(static_cast<long long>(g)));
    ASSERT_EQ(store->get("list"), StoreValue(std::vector<double>{g, g + 0.5, -g}));
    last = g;
  }
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().string().find(".broken"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace tambola
