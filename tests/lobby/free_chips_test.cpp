/*
 * Checks the chips a player gets for nothing: the hourly gift, the daily ladder, the rating reward
 * and the video reward, and then the way through the chips page. Apart from the plain arithmetic
 * of the first test, each case drives a whole game through a Harness, sending text commands and
 * reading back clips and stored values. Two clocks are in play: "advance" moves the game's timers,
 * while the calendar date is given when a Harness is built. A restart is a second Harness over the
 * same TempDir, so what it sees is what the first one saved.
 */
#include "lobby/free_chips.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../shell/harness.hpp"
#include "platform/store.hpp"
#include "services/links.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kNoon = 1766491200000;  // 2025-12-23T12:00:00Z

std::string text(Harness& h, const std::string& path) {
  return h.one("dump " + path)["text"].get<std::string>();
}
bool enabled(Harness& h, const std::string& path) {
  return h.one("dump " + path)["enabled"].get<bool>();
}
// Reads the stored "coins" value and not the figure on the page, so every difference taken with it
// also shows that the payment was saved.
long long chips(Harness& h) {
  return h.stored("coins").get<long long>();
}

TEST(FreeChips, AmountsStayInTheirRangesAndSteps) {
  // The argument is a draw from 0 up to 1, cut into equal bands, one per amount; (k + 0.5) / 11 is
  // the middle of band k, clear of rounding at the edges. With k = 10 the draw is about 0.95 and
  // the amount 15000.
  for (int k = 0; k < 11; ++k) EXPECT_EQ(FreeChips::hourly_amount((k + 0.5) / 11), 5000 + 1000 * k);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(FreeChips::video_amount((k + 0.5) / 6), 5000 + 1000 * k);
  EXPECT_EQ(FreeChips::hourly_amount(0.0), 5000);
  // A draw just under 1 must land in the last band and not one step past it.
  EXPECT_EQ(FreeChips::hourly_amount(0.9999999), 15000);
  EXPECT_EQ(FreeChips::video_amount(0.9999999), 10000);
}

// The countdown on the lobby page through its whole hour, the gift it leaves and the claim that
// starts the next hour.
TEST(FreeChips, TheHourCountsDownToAGiftAndTheClaimStartsAnother) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();  // 3.5 s into the hour
  h.run("tap close_daily");
  EXPECT_FALSE(h.shows("timer_open"));
  struct Step {
    int at_s;
    const char* shown;
  };
  // Times are seconds since the game started, not since the previous step. The hour runs from that
  // start, so at 3060 s there are 540 s left, shown as nine minutes. At 3600 s the text is empty
  // because the gift has taken the countdown's place.
  for (const Step& s : {Step{60, "00 : 59 : 00"}, Step{3060, "00 : 09 : 00"},
                        Step{3599, "00 : 00 : 01"}, Step{3600, ""}}) {
    SCOPED_TRACE(s.at_s);
    // Turns the absolute time into the distance still to go, since "advance" takes a relative
    // number of milliseconds.
    h.run("advance " + std::to_string(s.at_s * 1000 - h.app->loop().now()));
    EXPECT_EQ(text(h, "timer_box.timer_txt"), s.shown);
    EXPECT_FALSE(h.shows("select_card_page.hi_txt")) << "shown once, in its box";
  }
  Game& g = h.app->game();
  EXPECT_TRUE(enabled(h, "select_card_page.timer_open"));
  // A clip that is playing has a played_at of zero or more; after the claim the same field is
  // expected to be negative.
  EXPECT_GE(g.game_clip("gif_move").played_at, 0);

  const long long before = chips(h);
  // Takes the sounds made so far and drops them, so that the comparison below sees just those of
  // the claim.
  h.sounds();
  h.run("tap select_card_page.timer_open");
  const long long gift = chips(h) - before;  // already written out
  EXPECT_GE(gift, 5000);
  EXPECT_LE(gift, 15000);
  EXPECT_EQ(gift % 1000, 0);
  // The looks follow the amounts in steps of 1000: a gift of 5000 is look 1 and one of 15000 is
  // look 11.
  EXPECT_EQ(g.game_clip("giftnumber").look(), gift / 1000 - 4);
  EXPECT_EQ(text(h, "select_card_page.coins_txt"), std::to_string(chips(h)));
  EXPECT_EQ(h.sounds(), (std::vector<std::string>{"click_sound", "win2"}));
  EXPECT_TRUE(h.shows("timer_freechips"));
  EXPECT_FALSE(h.shows("timer_open"));
  EXPECT_LT(g.game_clip("gif_move").played_at, 0);
  h.run("advance 1000");
  // The new hour is counted from the claim, so one second later it stands at 59:59.
  EXPECT_EQ(text(h, "timer_box.timer_txt"), "00 : 59 : 59");
  h.run("advance 2000");
  EXPECT_FALSE(h.shows("timer_freechips"));
}

