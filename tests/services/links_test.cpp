// The links built from their parts alone: no game, no round, no lobby.
#include "services/links.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../shell/harness.hpp"
#include "app/manual_calendar.hpp"
#include "core/game_timers.hpp"
#include "core/pages.hpp"
#include "core/saved_state.hpp"
#include "core/services.hpp"
#include "core/sound.hpp"
#include "platform/audio.hpp"
#include "platform/input.hpp"
#include "platform/layout.hpp"
#include "platform/random.hpp"
#include "platform/store.hpp"
#include "platform/tween.hpp"
#include "services/services_parts.hpp"

namespace tambola {
namespace {

using testing::TempDir;

Layout screen_layout(const Assets& assets, const std::string& file) {
  const Theme theme = Theme::parse(*assets.read("layouts/theme.json"));
  return Layout::parse(*assets.read("layouts/" + file), theme);
}

// The home screen showing, as the links' own buttons are on it.
struct LinksAlone : ::testing::Test {
  TempDir dir;
  Loop loop;
  SeededRandom random{7};
  LoopCalendar calendar{loop, 1766484000000};
  RecordingAudio audio;
  RecordingDevice device;
  std::unique_ptr<StoreFactory> stores = make_sqlite_stores(dir.str());
  std::unique_ptr<Assets> assets = make_folder_assets(TAMBOLA_ASSETS_DIR);
  Layout home_layout = screen_layout(*assets, "home.json");
  Layout game_layout = screen_layout(*assets, "game.json");
  Clip stage{"stage"};
  Clip& home = stage.add(home_layout.build());
  Clip& game = stage.add(game_layout.build());
  Input input{stage};
  Services sv{loop, random, calendar, audio, *stores, *assets, device};
  SavedState saved{*stores, random, calendar};
  Sound sound{audio, saved};
  Pages pages;
  GameTimers timers{loop};
  ServicesParts parts{.sv = sv,
                      .loop = loop,
                      .sound = sound,
                      .pages = pages,
                      .timers = timers,
                      .home_screen = home,
                      .screen = game,
                      .lobby_at_rest = [] { return true; }};
  LinkSettings settings;
  std::unique_ptr<Links> links;

  void SetUp() override {
    saved.open();
    saved.set("sound_var", 1.0);  // the effects switch on
    game.visible = false;
    links = std::make_unique<Links>(parts, settings);
    links->setup_home();  // the home screen's set-up
  }
  ~LinksAlone() override { loop.tweens().stop_all(); }
  Clip& at(std::string_view path) { return need(home, path); }
  void tap(std::string_view path) { input.tap(at(path)); }
};

TEST_F(LinksAlone, TheHeartOpensTheSocialPage) {
  tap("fb_like_btn");
  EXPECT_EQ(device.opened, std::vector<std::string>{settings.social_page});
  EXPECT_EQ(audio.started, std::vector<std::string>{"click_sound"});
  EXPECT_FALSE(at("link_note").visible);
}

TEST_F(LinksAlone, ShareAnswersOnThePressAndSaysTheLinkWasCopied) {
  Clip& share = at("shareGame_playstore");
  input.press(share);
  EXPECT_EQ(device.shared, std::vector<std::string>{settings.game_store});
  EXPECT_TRUE(at("link_note").visible);
  EXPECT_EQ(at("link_note").text, "Link copied");
  input.release(share);
  loop.advance(2500);
  EXPECT_FALSE(at("link_note").visible);
  EXPECT_EQ(device.shared.size(), 1u) << "the release shares nothing more";
}

TEST_F(LinksAlone, TheDeviceRefusingSaysSoOnScreen) {
  device.refuse = true;
  const std::pair<const char*, const char*> cases[] = {
      {"fb_like_btn", "Could not open the page"},
      {"shareGame_playstore", "Could not share the link"},
  };
  for (auto [button, note] : cases) {
    tap(button);
    EXPECT_TRUE(at("link_note").visible) << button;
    EXPECT_EQ(at("link_note").text, note);
  }
}

// A device that answers later (the desktop waits for xdg-open off the event thread): nothing
// shows until its answer, a yes shows nothing, a no the note.
TEST_F(LinksAlone, ALateAnswerSaysSoWhenItComes) {
  device.hold = true;
  tap("fb_like_btn");
  tap("fb_like_btn");
  ASSERT_EQ(device.held.size(), 2u);
  EXPECT_FALSE(at("link_note").visible);
  device.held[0](true);
  EXPECT_FALSE(at("link_note").visible);
  device.held[1](false);
  EXPECT_TRUE(at("link_note").visible);
  EXPECT_EQ(at("link_note").text, "Could not open the page");
}

}  // namespace
}  // namespace tambola
