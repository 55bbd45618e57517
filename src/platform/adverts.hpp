#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace tambola {

// The identifiers both advert services are given. They are settings of the build, not of the
// player; the defaults name the in-house services.
struct AdvertSettings {
  std::string interstitial_unit_1 = "house-interstitial-1";
  std::string interstitial_unit_2 = "house-interstitial-2";
  std::string rewarded_video_id = "house-rewarded";
  std::string video_app_id = "house-app";
  std::string video_zone = "house-video";
  // Empty: the same zone as the video zone.
  std::string reward_zone;
  // The second video service reports itself unsupported unless this is set.
  bool second_service = false;

  const std::string& reward_zone_or_video() const {
    return reward_zone.empty() ? video_zone : reward_zone;
  }
};

// The service of interstitials and one kind of rewarded video. Events arrive on the event thread,
// never from inside the call that caused them. Setting a handler subscribes (replacing the one
// before); setting nullptr ends the subscription.
class AdvertService {
 public:
  using Event = std::function<void()>;
  virtual ~AdvertService() = default;

  virtual void set_ad_units(std::string_view unit_1, std::string_view unit_2) = 0;
  virtual bool interstitial_ready() const = 0;
  virtual void show_interstitial() = 0;
  virtual void load_interstitial() = 0;

  virtual bool rewarded_ready() const = 0;
  virtual void load_rewarded(std::string_view video_id) = 0;
  virtual void show_rewarded() = 0;

  virtual void on_rewarded_received(Event e) = 0;
  virtual void on_rewarded_earned(Event e) = 0;
  virtual void on_rewarded_closed(Event e) = 0;
};

// The second rewarded-video service, which keeps a reward tally of its own. Handlers as above.
class VideoService {
 public:
  virtual ~VideoService() = default;

  virtual bool supported() const = 0;
  virtual void configure(std::string_view version, std::string_view app_id,
                         std::string_view video_zone, std::string_view reward_zone) = 0;
  virtual bool available(std::string_view zone) const = 0;
  virtual void show(std::string_view zone) = 0;
  virtual std::string reward_name(std::string_view zone) const = 0;

  virtual void on_started(std::function<void()> e) = 0;
  virtual void on_finished(std::function<void(bool success)> e) = 0;
  virtual void on_reward(std::function<void(bool success, std::string name, int amount)> e) = 0;
  virtual void on_availability(std::function<void(bool available, std::string zone)> e) = 0;
};

}  // namespace tambola