// The hour runs on while the player is on another screen, and the gift is still there on the way
// back. It does not outlive the game, though: a new start counts a full hour again.
TEST(FreeChips, AGiftReadyOnTheHomeScreenWaitsAndARestartStartsANewHour) {
  TempDir dir;
  {
    // The inner scope ends the first game before the second opens the same folder.
    Harness h(dir.str());
    h.to_game_screen();
    h.run("tap select_card_page.lobby\nadvance 3600000");
    ASSERT_EQ(h.screen(), 2);
    h.run("tap thambola_icon_1\ntap close_daily");
    EXPECT_TRUE(enabled(h, "select_card_page.timer_open"));
    EXPECT_EQ(text(h, "timer_box.timer_txt"), "");
  }
  Harness again(dir.str());
  again.to_game_screen();
  again.run("tap close_daily\nadvance 500");
  EXPECT_FALSE(again.shows("timer_open"));
  // Reaching the game screen took 3.5 s and the advance another 0.5 s, so 4 s of the new hour are
  // gone and 59:56 remain.
  EXPECT_EQ(text(again, "timer_box.timer_txt"), "00 : 59 : 56");
}

TEST(FreeChips, TheMessageBoxOpensOnTheCountdownAndGoesOnTheNextTap) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  h.run("tap close_daily\ntap timer_box\nadvance 200");
  EXPECT_TRUE(h.shows("timer_msgbox"));
  // The box has reached its full size 200 ms after the tap.
  EXPECT_FLOAT_EQ(h.one("dump timer_msgbox")["scale_x"].get<float>(), 1.f);
  h.run("tap timer_msgbox");
  EXPECT_FALSE(h.shows("timer_msgbox"));
  // A finger on the bare lobby page: no control answers, the box goes all the same.
  h.run("tap timer_box");
  // Goes straight to the input with a point on the page, because "tap" needs the name of a control
  // and here none must be hit.
  h.app->input().pointer_down({960, 880});
  h.app->input().pointer_up({960, 880});
  EXPECT_FALSE(h.shows("timer_msgbox"));
  // A tap meant for another control closes the box as well.
  h.run("tap timer_box\ntap select_card_page.settings");
  EXPECT_FALSE(h.shows("timer_msgbox"));
}

// One start of the game a day, the daily page's claim each time.
TEST(FreeChips, TheDailyLadderClimbsOverConsecutiveDaysAndASkippedDayStartsAgain) {
  TempDir dir;
  struct Day {
    int day;
    int step;
    long long amount;
  };
  // Day is an offset from kNoon, step the rung offered and amount what its claim pays. Day 5 stays
  // on the fifth rung with 14000, so the ladder does not wrap round. Day 6 has no start, so day 7
  // is back on rung 1 with 2000.
  for (const Day& d : {Day{0, 1, 2000}, Day{1, 2, 2000}, Day{2, 3, 4000}, Day{3, 4, 10000},
                       Day{4, 5, 14000}, Day{5, 5, 14000}, Day{7, 1, 2000}, Day{8, 2, 2000}}) {
    SCOPED_TRACE("day " + std::to_string(d.day));
    // A new Harness on the same folder for each day: the ladder's progress must come from storage,
    // and the last argument sets the date.
    Harness h(dir.str(), 7, false, kNoon + d.day * kDay);
    h.to_game_screen();
    ASSERT_TRUE(h.shows("daily_bonus_page"));
    for (int n = 1; n <= 5; ++n) {
      const std::string b = "claim_4_" + std::to_string(n);
      EXPECT_EQ(h.shows(b), n == d.step) << b;
      // Look 2 marks the rungs already passed, 3 the one on offer and 1 those still ahead. On day
      // 2, with step 3, the five read 2, 2, 3, 1, 1.
      EXPECT_EQ(h.one("dump date_of_" + std::to_string(n))["look"], n < d.step    ? 2
                                                                    : n == d.step ? 3
                                                                                  : 1);
    }
    const long long before = chips(h);
    h.run("tap claim_4_" + std::to_string(d.step));
    EXPECT_EQ(chips(h) - before, d.amount);
    // The stored flag is 1 while a bonus waits and goes to 0 with the claim.
    EXPECT_EQ(h.stored("check_daily_bonus"), 0);
    EXPECT_EQ(h.one("dump coins_for_claim_of_" + std::to_string(d.step))["look"], 2);
    h.run("advance 2200");
    EXPECT_FALSE(h.shows("daily_bonus_page"));
  }
}

