#include "round/round_end.hpp"

#include <algorithm>
#include <string>

#include "platform/clip.hpp"
#include "platform/tween.hpp"
#include "room/players_panel.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/round_start.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

constexpr int kContinueGems = 1000;
constexpr int kMostCalledForContinue = 85;
constexpr int kContinueCalls = 5;
constexpr int kCountUpTicks = 50;

// Winner fields of the round's names and of the results page, by prize index.
constexpr const char* kWinnerField[6] = {"early_txt", "tops_txt",   "mid_txt",
                                         "bott_txt",  "corner_txt", "full_txt"};

// The popups a round's end closes before it shows its own.
constexpr const char* kOfferHides[] = {"showing_players_details", "display_send_txt",
                                       "sound_sett_pop_up",       "help_page",
                                       "currentgame_exit",        "no_gem"};
constexpr const char* kReckonHides[] = {"display_send_txt",  "showing_players_details",
                                        "sound_sett_pop_up", "help_page",
                                        "currentgame_exit",  "no_gem",
                                        "buy_power_page",    "gems_page",
                                        "amount_slab",       "continue_game",
                                        "no_gems_avi",       "go_animation"};

// Eleven equally likely treasure chips, times the level.
constexpr int kTreasureChips[11] = {5, 10, 15, 20, 0, 0, 0, 0, 0, 0, 0};

std::string whole(long long n) {
  return std::to_string(n);
}

std::string theme_line(int level) {
  if (level >= 50) return {};
  if (level >= 25) return "Reach level 50 to unlock next theme";
  if (level >= 1) return "Reach level 25 to unlock next theme";
  return {};
}

}  // namespace

RoundEnd::RoundEnd(Game& game)
    : g_(game),
      summary_(game.game_clip("game_summary")),
      page_(game.game_clip("game_summary.result_showing_page")),
      coin_pro_(game.game_clip("result_showing_page.coin_o.pro")),
      gems_pro_(game.game_clip("result_showing_page.gems_o.pro")),
      claims_pro_(game.game_clip("result_showing_page.claims_o.pro")),
      power_pro_(game.game_clip("result_showing_page.power_o.pro")) {
  g_.game_clip("game_summary.homs_b").on_press([this] { g_.shell->home_fun(); });
  g_.game_clip("game_summary.next_round").on_press([this] { g_.shell->home_fun(); });
}

void RoundEnd::reset_round() {
  yes_finish_var = 0;
  entergame_finish_var = 0;
  cont_var = 0;
  got_final_full_house_amount = 0;
  result = {};
  gain = 0;
}

// ---- What ends a round ---------------------------------------------------------------------

void RoundEnd::round_finished_from_server() {
  // Outside a round, or a repeat of the message: nothing to end.
  if (g_.shell->game_starting_var != 1 || g_.claims->game_finish_var == 1) return;
  for (auto& card : g_.cards) g_.calling->mouse_false(*card);
  yes_finish_var = 1;
  g_.claims->game_finish_var = 1;
  g_.power_ups->disarm();
  g_.calling->stop_calling();
  g_.loop.tweens().pause(5.0, [this] {
    if (entergame_finish_var != 1) onComplete_final_step();
  });
}

void RoundEnd::onComplete_final_step() {
  auto& players = g_.room->current_players_array;
  const auto& leaving = g_.room->id_pick_array;
  std::erase_if(players, [&leaving](const RoomPlayer& p) {
    return std::find(leaving.begin(), leaving.end(), p.ids) != leaving.end();
  });
  g_.players->place_player_fun();

  const int chosen = std::clamp(g_.shell->card_select_num, 1, 4);
  bool every_card_removed = true;
  for (int k = 0; k < chosen; ++k)
    if (g_.claims->board_removed[static_cast<std::size_t>(k)] != 1) every_card_removed = false;
  const bool took_full =
      g_.room->we_got[static_cast<std::size_t>(prize_index(PrizeKind::full))] == 1;
  if (took_full || g_.calling->no_select_count > kMostCalledForContinue || every_card_removed) {
    game_itself_finish();
    return;
  }
  offer_continue();
}

