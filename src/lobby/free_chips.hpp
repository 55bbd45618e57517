#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/timer.hpp"

namespace tambola {

struct LobbyParts;
class Clip;

// Free chips outside a round: the hourly gift with its countdown, the daily bonus ladder, the
// video reward popup, the rating prompt and its reward, and the chips page.
class FreeChips {
 public:
  // The amount tables, by a uniform fraction r in [0, 1) where there is a draw.
  static long long hourly_amount(double r);  // 5000..15000 in steps of 1000
  static long long video_amount(double r);   // 5000..10000 in steps of 1000
  static long long daily_amount(int step);   // steps 1..5
  static constexpr long long rating_reward = 100000;
  // "00 : MM : SS" from the remaining seconds and the seconds counter (60 is written 00).
  static std::string countdown_text(int remaining_seconds, int seconds_counter);

  explicit FreeChips(LobbyParts& parts);

  // The rating prompt may show (once a session: the splash's set-up sets it again).
  int rate_us_var = 1;

  // The hourly countdown.
  void start_freechips_timer();
  void timer_function();
  void tim_timer_complete_function();
  // The game screen's set-up step for the gift button.
  void setup_gift_button();
  void timer_freechips_claim_fun();
  void auto_timer_freechips_claim_fun();
  void timer_box_fun();
  void timer_msgbox_gone_fun();
  bool tim_count_working() const { return tim_count_working_; }

  // The daily bonus.
  void check_daily_rewards();
  // The game screen's set-up step: looks reset, the rule, and the page when a bonus is due.
  void daily_bonus_step();
  void check_daily_bonus_rewards();
  void tim_daily_bonus_comp_function();
  void daily_bonus_page_claim_fun();
  void close_daily_function();

  // The video reward popup, opened when a rewarded video was watched to its end.
  void got_chips_video_freechips();
  void video_freechips_claim_fun();

  // The rating prompt.
  void setup_rating();  // the game screen's set-up step
  void win_check_it_fun();
  void rate_app_fun(int stars);
  void rate_app_cancel_fun();
  void rated_fun();

  // The chips page. thambola_store_fun() is the settings panel's store entry, which closes the
  // panel itself first.
  void thambola_store_fun();
  void buy_now_function();
  // The page opened without a click of its own (the not-enough-chips popup plays one).
  void show_chips_page();
  void hide_chips_page();
  void chips_closing_function();

 private:
  // Write-out, score post and, on the game screen, the card-count buttons.
  void grant_steps();
  void reset_daily_looks();
  void gift_ready();
  void show_countdown_text(const std::string& text);

  LobbyParts& p_;
  Timer tim_for_timer_chips_;  // the gift panel's message timer
  Timer hourly_;               // 1000 ms x 3600
  Timer daily_timer_;          // 2200 ms x 1 after a daily claim
  bool tim_count_working_ = false;
  int seconds_counter_ = 60;
  int remaining_seconds_ = 3600;
  int rate_count_ = 5;
  long long video_numb_ = 0;
  bool msgbox_opened_by_press_ = false;

  Clip& lobby_page_;
  Clip& timer_box_;
  Clip& timer_txt_;
  Clip& hi_txt_;
  Clip& gif_move_;
  Clip& timer_open_;
  Clip& timer_msgbox_;
  Clip& gift_panel_;  // timer_freechips
  Clip& gift_blast_;
  Clip& giftnumber_;
  Clip& super_coins_;
  Clip& daily_page_;
  std::array<Clip*, 5> claim_buttons_{};
  std::array<Clip*, 5> amount_pictures_{};
  std::array<Clip*, 5> day_markers_{};
  Clip& video_popup_;  // video_freechips
  Clip& video_txt_;
  Clip& claim_6_;
  Clip& collected_;  // coins_for_claim_for_share
  Clip& apprate_;
  std::array<Clip*, 5> stars_{};
  Clip& thank_clip_;
  Clip& chips_page_;
  Clip& free_ad_;  // pulses as the page opens; the video offer itself is the adverts'
};

}  // namespace tambola
