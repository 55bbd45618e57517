#include "round/round_end.hpp"

#include <algorithm>
#include <string>

#include "core/game_timers.hpp"
#include "core/pages.hpp"
#include "core/round_state.hpp"
#include "core/saved_state.hpp"
#include "core/sound.hpp"
#include "core/wallet.hpp"
#include "platform/audio.hpp"
#include "platform/clip.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/random.hpp"
#include "platform/tween.hpp"
#include "room/players_panel.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/reckoning.hpp"
#include "round/resume.hpp"
#include "round/round_parts.hpp"
#include "round/round_start.hpp"

namespace tambola {
namespace {

constexpr int kContinueGems = 1000;
constexpr int kMostCalledForContinue = 85;
constexpr int kContinueCalls = 5;
constexpr int kCountUpTicks = 50;
// The offer opens where a finger may be about to land on a number: its buttons answer only
// once it has shown this long, so a tap already on its way spends nothing.
constexpr Ms kOfferGraceMs = 700;

// Winner fields of the round's names and of the results page, by prize index.
constexpr const char* kWinnerField[kPrizes] = {"early_txt", "tops_txt",   "mid_txt",
                                               "bott_txt",  "corner_txt", "full_txt"};

// The results page's chips ledger, in the order figures_ holds them: every chips figure once,
// then what they add up to, the tickets' price and the round's total.
constexpr std::array<const char*, 8> kFigures{"chips_txt",    "princess_txt",   "claim_txt",
                                              "coins_of_100", "x_2x_txt",       "level_bonus_txt",
                                              "won_txt",      "round_total_txt"};
enum : std::size_t {
  kTreasureChips,
  kPrincessTxt,
  kClaimTxt,
  kCoinsOf100,
  kDoubleTxt,
  kLevelBonus,
  kWonTxt,
  kNetTxt
};

std::string whole(long long n) {
  return std::to_string(n);
}

std::string signed_whole(long long n) {
  return n > 0 ? "+" + std::to_string(n) : std::to_string(n);
}

}  // namespace

RoundEnd::RoundEnd(RoundParts& parts)
    : p_(parts),
      no_gems_timer_(parts.loop, 3000, 1),
      summary_(need(parts.screen, "game_summary")),
      page_(summary_.at("result_showing_page")),
      coin_pro_(page_.at("coin_o.pro")),
      gems_pro_(page_.at("gems_o.pro")),
      gems_ledger_(page_.at("gems_o.ledger")),
      extra_slot_(page_.at("extra_full_txt_slot")),
      extra_winner_(page_.at("extra_full_txt")),
      claims_pro_(page_.at("claims_o.pro")),
      power_pro_(page_.at("power_o.pro")),
      offer_(need(parts.screen, "continue_game")),
      offer_animation_(offer_.at("starting_1")),
      offer_yes_(offer_.at("yes_want")),
      offer_no_(offer_.at("no_dontwant")),
      continue_note_(need(parts.screen, "continue_note")),
      note_spent_(continue_note_.at("spent_txt")),
      note_left_(continue_note_.at("left_txt")),
      no_gems_(need(parts.screen, "no_gems_avi")),
      celebration_(need(parts.screen, "got_full")),
      prof_pic_(summary_.at("prof_pic")),
      level_img_(summary_.at("level_img")),
      theme_txt_(summary_.at("theam_txt")),
      summary_levels_(summary_.at("levels")),
      summary_level_txt_(summary_.at("level_txt")),
      summary_percentage_txt_(summary_.at("percentage_txt")),
      shower_(page_.at("coinss")),
      price_txt_(page_.at("tickets_txt")) {
  for (std::size_t k = 0; k < kPrizes; ++k) {
    lines_[k] = &page_.at("txt_" + std::to_string(k));
    line_slots_[k] = &page_.at("line_slot_" + std::to_string(k));
    winners_[k] = &page_.at(kWinnerField[k]);
    winner_bots_[k] = &page_.at(std::string(kWinnerField[k]) + "_bot");
  }
  for (std::size_t k = 0; k < kFigures.size(); ++k) figures_[k] = &page_.at(kFigures[k]);
  for (std::size_t k = 0; k < 3; ++k) collects_[k] = &page_.at("c" + std::to_string(k + 1));
  summary_.at("homs_b").on_press([this] { home(); });
  summary_.at("next_round").on_press([this] { home(); });
  offer_yes_.on_press([this] { continue_game_yes_fun(); });
  offer_no_.on_press([this] { continue_game_no_fun(); });
  no_gems_.at("ok_nogem").on_press([this] { ok_nogem_fun(); });
  using S = Pages;
  p_.pages.own_page(celebration_, S::at_game_setup | S::at_round_start);
  p_.pages.own_page(summary_, S::at_game_setup | S::at_round_start);
  p_.pages.own_page(offer_, S::at_game_setup | S::at_round_start | S::at_reckoning);
  p_.pages.own_page(no_gems_, S::at_game_setup | S::at_round_start | S::at_reckoning);
  p_.pages.own_page(continue_note_,
                    S::at_game_setup | S::at_round_start | S::at_reckoning | S::at_lobby_return);
  p_.pages.own_timer(p_.timers.game_finished_timer, S::on_lobby_return);
  p_.pages.own_timer(no_gems_timer_, S::on_lobby_return);
  p_.pages.set_at_game_setup(no_gems_timer_, 3000, 1);
  p_.pages.own_timer(p_.timers.coin_add_timer, S::on_lobby_return | S::on_screen_leave);
}

void RoundEnd::reset_round() {
  result = {};
  gain = 0;
}

void RoundEnd::first_look() {
  summary_.set_look(1);
}

void RoundEnd::hide_page() {
  summary_.visible = false;
}

void RoundEnd::clear_theme_line() {
  theme_txt_.text.clear();
}

void RoundEnd::show_level(int level, double between) {
  summary_level_txt_.text = std::to_string(level);
  summary_percentage_txt_.text = std::to_string(static_cast<int>(between)) + "%";
  summary_levels_.scale_x = static_cast<float>(std::clamp(between, 0.0, 100.0) / 100.0);
}

// ---- What ends a round ---------------------------------------------------------------------

void RoundEnd::round_finished_from_server() {
  auto& round = p_.round;
  // Outside a round, or a repeat of the message: nothing to end.
  if (!round.on() || round.game_finish_var == 1) return;
  for (auto& card : p_.cards) p_.calling->mouse_false(*card);
  round.yes_finish_var = 1;
  round.game_finish_var = 1;
  p_.power_ups->disarm();
  p_.calling->stop_calling();
  p_.loop.tweens().pause(5.0, [this] {
    if (p_.round.entergame_finish_var != 1) onComplete_final_step();
  });
}

void RoundEnd::onComplete_final_step() {
  p_.room->drop_leavers();
  p_.players->place_player_fun();

  const auto& round = p_.round;
  const int chosen = std::clamp(round.card_select_num, 1, 4);
  bool every_card_removed = true;
  for (int k = 0; k < chosen; ++k)
    if (round.board_removed[static_cast<std::size_t>(k)] != 1) every_card_removed = false;
  const bool took_full =
      round.tally.we_got[static_cast<std::size_t>(prize_index(PrizeKind::full))] == 1;
  if (took_full || p_.calling->numbers_called() > kMostCalledForContinue || every_card_removed) {
    game_itself_finish();
    return;
  }
  offer_continue();
}

void RoundEnd::offer_continue() {
  auto& t = p_.timers;
  p_.calling->stop_calling();
  for (Timer* timer : {&t.game_finished_timer, &no_gems_timer_}) timer->cancel();
  p_.pages.hide_pages(Pages::at_continue_offer);
  offer_.visible = true;
  offer_.bring_to_front();
  offer_animation_.set_look(1);
  offer_animation_.play(p_.loop.now());
  offer_shown_at_ = p_.loop.now();
  // The buttons light up as they start to answer.
  for (Clip* b : {&offer_yes_, &offer_no_}) {
    p_.loop.tweens().stop_of(*b);
    b->alpha = 0.45f;
    p_.loop.tweens().to(*b, static_cast<double>(kOfferGraceMs) / 1000.0, {.alpha = 1.f},
                        Ease::quad_in);
  }
  p_.loop.tweens().pause(8.5, [this] {
    if (p_.round.cont_var == 0) game_itself_finish();
  });
}

// ---- The continue offer --------------------------------------------------------------------

bool RoundEnd::offer_answers() const {
  return p_.loop.now() - offer_shown_at_ >= kOfferGraceMs;
}

void RoundEnd::continue_game_no_fun() {
  auto& round = p_.round;
  if (round.cont_var == 1 || round.entergame_finish_var == 1 || !offer_answers()) return;
  p_.sound.effect("click_sound");
  round.cont_var = 1;
  offer_.visible = false;
  game_itself_finish();
}

void RoundEnd::continue_game_yes_fun() {
  auto& round = p_.round;
  if (round.cont_var == 1 || round.entergame_finish_var == 1 || !offer_answers()) return;
  p_.sound.effect("click_sound");
  round.cont_var = 1;
  round.yes_finish_var = 0;
  for (auto& card : p_.cards) p_.calling->mouse_true(*card);
  // Before the gems are looked at: a card already full can still take the extra Full House
  // while the no-gems popup shows.
  for (auto& card : p_.cards) add_fullhouse_fun(*card);
  offer_.visible = false;

  if (p_.calling->numbers_called() > kMostCalledForContinue) {
    // No numbers left to offer; the final step never makes the offer then.
    game_itself_finish();
    return;
  }
  if (p_.wallet.gems() > kContinueGems) {
    p_.wallet.add_gems(-kContinueGems, Wallet::WriteOut::later);
    round.tally.continue_gems = kContinueGems;
    p_.power_ups->arm_again();
    // What the gems bought stays in view until the round is reckoned.
    note_spent_.text = "-" + whole(kContinueGems) + " GEMS SPENT";
    show_numbers_to_come(kContinueCalls);
    continue_note_.visible = true;
    auto& timer = p_.timers.game_finished_timer;
    timer.set(8000, 6);
    timer.on_tick([this, &timer] {
      if (timer.count() > kContinueCalls) return;
      p_.calling->display_number_fun();
      show_numbers_to_come(kContinueCalls - timer.count());
    });
    timer.on_complete([this] { game_itself_finish(); });
    timer.start();
    return;
  }
  no_gems_.visible = true;
  no_gems_.bring_to_front();
  auto& timer = no_gems_timer_;
  timer.set(3000, 1);
  timer.on_tick(nullptr);
  timer.on_complete([this] {
    no_gems_.visible = false;
    game_itself_finish();
  });
  timer.start();
}

void RoundEnd::show_numbers_to_come(int left) {
  if (left <= 0)
    note_left_.text = "Last numbers called";
  else
    note_left_.text = whole(left) + (left == 1 ? " more number to come" : " more numbers to come");
}

void RoundEnd::ok_nogem_fun() {
  p_.sound.effect("click_sound");
  no_gems_timer_.stop();
  no_gems_.visible = false;
  game_itself_finish();
}

void RoundEnd::add_fullhouse_fun(Card& card) {
  const int level = p_.saved.whole("level_value");
  for (PrizeKind kind : kPrizeKinds) {
    Clip& button = p_.claims->prize_button(card, kind);
    if (kind != PrizeKind::full) {
      button.detach_press();
      continue;
    }
    button.set_look(1);
    card.prize_txt[static_cast<std::size_t>(prize_index(kind))]->text =
        whole(Claims::prize_value(PrizeKind::full) * level);
    p_.claims->arm_prize_button(card, kind);
  }
}

void RoundEnd::continued_full_house(Card& card) {
  if (p_.round.entergame_finish_var == 0) {
    p_.round.tally.got_final_full_house_amount = 1;
    celebration_.visible = true;
    celebration_.bring_to_front();
    celebration_.play(p_.loop.now());
    for (const auto& part : celebration_.children()) part->play(p_.loop.now());
    for (auto& c : p_.cards) p_.calling->mouse_false(*c);
    p_.power_ups->disarm();
    p_.loop.tweens().pause(3.0, [this] {
      celebration_.visible = false;
      game_itself_finish();
    });
  }
  const int dealt = std::clamp(p_.round.card_select_num, 1, 4);
  for (int k = 0; k < dealt; ++k) {
    Clip& button = p_.cards[static_cast<std::size_t>(k)]->full_btn;
    button.set_look(2);
    button.detach_press();
  }
  card.glow_box.bring_to_front();
  card.glow_box.visible = true;
  card.glow_box.play(p_.loop.now());
  card.titilss.set_look(5);
  card.tils.play(p_.loop.now());
  card.flash(card.titilss);
}

// ---- The reckoning -------------------------------------------------------------------------

void RoundEnd::game_itself_finish() {
  // Once per round; a late request after the return to the lobby would pay a round again.
  if (p_.round.entergame_finish_var == 1 || !p_.round.on()) return;
  auto& t = p_.timers;
  p_.calling->stop_calling();
  for (Timer* timer : {&t.game_finished_timer, &no_gems_timer_}) timer->cancel();
  p_.power_ups->disarm();
  game_finished();
}

void RoundEnd::game_finished() {
  auto& s = p_.saved;
  auto& round = p_.round;
  auto& wallet = p_.wallet;
  auto& pu = *p_.power_ups;

  // 1-2.
  round.game_starting_var = 0;
  round.entergame_finish_var = 1;
  p_.pages.hide_pages(Pages::at_reckoning);
  pu.reset_meter();
  pu.disarm();

  // 3. Patterns completed by the last daubs count.
  for (auto& card : p_.cards) p_.power_ups->pattern_steps(*card);

  // 4-13 and 17-18, 22: the rule.
  ReckoningInput in;
  in.tally = round.tally;
  in.level = s.whole("level_value");
  in.level_value_between = s.number("level_value_between");
  in.credited_since_price = wallet.chips() - round.coin_check_var;
  const Gains gains = reckon(in, p_.random);
  round.tally.claim_amount = static_cast<int>(gains.claims_txt1);
  wallet.add_gems(gains.gems, Wallet::WriteOut::later);
  for (std::size_t k = 0; k < kStockedKinds.size(); ++k)
    if (gains.stock[k] > 0)
      wallet.add_stock(kStockedKinds[k], gains.stock[k], Wallet::WriteOut::later);

  // 14. The round flag is already 0, so the close request carries dec_var 0. A private room
  // keeps its connection for the next round.
  p_.room->close_after_round();

  // 15-16.
  wallet.recount_stocks();
  gain = gains.gain;

  // 19-21. The count-up owns the chips figures until it ends.
  for (auto& card : p_.cards) p_.calling->remove_click_on_board(*card);
  wallet.hold_chips_figures(wallet.chips());
  auto& count_up = p_.timers.coin_add_timer;
  count_up.set(30, kCountUpTicks);
  count_up.on_tick([this] { coin_add_fun(); });
  count_up.on_complete([this] { p_.wallet.release_chips_figures(); });
  count_up.start();
  p_.sound.effect("adcoin");
  p_.sound.effect("music9");
  prof_pic_.set_look(s.whole("foto_number"));
  level_img_.visible = false;

  // 22.
  if (gains.level_up) {
    level_img_.visible = true;
    level_img_.set_look(1);
    level_img_.play(p_.loop.now());
    round.get_game_var = 1;
    s.set("level_value", static_cast<double>(gains.level));
    s.set("play_and_win", 1.0);
  }
  s.set("level_value_between", gains.level_value_between);

  // 23-24.
  theme_txt_.text = theme_line(gains.level);
  wallet.add_chips(gains.chips, Wallet::WriteOut::later);
  count_from_ = wallet.chips() - gain;
  // The kept seat ends with the payout, in the same write-out: a restart neither pays the
  // round's prizes again nor loses them. Written after the payout, so a level-up never reaches
  // the store without its chips.
  p_.resume->reckoned();
  wallet.write_out();

  // 25.
  show_level(gains.level, gains.level_value_between);

  // 26.
  ResultInputs r;
  r.checking = 1;
  r.sound = p_.sound.effects_on() ? 1 : 0;
  r.tx = gains.tx;
  r.coin_txt1 = gains.coin_txt1;
  r.gems_txt1 = gains.gems_txt1;
  r.claims_txt1 = gains.claims_txt1;
  r.level_bonus = gains.level_bonus;
  r.chips = gains.treasure_chips;
  r.gems = gains.treasure_gems;
  r.total_p = gains.treasure_powerups;
  r.princess = gains.princess;
  r.extraclaim = gains.extraclaim;
  r.check_100 = gains.check_100;
  r.win_2x_amount = gains.win_2x_amount;
  r.price = Wallet::card_price(std::clamp(round.card_select_num, 0, 4), in.level);
  r.gems_spent = round.tally.continue_gems;
  r.extra_full_house = round.tally.got_final_full_house_amount == 1;
  for (std::size_t k = 0; k < kPrizes; ++k) {
    r.names[k] = p_.claims->winner_name(kPrizeKinds[k]);
    r.bots[k] = p_.claims->winner_is_bot(kPrizeKinds[k]);
    if (round.prize_taken[k] != 0 || !r.names[k].empty()) r.any_winner = true;
  }
  result = r;

  // 27.
  summary_.visible = true;
  summary_.set_look(1);
  summary_.bring_to_front();
  show_results();

  // 28.
  if (post_score) post_score();
}

void RoundEnd::coin_add_fun() {
  const int tick = p_.timers.coin_add_timer.count();
  p_.wallet.hold_chips_figures(count_from_ + gain * tick / kCountUpTicks);
}

// ---- The results page ----------------------------------------------------------------------

void RoundEnd::play_page_sound(const char* name) {
  if (result.sound == 1) p_.audio.play(name, 1);
}

void RoundEnd::show_figures() {
  coin_pro_.text = whole(chips_run_);
  show_gems();
  claims_pro_.text = whole(claims_run_);
  power_pro_.text = whole(power_run_);
  figures_[kWonTxt]->text = whole(won_run_);
}

void RoundEnd::show_gems() {
  // Gems read as the chips do: won - spent = net, each figure once.
  const long long spent = result.gems_spent;
  gems_pro_.text = spent > 0 ? signed_whole(gems_run_ - spent) : whole(gems_run_);
  gems_ledger_.text =
      spent > 0 ? "WON " + whole(gems_run_) + "  SPENT -" + whole(spent) : std::string();
}

void RoundEnd::show_results() {
  const ResultInputs& r = result;
  // The chips figure is the chips finds alone: every other source has its own line.
  chips_run_ = r.coin_txt1 - r.level_bonus;
  gems_run_ = r.gems_txt1;
  claims_run_ = r.claims_txt1;
  power_run_ = 0;
  won_run_ = r.coin_txt1 + r.claims_txt1;
  play_page_sound("adcoins_of");
  power_pro_.text = "0";
  claims_pro_.text.clear();
  coin_pro_.text = whole(chips_run_);
  show_gems();
  const long long claims = r.claims_txt1;
  p_.loop.tweens().pause(1.0, [this, claims] { claims_pro_.text = whole(claims); });
  // Every box says something: a row per prize won (or one saying none was), 0 in each figure
  // until its step, and the tickets' price, so the ledger reads won - spent = total.
  bool any_line = false;
  for (std::size_t k = 0; k < r.tx.size(); ++k) {
    lines_[k]->text = r.tx[k];
    line_slots_[k]->visible = !r.tx[k].empty();
    any_line = any_line || !r.tx[k].empty();
  }
  if (!any_line) {
    lines_[0]->text = "No prize this round";
    line_slots_[0]->visible = true;
  }
  for (Clip* w : winners_) w->text.clear();
  for (Clip* b : winner_bots_) b->visible = false;
  extra_slot_.visible = false;
  extra_winner_.text.clear();
  for (Clip* f : figures_) f->text = "0";
  figures_[kLevelBonus]->text = whole(r.level_bonus);
  figures_[kWonTxt]->text = whole(won_run_);
  figures_[kNetTxt]->text.clear();
  price_txt_.text = whole(-r.price);
  // One chest a treasure found (each holds 100 gems), none when none was.
  const long long treasures = r.gems / 100;
  for (std::size_t k = 0; k < collects_.size(); ++k)
    collects_[k]->visible = static_cast<long long>(k) < treasures;
  shower_.visible = false;
  if (r.checking != 1) return;
  if (r.claims_txt1 > 0) {
    shower_.visible = true;
    shower_.set_look(1);
    shower_.play(p_.loop.now());
    p_.loop.tweens().pause(4.0, [this] { treasure_step(); });
  } else {
    treasure_step();
  }
}

void RoundEnd::treasure_step() {
  const ResultInputs& r = result;
  // The shower has had its moment; it must not bounce over the figures for the rest of the page.
  shower_.visible = false;
  play_page_sound("collects_items");
  show_figures();
  figures_[kTreasureChips]->text = whole(r.chips);
  won_run_ += r.chips;
  gems_run_ += r.gems;
  power_run_ += r.total_p;
  p_.loop.tweens().pause(1.0, [this] { show_figures(); });
  for (Clip* chest : collects_) {
    if (!chest->visible) continue;
    chest->set_look(1);
    chest->play(p_.loop.now());
  }
  if (won_run_ > 0 || gems_run_ > 0 || power_run_ > 0)
    p_.loop.tweens().pause(4.0, [this] { bonus_step(3); });
  else
    bonus_step(3);
}

void RoundEnd::bonus_step(int step) {
  const ResultInputs& r = result;
  const std::pair<std::size_t, long long> steps[] = {{kPrincessTxt, r.princess},
                                                     {kClaimTxt, r.extraclaim},
                                                     {kCoinsOf100, r.check_100},
                                                     {kDoubleTxt, r.win_2x_amount}};
  for (int k = step; k <= 6; ++k) {
    const auto [field, amount] = steps[k - 3];
    if (amount <= 0) continue;
    play_page_sound("adcoins_of");
    figures_[field]->text = whole(amount);
    show_figures();
    won_run_ += amount;
    p_.loop.tweens().pause(1.0, [this] { show_figures(); });
    p_.loop.tweens().pause(4.0, [this, k] { bonus_step(k + 1); });
    return;
  }
  last_step();
}

void RoundEnd::last_step() {
  const ResultInputs& r = result;
  show_figures();
  figures_[kNetTxt]->text = signed_whole(won_run_ - r.price);
  for (std::size_t k = 0; k < kPrizes; ++k) {
    if (!r.names[k].empty()) winners_[k]->text = r.names[k];
    winner_bots_[k]->visible = !r.names[k].empty() && r.bots[k];
  }
  // The round's Full House stays the server's; the player's own, won in the extra numbers,
  // has a row of its own.
  extra_slot_.visible = r.extra_full_house;
  if (r.extra_full_house) extra_winner_.text = "You";
  // From the loop's next turn rather than from inside the reckoning that may have run every
  // step at once: the reset must not pull the round from under its callers.
  if (!r.any_winner) p_.loop.tweens().pause(0.0, [this] { auto_end(); });
}

}  // namespace tambola