void RoundEnd::offer_continue() {
  auto& t = g_.timers;
  g_.calling->stop_calling();
  for (Timer* timer : {&t.game_finished_timer, &t.no_gems_timer}) timer->cancel();
  for (auto name : kOfferHides) g_.game_clip(name).visible = false;
  Clip& offer = g_.game_clip("continue_game");
  offer.visible = true;
  offer.bring_to_front();
  Clip& animation = offer.at("starting_1");
  animation.set_look(1);
  animation.play(g_.loop.now());
  offer.at("yes_want").on_press([this] { continue_game_yes_fun(); });
  offer.at("no_dontwant").on_press([this] { continue_game_no_fun(); });
  g_.loop.tweens().pause(8.5, [this] {
    if (cont_var == 0) game_itself_finish();
  });
}

// ---- The continue offer --------------------------------------------------------------------

void RoundEnd::continue_game_no_fun() {
  if (cont_var == 1 || entergame_finish_var == 1) return;
  g_.sound.effect("click_sound");
  cont_var = 1;
  g_.game_clip("continue_game").visible = false;
  game_itself_finish();
}

void RoundEnd::continue_game_yes_fun() {
  if (cont_var == 1 || entergame_finish_var == 1) return;
  g_.sound.effect("click_sound");
  cont_var = 1;
  yes_finish_var = 0;
  for (auto& card : g_.cards) g_.calling->mouse_true(*card);
  // Before the gems are looked at: a card already full can still take the extra Full House
  // while the no-gems popup shows.
  for (auto& card : g_.cards) add_fullhouse_fun(*card);
  g_.game_clip("continue_game").visible = false;

  auto& s = g_.saved;
  if (g_.calling->no_select_count > kMostCalledForContinue) {
    // No numbers left to offer; the final step never makes the offer then.
    game_itself_finish();
    return;
  }
  if (s.number("gems") > kContinueGems) {
    s.set("gems", s.number("gems") - kContinueGems);
    g_.power_ups->arm_again();
    auto& timer = g_.timers.game_finished_timer;
    timer.set(8000, 6);
    timer.on_tick([this, &timer] {
      if (timer.count() <= kContinueCalls) g_.calling->display_number_fun();
    });
    timer.on_complete([this] { game_itself_finish(); });
    timer.start();
    return;
  }
  Clip& popup = g_.game_clip("no_gems_avi");
  popup.visible = true;
  popup.bring_to_front();
  g_.game_clip("no_gems_avi.ok_nogem").on_press([this] { ok_nogem_fun(); });
  auto& timer = g_.timers.no_gems_timer;
  timer.set(3000, 1);
  timer.on_tick(nullptr);
  timer.on_complete([this] {
    g_.game_clip("no_gems_avi").visible = false;
    game_itself_finish();
  });
  timer.start();
}

void RoundEnd::ok_nogem_fun() {
  g_.sound.effect("click_sound");
  g_.timers.no_gems_timer.stop();
  g_.game_clip("no_gems_avi").visible = false;
  game_itself_finish();
}

void RoundEnd::add_fullhouse_fun(Card& card) {
  const int level = g_.saved.whole("level_value");
  for (PrizeKind kind : kPrizeKinds) {
    Clip& button = g_.claims->prize_button(card, kind);
    if (kind != PrizeKind::full) {
      button.detach_press();
      continue;
    }
    button.set_look(1);
    button.at("txt").text = whole(Claims::prize_value(PrizeKind::full) * level);
    g_.claims->arm_prize_button(card, kind);
  }
}

void RoundEnd::continued_full_house(Card& card) {
  if (!g_.claims->pattern_complete(card, PrizeKind::full)) {
    g_.claims->false_claim(card, PrizeKind::full);
    return;
  }
  if (entergame_finish_var == 0) {
    got_final_full_house_amount = 1;
    Clip& celebration = g_.game_clip("got_full");
    celebration.visible = true;
    celebration.bring_to_front();
    celebration.play(g_.loop.now());
    for (const auto& part : celebration.children()) part->play(g_.loop.now());
    for (auto& c : g_.cards) g_.calling->mouse_false(*c);
    g_.power_ups->disarm();
    g_.loop.tweens().pause(3.0, [this] {
      g_.game_clip("got_full").visible = false;
      game_itself_finish();
    });
  }
  const int dealt = std::clamp(g_.shell->card_select_num, 1, 4);
  for (int k = 0; k < dealt; ++k) {
    Clip& button = g_.cards[static_cast<std::size_t>(k)]->full_btn;
    button.set_look(2);
    button.detach_press();
  }
  card.glow_box.bring_to_front();
  card.titilss.bring_to_front();
  card.glow_box.visible = true;
  card.glow_box.play(g_.loop.now());
  card.titilss.visible = true;
  card.titilss.set_look(5);
  card.tils.play(g_.loop.now());
}

