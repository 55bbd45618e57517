/*
 * Exercises the SQLite-backed key-value store on real files, from plain round trips to damaged
 * files, missing permissions, a full disk and a killed writer. The tests share one pattern: set
 * values, write them out, harm or block something, then open the same folder through a new factory
 * and compare what it reads and the status it reports. Values set in a store stay in its memory as
 * pending until a write-out succeeds, and a last good copy beside the database is the fallback
 * when the file itself cannot be read. Fixtures give each test its own folder, and parameter
 * tables supply the kinds of failure.
 */
#include "platform/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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
  // The process id keeps test programs running at the same time apart, and the removal below
  // clears what a crashed run with the same id left behind.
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
  // Builds a new factory on each call, so the result shares no memory with a store still held by
  // the test and shows what is on disk. Changes pending in another store are not visible through
  // it.
  std::shared_ptr<KeyValueStore> reopen(const std::string& name = "thambola") {
    return make_sqlite_stores(data())->open(name);
  }

  fs::path root_;
};

// Stricter than == on numbers, since a round trip must keep the exact value. The alternatives have
// to match first, so the text "10000" never equals the number 10000.
bool same_value(const StoreValue& a, const StoreValue& b) {
  if (a.index() != b.index()) return false;
  if (const auto* d = std::get_if<double>(&a)) {
    const double e = std::get<double>(b);
    // NaN compares unequal even to itself, so it is matched by kind.
    if (std::isnan(*d)) return std::isnan(e);
    // -0.0 == 0.0 is true, so the sign bit is compared separately.
    return *d == e && std::signbit(*d) == std::signbit(e);
  }
  return a == b;
}

TEST_F(StoreTest, EveryTypeRoundTripsExactlyAcrossReopen) {
  // Picked for what a careless encoding would lose: 1.0 / 3.0 needs 17 significant digits as text,
  // the embedded zero byte would cut a C string down to "a", and an empty text or list must come
  // back as present rather than missing.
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
    // The inner scope lets go of the writing store before the reading one opens, so nothing but
    // the file can carry the values across.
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

  // Opened through another factory while the first store still holds its changes, so it reads
  // 10000 for both keys although the first store already answers 9000 and no gems.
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
    // Erasing a key that was never stored must not make the batch fail.
    store->erase("never_set");
    ASSERT_TRUE(store->write_out());
    EXPECT_TRUE(store->write_out());  // nothing pending is a success
  }
  auto store = reopen();
  EXPECT_EQ(store->number("a"), 2.0);
  EXPECT_FALSE(store->has("b"));
  EXPECT_FALSE(store->has("never_set"));
}

// Each name stores its own index. If two of them mapped to one file, the later index would replace
// the earlier one and the read back in the second loop would show it.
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
  // Lists the parent of the data folder: a name such as "../escape" that was used as a path would
  // leave a second entry here.
  std::vector<fs::path> above(fs::directory_iterator(root_), fs::directory_iterator{});
  EXPECT_EQ(above, std::vector<fs::path>{fs::path(data())});
  // A '/' taken literally would show up as a subfolder, so nothing but regular files may be found
  // at any depth.
  for (const auto& entry : fs::recursive_directory_iterator(data()))
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
}

// Ways to make a write-out fail from outside the store, each holding the database file open.
struct Obstacle {
  const char* name;
  // SQL run on a second connection to begin the failure; stop is the SQL that ends it.
  const char* start;
  const char* stop;
};

class StoreFailureTest : public StoreTest, public testing::WithParamInterface<Obstacle> {};

