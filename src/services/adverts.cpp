#include "services/adverts.hpp"

#include "core/game_timers.hpp"
#include "core/pages.hpp"
#include "core/services.hpp"
#include "core/sound.hpp"
#include "platform/adverts.hpp"
#include "platform/clip.hpp"
#include "platform/house_adverts.hpp"
#include "platform/layout.hpp"
#include "platform/secure_store.hpp"
#include "services/reward_tally.hpp"
#include "services/services_parts.hpp"

namespace tambola {

namespace {

constexpr Ms interstitial_ms = 420000;
constexpr Ms first_poll_ms = 60000;
constexpr Ms next_poll_ms = 120000;
// How long the no-video notice's animation shows it.
constexpr Ms notice_ms = 3000;

}  // namespace

Adverts::Adverts(ServicesParts& parts)
    : p_(parts),
      video_button_(need(parts.screen, "select_card_page.video_bttn_move")),
      free_ad_(need(parts.screen, "chips_page.free_ad")),
      video_avi_(need(parts.screen, "chips_page.video_avi")),
      video_enam_(need(parts.screen, "chips_page.video_enam")),
      videoglow_(need(parts.screen, "chips_page.videoglow")),
      no_video_(need(parts.screen, "no_video")),
      notice_(parts.loop, notice_ms, 1) {
  p_.pages.own_page(no_video_, Pages::at_game_setup);
  p_.pages.own_timer(p_.timers.interstitial_timer, Pages::on_screen_leave);
  p_.pages.own_timer(p_.timers.video_add_tim, Pages::on_lobby_return);

  // Both services are the game's own unless the caller brought others.
  const AdvertSettings& s = p_.sv.adverts;
  if (!p_.sv.advert_service || !p_.sv.video_service)
    house_ = std::make_unique<HouseScreens>(p_.loop, p_.sv.random, need(p_.screen, "house_advert"),
                                            need(p_.screen, "house_video"));
  if (!(ads_ = p_.sv.advert_service)) {
    own_ads_ = std::make_unique<HouseAdverts>(p_.loop, *house_);
    ads_ = own_ads_.get();
  }
  if (!(videos_ = p_.sv.video_service)) {
    own_videos_ = std::make_unique<HouseVideos>(p_.loop, *house_, s.second_service);
    videos_ = own_videos_.get();
  }
  SecureStore* secure = p_.sv.secure;
  if (!secure) {
    own_secure_ = std::make_unique<MemorySecureStore>();
    secure = own_secure_.get();
  }
  tally_ = std::make_unique<RewardTally>(*secure, *videos_, s.reward_zone_or_video());

  video_enam_.on_press([this] { video_enam_fun(); });
  no_video_.at("ok_of_v").on_press([this] { ok_no_v_fun(); });
  notice_.on_complete([this] { no_video_.visible = false; });
  // A video is on its way from start-up, so the first lobby visit's poll can offer one.
  ads_->load_rewarded(s.rewarded_video_id);
}

Adverts::~Adverts() = default;

// ---- Interstitials -------------------------------------------------------------------------

void Adverts::addmob_function() {
  const AdvertSettings& s = p_.sv.adverts;
  ads_->set_ad_units(s.interstitial_unit_1, s.interstitial_unit_2);
  if (ads_->interstitial_ready())
    ads_->show_interstitial();
  else
    ads_->load_interstitial();
}

void Adverts::start_interstitial_timer() {
  auto& t = p_.timers.interstitial_timer;
  t.set(interstitial_ms, 1);
  t.on_complete([this] { interstitial_timer_fun(); });
  t.start();
}

void Adverts::interstitial_timer_fun() {
  p_.timers.interstitial_timer.start();
  if (!p_.lobby_at_rest()) {
    // Never over a round, its countdown or its end: it waits loaded for the next break (the
    // results page's buttons, or the next firing at rest on the lobby page).
    const AdvertSettings& s = p_.sv.adverts;
    ads_->set_ad_units(s.interstitial_unit_1, s.interstitial_unit_2);
    if (!ads_->interstitial_ready()) ads_->load_interstitial();
    return;
  }
  addmob_function();
}

// ---- Rewarded video ------------------------------------------------------------------------

void Adverts::video_service_setup() {
  if (!videos_->supported()) return;
  videos_->on_started([] {});
  videos_->on_finished([this](bool success) { handleAdFinish(success); });
  videos_->on_reward(
      [this](bool success, std::string name, int amount) { handle_reward(success, name, amount); });
  videos_->on_availability(
      [this](bool available, std::string zone) { handleAdAvailabilityChange(available, zone); });
  const AdvertSettings& s = p_.sv.adverts;
  videos_->configure("1.0", s.video_app_id, s.video_zone, s.reward_zone_or_video());
}

void Adverts::check_reward_video_fun() {
  auto& t = p_.timers.video_add_tim;
  t.set(first_poll_ms, 1);
  t.on_complete([this] { video_add_tim_fn(); });
  t.start();
  avilable_var = 0;
  offer(false);
}

void Adverts::video_add_tim_fn() {
  hereIs_theVideo();
}

void Adverts::hereIs_theVideo() {
  const bool advert_ready = ads_->rewarded_ready();
  if (advert_ready) {
    avilable_var = 1;
  } else {
    avilable_var = 0;
    ads_->load_rewarded(p_.sv.adverts.rewarded_video_id);
  }
  subscribe_advert_events();
  if (videos_->available(p_.sv.adverts.video_zone)) avilable_var = 1;
  offer(avilable_var == 1);
  videoglow_.visible = advert_ready;
  if (advert_ready) videoglow_.play(p_.loop.now());
}

void Adverts::subscribe_advert_events() {
  // A subscription replaces the one before, so however many polls ran, each event acts once.
  ads_->on_rewarded_received([this] { ads_->on_rewarded_received(nullptr); });
  ads_->on_rewarded_earned([this] { advert_earned(); });
  ads_->on_rewarded_closed([this] { advert_closed(); });
}

void Adverts::offer(bool on) {
  offered_ = on;
  video_button_.set_look(on ? 2 : 1);
  video_avi_.set_look(on ? 2 : 1);
  video_enam_.visible = !on;
  // The glow marks a video to watch: never beside "no video yet".
  if (!on) videoglow_.visible = false;
  if (on) {
    video_button_.on_press([this] { video_tap(); });
    free_ad_.on_press([this] { video_tap(); });
  } else {
    video_button_.detach_press();
    free_ad_.detach_press();
  }
}

void Adverts::resetVideoAdd_Timer() {
  auto& t = p_.timers.video_add_tim;
  t.set(next_poll_ms, 1);
  t.on_complete([this] { video_add_tim_fn(); });
  t.start();
}

void Adverts::video_tap() {
  p_.sound.effect("click_sound");
  const std::string& zone = p_.sv.adverts.video_zone;
  if (videos_->available(zone)) {
    videos_->show(zone);
  } else {
    advert_video_open_ = true;
    advert_reward_paid_ = false;
    ads_->show_rewarded();
    videoglow_.visible = false;
  }
  avilable_var = 0;
  offer(false);
}

void Adverts::advert_earned() {
  // A reward after its video's close, or a second one for the same video, pays nothing.
  if (!advert_video_open_ || advert_reward_paid_) return;
  advert_reward_paid_ = true;
  open_reward_popup();
  resetVideoAdd_Timer();
}

void Adverts::advert_closed() {
  if (!advert_video_open_) return;
  advert_video_open_ = false;
  // The next video loads now, ready for the poll that follows.
  ads_->load_rewarded(p_.sv.adverts.rewarded_video_id);
  resetVideoAdd_Timer();
  ads_->on_rewarded_earned(nullptr);
  ads_->on_rewarded_received(nullptr);
}

void Adverts::video_enam_fun() {
  no_video_.visible = true;
  no_video_.play(p_.loop.now());
  notice_.start();
}

void Adverts::ok_no_v_fun() {
  notice_.stop();
  no_video_.visible = false;
}

// ---- The second video service's events -----------------------------------------------------

void Adverts::handleAdFinish(bool success) {
  if (success) open_reward_popup();
}

void Adverts::open_reward_popup() {
  ++rewards_opened_;
  if (reward_ready) reward_ready();
}

void Adverts::handle_reward(bool success, const std::string& name, int amount) {
  tally_->reward(success, name, amount);
}

void Adverts::handleAdAvailabilityChange(bool available, const std::string& zone) {
  updateButtonText(available, zone);
}

void Adverts::updateButtonText(bool available, const std::string& zone) {
  const AdvertSettings& s = p_.sv.adverts;
  // With one zone for both, the video zone's availability takes the tally up too: else a
  // stored tally would never be read back.
  if (zone == s.reward_zone_or_video() && available) tally_->load();
}

}  // namespace tambola