// ---- The reckoning -------------------------------------------------------------------------

void RoundEnd::game_itself_finish() {
  // Once per round; a late request after the return to the lobby would pay a round again.
  if (entergame_finish_var == 1 || g_.shell->game_starting_var != 1) return;
  auto& t = g_.timers;
  g_.calling->stop_calling();
  for (Timer* timer : {&t.game_finished_timer, &t.no_gems_timer}) timer->cancel();
  g_.power_ups->disarm();
  game_finished();
}

void RoundEnd::game_finished() {
  auto& s = g_.saved;
  auto& pu = *g_.power_ups;
  auto& random = g_.sv.random;
  int level = s.whole("level_value");
  // Progress is added in tenths and applied once, so 0.1 steps do not drift.
  long long tenths = 0;
  long long c = 0;
  ResultInputs r;

  // 1-2.
  g_.shell->game_starting_var = 0;
  entergame_finish_var = 1;
  for (auto name : kReckonHides) g_.game_clip(name).visible = false;
  pu.reset_meter();
  pu.xp_temp_value_again = 0;
  pu.disarm();

  // 3. Patterns completed by the last daubs count.
  for (auto& card : g_.cards) g_.claims->pattern_checking_fun(*card);

  // 4.
  for (int k = 1; k <= 3; ++k)
    if (pu.extra_get_claim_var[static_cast<std::size_t>(k)]) tenths += 5;
  c += pu.extra_claim_amount;

  // 5. The lines in the order of the results page.
  struct Line {
    bool won;
    int tenths;
    const char* text;
  };
  const auto& we_got = g_.room->we_got;
  auto got = [&we_got](PrizeKind k) { return we_got[static_cast<std::size_t>(prize_index(k))]; };
  const Line lines[] = {{got_final_full_house_amount == 1, 10, "Full House"},
                        {got(PrizeKind::full) == 1, 10, "Full House"},
                        {got(PrizeKind::corner) == 1, 5, "corners"},
                        {got(PrizeKind::middle) == 1, 5, "Middile Line"},
                        {got(PrizeKind::top) == 1, 30, "Top Line"},
                        {got(PrizeKind::earlyfive) == 1, 30, "Early Five"},
                        {got(PrizeKind::bottom) == 1, 30, "Bottom Line"}};
  std::size_t line_count = 0;
  for (const Line& line : lines) {
    if (!line.won) continue;
    tenths += line.tenths;
    if (line_count < r.tx.size()) r.tx[line_count++] = line.text;
  }

  // 6.
  auto& claim_amount = g_.claims->claim_amount;
  c += claim_amount;
  if (got_final_full_house_amount == 1) {
    const int full = Claims::prize_value(PrizeKind::full) * level;
    c += full;
    claim_amount += full;
  }
  r.claims_txt1 = claim_amount;

  // 7-12.
  r.check_100 = 100LL * pu.getextracoin_var;
  c += r.check_100;
  r.princess = 150LL * pu.princess_var;
  tenths += 5LL * pu.princess_var;
  c += r.princess;
  tenths += g_.calling->xp_temp_value;
  r.gems_txt1 = 100LL * pu.diamond_temp_value;
  s.set("gems", s.number("gems") + static_cast<double>(r.gems_txt1));
  tenths += pu.diamond_temp_value;
  r.coin_txt1 = 150LL * level * pu.key_temp_value;
  c += r.coin_txt1;
  tenths += pu.key_temp_value;
  tenths += 15LL * pu.gold_temp_value;
  r.extraclaim = pu.extra_claim_amount;

  // 13. Each chance is a pick from a table of n entries of which `hits` win.
  auto chance = [&random](int hits, int n) { return random.below(n) < hits; };
  auto gain_one = [&s, &r](const char* key) {
    s.set(key, s.number(key) + 1);
    ++r.total_p;
  };
  for (int k = 0; k < pu.gold_temp_value; ++k) {
    s.set("gems", s.number("gems") + 100);
    r.gems += 100;
    r.chips += static_cast<long long>(kTreasureChips[random.below(11)]) * level;
    for (auto key : {"gotgems", "gotcoins", "gottrussure"})
      if (chance(3, 20)) gain_one(key);
    if (chance(3, 36))
      for (auto key : {"singleremove", "princess", "extraclaim"})
        if (chance(3, 27)) gain_one(key);
    if (chance(1, 45))
      for (auto key : {"doublewin", "doubleremove", "instantline"})
        if (chance(3, 27)) gain_one(key);
  }

  // 14. The round flag is already 0, so the close request carries dec_var 0.
  g_.room->close_socket_fun();

  // 15-16.
  c += r.chips;
  const int powerups = s.powerup_total();
  s.set("powerupamount", static_cast<double>(powerups));
  const std::string gems_text = whole(s.whole("gems"));
  g_.game_clip("select_card_page.gems_txt").text = gems_text;
  g_.game_clip("amount_slab.gems_txt").text = gems_text;
  g_.game_clip("select_card_page.power_txt").text = whole(powerups);
  g_.game_clip("amount_slab.power_txt").text = whole(powerups);

  // 17-18. The gain includes chips other features credited since the price was taken. A double
  // win doubles the chips only: the progress is kept as it is, not multiplied by 0.1, so a
  // double win never costs a level.
  gain = c + static_cast<long long>(s.number("coins")) - g_.round_start->coin_check_var;
  if (pu.dublewin_var > 0) {
    c = 2 * gain;
    r.win_2x_amount = gain;
  }

  // 19-21.
  for (auto& card : g_.cards) g_.calling->remove_click_on_board(*card);
  auto& count_up = g_.timers.coin_add_timer;
  count_up.set(30, kCountUpTicks);
  count_up.on_tick([this] { coin_add_fun(); });
  count_up.on_complete([this] { show_coins(g_.saved.whole("coins")); });
  count_up.start();
  g_.sound.effect("adcoin");
  g_.sound.effect("music9");
  summary_.at("prof_pic").set_look(s.whole("foto_number"));
  Clip& level_img = summary_.at("level_img");
  level_img.visible = false;

  // 22. At most one level per round; progress past 100 is lost.
  double progress = s.number("level_value_between") + static_cast<double>(tenths) / 10.0;
  long long bonus = 0;
  const bool level_up = progress >= 100;
  if (level_up) {
    ++level;
    bonus = 2000LL * level;
    c += bonus;
    level_img.visible = true;
    level_img.set_look(1);
    level_img.play(g_.loop.now());
    g_.shell->get_game_var = 1;
    progress = 0;
    s.set("level_value", static_cast<double>(level));
    s.set("play_and_win", 1.0);
  }
  s.set("level_value_between", progress);

  // 23-24.
  summary_.at("theam_txt").text = theme_line(level);
  s.set("coins", s.number("coins") + static_cast<double>(c));
  count_from_ = static_cast<long long>(s.number("coins")) - gain;
  // Written after the payout, so a level-up never reaches the store without its chips.
  if (level_up) s.write_out();

  // 25.
  summary_.at("levels").scale_x = static_cast<float>(std::clamp(progress, 0.0, 100.0) / 100.0);
  summary_.at("level_txt").text = whole(level);
  summary_.at("percentage_txt").text = whole(static_cast<long long>(progress)) + "%";

  // 26.
  r.checking = 1;
  r.sound = g_.sound.effects_on() ? 1 : 0;
  r.coin_txt1 += bonus;
  for (std::size_t k = 0; k < 6; ++k) {
    r.names[k] = g_.claims->winner_name(kPrizeKinds[k]);
    if (g_.room->prize_taken[k] != 0 || !r.names[k].empty()) r.any_winner = true;
  }
  result = r;

  // 27.
  summary_.visible = true;
  summary_.set_look(1);
  summary_.bring_to_front();
  show_results();

  // 28. The player's chips go to the leaderboard here once that service is built.
}

