/*
 * Builds a complete game for a test, with services whose state the test sets and whose calls it
 * counts. The constructor hands the services to Game, starts it and runs the clock past the
 * splash; the test then moves the loop, taps clips by path and sends service events by hand. The
 * fakes store the handlers the game subscribes and do nothing on their own: no load finishes and
 * no reward arrives unless the test makes it so.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/manual_calendar.hpp"
#include "platform/adverts.hpp"
#include "platform/layout.hpp"
#include "platform/reminders.hpp"
#include "platform/secure_store.hpp"
#include "platform/tween.hpp"
#include "shell/game.hpp"
#include "shell/harness.hpp"
#include "core/services.hpp"
#include "shell/shell.hpp"

namespace tambola::testing {

// An advert service whose readiness the test sets, and whose events the test sends.
class FakeAds final : public AdvertService {
 public:
  void set_ad_units(std::string_view a, std::string_view b) override {
    units = std::string(a) + "," + std::string(b);
  }
  bool interstitial_ready() const override { return interstitial; }
  void show_interstitial() override {
    ++interstitials_shown;
    interstitial = false;
  }
  // Only counted: interstitial stays as the test set it, so a request can be told from a finished
  // load.
  void load_interstitial() override { ++interstitial_loads; }
  bool rewarded_ready() const override { return rewarded; }
  void load_rewarded(std::string_view id) override { rewarded_loads.emplace_back(id); }
  void show_rewarded() override {
    ++rewarded_shown;
    rewarded = false;
  }
  void on_rewarded_received(Event e) override { received = std::move(e); }
  void on_rewarded_earned(Event e) override { earned = std::move(e); }
  void on_rewarded_closed(Event e) override { closed = std::move(e); }

  // Calls a copy, because a handler may clear or replace the member it was called from and would
  // then be destroyed while running. Does nothing when no handler is set.
  static void send(const Event& e) {
    if (auto copy = e) copy();
  }

  bool interstitial = false, rewarded = false;
  int interstitials_shown = 0, interstitial_loads = 0, rewarded_shown = 0;
  std::vector<std::string> rewarded_loads;
  std::string units;
  Event received, earned, closed;
};

// Tests call its handlers directly as std::function members, so the game must have subscribed them
// first: calling an empty one throws.
class FakeVideos final : public VideoService {
 public:
  bool supported() const override { return is_supported; }
  void configure(std::string_view version, std::string_view app, std::string_view video,
                 std::string_view reward) override {
    configured.push_back(std::string(version) + "|" + std::string(app) + "|" + std::string(video) +
                         "|" + std::string(reward));
  }
  // Does not look at is_supported, so a test can let an unsupported service claim a video.
  bool available(std::string_view zone) const override {
    ++availability_asked;
    return has_video && zone == zone_with_video;
  }
  void show(std::string_view zone) override {
    shown.emplace_back(zone);
    has_video = false;
  }
  std::string reward_name(std::string_view) const override { return current_name; }
  void on_started(std::function<void()> e) override { started = std::move(e); }
  void on_finished(std::function<void(bool)> e) override { finished = std::move(e); }
  void on_reward(std::function<void(bool, std::string, int)> e) override { reward = std::move(e); }
  void on_availability(std::function<void(bool, std::string)> e) override {
    availability = std::move(e);
  }

  bool is_supported = true, has_video = false;
  // The zone of the default settings. A test with another video_zone must change this too, or
  // available() stays false for that zone.
  std::string zone_with_video = AdvertSettings{}.video_zone;
  std::string current_name = "coins";
  mutable int availability_asked = 0;
  std::vector<std::string> configured, shown;
  std::function<void()> started;
  std::function<void(bool)> finished;
  std::function<void(bool, std::string, int)> reward;
  std::function<void(bool, std::string)> availability;
};

// A calendar standing still at one local time.
class FixedCalendar final : public Calendar {
 public:
  explicit FixedCalendar(LocalTime t) : t_(t) {}
  // A constant that is not worked out from t_ and does not move with the loop.
  std::int64_t unix_ms() const override { return 1766484000000; }
  LocalTime local_time() const override { return t_; }

 private:
  LocalTime t_;
};

// The whole game on the manual clock, with fake advert services, an in-memory tally and
// reminders, on the home screen after the splash.
struct World {
  explicit World(AdvertSettings settings = {}, bool fake_services = true,
                 std::optional<LocalTime> local = std::nullopt) {
    if (local) fixed = std::make_unique<FixedCalendar>(*local);
    // The cast lets ?: choose between two calendar classes that otherwise share no common type.
    // Without a local time the calendar follows the loop.
    Services s{loop,  random,  fixed ? static_cast<const Calendar&>(*fixed) : calendar,
               audio, *stores, *assets,
               device};
    s.secure = &secure;
    s.reminders = &reminders;
    // Otherwise both pointers stay unset and the game uses its in-house services.
    if (fake_services) {
      s.advert_service = &ads;
      s.video_service = &videos;
    }
    s.adverts = std::move(settings);
    game = std::make_unique<Game>(s);
    game->start();
    loop.advance(3500);
  }
  // Runs before the members are destroyed, so tweens stop while the game and its clips still
  // exist.
  ~World() { loop.tweens().stop_all(); }

  void enter_game() { game->shell->enter_game_screen(1); }
  Clip& clip(const std::string& path) { return game->game_clip(path); }
  void tap(const std::string& path) { game->input->tap(clip(path)); }

  // The order matters: dir and loop come before what is built from them, and game comes last, so
  // it is destroyed first, while the services it was given still exist.
  TempDir dir;
  Loop loop;
  SeededRandom random{7};
  LoopCalendar calendar{loop, 1766484000000};
  std::unique_ptr<FixedCalendar> fixed;
  RecordingAudio audio;
  RecordingDevice device;
  std::unique_ptr<StoreFactory> stores = make_sqlite_stores(dir.str());
  std::unique_ptr<Assets> assets = make_folder_assets(TAMBOLA_ASSETS_DIR);
  FakeAds ads;
  FakeVideos videos;
  MemorySecureStore secure;
  MemoryReminders reminders;
  std::unique_ptr<Game> game;
};

}  // namespace tambola::testing
