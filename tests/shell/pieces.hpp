#pragma once
#include <memory>
#include <string>

#include "app/manual_calendar.hpp"
#include "core/game_timers.hpp"
#include "core/pages.hpp"
#include "core/saved_state.hpp"
#include "core/services.hpp"
#include "core/sound.hpp"
#include "harness.hpp"
#include "platform/audio.hpp"
#include "platform/layout.hpp"
#include "platform/random.hpp"
#include "platform/store.hpp"
#include "platform/tween.hpp"

namespace tambola::testing {

// What a feature is built from without the game: the outside services as the headless game
// makes them, the screens' layouts, and the core pieces over them (the effects switch on).
struct Pieces {
  TempDir dir;
  Loop loop;
  SeededRandom random{7};
  LoopCalendar calendar{loop, 1766484000000};
  RecordingAudio audio;
  RecordingDevice device;
  std::unique_ptr<StoreFactory> stores = make_sqlite_stores(dir.str());
  std::unique_ptr<Assets> assets = make_folder_assets(TAMBOLA_ASSETS_DIR);
  Services services{loop, random, calendar, audio, *stores, *assets, device};
  SavedState saved{*stores, random, calendar};
  Sound sound{audio, saved};
  Pages pages;
  GameTimers timers{loop};

  Pieces() {
    saved.open();
    saved.set("sound_var", 1.0);
  }
  ~Pieces() { loop.tweens().stop_all(); }
  // A screen's layout file under assets/layouts/, with the theme.
  Layout layout(const std::string& file) const {
    const Theme theme = Theme::parse(*assets->read("layouts/theme.json"));
    return Layout::parse(*assets->read("layouts/" + file), theme);
  }
};

}  // namespace tambola::testing