void RoundEnd::show_coins(long long coins) {
  const std::string text = whole(coins);
  g_.game_clip("select_card_page.coins_txt").text = text;
  g_.game_clip("amount_slab.coins_txt").text = text;
}

void RoundEnd::coin_add_fun() {
  const int tick = g_.timers.coin_add_timer.count();
  show_coins(count_from_ + gain * tick / kCountUpTicks);
}

// ---- The results page ----------------------------------------------------------------------

void RoundEnd::play_page_sound(const char* name) {
  if (result.sound == 1) g_.sv.audio.play(name, 1);
}

void RoundEnd::show_figures() {
  coin_pro_.text = whole(chips_run_);
  gems_pro_.text = whole(gems_run_);
  claims_pro_.text = whole(claims_run_);
  power_pro_.text = whole(power_run_);
}

void RoundEnd::show_results() {
  const ResultInputs& r = result;
  Clip& page = page_;
  chips_run_ = r.coin_txt1;
  gems_run_ = r.gems_txt1;
  claims_run_ = r.claims_txt1;
  power_run_ = 0;
  play_page_sound("adcoins_of");
  power_pro_.text = "0";
  claims_pro_.text.clear();
  coin_pro_.text = whole(r.coin_txt1);
  gems_pro_.text = whole(r.gems_txt1);
  const long long claims = r.claims_txt1;
  g_.loop.tweens().pause(1.0, [this, claims] { claims_pro_.text = whole(claims); });
  for (std::size_t k = 0; k < r.tx.size(); ++k) page.at("txt_" + std::to_string(k)).text = r.tx[k];
  for (std::size_t k = 0; k < 6; ++k) page.at(kWinnerField[k]).text.clear();
  for (auto name : {"chips_txt", "gem_txt", "power_txt", "total_trussure", "princess_txt",
                    "claim_txt", "coins_of_100", "x_2x_txt"})
    page.at(name).text.clear();
  Clip& shower = page.at("coinss");
  shower.visible = false;
  if (r.checking != 1) return;
  if (r.claims_txt1 > 0) {
    shower.visible = true;
    shower.set_look(1);
    shower.play(g_.loop.now());
    g_.loop.tweens().pause(4.0, [this] { treasure_step(); });
  } else {
    treasure_step();
  }
}