// A failed write-out must be all or nothing: the disk keeps the old values, the store keeps the
// new ones, and a later call sends the same changes without their being set again.
TEST_P(StoreFailureTest, FailedWriteOutKeepsMemoryAndPendingThenSucceedsLater) {
  auto store = reopen();
  store->set("a", 1.0);
  store->set("b", 1.0);
  store->set("c", 1.0);
  ASSERT_TRUE(store->write_out());

  // Stays open until the obstacle is lifted, because a transaction begun on this connection lasts
  // no longer than the connection itself.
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

  // Reading has to work while the obstacle stands. BEGIN IMMEDIATE keeps other writers out but
  // still lets readers in, and the refused batch must have been rolled back, so "a" is 1 rather
  // than 2.
  auto on_disk = reopen();
  EXPECT_EQ(on_disk->number("a"), 1.0);
  EXPECT_EQ(on_disk->number("b"), 1.0);
  EXPECT_EQ(on_disk->number("c"), 1.0);
  EXPECT_FALSE(on_disk->has("poison"));

  ASSERT_EQ(sqlite3_exec(other, GetParam().stop, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // Nothing is set between the failure and this call, so success here proves that the changes, the
  // erase of "c" included, were still pending.
  EXPECT_TRUE(store->write_out());
  on_disk = reopen();
  EXPECT_EQ(on_disk->number("a"), 2.0);
  EXPECT_EQ(on_disk->text("b"), "two");
  EXPECT_FALSE(on_disk->has("c"));
  EXPECT_EQ(on_disk->number("poison"), 2.0);
}

// The two obstacles fail at different points. The lock keeps the batch from writing at all, while
// the trigger lets other keys through and aborts at the insert of "poison", which tests the
// rollback of rows already written.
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
  // Whether the bytes are expected to be kept under the ".broken" name.
  bool set_aside;
  // How the store is expected to describe the opening in its status.
  StoreOpened opened;
};

class StoreBadFileTest : public StoreTest, public testing::WithParamInterface<BadFile> {};

// The file is made before any store has existed in the folder, so no last good copy can step in.
// Whatever was there, the store has to open empty, accept writes and read them back after another
// opening.
TEST_P(StoreBadFileTest, UnreadableFileIsSetAsideAndAFreshStoreStarts) {
  const fs::path file = fs::path(data()) / "thambola.db";
  // No store has been opened yet, so the folder has to be made here for the bad file to go into.
  fs::create_directories(data());
  GetParam().make(file);
  std::string before;
  {
    std::ifstream in(file, std::ios::binary);
    // Taken before the store opens, as the opening itself moves the file away; the empty braces
    // are the end-of-stream iterator.
    before.assign(std::istreambuf_iterator<char>(in), {});
  }

  auto store = reopen();
  EXPECT_FALSE(store->has("coins"));
  // With no last good copy to turn to, an unreadable file means the progress is gone.
  EXPECT_EQ(store->status(), (StoreStatus{GetParam().opened, true}));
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

// Opening for output truncates, so an empty text leaves a file of zero bytes.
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
                            true, StoreOpened::kLost},
                    BadFile{"ForeignDatabase",
                            [](const fs::path& f) {
                              // SQLite opens this one without complaint. What gives it away is the
                              // table: it is called entries but has a single column x, so the
                              // store has to check the layout as well as the file format.
                              sqlite3* db = nullptr;
                              sqlite3_open(f.c_str(), &db);
                              sqlite3_exec(
                                  db, "CREATE TABLE entries(x); INSERT INTO entries VALUES(1);",
                                  nullptr, nullptr, nullptr);
                              sqlite3_close(db);
                            },
                            true, StoreOpened::kLost},
                    // An empty file is what an interrupted first start leaves: simply a new store.
                    BadFile{"EmptyFile", [](const fs::path& f) { write_text(f, ""); }, false,
                            StoreOpened::kAsSaved}),
    [](const auto& info) { return std::string(info.param.name); });

// Damage done to a store's files while the game is not running.
void corrupt_second_page(const fs::path& f) {
  // Opening for both input and output keeps the existing bytes; output alone would empty the file
  // first.
  std::fstream io(f, std::ios::in | std::ios::out | std::ios::binary);
  // Overwrites bytes 4096 to 8191, the second page at SQLite's default page size. The header in
  // the first page stays intact, so the file still looks like a database until its contents are
  // checked.
  io.seekp(4096);
  const std::string junk(4096, '\x5a');
  io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}
