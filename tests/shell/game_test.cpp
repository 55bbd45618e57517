#include "shell/game.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/world.hpp"

namespace tambola::testing {
namespace {

// The game's assets with some files left out.
class AssetsWithout final : public Assets {
 public:
  AssetsWithout(const Assets& all, std::set<std::string, std::less<>> gone)
      : all_(all), gone_(std::move(gone)) {}
  std::optional<std::string> read(std::string_view path) const override {
    if (gone_.count(path)) return std::nullopt;
    return all_.read(path);
  }

 private:
  const Assets& all_;
  std::set<std::string, std::less<>> gone_;
};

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
  Services services(const Assets& from) {
    Services s{loop, random, calendar, audio, *stores, from, device};
    s.secure = &secure;
    s.reminders = &reminders;
    return s;
  }
  ~Parts() { loop.tweens().stop_all(); }
};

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
  Game game(p.services(*p.assets), [&](Clip& stage) {
    ++calls;
    screens_then = stage.children().size();
    at_splash = shown(stage);
    // Nothing of the splash set-up has run yet: no sound, no timer.
    EXPECT_TRUE(p.audio.started.empty());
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
  p.loop.advance(3499);
  EXPECT_EQ(game.screen(), Game::splash_screen);
  p.loop.advance(1);
  EXPECT_EQ(game.screen(), Game::home_screen);
}

TEST(GameStartUp, AScreenMissingAfterTheSplashWasShownStillFailsTheStart) {
  for (const char* missing : {"layouts/home.json", "layouts/game.json"}) {
    Parts p;
    AssetsWithout assets(*p.assets, {missing});
    bool splash_shown = false;
    EXPECT_THROW(Game(p.services(assets), [&](Clip&) { splash_shown = true; }), std::runtime_error)
        << missing;
    EXPECT_TRUE(splash_shown) << missing;
  }
}

}  // namespace
}  // namespace tambola::testing
