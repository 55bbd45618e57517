/*
 * Builds a Game directly over the test services and checks what it does, and in which order, while
 * it starts. Parts owns the stores, assets, clock and recorders and must outlive the Game made
 * from them. Two wrappers stand between the game and those services: one hides asset files, the
 * other counts write-outs. The tests look at the stage from inside the callback given to the
 * constructor, then move the loop's clock by hand and tap clips to go on to the home and game
 * screens.
 */
#include "shell/game.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/saved_state.hpp"
#include "platform/host.hpp"
#include "services/world.hpp"

namespace tambola::testing {
namespace {

// The game's assets with some files left out.
class AssetsWithout final : public Assets {
 public:
  // Only a reference to the full assets is kept, so they must outlive this object; the set of
  // missing paths is owned.
  AssetsWithout(const Assets& all, std::set<std::string, std::less<>> gone)
      : all_(all), gone_(std::move(gone)) {}
  std::optional<std::string> read(std::string_view path) const override {
    // The set's std::less<> comparator lets a string_view be looked up without making a string of
    // it.
    if (gone_.count(path)) return std::nullopt;
    return all_.read(path);
  }

 private:
  const Assets& all_;
  std::set<std::string, std::less<>> gone_;
};

// Member order matters: stores is declared after dir, so it is destroyed first and the folder is
// removed only afterwards.
struct Parts {
  TempDir dir;
  Loop loop;
  SeededRandom random{7};
  LoopCalendar calendar{loop, 1766484000000};
  RecordingAudio audio;
  RecordingDevice device;
  std::unique_ptr<StoreFactory> stores = make_sqlite_stores(dir.str());
  std::unique_ptr<Assets> assets = make_folder_assets(TAMBOLA_ASSETS_DIR);
  MemorySecureStore secure;
  MemoryReminders reminders;
  // With through null the sqlite stores are used. The result points at secure and reminders in
  // this object, so it must not outlive it.
  Services services(const Assets& from, StoreFactory* through = nullptr) {
    Services s{loop, random, calendar, audio, through ? *through : *stores, from, device};
    s.secure = &secure;
    s.reminders = &reminders;
    return s;
  }
  // This body runs before any member is destroyed, so the tweens stop while the services still
  // exist.
  ~Parts() { loop.tweens().stop_all(); }
};

// Looks at direct children only, in stage order; a visible clip deeper down is not listed.
std::vector<std::string> shown(const Clip& stage) {
  std::vector<std::string> names;
  for (const auto& c : stage.children())
    if (c->visible) names.push_back(c->name());
  return names;
}

TEST(GameStartUp, TheSplashAloneIsOnTheStageWhenItIsFirstShown) {
  Parts p;
  std::vector<std::string> at_splash;
  std::size_t screens_then = 0;
  int calls = 0;
  // The callback runs inside the constructor, before game is usable, so it works on the stage it
  // is handed and stores what it sees for the checks below.
  Game game(p.services(*p.assets), [&](Clip& stage) {
    ++calls;
    screens_then = stage.children().size();
    at_splash = shown(stage);
    // Nothing of the splash set-up has run yet: no sound, no timer.
    EXPECT_TRUE(p.audio.started.empty());
    // A negative next_due means that nothing is waiting on the loop.
    EXPECT_LT(p.loop.next_due(), 0);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(screens_then, 1u);
  EXPECT_EQ(at_splash, std::vector<std::string>{"splash"});

  // Built in full afterwards, in the same order, with the splash still the one shown.
  ASSERT_EQ(game.stage().children().size(), 3u);
  EXPECT_EQ(game.stage().children()[0].get(), &game.screen_root(Game::splash_screen));
  EXPECT_EQ(game.stage().children()[1].get(), &game.screen_root(Game::home_screen));
  EXPECT_EQ(game.stage().children()[2].get(), &game.screen_root(Game::game_screen));
  EXPECT_EQ(shown(game.stage()), std::vector<std::string>{"splash"});
  EXPECT_EQ(game.screen(), Game::splash_screen);

  // The splash set-up still runs from start(), and its timer still ends the splash.
  game.start();
  // One millisecond short of 3500 must still be the splash; the next one ends it.
  p.loop.advance(3499);
  EXPECT_EQ(game.screen(), Game::splash_screen);
  p.loop.advance(1);
  EXPECT_EQ(game.screen(), Game::home_screen);
}

// What the host draws while the window opens is what the game's first frame shows.
TEST(GameStartUp, TheFirstStageDrawsAsTheStageTheSplashIsFirstShownOn) {
  Parts p;
  const std::string at_start = p.dir.str() + "/at_start.png", apart = p.dir.str() + "/apart.png";
  Game game(p.services(*p.assets), [&](Clip& stage) {
    EXPECT_TRUE(save_screenshot(stage, 0, *p.assets, at_start, 1280, 720));
  });
  ASSERT_TRUE(save_screenshot(*Game::first_stage(*p.assets), 0, *p.assets, apart, 1280, 720));
  // Reads in binary so that the comparison is byte for byte. A file that can't be opened gives an
  // empty string.
  const auto bytes = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Without this check two missing screenshots would compare equal and pass.
  EXPECT_FALSE(bytes(at_start).empty());
  EXPECT_TRUE(bytes(at_start) == bytes(apart));
  // The game is declared after p and so is destroyed before ~Parts runs; the tweens are stopped
  // here while it still exists.
  p.loop.tweens().stop_all();
}

TEST(GameStartUp, AScreenMissingAfterTheSplashWasShownStillFailsTheStart) {
  for (const char* missing : {"layouts/home.json", "layouts/game.json"}) {
    Parts p;
    AssetsWithout assets(*p.assets, {missing});
    bool splash_shown = false;
    // The flag set by the callback tells a failure after the splash was shown from one before it.
    EXPECT_THROW(Game(p.services(assets), [&](Clip&) { splash_shown = true; }), std::runtime_error)
        << missing;
    EXPECT_TRUE(splash_shown) << missing;
  }
}

// The stores as the game opens them, with every write-out of the game's own store counted.
class CountingStores final : public StoreFactory {
 public:
  explicit CountingStores(StoreFactory& inner) : inner_(inner) {}
  std::shared_ptr<KeyValueStore> open(std::string_view name) override {
    auto store = inner_.open(name);
    // Other stores are handed on unwrapped, so their write-outs don't enter the count.
    if (name != SavedState::store_name) return store;
    // The wrapper keeps a reference to write_outs, so this factory must outlive each store it
    // opens.
    return std::make_shared<Counted>(std::move(store), write_outs);
  }
  int write_outs = 0;

 private:
  class Counted final : public KeyValueStore {
   public:
    Counted(std::shared_ptr<KeyValueStore> inner, int& count)
        : inner_(std::move(inner)), count_(count) {}
    std::optional<StoreValue> get(std::string_view key) const override { return inner_->get(key); }
    void set(std::string_view key, StoreValue value) override { inner_->set(key, std::move(value)); }
    void erase(std::string_view key) override { inner_->erase(key); }
    bool write_out() override {
      // Counted before the call is passed on, so a write-out that fails counts too.
      ++count_;
      return inner_->write_out();
    }
    StoreStatus status() const override { return inner_->status(); }

   private:
    std::shared_ptr<KeyValueStore> inner_;
    int& count_;
  };
  StoreFactory& inner_;
};

TEST(GameStartUp, ANewDevicesFirstLobbyEntryWritesTheStoreOutOnceAndKeepsAllOfIt) {
  Parts p;
  CountingStores counting(*p.stores);
  {
    Game game(p.services(*p.assets, &counting), [](Clip&) {});
    game.start();
    p.loop.advance(3500);
    ASSERT_EQ(game.screen(), Game::home_screen);
    Clip& icon = need(game.screen_root(Game::home_screen), "thambola_icon_1");
    // Start-up and the home screen may have written already, so only the difference from here
    // belongs to the tap.
    const int before = counting.write_outs;
    game.input->tap(icon);
    p.loop.settle();
    ASSERT_EQ(game.screen(), Game::game_screen);
    EXPECT_EQ(counting.write_outs - before, 1);

    // Entering again saves nothing new, so nothing is written.
    game.input->tap(need(game.screen_root(Game::game_screen), "select_card_page.lobby"));
    p.loop.settle();
    const int again = counting.write_outs;
    game.input->tap(icon);
    p.loop.settle();
    ASSERT_EQ(game.screen(), Game::game_screen);
    EXPECT_EQ(counting.write_outs - again, 0);
    p.loop.tweens().stop_all();
  }
  // Killed after the tap: a new start reads what the entry made, from the file.
  auto after = make_sqlite_stores(p.dir.str())->open(SavedState::store_name);
  for (const char* key :
       {"saving_date_daily_bonus", "daily_chips", "check_daily_bonus", "uniqueid_of_player"})
    EXPECT_TRUE(after->has(key)) << key;
  // A new device starts with 0 here, so 1 shows that the entry's own change reached the file.
  EXPECT_EQ(after->number("check_daily_bonus"), 1);
}

}  // namespace
}  // namespace tambola::testing