void cut_to_half(const fs::path& f) {
  fs::resize_file(f, fs::file_size(f) / 2);
}
void cut_inside_header_page(const fs::path& f) {
  // Leaves the 100-byte SQLite header whole but cuts the rest of the first page, so the file
  // begins like a database and ends too early.
  fs::resize_file(f, 1000);
}
void cut_to_nothing(const fs::path& f) {
  fs::resize_file(f, 0);
}
void delete_file(const fs::path& f) {
  fs::remove(f);
}

// One way to harm a saved store, applied straight to the file between two openings.
struct Damage {
  const char* name;
  void (*harm)(const fs::path& file);
  bool kept;  // whether there is anything of the damaged file to set aside
};

const Damage kDamages[] = {
    {"CorruptPage", corrupt_second_page, true},
    {"TruncatedToHalf", cut_to_half, true},
    {"TruncatedInsideTheHeaderPage", cut_inside_header_page, true},
    {"TruncatedToNothing", cut_to_nothing, false},
    {"Deleted", delete_file, false},
};

class StoreDamageTest : public StoreTest, public testing::WithParamInterface<Damage> {
 protected:
  fs::path live() const { return fs::path(data()) / "thambola.db"; }
  fs::path good() const { return fs::path(data()) / "thambola.db.good"; }

  // Enough keys to fill more than one page; the second write-out is the one that must survive.
  void save_progress() {
    // Local to this function, so the store is released on return and the damage is done to a file
    // that nobody here holds open.
    auto store = reopen();
    EXPECT_EQ(store->status(), StoreStatus{});
    // Keys and texts come to about 9900 bytes, more than two pages of 4096, so damage to the
    // second page hits data in use.
    for (int k = 0; k < 200; ++k) store->set("filler_" + std::to_string(k), std::string(40, 'f'));
    store->set("coins", 10000.0);
    ASSERT_TRUE(store->write_out());
    // Changes a value already written out. A copy left over from the first write-out would give
    // 10000 rather than 52300 and have no name or list.
    store->set("coins", 52300.0);
    store->set("leader_board_name", std::string("Asha"));
    store->set("collection_array", std::vector<double>(36, 1.0));
    ASSERT_TRUE(store->write_out());
  }
};

// The restored store must hold the second write-out in full, and its status must say that a copy
// was used. The damaged file is kept where there was something to keep.
TEST_P(StoreDamageTest, AnUnreadableFileIsRestoredFromItsLastGoodCopy) {
  save_progress();
  GetParam().harm(live());

  auto store = reopen();
  EXPECT_EQ(store->status(), (StoreStatus{StoreOpened::kRestored, true}));
  EXPECT_EQ(store->number("coins"), 52300.0);
  EXPECT_EQ(store->text("leader_board_name"), "Asha");
  EXPECT_EQ(store->get("collection_array"), StoreValue(std::vector<double>(36, 1.0)));
  EXPECT_EQ(store->text("filler_199"), std::string(40, 'f'));
  EXPECT_EQ(fs::exists(fs::path(live()) += ".broken"), GetParam().kept);

  // The restored file is a working store again.
  store->set("coins", 60000.0);
  ASSERT_TRUE(store->write_out());
  // Assigning reopen() directly would open the new store before the old one is released.
  store.reset();
  store = reopen();
  // Being restored is reported by the opening that did it; once the repaired file has been
  // written, the next opening has nothing special to say.
  EXPECT_EQ(store->status(), StoreStatus{});
  EXPECT_EQ(store->number("coins"), 60000.0);
  EXPECT_EQ(store->text("leader_board_name"), "Asha");
}

