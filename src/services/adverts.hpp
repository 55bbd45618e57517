#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/timer.hpp"

namespace tambola {

struct ServicesParts;
class Clip;
class AdvertService;
class VideoService;
class SecureStore;
class HouseScreens;
class RewardTally;

// Interstitials on the game screen, and the rewarded videos of two services that turn into the
// video reward popup of the free chips.
class Adverts {
 public:
  // A rewarded video has paid: the free chips' reward popup opens (set by the game).
  std::function<void()> reward_ready;

  explicit Adverts(ServicesParts& parts);
  ~Adverts();

  // The interstitial step: shows a loaded interstitial, or asks for one for the next occasion.
  void addmob_function();
  // Entering the game screen: the 7-minute timer, which runs the step and starts again.
  void start_interstitial_timer();
  void interstitial_timer_fun();

  // Entering the game screen: the second video service's subscriptions and configuration.
  void video_service_setup();
  // Entering the game screen: the first poll in 60 s, the offer withdrawn.
  void check_reward_video_fun();
  void video_add_tim_fn();
  void hereIs_theVideo();
  // The next poll in 120 s.
  void resetVideoAdd_Timer();
  // A tap on an offered video button.
  void video_tap();
  void video_enam_fun();
  void ok_no_v_fun();

  // The second video service's events.
  void handleAdFinish(bool success);
  void handleAdAvailabilityChange(bool available, const std::string& zone);
  void handle_reward(bool success, const std::string& name, int amount);
  void updateButtonText(bool available, const std::string& zone);

  int avilable_var = 0;
  bool offered() const { return offered_; }
  // How many watched videos have opened the video reward popup since start-up.
  int rewards_opened() const { return rewards_opened_; }
  const RewardTally& tally() const { return *tally_; }
  AdvertService& advert_service() { return *ads_; }
  VideoService& video_service() { return *videos_; }

 private:
  void offer(bool on);
  void open_reward_popup();
  void subscribe_advert_events();
  void advert_earned();
  void advert_closed();

  ServicesParts& p_;
  Clip& video_button_;  // select_card_page.video_bttn_move
  Clip& free_ad_;
  Clip& video_avi_;
  Clip& video_enam_;
  Clip& videoglow_;
  Clip& no_video_;
  Timer notice_;  // the no-video notice's animation
  std::unique_ptr<HouseScreens> house_;
  std::unique_ptr<AdvertService> own_ads_;
  std::unique_ptr<VideoService> own_videos_;
  std::unique_ptr<SecureStore> own_secure_;
  AdvertService* ads_ = nullptr;
  VideoService* videos_ = nullptr;
  std::unique_ptr<RewardTally> tally_;
  bool offered_ = false;
  int rewards_opened_ = 0;
  // Between the show of the advert service's video and its close: what may pay a reward.
  bool advert_video_open_ = false;
  bool advert_reward_paid_ = false;
};

}  // namespace tambola
