/*
 * Gives out free chips through the hourly gift, the daily bonus, the video reward and the rating
 * prompt, and opens and closes the chips page. The constructor ties the clips' presses and the
 * hourly timer to the methods. A claim adds its chips in memory first, then posts the score and
 * writes out, so the reward and any flag set with it reach the store together. One-shot timers or
 * pauses afterwards put the panels away. The hourly countdown lives in memory and runs on when the
 * game screen is hidden, so setup_gift_button() has to bring the gift's clips up to date.
 */
#include "lobby/free_chips.hpp"

#include <algorithm>
#include <cstdio>

#include "core/game_timers.hpp"
#include "core/pages.hpp"
#include "core/saved_state.hpp"
#include "core/services.hpp"
#include "core/sound.hpp"
#include "core/wallet.hpp"
#include "lobby/leaderboard.hpp"
#include "lobby/lobby_parts.hpp"
#include "lobby/shop.hpp"
#include "platform/calendar.hpp"
#include "platform/clip.hpp"
#include "platform/input.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/tween.hpp"
#include "round/round_start.hpp"
#include "services/links.hpp"

namespace tambola {
namespace {

constexpr int kHourSeconds = 3600;
constexpr std::array<long long, 5> kDailyLadder{2000, 2000, 4000, 10000, 14000};
// Outlasts the gift's own animation of 0.4 + 2.2 = 2.6 seconds, so super_coins is put away just
// after the panel.
constexpr Ms kGiftPanelMs = 3000;
constexpr Ms kClaimShownMs = 2200;
// The gift's amount pops in, stays, and the panel goes with the animation's end.
constexpr double kGiftPop = 0.4, kGiftHold = 2.2;
constexpr double kThanksShown = 2.5;

long long draw_step(double r, int entries) {
  // Keeps r below 1: with 11 entries, r = 1 would give entry 11 and 16000, one step past the last
  // amount.
  r = std::clamp(r, 0.0, 0.999999999);
  // The cast drops the fraction, so each entry has an equal share of r: r = 0.5 with 11 entries
  // gives 5.5, entry 5, and 10000 chips.
  return 5000 + 1000LL * static_cast<int>(r * entries);
}

std::string two_digits(int n) {
  char buf[8];
  // The clamp keeps the text at two digits, and so within the buffer.
  std::snprintf(buf, sizeof buf, "%02d", std::clamp(n, 0, 99));
  return buf;
}

}  // namespace

// Eleven steps of 1000, from 5000 to 15000.
long long FreeChips::hourly_amount(double r) {
  return draw_step(r, 11);
}

// Six steps of 1000, from 5000 to 10000.
long long FreeChips::video_amount(double r) {
  return draw_step(r, 6);
}

// Steps count from 1 and the array from 0. A step outside 1 to 5 takes the nearest end, so 0 pays
// 2000 and 9 pays 14000.
long long FreeChips::daily_amount(int step) {
  return kDailyLadder[static_cast<std::size_t>(std::clamp(step, 1, 5) - 1)];
}

std::string FreeChips::countdown_text(int remaining_seconds, int seconds_counter) {
  const int minutes = std::max(0, remaining_seconds) / 60;
  // The counter runs from 60 down to 1, and the remainder turns its 60 into 00: with 3540 seconds
  // left and the counter at 60 the text is "00 : 59 : 00".
  return "00 : " + two_digits(minutes) + " : " + two_digits(seconds_counter % 60);
}

// The handlers set here capture this, so the object has to stay where it was built for as long as
// the clips and timers can call it.
FreeChips::FreeChips(LobbyParts& parts)
    : p_(parts),
      tim_for_timer_chips_(parts.loop, 1000, 1),
      hourly_(parts.loop, 1000, kHourSeconds),
      daily_timer_(parts.loop, kClaimShownMs, 1),
      lobby_page_(need(parts.screen, "select_card_page")),
      timer_box_(lobby_page_.at("timer_box")),
      timer_txt_(timer_box_.at("timer_txt")),
      hi_txt_(lobby_page_.at("hi_txt")),
      gif_move_(lobby_page_.at("gif_move")),
      timer_open_(lobby_page_.at("timer_open")),
      timer_msgbox_(lobby_page_.at("timer_msgbox")),
      gift_panel_(need(parts.screen, "timer_freechips")),
      gift_blast_(gift_panel_.at("gift_blast")),
      giftnumber_(gift_blast_.at("giftnumber")),
      super_coins_(gift_panel_.at("super_coins")),
      daily_page_(need(parts.screen, "daily_bonus_page")),
      video_popup_(need(parts.screen, "video_freechips")),
      video_txt_(video_popup_.at("video_txt")),
      claim_6_(video_popup_.at("claim_6")),
      collected_(video_popup_.at("coins_for_claim_for_share")),
      apprate_(need(parts.screen, "apprate")),
      thank_clip_(need(parts.screen, "thank_clip")),
      chips_page_(need(parts.screen, "chips_page")),
      free_ad_(chips_page_.at("free_ad")) {
  // The clips' names count from 1 and the arrays from 0; each star's handler captures its own n as
  // the number of stars given.
  for (int n = 1; n <= 5; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    const std::string k = std::to_string(n);
    claim_buttons_[i] = &daily_page_.at("claim_4_" + k);
    amount_pictures_[i] = &daily_page_.at("coins_for_claim_of_" + k);
    day_markers_[i] = &daily_page_.at("date_of_" + k);
    stars_[i] = &apprate_.at("app_star_" + k);
    stars_[i]->on_press([this, n] { rate_app_fun(n); });
  }

  using S = Pages;
  auto& registry = p_.pages;
  registry.own_page(chips_page_, S::at_game_setup | S::on_back);
  for (Clip* page : {&timer_msgbox_, &video_popup_, &apprate_, &thank_clip_})
    registry.own_page(*page, S::at_game_setup);
  // Never left over a running round; an unclaimed day shows again at the next entry.
  registry.own_page(daily_page_, S::at_game_setup | S::at_round_start);
  registry.own_timer(tim_for_timer_chips_, S::on_goto_lobby | S::on_screen_leave);
  registry.own_timer(p_.timers.tim_video_coins, S::on_screen_leave);
  registry.own_timer(daily_timer_, S::on_screen_leave);

  // Unlike the three timers above, the hourly one is not given to the registry: it has to go on
  // counting when the screen is left.
  hourly_.on_tick([this] { timer_function(); });
  hourly_.on_complete([this] { tim_timer_complete_function(); });

  timer_box_.on_press([this] { timer_box_fun(); });
  // The countdown shows once, in its box; the line under it would repeat it.
  hi_txt_.visible = false;
  timer_msgbox_.on_press([this] { timer_msgbox_gone_fun(); });
  // Any later tap on the game screen hides the message box: the box's own tap opened it.
  p_.input.add_release_listener([this] {
    if (msgbox_opened_by_press_) {
      msgbox_opened_by_press_ = false;
      return;
    }
    if (p_.screen.visible && timer_msgbox_.visible) timer_msgbox_gone_fun();
  });
  daily_page_.at("close_daily").on_press([this] { close_daily_function(); });
  apprate_.at("rate_cancel").on_press([this] { rate_app_cancel_fun(); });
  apprate_.at("rated").on_press([this] { rated_fun(); });
  lobby_page_.at("buy_chips_plus").on_press([this] { buy_now_function(); });
  chips_page_.at("chips_page_bj.chips_close").on_press([this] { chips_closing_function(); });
  chips_page_.at("click2gems").on_press([this] { p_.shop->gems_add_btn_fun(); });
  chips_page_.at("click2boosters").on_press([this] { p_.shop->buy_powerups_fun(); });
}

// ---- The hourly gift -----------------------------------------------------------------------

void FreeChips::start_freechips_timer() {
  // A running countdown is left alone, so calling this again neither lengthens nor shortens the
  // wait.
  if (tim_count_working_) return;
  seconds_counter_ = 60;
  remaining_seconds_ = kHourSeconds;
  // The timer's 3600 ticks and the two counters are set together; the text is worked out from the
  // counters alone, so they have to start in step with the timer.
  hourly_.set(1000, kHourSeconds);
  hourly_.start();
  tim_count_working_ = true;
}

void FreeChips::timer_function() {
  if (--seconds_counter_ == 0) seconds_counter_ = 60;
  --remaining_seconds_;
  if (p_.screen.visible) show_countdown_text(countdown_text(remaining_seconds_, seconds_counter_));
}

void FreeChips::tim_timer_complete_function() {
  // Cleared even when the game screen is hidden: setup_gift_button() reads this flag and offers
  // the gift when the screen is set up again.
  tim_count_working_ = false;
  if (p_.screen.visible) gift_ready();
}

void FreeChips::gift_ready() {
  show_countdown_text("");
  gif_move_.play(p_.loop.now());
  timer_open_.visible = true;
  timer_open_.play(p_.loop.now());
  // The claim is attached only when a gift is ready, and claiming detaches it, so one finished
  // countdown pays once.
  timer_open_.on_press([this] { timer_freechips_claim_fun(); });
}

void FreeChips::setup_gift_button() {
  if (!tim_count_working_) {
    gift_ready();
    return;
  }
  // The countdown is still running, so whatever an earlier ready gift left behind is put away, its
  // press included.
  gift_panel_.visible = false;
  gif_move_.stop_anim();
  timer_open_.visible = false;
  timer_open_.detach_press();
  // The ticks off the game screen only counted; the text catches up before the next one.
  show_countdown_text(countdown_text(remaining_seconds_, seconds_counter_));
}

void FreeChips::show_countdown_text(const std::string& text) {
  timer_txt_.text = text;
}

void FreeChips::timer_freechips_claim_fun() {
  auto_timer_freechips_claim_fun();
}

void FreeChips::auto_timer_freechips_claim_fun() {
  p_.sound.effect("click_sound");
  p_.sound.effect("win2");
  gift_panel_.visible = true;
  const long long amount = hourly_amount(p_.sv.random.fraction());
  const int i = static_cast<int>((amount - 5000) / 1000);  // picture i + 1 shows the amount
  // Left for the write-out further down, so the claim costs one write-out instead of two.
  p_.wallet.add_chips(amount, Wallet::WriteOut::later);
  p_.leaderboard->post_score();
  gift_blast_.visible = true;
  giftnumber_.set_look(i + 1);
  gift_blast_.play(p_.loop.now());
  auto& tweens = p_.loop.tweens();
  // A tween still running from an earlier gift would otherwise go on changing the scale set on the
  // next line.
  tweens.stop_of(gift_blast_);
  gift_blast_.scale_x = gift_blast_.scale_y = 0;
  tweens.to(gift_blast_, kGiftPop, {.scale_x = 1, .scale_y = 1}, Ease::back_out,
            [this] { p_.loop.tweens().pause(kGiftHold, [this] { gift_panel_.visible = false; }); });
  p_.wallet.write_out();
  if (p_.screen.visible) p_.round_start->level_lock_fun();
  // The next hour starts at the claim, not when the gift became ready, so gifts do not pile up
  // while one waits.
  start_freechips_timer();
  super_coins_.visible = true;
  super_coins_.set_look(2);
  auto& t = tim_for_timer_chips_;
  t.set(kGiftPanelMs, 1);
  t.on_complete([this] {
    super_coins_.set_look(1);
    super_coins_.visible = false;
    gift_panel_.visible = false;
  });
  t.start();
  gif_move_.stop_anim();
  gif_move_.set_look(1);
  timer_open_.visible = false;
  timer_open_.detach_press();
}

void FreeChips::timer_box_fun() {
  msgbox_opened_by_press_ = true;
  auto& tweens = p_.loop.tweens();
  tweens.stop_of(timer_msgbox_);
  timer_msgbox_.visible = true;
  timer_msgbox_.scale_x = timer_msgbox_.scale_y = 0;
  tweens.to(timer_msgbox_, 0.2, {.scale_x = 1, .scale_y = 1});
}

void FreeChips::timer_msgbox_gone_fun() {
  p_.loop.tweens().stop_of(timer_msgbox_);
  // Stopping the tween can leave the box at part size, so the full scale is put back before it is
  // hidden.
  timer_msgbox_.scale_x = timer_msgbox_.scale_y = 1;
  timer_msgbox_.visible = false;
}

// ---- The daily bonus -----------------------------------------------------------------------

void FreeChips::check_daily_rewards() {
  const double today = static_cast<double>(day_number(p_.sv.calendar.unix_ms()));
  if (!p_.saved.has("saving_date")) {
    p_.saved.set("saving_date", today);
    p_.saved.set("share_number", 0.0);
    return;
  }
  // Any other day resets the count, an earlier one too, whereas the daily bonus below asks for a
  // later day.
  if (p_.saved.number("saving_date") != today) {
    p_.saved.set("share_number", 0.0);
    p_.saved.write_out();
    p_.saved.set("saving_date", today);
  }
}

// The looks are reset first because showing the page only sets those that differ from look 1.
// check_daily_bonus stays 1 until the claim, so the page returns at each call until then, on the
// same day too.
void FreeChips::daily_bonus_step() {
  reset_daily_looks();
  check_daily_bonus_rewards();
  if (p_.saved.whole("check_daily_bonus") == 1) tim_daily_bonus_comp_function();
}

void FreeChips::check_daily_bonus_rewards() {
  auto& s = p_.saved;
  const std::int64_t today = day_number(p_.sv.calendar.unix_ms());
  if (!s.has("saving_date_daily_bonus")) {
    s.set("saving_date_daily_bonus", static_cast<double>(today));
    s.set("daily_chips", 1.0);
    s.write_out();
    s.set("check_daily_bonus", 1.0);
    return;
  }
  const auto last = static_cast<std::int64_t>(s.number("saving_date_daily_bonus"));
  // The same day, or a clock set back, changes nothing: the step and the claim flag stay as they
  // are.
  if (today <= last) return;
  // An absent or damaged step is brought into 1 to 5 before it is counted up.
  const int step = std::clamp(s.whole("daily_chips"), 1, 5);
  // Only the very next day climbs. From step 3, a gap of one day gives 4 and a gap of two gives 1;
  // step 5 stays at 5 for as long as the days follow on.
  s.set("daily_chips", today - last == 1 ? static_cast<double>(std::min(step + 1, 5)) : 1.0);
  s.set("saving_date_daily_bonus", static_cast<double>(today));
  s.set("check_daily_bonus", 1.0);
}

void FreeChips::tim_daily_bonus_comp_function() {
  // All five buttons are hidden and lose their press first, so yesterday's cannot be claimed
  // beside today's.
  for (Clip* b : claim_buttons_) {
    b->set_look(1);
    b->visible = false;
    b->detach_press();
    b->stop_anim();
  }
  const int step = std::clamp(p_.saved.whole("daily_chips"), 1, 5);
  Clip& claim = *claim_buttons_[static_cast<std::size_t>(step - 1)];
  claim.visible = true;
  claim.play(p_.loop.now());
  claim.on_press([this] { daily_bonus_page_claim_fun(); });
  Clip& today = *day_markers_[static_cast<std::size_t>(step - 1)];
  today.set_look(3);
  today.play(p_.loop.now());
  // Marks the days already passed: at step 3, markers 1 and 2 get look 2, marker 3 has look 3, and
  // 4 and 5 keep look 1.
  for (int k = 1; k < step; ++k) day_markers_[static_cast<std::size_t>(k - 1)]->set_look(2);
  daily_page_.visible = true;
}

void FreeChips::daily_bonus_page_claim_fun() {
  // Detached before anything is paid, so a second tap while the page is still up adds no chips.
  for (Clip* b : claim_buttons_) b->detach_press();
  p_.sound.effect("click_sound");
  p_.sound.effect("win2");
  // Cleared in memory beside the new chips; grant_steps() then writes out both at once, so the
  // store does not get one without the other.
  p_.saved.set("check_daily_bonus", 0.0);
  const int step = std::clamp(p_.saved.whole("daily_chips"), 1, 5);
  p_.wallet.add_chips(daily_amount(step), Wallet::WriteOut::later);
  grant_steps();
  amount_pictures_[static_cast<std::size_t>(step - 1)]->set_look(2);
  daily_timer_.set(kClaimShownMs, 1);
  daily_timer_.on_complete([this] {
    daily_page_.visible = false;
    reset_daily_looks();
  });
  daily_timer_.start();
}

void FreeChips::close_daily_function() {
  p_.sound.effect("click_sound");
  // Closing leaves check_daily_bonus at 1, so the bonus can still be claimed when the page shows
  // again.
  daily_page_.visible = false;
}

// Touches looks and animations only; which clips are visible or take a press is left to the method
// that shows the page.
void FreeChips::reset_daily_looks() {
  for (auto* group : {&claim_buttons_, &amount_pictures_, &day_markers_})
    for (Clip* c : *group) {
      c->set_look(1);
      c->stop_anim();
    }
}

void FreeChips::grant_steps() {
  // The caller has added the chips with WriteOut::later, and this is the write-out they wait for.
  p_.wallet.write_out();
  p_.leaderboard->post_score();
  // The chips figures follow the wallet; the card choice depends on the chips held.
  if (p_.screen.visible) p_.round_start->level_lock_fun();
}

// ---- The video reward ----------------------------------------------------------------------

void FreeChips::got_chips_video_freechips() {
  // A popup opened again before its hide would otherwise vanish with the earlier claim's timer.
  p_.timers.tim_video_coins.cancel();
  collected_.set_look(1);
  collected_.visible = false;
  auto& tweens = p_.loop.tweens();
  tweens.stop_of(video_popup_);
  video_popup_.visible = true;
  video_popup_.scale_x = video_popup_.scale_y = 0;
  tweens.to(video_popup_, 0.5, {.scale_x = 1, .scale_y = 1});
  // Drawn once at opening and kept, because the popup names the amount before the claim and the
  // claim has to pay that same figure.
  video_numb_ = video_amount(p_.sv.random.fraction());
  video_txt_.text = std::to_string(video_numb_);
  // Attached at each opening, since a claim detaches it.
  claim_6_.on_press([this] { video_freechips_claim_fun(); });
}

void FreeChips::video_freechips_claim_fun() {
  p_.sound.effect("click_sound");
  p_.sound.effect("win2");
  p_.wallet.add_chips(video_numb_, Wallet::WriteOut::later);
  p_.leaderboard->post_score();
  p_.wallet.write_out();
  if (p_.screen.visible) p_.round_start->level_lock_fun();
  auto& t = p_.timers.tim_video_coins;
  t.set(kClaimShownMs, 1);
  t.on_complete([this] {
    video_popup_.visible = false;
    collected_.set_look(1);
    collected_.visible = false;
  });
  t.start();
  collected_.visible = true;
  collected_.set_look(2);
  // The popup stays up for another 2.2 seconds, and without this a second tap in that time would
  // pay again.
  claim_6_.detach_press();
}

// ---- The rating prompt ---------------------------------------------------------------------

void FreeChips::setup_rating() {
  // Five is the count until a star is pressed, so confirming without choosing takes the five-star
  // path.
  rate_count_ = 5;
}

void FreeChips::win_check_it_fun() {
  // rate_us_var is a request for one check and is cleared below whatever the outcome. The saved
  // key is tested for being present, not for its value.
  if (rate_us_var == 1 && !p_.saved.has("Rate_app_var")) {
    for (Clip* star : stars_) star->set_look(2);
    apprate_.visible = true;
  } else {
    apprate_.visible = false;
  }
  rate_us_var = 0;
}

void FreeChips::rate_app_fun(int stars) {
  p_.sound.effect("click_sound");
  stars = std::clamp(stars, 1, 5);
  // With 3 stars, indexes 0, 1 and 2 light up and 3 and 4 go dark, so a lower choice also takes
  // stars back.
  for (std::size_t i = 0; i < stars_.size(); ++i)
    stars_[i]->set_look(static_cast<int>(i) < stars ? 2 : 1);
  rate_count_ = stars;
}

// Saves nothing, so a later request can bring the prompt up again.
void FreeChips::rate_app_cancel_fun() {
  p_.sound.effect("click_sound");
  apprate_.visible = false;
}

void FreeChips::rated_fun() {
  p_.sound.effect("click_sound");
  apprate_.visible = false;
  // Set for every count of stars, so the prompt is answered once, whatever the answer was.
  p_.saved.set("Rate_app_var", 1.0);
  if (rate_count_ < 5) {
    // Kept at once: a kill must not bring the prompt back.
    p_.saved.write_out();
    thank_clip_.visible = true;
    thank_clip_.play(p_.loop.now());
    p_.loop.tweens().pause(kThanksShown, [this] { thank_clip_.visible = false; });
    return;
  }
  p_.wallet.add_chips(rating_reward, Wallet::WriteOut::later);
  p_.leaderboard->post_score();
  // Also carries Rate_app_var, set above: the reward and the mark that it was given are stored
  // together, before the game store is opened.
  p_.wallet.write_out();
  p_.links->open_address(p_.links->settings().game_store);
}

// ---- The chips page ------------------------------------------------------------------------

void FreeChips::thambola_store_fun() {
  chips_page_.visible = true;
  pulse(p_.loop.tweens(), free_ad_);
}

void FreeChips::buy_now_function() {
  p_.sound.effect("click_sound");
  show_chips_page();
}

void FreeChips::show_chips_page() {
  // The daily page and the amount bar are touched only while the game screen shows; the shop and
  // gems page are hidden in either case, so the chips page does not share the screen with them.
  if (p_.screen.visible) {
    daily_page_.visible = false;
    p_.shop->show_amount_bar(true);
  }
  p_.shop->hide_shop_and_gems_page();
  chips_page_.visible = true;
  pulse(p_.loop.tweens(), free_ad_);
}

// The silent way out: unlike chips_closing_function(), it plays no click and leaves the amount bar
// as it is.
void FreeChips::hide_chips_page() {
  chips_page_.visible = false;
}

void FreeChips::chips_closing_function() {
  p_.sound.effect("click_sound");
  chips_page_.visible = false;
  p_.shop->show_amount_bar(false);
}

}  // namespace tambola