TEST(FreeChips, TheDailyPageComesBackUntilClaimedAndNotAgainThatDay) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  EXPECT_TRUE(h.shows("daily_bonus_page"));
  // Closing the page is not a claim: going home and coming back brings it up again with the flag
  // still 1.
  h.run("tap close_daily\ntap select_card_page.lobby\ntap thambola_icon_1");
  EXPECT_TRUE(h.shows("daily_bonus_page"));
  EXPECT_EQ(h.stored("check_daily_bonus"), 1);
  h.run("tap claim_4_1\nadvance 2200\ntap select_card_page.lobby\ntap thambola_icon_1");
  EXPECT_FALSE(h.shows("daily_bonus_page"));
  // A claim already made leaves the button without an answer.
  EXPECT_FALSE(enabled(h, "claim_4_1"));
}

// Closed without a claim, the day's bonus waits through a restart (the application killed, the
// page reloaded) and is offered again, at the same step: the first day ever and a later one.
TEST(FreeChips, AnUnclaimedDailyBonusWaitsThroughARestart) {
  constexpr std::int64_t kMorning = 1766484000000;  // 2025-12-23T10:00:00Z
  for (const bool later_day : {false, true}) {
    SCOPED_TRACE(later_day);
    TempDir dir;
    std::int64_t now = kMorning;
    // The later day needs a claim on the day before, which puts the waiting bonus on step 2
    // instead of step 1.
    if (later_day) {
      Harness first(dir.str(), 7, false, now);
      first.to_game_screen();
      first.run("tap claim_4_1\nadvance 2200");
      now += kDay;
    }
    const int step = later_day ? 2 : 1;
    {
      Harness h(dir.str(), 7, false, now);
      h.to_game_screen();
      ASSERT_TRUE(h.shows("daily_bonus_page"));
      h.run("tap close_daily");
    }
    // One minute later by the calendar, so still the same day: the step must neither move on nor
    // start again.
    Harness again(dir.str(), 7, false, now + 60000);
    // Taken before the game screen is reached, so the sum below also shows that offering the bonus
    // a second time pays nothing.
    const long long before = chips(again);
    again.to_game_screen();
    ASSERT_TRUE(again.shows("daily_bonus_page"));
    EXPECT_TRUE(again.shows("claim_4_" + std::to_string(step)));
    EXPECT_EQ(again.stored("daily_chips"), step);
    again.run("tap claim_4_" + std::to_string(step) + "\nadvance 2200");
    // Steps 1 and 2 both pay 2000, so one figure serves both rounds.
    EXPECT_EQ(chips(again), before + 2000);
    // Claimed, it stays claimed through the next restart.
    {
      // Opened while `again` is still alive, so the claim has to be in storage already and cannot
      // depend on that game shutting down.
      Harness h(dir.str(), 7, false, now + 120000);
      h.to_game_screen();
      EXPECT_FALSE(h.shows("daily_bonus_page"));
    }
  }
}

// Returns to the lobby page, counted since the start of the game.
void returns(Harness& h, int n) {
  // Calls the shell directly and moves no clock, which leaves the number of returns as the one
  // thing that changes.
  for (int k = 0; k < n; ++k) h.app->game().shell->go_back_fun();
}

