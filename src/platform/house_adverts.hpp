#pragma once
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/adverts.hpp"
#include "platform/loop.hpp"
#include "platform/timer.hpp"

namespace tambola {

class Clip;
class Random;

// The game's own adverts, drawn by the game: a house advert for its rooms and power-ups, and a
// short "video" with a countdown. Both pages are clips of the game screen, found here by name:
//   house_advert: advert_picture (one look per advert), advert_text, close_advert
//   house_video: video_picture, video_title, video_count, close_video
class HouseScreens {
 public:
  HouseScreens(Loop& loop, Random& random, Clip& advert_page, Clip& video_page);
  HouseScreens(const HouseScreens&) = delete;
  HouseScreens& operator=(const HouseScreens&) = delete;

  static constexpr int video_seconds = 15;

  void show_advert();
  // ended(true) when the countdown ran out, ended(false) when the player closed it early.
  // Ignored while a video is already playing.
  void play_video(const std::string& title, std::function<void(bool watched)> ended);
  bool advert_showing() const;
  bool video_playing() const { return ended_ != nullptr; }

 private:
  void end_video(bool watched);

  Loop& loop_;
  Ms advert_shown_at_ = 0;
  Random& random_;
  Clip& advert_page_;
  Clip& advert_picture_;
  Clip& advert_text_;
  Clip& video_page_;
  Clip& video_picture_;
  Clip& video_title_;
  Clip& video_count_;
  Timer countdown_;
  std::function<void(bool)> ended_;
};

// Runs work on a later turn of the loop, as an outside service reports; pending work is dropped
// with the object.
class Later {
 public:
  explicit Later(Loop& loop) : loop_(loop) {}
  ~Later();
  Later(const Later&) = delete;
  Later& operator=(const Later&) = delete;
  void run(Ms delay, std::function<void()> fn);

 private:
  Loop& loop_;
  std::set<Loop::TaskId> pending_;
};

// The advert service: interstitials and rewarded videos load load_ms after they are requested.
class HouseAdverts final : public AdvertService {
 public:
  HouseAdverts(Loop& loop, HouseScreens& screens, Ms load_ms = 2000);

  void set_ad_units(std::string_view unit_1, std::string_view unit_2) override;
  bool interstitial_ready() const override { return interstitial_loaded_; }
  void show_interstitial() override;
  void load_interstitial() override;
  bool rewarded_ready() const override { return rewarded_loaded_; }
  void load_rewarded(std::string_view video_id) override;
  void show_rewarded() override;
  void on_rewarded_received(Event e) override { received_ = std::move(e); }
  void on_rewarded_earned(Event e) override { earned_ = std::move(e); }
  void on_rewarded_closed(Event e) override { closed_ = std::move(e); }

  const std::string& unit_1() const { return unit_1_; }

 private:
  void report(const Event& which);

  HouseScreens& screens_;
  Ms load_ms_;
  Later later_;
  std::string unit_1_, unit_2_;
  bool interstitial_loaded_ = false, interstitial_loading_ = false;
  bool rewarded_loaded_ = false, rewarded_loading_ = false;
  Event received_, earned_, closed_;
};

// The second video service: unsupported unless enabled; once configured it keeps one video
// ready in its video zone, loading the next load_ms after each show.
class HouseVideos final : public VideoService {
 public:
  HouseVideos(Loop& loop, HouseScreens& screens, bool enabled, Ms load_ms = 2000,
              std::string reward_name = "chips", int reward_amount = 1);

  bool supported() const override { return enabled_; }
  void configure(std::string_view version, std::string_view app_id, std::string_view video_zone,
                 std::string_view reward_zone) override;
  bool available(std::string_view zone) const override;
  void show(std::string_view zone) override;
  std::string reward_name(std::string_view zone) const override;

  void on_started(std::function<void()> e) override { started_ = std::move(e); }
  void on_finished(std::function<void(bool)> e) override { finished_ = std::move(e); }
  void on_reward(std::function<void(bool, std::string, int)> e) override { reward_ = std::move(e); }
  void on_availability(std::function<void(bool, std::string)> e) override {
    availability_ = std::move(e);
  }

 private:
  void load();
  void set_ready(bool ready);

  HouseScreens& screens_;
  bool enabled_;
  Ms load_ms_;
  std::string reward_name_;
  int reward_amount_;
  Later later_;
  bool configured_ = false, ready_ = false, loading_ = false;
  std::string video_zone_, reward_zone_;
  std::function<void()> started_;
  std::function<void(bool)> finished_;
  std::function<void(bool, std::string, int)> reward_;
  std::function<void(bool, std::string)> availability_;
};

}  // namespace tambola