TEST_P(StoreDamageTest, WhenTheCopyIsUnreadableTooTheStoreSaysTheProgressIsLost) {
  save_progress();
  GetParam().harm(live());
  // The copy gets the same damage in every case, so it always has bytes to keep, unlike a live
  // file that was emptied or deleted.
  corrupt_second_page(good());

  auto store = reopen();
  EXPECT_EQ(store->status(), (StoreStatus{StoreOpened::kLost, true}));
  EXPECT_FALSE(store->has("coins"));
  // Both are kept for whoever wants to rescue them.
  EXPECT_EQ(fs::exists(fs::path(live()) += ".broken"), GetParam().kept);
  EXPECT_TRUE(fs::exists(fs::path(good()) += ".broken"));

  store->set("coins", 10000.0);
  ASSERT_TRUE(store->write_out());
  store.reset();
  // The loss is reported once as well: after a successful write-out the new file is an ordinary
  // store.
  EXPECT_EQ(reopen()->status(), StoreStatus{});
  EXPECT_EQ(reopen()->number("coins"), 10000.0);
}

INSTANTIATE_TEST_SUITE_P(Store, StoreDamageTest, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Root passes every permission check; this thread gives that up for a while, so a folder or file
// without write or read rights refuses it as it refuses a player's game.
class WithoutPermissionOverride {
 public:
  // Clears the two bits in the effective set and leaves the permitted set alone, which is what
  // lets the destructor raise them again. Create it before the store under test opens; permissions
  // changed while it lives then count for this thread even when it runs as root.
  WithoutPermissionOverride() {
    syscall(SYS_capget, &header_, saved_);
    // Version 3 of the interface spreads the capabilities over two 32-bit structs. Both bits are
    // numbered below 32, so just the first struct changes, but both must be passed.
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, reduced);
  }
  ~WithoutPermissionOverride() { syscall(SYS_capset, &header_, saved_); }

 private:
  // A process id of 0 means the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

using StorePermissionTest = StoreTest;

TEST_F(StorePermissionTest, AReadOnlyFolderShowsTheSavedProgressAndSaysItIsNotSaving) {
  {
    auto store = reopen();
    store->set("coins", 52300.0);
    store->set("gems", 900.0);
    ASSERT_TRUE(store->write_out());
  }
  WithoutPermissionOverride as_a_player;
  // Just the folder loses its write bit. The files in it can still be read, but none can be
  // created, renamed or removed.
  fs::permissions(data(), fs::perms::owner_write, fs::perm_options::remove);
  auto store = reopen();
  EXPECT_EQ(store->status(), (StoreStatus{StoreOpened::kAsSaved, false}));
  EXPECT_EQ(store->number("coins"), 52300.0);

  store->set("coins", 41300.0);
  EXPECT_FALSE(store->write_out());
  // The refused change stays visible to the session, so the game goes on with 41300 although the
  // disk still has 52300.
  EXPECT_EQ(store->number("coins"), 41300.0);
  EXPECT_FALSE(store->status().saving);

  // Once the folder can be written again the session's changes go out with the old values kept.
  fs::permissions(data(), fs::perms::owner_write, fs::perm_options::add);
  // The same store object recovers without being reopened.
  EXPECT_TRUE(store->write_out());
  EXPECT_TRUE(store->status().saving);
  store.reset();
  auto on_disk = reopen();
  EXPECT_EQ(on_disk->number("coins"), 41300.0);
  // This key was not touched after the folder became read-only, so it shows that the late
  // write-out adds to the saved values instead of replacing them with just the session's changes.
  EXPECT_EQ(on_disk->number("gems"), 900.0);
}

TEST_F(StorePermissionTest, ABrokenFileInAReadOnlyFolderIsReadFromItsCopyAndRepairedLater) {
  {
    auto store = reopen();
    store->set("coins", 52300.0);
    store->set("gems", 900.0);
    ASSERT_TRUE(store->write_out());
  }
  corrupt_second_page(fs::path(data()) / "thambola.db");
  // Cutting comes after the overwrite, which may have lengthened a small file.
  cut_to_half(fs::path(data()) / "thambola.db");
  WithoutPermissionOverride as_a_player;
  fs::permissions(data(), fs::perms::owner_write, fs::perm_options::remove);
  auto store = reopen();
  // The copy can be read but the broken file cannot be moved away, so the status says restored and
  // not saving at once.
  EXPECT_EQ(store->status(), (StoreStatus{StoreOpened::kRestored, false}));
  EXPECT_EQ(store->number("coins"), 52300.0);
  store->set("coins", 41300.0);
  EXPECT_FALSE(store->write_out());

  fs::permissions(data(), fs::perms::owner_write, fs::perm_options::add);
  // With the folder writable again this one call has to repair the database and store the change.
  // The next opening then reports nothing unusual and finds gems from the copy beside the new
  // coins.
  EXPECT_TRUE(store->write_out());
  store.reset();
  auto on_disk = reopen();
  EXPECT_EQ(on_disk->status(), StoreStatus{});
  EXPECT_EQ(on_disk->number("coins"), 41300.0);
  EXPECT_EQ(on_disk->number("gems"), 900.0);
}

TEST_F(StorePermissionTest, AFileThatCannotBeReadIsNeverWrittenOver) {
  const fs::path live = fs::path(data()) / "thambola.db";
  {
    auto store = reopen();
    store->set("coins", 52300.0);
    ASSERT_TRUE(store->write_out());
  }
  // With the copy in place the store could fall back on it; without it the opening has nothing to
  // show and reports a loss.
  fs::remove(fs::path(data()) / "thambola.db.good");
  WithoutPermissionOverride as_a_player;
  // The folder stays writable, so moving the file aside or replacing it would be possible. Lack of
  // read rights is not damage, and the store must leave the file where it is.
  fs::permissions(live, fs::perms::none);
  auto store = reopen();
  EXPECT_EQ(store->status(), (StoreStatus{StoreOpened::kLost, false}));
  // What a start-up fills in for a new device must not replace the unseen progress.
  store->set("coins", 10000.0);
  fs::permissions(live, fs::perms::owner_read | fs::perms::owner_write);
  // Refused even though the file can be read and written by now: this store opened without seeing
  // the saved values, and its 10000 would replace 52300. A new opening reads the file normally.
  EXPECT_FALSE(store->write_out());
  store.reset();
  EXPECT_EQ(reopen()->number("coins"), 52300.0);
}

// A disk that takes no more bytes: SQLite's files go through this shim, whose writes past a file's
// current end fail as a full disk's do.
class FullDisk {
 public:
  // Registers the shim as the default VFS, so databases opened afterwards without naming one go
  // through it. Create it before the stores of a test, and let them close first: their open files
  // point into this object. Declaring it ahead of them gives that order on destruction.
  FullDisk() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "full_disk";
    // SQLite allocates this many bytes for each open file. The shim's File comes first and the
    // real VFS's own file object follows directly behind it.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &FullDisk::open;
    // A version of 0 marks the method table as not filled in yet; the first successful open fills
    // it.
    methods_ = {};
    sqlite3_vfs_register(&vfs_, 1);
  }
  // Makes the previous VFS the default again, so later tests in the same process use the disk
  // directly.
  ~FullDisk() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  void fill(bool full) { full_ = full; }
  // Only the last good copy's writes fail: the little room left takes a write-out, not a copy.
  void fill_for_copies(bool full) { copies_full_ = full; }

 private:
  struct File {
    // Has to be the first member, because SQLite passes a pointer to it and of() casts that
    // pointer back to the whole File.
    sqlite3_file base;
    FullDisk* disk;
    bool copy;
    // Steps over this struct to the memory behind it, which the enlarged szOsFile reserved.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static sqlite3_file* real(sqlite3_file* f) { return of(f)->real(); }

  static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
    auto* disk = static_cast<FullDisk*>(vfs->pAppData);
    File* file = of(f);
    file->disk = disk;
    // Temporary files are opened without a name, hence the null test. Matching part of the name
    // also covers side files whose names are built on it, such as a journal.
    file->copy = name && std::string_view(name).find(".good.part") != std::string_view::npos;
    // Gets real_ instead of vfs, whose pAppData now points at this object and not at the real
    // VFS's own data.
    const int rc = disk->real_->xOpen(disk->real_, name, file->real(), flags, out);
    // SQLite calls xClose whenever pMethods is set, even after a failed open. The shim therefore
    // sets it just when the real file has one, so that a file never opened is never closed.
    if (file->real()->pMethods) {
      if (!disk->methods_.iVersion) disk->wrap(*file->real()->pMethods);
      f->pMethods = &disk->methods_;
    } else {
      f->pMethods = nullptr;
    }
    return rc;
  }

  // Takes the table of the first opened file as the pattern for the shared one. Each replacement
  // looks up the real methods through the file it is given, so files with differing tables are
  // still served by their own.
  void wrap(const sqlite3_io_methods& m) {
    // Copying first brings over iVersion, which tells SQLite which of the later methods it may
    // call.
    methods_ = m;
    real_methods_ = m;
    methods_.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 at) {
      return real(f)->pMethods->xRead(real(f), b, n, at);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
      sqlite3_int64 size = 0;
      real(f)->pMethods->xFileSize(real(f), &size);
      const FullDisk& d = *of(f)->disk;
      // Overwriting inside the file is allowed, growing it is not. With a size of 8192, writing
      // 4096 bytes at 4096 ends at 8192 and passes, while the same write at 8192 would end at
      // 12288 and is refused. A newly created file has size 0, so its first write fails too.
      if ((d.full_ || (d.copies_full_ && of(f)->copy)) && at + n > size) return SQLITE_FULL;
      return real(f)->pMethods->xWrite(real(f), b, n, at);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
      return real(f)->pMethods->xTruncate(real(f), n);
    };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      return real(f)->pMethods->xSync(real(f), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
      return real(f)->pMethods->xFileSize(real(f), n);
    };
    methods_.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
    methods_.xUnlock = [](sqlite3_file* f, int l) {
      return real(f)->pMethods->xUnlock(real(f), l);
    };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return real(f)->pMethods->xCheckReservedLock(real(f), out);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return real(f)->pMethods->xFileControl(real(f), op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return real(f)->pMethods->xDeviceCharacteristics(real(f));
    };
    methods_.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
    };
    methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    };
    methods_.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
    methods_.xShmUnmap = [](sqlite3_file* f, int del) {
      return real(f)->pMethods->xShmUnmap(real(f), del);
    };
    methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
      return real(f)->pMethods->xFetch(real(f), at, n, out);
    };
    methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 at, void* p) {
      return real(f)->pMethods->xUnfetch(real(f), at, p);
    };
  }

  sqlite3_vfs* real_ = nullptr;
  // SQLite keeps the address of this struct while it is registered, so the object must not move.
  sqlite3_vfs vfs_{};
  // Shared by the files opened through the shim, each of which holds a pointer to it.
  sqlite3_io_methods methods_{};
  sqlite3_io_methods real_methods_{};
  bool full_ = false;
  bool copies_full_ = false;
};