void RoundEnd::treasure_step() {
  const ResultInputs& r = result;
  Clip& page = page_;
  play_page_sound("collects_items");
  show_figures();
  page.at("chips_txt").text = whole(r.chips);
  page.at("gem_txt").text = whole(r.gems);
  page.at("power_txt").text = whole(r.total_p);
  page.at("total_trussure").text = whole(r.chips + r.gems + r.total_p);
  chips_run_ += r.chips;
  gems_run_ += r.gems;
  power_run_ += r.total_p;
  g_.loop.tweens().pause(1.0, [this] { show_figures(); });
  const std::pair<const char*, long long> clips[] = {
      {"c1", r.chips}, {"c2", r.gems}, {"c3", r.total_p}};
  for (auto [name, amount] : clips) {
    if (amount <= 0) continue;
    Clip& c = page.at(name);
    c.set_look(1);
    c.play(g_.loop.now());
  }
  if (chips_run_ > 0 || gems_run_ > 0 || claims_run_ > 0 || power_run_ > 0)
    g_.loop.tweens().pause(4.0, [this] { bonus_step(3); });
  else
    bonus_step(3);
}

void RoundEnd::bonus_step(int step) {
  const ResultInputs& r = result;
  Clip& page = page_;
  const std::pair<const char*, long long> steps[] = {{"princess_txt", r.princess},
                                                     {"claim_txt", r.extraclaim},
                                                     {"coins_of_100", r.check_100},
                                                     {"x_2x_txt", r.win_2x_amount}};
  for (int k = step; k <= 6; ++k) {
    const auto [field, amount] = steps[k - 3];
    if (amount <= 0) continue;
    play_page_sound("adcoins_of");
    Clip& c1 = page.at("c1");
    c1.set_look(1);
    c1.play(g_.loop.now());
    page.at(field).text = whole(amount);
    show_figures();
    chips_run_ += amount;
    g_.loop.tweens().pause(1.0, [this] { show_figures(); });
    g_.loop.tweens().pause(4.0, [this, k] { bonus_step(k + 1); });
    return;
  }
  last_step();
}

void RoundEnd::last_step() {
  const ResultInputs& r = result;
  Clip& page = page_;
  coin_pro_.text = gems_pro_.text = claims_pro_.text = "0";
  if (chips_run_ > 0) coin_pro_.text = whole(chips_run_);
  if (gems_run_ > 0) gems_pro_.text = whole(gems_run_);
  if (claims_run_ > 0) claims_pro_.text = whole(claims_run_);
  if (power_run_ > 0) power_pro_.text = whole(power_run_);
  for (std::size_t k = 0; k < 6; ++k)
    if (!r.names[k].empty()) page.at(kWinnerField[k]).text = r.names[k];
  // From the loop's next turn rather than from inside the reckoning that may have run every
  // step at once: the reset must not pull the round from under its callers.
  if (!r.any_winner) g_.loop.tweens().pause(0.0, [this] { g_.shell->game_auto_end_fun(); });
}

}  // namespace tambola
