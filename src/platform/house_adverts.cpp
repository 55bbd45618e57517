/*
 * Shows the game's own adverts and puts two services, one for adverts and one for videos, on top
 * of them. The screens own two pages: an advert stays up until its close button hides it, while a
 * video runs a countdown and ends in one callback. Each service keeps loaded and loading flags,
 * lets its load time pass on the loop before anything is ready, then asks the screens to show it.
 * Results go out through Later, so a subscriber hears them on a later turn of the loop, not inside
 * the call that caused them.
 */
#include "platform/house_adverts.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/clip.hpp"
#include "platform/random.hpp"

namespace tambola {

namespace {

// The house adverts, by the look of advert_picture that goes with each text.
constexpr std::array<const char*, 4> advert_texts = {
    "Reach level 25 and the second room opens its doors!",
    "Level 50 brings the third room. Keep playing!",
    "Double Win doubles the chips of a round. Find it in the power-up shop!",
    "Instant Line fills a whole line at once. Get it with your gems!",
};

// With the advert shown at 5000, a close press at 5600 is ignored and one at 5700 closes it.
constexpr Ms kAdvertGraceMs = 700;

}  // namespace

HouseScreens::HouseScreens(Loop& loop, Random& random, Clip& advert_page, Clip& video_page)
    : loop_(loop),
      random_(random),
      advert_page_(advert_page),
      advert_picture_(advert_page.at("advert_picture")),
      advert_text_(advert_page.at("advert_text")),
      video_page_(video_page),
      video_picture_(video_page.at("video_picture")),
      video_title_(video_page.at("video_title")),
      video_count_(video_page.at("video_count")),
      countdown_(loop, 1000, video_seconds) {
  advert_page_.visible = false;
  video_page_.visible = false;
  advert_page.at("close_advert").on_press([this] {
    // A tap already on its way when the advert came up was meant for what it covered.
    if (loop_.now() - advert_shown_at_ < kAdvertGraceMs) return;
    advert_page_.visible = false;
  });
  video_page.at("close_video").on_press([this] {
    // Without a video under way there is no callback to answer, and the press does nothing.
    if (video_playing()) end_video(false);
  });
  // With count() at 3 the text reads 12.
  countdown_.on_tick(
      [this] { video_count_.text = std::to_string(video_seconds - countdown_.count()); });
  countdown_.on_complete([this] { end_video(true); });
}

void HouseScreens::show_advert() {
  // Texts and looks are paired by index, so the pick stays within the shorter list: with 2 looks
  // only the first two texts appear. A look count of 0 still gives n = 1. Looks are numbered from
  // 1, texts from 0.
  const int n = std::min<int>(advert_texts.size(), std::max(1, advert_picture_.look_count()));
  const int pick = random_.below(n);
  advert_picture_.set_look(pick + 1);
  advert_text_.text = advert_texts[static_cast<std::size_t>(pick)];
  advert_page_.visible = true;
  advert_page_.bring_to_front();
  advert_shown_at_ = loop_.now();
}

bool HouseScreens::advert_showing() const {
  return advert_page_.visible;
}

void HouseScreens::play_video(const std::string& title, std::function<void(bool)> ended) {
  if (video_playing()) return;
  // Doubles as the playing flag that video_playing() tests, so the callback must not be empty.
  ended_ = std::move(ended);
  const int looks = std::max(1, video_picture_.look_count());
  video_picture_.set_look(random_.below(looks) + 1);
  video_title_.text = title;
  video_count_.text = std::to_string(video_seconds);
  video_page_.visible = true;
  video_page_.bring_to_front();
  countdown_.start();
}

void HouseScreens::end_video(bool watched) {
  countdown_.stop();
  video_page_.visible = false;
  // Taken out and cleared before the call, so video_playing() is already false inside the callback
  // and it may start another video. The explicit nullptr is needed because a moved-from
  // std::function is left in an unspecified state.
  auto ended = std::move(ended_);
  ended_ = nullptr;
  if (ended) ended(watched);
}

// ---- Later ---------------------------------------------------------------------------------

Later::~Later() {
  // The tasks hold a pointer to this object, so none may run once it is gone.
  for (Loop::TaskId id : pending_) loop_.cancel(id);
}

void Later::run(Ms delay, std::function<void()> fn) {
  // The id is known only after scheduling; the task finds it through the shared slot.
  auto slot = std::make_shared<Loop::TaskId>(0);
  *slot = loop_.after(delay, [this, slot, fn = std::move(fn)] {
    // Erased before fn runs, so pending_ holds just the tasks the destructor would still have to
    // cancel.
    pending_.erase(*slot);
    fn();
  });
  pending_.insert(*slot);
}

// ---- The advert service --------------------------------------------------------------------

HouseAdverts::HouseAdverts(Loop& loop, HouseScreens& screens, Ms load_ms)
    : screens_(screens), load_ms_(load_ms), later_(loop) {}

// The task keeps a reference, so pass one of this object's own event members, never a temporary.
void HouseAdverts::report(const Event& which) {
  // The subscription is looked up when the event is delivered, as a real service would.
  later_.run(0, [this, &which] {
    if (auto e = which) e();
  });
}

void HouseAdverts::set_ad_units(std::string_view unit_1, std::string_view unit_2) {
  unit_1_ = unit_1;
  unit_2_ = unit_2;
}

void HouseAdverts::show_interstitial() {
  // One load pays for one show; the next needs another load_interstitial().
  if (!interstitial_loaded_) return;
  interstitial_loaded_ = false;
  screens_.show_advert();
}

void HouseAdverts::load_interstitial() {
  // A repeated request neither restarts the wait nor schedules a second load.
  if (interstitial_loaded_ || interstitial_loading_) return;
  interstitial_loading_ = true;
  later_.run(load_ms_, [this] {
    interstitial_loading_ = false;
    interstitial_loaded_ = true;
  });
}

void HouseAdverts::load_rewarded(std::string_view) {
  if (rewarded_loaded_ || rewarded_loading_) return;
  rewarded_loading_ = true;
  later_.run(load_ms_, [this] {
    rewarded_loading_ = false;
    rewarded_loaded_ = true;
    // Called through a copy, so the handler may replace the subscription while it runs.
    if (auto e = received_) e();
  });
}

void HouseAdverts::show_rewarded() {
  if (!rewarded_loaded_ || screens_.video_playing()) {
    // Nothing to show: a real service reports the failed show as a close.
    report(closed_);
    return;
  }
  rewarded_loaded_ = false;
  screens_.play_video("WATCH & WIN", [this](bool watched) {
    // Closed is reported either way; earned is scheduled ahead of it, and only for a video watched
    // to the end.
    if (watched) report(earned_);
    report(closed_);
  });
}

// ---- The second video service --------------------------------------------------------------

HouseVideos::HouseVideos(Loop& loop, HouseScreens& screens, bool enabled, Ms load_ms,
                         std::string reward_name, int reward_amount)
    : screens_(screens),
      enabled_(enabled),
      load_ms_(load_ms),
      reward_name_(std::move(reward_name)),
      reward_amount_(reward_amount),
      later_(loop) {}

void HouseVideos::configure(std::string_view, std::string_view, std::string_view video_zone,
                            std::string_view reward_zone) {
  if (!enabled_) return;
  configured_ = true;
  video_zone_ = video_zone;
  reward_zone_ = reward_zone;
  load();
}

// The reward zone is told of availability too, but only the video zone's name passes here.
bool HouseVideos::available(std::string_view zone) const {
  return enabled_ && ready_ && zone == video_zone_;
}

std::string HouseVideos::reward_name(std::string_view) const {
  return enabled_ ? reward_name_ : std::string{};
}

void HouseVideos::load() {
  if (ready_ || loading_) return;
  loading_ = true;
  later_.run(load_ms_, [this] {
    loading_ = false;
    set_ready(true);
  });
}

// The flag changes at once and the listeners hear later; each task carries its own copy of the
// state and zone.
void HouseVideos::set_ready(bool ready) {
  ready_ = ready;
  // Both zones hear it; with one zone for both, once.
  std::vector<std::string> zones{video_zone_};
  if (reward_zone_ != video_zone_) zones.push_back(reward_zone_);
  for (const auto& zone : zones)
    later_.run(0, [this, ready, zone] {
      if (auto e = availability_) e(ready, zone);
    });
}

void HouseVideos::show(std::string_view zone) {
  if (!available(zone) || screens_.video_playing()) {
    later_.run(0, [this] {
      if (auto e = finished_) e(false);
    });
    return;
  }
  // Withdrawn before the video starts, so a second show() meanwhile finishes with false.
  set_ready(false);
  later_.run(0, [this] {
    if (auto e = started_) e();
  });
  screens_.play_video("BONUS VIDEO", [this](bool watched) {
    // Reward and finish share one task, which fixes their order.
    later_.run(0, [this, watched] {
      if (watched)
        if (auto e = reward_) e(true, reward_name_, reward_amount_);
      if (auto e = finished_) e(watched);
    });
    // Loading starts when the video ends: with the default 2000 ms, a fully watched 15-second
    // video is followed by the next about 17 seconds after the show.
    load();
  });
}

}  // namespace tambola