using StoreFullDiskTest = StoreTest;

TEST_F(StoreFullDiskTest, AFullDiskKeepsTheSessionInMemoryAndWhatWasWrittenOutOnDisk) {
  // Comes before the store so that the store's files are opened through the shim.
  FullDisk disk;
  auto store = reopen();
  store->set("coins", 52300.0);
  ASSERT_TRUE(store->write_out());

  disk.fill(true);
  // About 9900 bytes of new entries cannot fit into the pages the file already has, so the
  // write-out has to grow it.
  for (int k = 0; k < 200; ++k) store->set("filler_" + std::to_string(k), std::string(40, 'f'));
  store->set("coins", 41300.0);
  EXPECT_FALSE(store->write_out());
  EXPECT_EQ(store->status(), (StoreStatus{StoreOpened::kAsSaved, false}));
  EXPECT_EQ(store->number("coins"), 41300.0);
  // Opening and reading need no new space, so the last written value must be available even while
  // the disk is full.
  EXPECT_EQ(reopen()->number("coins"), 52300.0);

  disk.fill(false);
  // Sends the fillers and the 41300 left pending by the refusal; this is the state the copy has to
  // hold at the end.
  EXPECT_TRUE(store->write_out());
  EXPECT_TRUE(store->status().saving);

  // Full again when the game ends: that last change is refused, and the copy is not touched by
  // the refusal, so a file damaged afterwards still comes back as last written out.
  disk.fill(true);
  store->set("coins", 30300.0);
  EXPECT_FALSE(store->write_out());
  disk.fill(false);
  store.reset();
  corrupt_second_page(fs::path(data()) / "thambola.db");
  auto after = reopen();
  EXPECT_EQ(after->status().opened, StoreOpened::kRestored);
  // 41300 is the last value whose write-out succeeded; 30300 was refused and may not appear in the
  // file or in its copy.
  EXPECT_EQ(after->number("coins"), 41300.0);
  EXPECT_EQ(after->text("filler_199"), std::string(40, 'f'));
}