TEST(FreeChips, TheRatingPromptShowsOnTheFifthReturnOncePerStartUntilRated) {
  TempDir dir;
  {
    Harness h(dir.str());
    h.to_game_screen();
    h.run("tap close_daily");
    returns(h, 4);
    EXPECT_FALSE(h.shows("apprate"));
    returns(h, 1);
    ASSERT_TRUE(h.shows("apprate"));
    // Look 2 is a lit star. All five start lit, which is why a rating given without touching them
    // counts as five.
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(h.one("dump app_star_" + std::to_string(n))["look"], 2);
    h.run("tap rate_cancel");
    returns(h, 10);
    EXPECT_FALSE(h.shows("apprate"));
  }
  // A later start asks again; rated without touching the stars counts as five.
  Harness h(dir.str());
  h.to_game_screen();
  h.run("tap close_daily");
  returns(h, 5);
  ASSERT_TRUE(h.shows("apprate"));
  const long long before = chips(h);
  h.run("tap rated");
  EXPECT_FALSE(h.shows("apprate"));
  EXPECT_EQ(chips(h) - before, 100000);
  EXPECT_EQ(h.stored("Rate_app_var"), 1);
  EXPECT_EQ(text(h, "select_card_page.coins_txt"), std::to_string(chips(h)));
  ASSERT_EQ(h.app->device().opened.size(), 1u);
  EXPECT_EQ(h.app->device().opened[0], LinkSettings{}.game_store) << "the one store setting";

  Harness third(dir.str());
  third.to_game_screen();
  // The stored rating holds the prompt back here, though this is the fifth return of a new start.
  returns(third, 5);
  EXPECT_FALSE(third.shows("apprate"));
}

TEST(FreeChips, FewerStarsThankAndPayNothing) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  h.run("tap close_daily");
  returns(h, 5);
  h.run("press app_star_3\nrelease app_star_3");
  for (int n = 1; n <= 5; ++n)
    EXPECT_EQ(h.one("dump app_star_" + std::to_string(n))["look"], n <= 3 ? 2 : 1);
  const long long before = chips(h);
  h.run("tap rated");
  EXPECT_EQ(chips(h), before);
  EXPECT_TRUE(h.shows("thank_clip"));
  EXPECT_TRUE(h.app->device().opened.empty());
  EXPECT_EQ(h.stored("Rate_app_var"), 1);
  // On disk at once: a kill now does not bring the prompt back.
  auto on_disk = make_sqlite_stores(dir.str())->open("thambola");
  EXPECT_TRUE(on_disk->get("Rate_app_var").has_value());
}

TEST(FreeChips, TheVideoRewardPaysTheLastAmountDrawn) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  h.run("tap close_daily");
  Game& g = h.app->game();
  // The reward is drawn when the page opens. The claim must pay the amount on show, neither the
  // first draw nor the sum of both.
  g.free_chips->got_chips_video_freechips();
  g.free_chips->got_chips_video_freechips();  // opened again before a claim: drawn again
  h.run("advance 500");
  EXPECT_TRUE(h.shows("video_freechips"));
  const long long offered = std::stoll(text(h, "video_txt"));
  EXPECT_GE(offered, 5000);
  EXPECT_LE(offered, 10000);
  EXPECT_EQ(offered % 1000, 0);
  const long long before = chips(h);
  h.run("tap claim_6");
  EXPECT_EQ(chips(h) - before, offered);
  EXPECT_TRUE(h.shows("coins_for_claim_for_share"));
  // With the button off, a second tap cannot pay the same reward again while the page is closing.
  EXPECT_FALSE(enabled(h, "claim_6"));
  h.run("advance 2200");
  EXPECT_FALSE(h.shows("video_freechips"));
  // Reads the clip's own flag, so a closed page around it cannot be what makes this pass.
  EXPECT_FALSE(g.game_clip("coins_for_claim_for_share").visible);
}

TEST(FreeChips, TheChipsPageOpensFromItsThreePlacesAndLeadsOn) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  h.run("tap close_daily\ntap select_card_page.buy_chips_plus");
  EXPECT_TRUE(h.shows("chips_page"));
  EXPECT_TRUE(h.shows("amount_slab"));
  h.run("tap chips_close");
  EXPECT_FALSE(h.shows("chips_page"));
  EXPECT_FALSE(h.shows("amount_slab"));
  // Each 500 ms wait gives the settings panel time to finish its slide, first open and then shut.
  h.run("tap select_card_page.settings\nadvance 500\ntap settings_box.thambola_store\nadvance 500");
  EXPECT_FALSE(h.shows("settings_box")) << "the panel slides shut";
  EXPECT_TRUE(h.shows("chips_page"));
  // The chips page gives way to the page it leads to, so the two are not open together.
  h.run("tap click2boosters");
  EXPECT_FALSE(h.shows("chips_page"));
  EXPECT_TRUE(h.shows("buy_power_page"));
  h.run("tap close_p\ntap select_card_page.buy_chips_plus\ntap click2gems");
  EXPECT_TRUE(h.shows("gems_page"));
}

}  // namespace
}  // namespace tambola