// A write-out that fits while its copy does not: the copy left behind is older than the file, so
// a start that cannot reach the file never shows it nor writes its values over the file later,
// and the copy is made again once there is room.
TEST_F(StoreFullDiskTest, ACopyOlderThanTheFileIsNeverRestoredOverIt) {
  FullDisk disk;
  const fs::path live = fs::path(data()) / "thambola.db";
  const fs::path good = fs::path(data()) / "thambola.db.good";
  {
    auto store = reopen();
    store->set("coins", 12345.0);
    ASSERT_TRUE(store->write_out());
    disk.fill_for_copies(true);
    store->set("coins", 14345.0);  // a bonus
    // Succeeds because the database itself was written. A copy that could not be made is not a
    // failed save, but the copy of 12345 is now out of date.
    ASSERT_TRUE(store->write_out());
  }
  EXPECT_FALSE(fs::exists(good)) << "the old copy no longer passes for the last good one";
  {
    // The file is intact but out of reach at this start.
    WithoutPermissionOverride as_a_player;
    fs::permissions(live, fs::perms::none);
    auto store = reopen();
    EXPECT_EQ(store->status(), (StoreStatus{StoreOpened::kLost, false}));
    // An absent value passes this check as well, since an empty optional differs from any number.
    EXPECT_NE(store->number("coins"), 12345.0) << "the older copy is not shown";
    store->set("coins", 10000.0);
    fs::permissions(live, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(store->write_out()) << "nor anything written over the file it could not read";
  }
  auto store = reopen();
  EXPECT_EQ(store->number("coins"), 14345.0);
  EXPECT_FALSE(fs::exists(good)) << "still no room for the copy";
  disk.fill_for_copies(false);
  // A write-out with no changes still has work to do here: it makes the copy that failed earlier,
  // now holding 14345.
  EXPECT_TRUE(store->write_out()) << "nothing pending";
  EXPECT_TRUE(fs::exists(good)) << "the copy is tried again";
  EXPECT_FALSE(fs::exists(fs::path(data()) / "thambola.db.good.stale"));

  // A file lost for good still comes back from the newest copy there is.
  disk.fill_for_copies(true);
  store->set("coins", 16345.0);
  ASSERT_TRUE(store->write_out());
  store.reset();
  corrupt_second_page(live);
  auto restored = reopen();
  EXPECT_EQ(restored->status().opened, StoreOpened::kRestored);
  // The write-out of 16345 reached the file but not a copy, so the newest copy is the one made
  // just before with 14345. One change is lost instead of everything.
  EXPECT_EQ(restored->number("coins"), 14345.0);
}

// The crash test's writer runs as this same program, started with this test alone and told by the
// environment where to write and which pipe to signal once it has written out.
constexpr const char* kCrashDirVar = "TAMBOLA_STORE_CRASH_DIR";
constexpr const char* kCrashFdVar = "TAMBOLA_STORE_CRASH_FD";
// Enough keys per batch for a torn write to show up as two different numbers.
constexpr int kBatchKeys = 20;

// Writes one number into every entry, so a reader can tell from the values alone whether they
// belong together. Generation 3 gives k0 to k19 the value 3, the label "generation 3" and the list
// 3, 3.5, -3.
void set_generation(KeyValueStore& store, double g) {
  for (int k = 0; k < kBatchKeys; ++k) store.set("k" + std::to_string(k), g);
  store.set("label", "generation " + std::to_string(static_cast<long long>(g)));
  store.set("list", std::vector<double>{g, g + 0.5, -g});
}

// Not a check in itself: an ordinary run has neither variable set and skips it. As the writer it
// puts out one generation after another until it is killed.
TEST(StoreCrashWriter, Child) {
  const char* dir = std::getenv(kCrashDirVar);
  const char* fd_text = std::getenv(kCrashFdVar);
  if (!dir || !fd_text) GTEST_SKIP() << "runs only as the crash test's writer";
  // Has the kernel kill the writer if the test that started it dies first, so it does not go on
  // writing alone.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int ready = std::atoi(fd_text);
  auto store = make_sqlite_stores(dir)->open("thambola");
  // Continues from the generation found on disk, so the numbers keep rising from one round to the
  // next and a lost one can be noticed.
  double g = store->number("k0").value_or(0.0);
  // Bounded so a writer that is never killed still ends.
  for (int i = 0; i < 200000; ++i) {
    set_generation(*store, ++g);
    // Leaves without running any cleanup; the exit codes 3 and 4 tell a failed write-out from a
    // failed signal in the status the parent prints.
    if (!store->write_out()) std::_Exit(3);
    // Signals after the first write-out has returned, and just once; the parent reads a single
    // byte and closes its end.
    if (i == 0 && (write(ready, "w", 1) != 1 || close(ready) != 0)) std::_Exit(4);
  }
}

using StoreCrash = StoreTest;

// Each round starts a writer on the same folder, kills it at a random moment and checks that the
// store opens with one complete generation, no older than the one the writer had confirmed.
TEST_F(StoreCrash, KillsDuringWriteOutLeaveOneWholeGeneration) {
  const fs::path dir = data();
  std::string self = fs::read_symlink("/proc/self/exe").string();
  // The fixed seed repeats the same series of delays in each run, though where in a write-out the
  // kill lands still depends on timing.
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
    // The pointers lead into env_text, so they are collected after its last push_back; an earlier
    // one could be left dangling when the vector grows.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=StoreCrashWriter.Child";
    std::vector<char*> argv = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child needs just the write end, which it inherits under the same number that was put
    // into its environment.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write end, or the read below would wait forever when the child
    // dies without signalling. With it closed, read returns 0 in that case.
    close(pipe_fds[1]);
    ASSERT_EQ(spawned, 0);

    char byte = 0;
    const bool wrote = read(pipe_fds[0], &byte, 1) == 1;
    close(pipe_fds[0]);
    // Up to 4 ms more of writing, so that over 200 rounds the kills fall into different stages of
    // a write-out.
    if (wrote) std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting makes sure the writer is gone before its files are opened, and keeps its process id
    // from being reused before the kill.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(wrote) << "writer ended before its first write-out, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;

    auto store = make_sqlite_stores(dir.string())->open("thambola");
    // Falls back to -1, which fails the next check in any round, as last starts at 0.
    const double g = store->number("k0").value_or(-1.0);
    // The writer signalled only after a write-out returned, so at least that one must be there.
    ASSERT_GE(g, last + 1) << "a written-out generation was lost, round " << round;
    for (int k = 1; k < kBatchKeys; ++k)
      ASSERT_EQ(store->number("k" + std::to_string(k)), g) << "mixed generations, round " << round;
    ASSERT_EQ(store->text("label"), "generation " + std::to_string(static_cast<long long>(g)));
    ASSERT_EQ(store->get("list"), StoreValue(std::vector<double>{g, g + 0.5, -g}));
    last = g;
  }
  // An interrupted write-out has to be recovered in place. A file set aside would mean that a kill
  // had been taken for damage.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().string().find(".broken"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace tambola
