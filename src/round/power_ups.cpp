/*
 * Runs the power-ups of a round from charge to effect. Four correct daubs choose a kind and arm
 * the button; a press empties the meter, locks the cards and asks the room to fire the kind on the
 * cards still in play. The answers come back through dealt(), which changes the card's cell lists
 * and board, takes stock at most once per firing and then checks the patterns. Card state changes
 * at once while looks follow in timed callbacks, and bonuses and finds are added up in the round's
 * tally.
 */
#include "round/power_ups.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <string>

#include "core/pages.hpp"
#include "core/round_state.hpp"
#include "core/saved_state.hpp"
#include "core/sound.hpp"
#include "core/wallet.hpp"
#include "platform/clip.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/random.hpp"
#include "platform/tween.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/round_end.hpp"
#include "round/round_parts.hpp"

namespace tambola {
namespace {

using K = PowerUpKind;

// The look is one more than the number of daubs counted, so the 4 of kChargeDaubs ends at look 5.
constexpr int kMeterFull = 5;  // looks 1..5: empty, a quarter, half, three quarters, full
constexpr int kChargeDaubs = 4;
constexpr int kNeutralIcon = 1;
constexpr int kButtonIdle = 1, kButtonArmed = 2;
constexpr int kSingleRemovedLook = 5, kDoubleRemovedLook = 6;
constexpr int kInstantBoxLook = 7, kInstantRowLook = 8;
constexpr int kExtraLineBase = 3000;
// kCellDelay times both the zap's flight and the cell's change of look, so the look changes as the
// zap lands.
constexpr double kCellDelay = 0.3, kInputLock = 3.0;
// How long the burst and the banners stay before they hide themselves.
constexpr double kBurstShown = 1.0, kBannerShown = 2.0;
constexpr double kGlowOnce = 1.2;  // one cycle of the glow animation

// (row, column) of the cells of the three extra lines.
struct Spot {
  int row, column;
};
constexpr Spot kMiddle[] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}};
constexpr Spot kZigzag[] = {{2, 0}, {1, 1}, {0, 2}, {1, 3}, {2, 4}, {1, 5}, {0, 6}, {1, 7}, {2, 8}};
// The first and last columns joined by the middle row: 13 cells, against 9 in each of the other
// two lines.
constexpr Spot kH[] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4},
                       {1, 5}, {1, 6}, {1, 7}, {1, 8}, {0, 8}, {2, 8}};
// In order of the extra line's number, 1..3. line_covered() subtracts 1, so a line of 0 or 4 would
// read outside the table.
constexpr std::span<const Spot> kExtraLines[] = {kMiddle, kZigzag, kH};

bool line_covered(const Card& card, int line) {
  for (const Spot s : kExtraLines[line - 1])
    if (card.board_array[static_cast<std::size_t>(s.row)][static_cast<std::size_t>(s.column)] != 1)
      return false;
  return true;
}

PrizeKind line_prize(int row) {
  return row == 0 ? PrizeKind::top : row == 1 ? PrizeKind::middle : PrizeKind::bottom;
}

// Writes the 1 that line_covered() looks for; pro1 is the row and pro2 the column.
void cover(Card& card, const Cell& cell) {
  card.board_array[static_cast<std::size_t>(cell.pro1)][static_cast<std::size_t>(cell.pro2)] = 1;
}

// Placing a find takes a cell off the first list only. Covering it or boxing it for an instant
// line takes it off both, so later firings no longer accept it.
void drop_from_lists(Card& card, int k) {
  std::erase(card.thambola_lucky_select_array, k);
  std::erase(card.thambola_lucky_select_array_find, k);
}

}  // namespace

// The princess's position is read here, before a sequence moves the clip, and each sequence starts
// from it. icon_ is looked up in meter_, so meter_ must stay declared ahead of it.
PowerUps::PowerUps(RoundParts& parts)
    : p_(parts),
      power_up_timer_(parts.loop, 30, 20),
      button_(need(parts.screen, "power_up")),
      meter_(need(parts.screen, "power_up_charge")),
      icon_(meter_.at("glows_powerups")),
      blast_(need(parts.screen, "powerup_blast")),
      princess_(need(parts.screen, "princess")),
      princess_banner_(need(parts.screen, "princess_activated")),
      double_win_banner_(need(parts.screen, "doublewin_obj")),
      extra_chips_banner_(need(parts.screen, "extra_coin_obj")),
      princess_x_(princess_.x),
      princess_y_(princess_.y) {
  using S = Pages;
  p_.pages.own_page(princess_, S::at_game_setup | S::at_lobby_return);
  p_.pages.own_page(double_win_banner_, S::at_game_setup | S::at_lobby_return);
  p_.pages.own_page(blast_, S::at_game_setup | S::at_round_start);
  p_.pages.own_page(extra_chips_banner_, S::at_round_start | S::at_lobby_return);
  p_.pages.own_timer(power_up_timer_, S::on_lobby_return);
  p_.pages.set_at_game_setup(power_up_timer_, 30, 20);
  // p_.room is read at each call, so the room asked is the one set at that moment. A false result
  // makes the caller withdraw that card's request.
  ask_room = [this](PowerUpKind kind, int card) {
    return p_.room->send_power_up(static_cast<int>(kind), card);
  };
}

int PowerUps::stock(PowerUpKind kind) const {
  return p_.wallet.stock(kind);
}

// The upper bound keeps card numbers inside asked_, which has four slots.
int PowerUps::cards_in_play() const {
  return std::clamp(p_.round.card_select_num, 0, 4);
}

int PowerUps::inner_pick(int n) {
  return inner_index(p_.random.fraction(), n);
}

// The count may run past 4 while the button waits, but only the fourth daub chooses a kind, so
// further daubs leave the choice alone. Firing sets the count back to 0.
void PowerUps::charge() {
  ++xp_temp_value_again;
  if (xp_temp_value_again <= kChargeDaubs) {
    auto& timer = power_up_timer_;
    timer.set(30, 20);
    timer.on_tick([this] { power_up_timer_fun(); });
    timer.on_complete(nullptr);
    timer.start();
  }
  if (xp_temp_value_again != kChargeDaubs) return;
  button_.set_look(kButtonArmed);
  button_.play(p_.loop.now());
  p_.sound.effect("pop20");
  my_power = static_cast<int>(got_new_gifts_fun());
  button_.on_press([this] { power_up_take_function(); });
}

void PowerUps::power_up_timer_fun() {
  meter_.visible = true;
  // The meter has no in-between frames, so a tick moves it one state; the 20 ticks let it catch
  // up with daubs that come closer together than one tick.
  const int rest = meter_.look();
  // Stops at the count plus 1. After 2 quick daubs on an empty meter the ticks move look 1 to 2
  // and then 3, where 3 > 2 ends it.
  if (rest >= kMeterFull || rest > xp_temp_value_again) return;
  meter_.set_look(rest + 1);
  meter_.play(p_.loop.now());
  // The chosen kind shows on the icon only once the meter has caught up with the fourth daub.
  if (rest + 1 == kMeterFull) icon_.set_look(my_power);
}

PowerUpChoice choose_power_up(Random& random, const std::function<int(PowerUpKind)>& stock,
                              const std::function<PowerUpKind(PowerUpKind)>& vacancy) {
  // Both table draws are made every time, whatever comes of them.
  const int uncommon = random.below(10);
  const int rare = random.below(15);
  // An uncommon draw of 0..2 gives kinds 5..7; only when it misses can a rare draw of 0..2 give
  // 8..10. So uncommon 1 with rare 2 gives 6, princess, and the rare draw is dropped.
  int candidate = 0;
  if (uncommon < 3)
    candidate = static_cast<int>(K::single_remove) + uncommon;
  else if (rare < 3)
    candidate = static_cast<int>(K::double_win) + rare;
  // A candidate out of stock falls through to the finds. One in stock may still be swapped by
  // vacancy() for another kind.
  if (candidate != 0 && stock(static_cast<K>(candidate)) >= 1)
    return {vacancy(static_cast<K>(candidate))};

  // Each row starts with the find drawn and goes on with the other two as fallbacks.
  static constexpr K kFindOrder[3][3] = {{K::gem_find, K::chips_find, K::treasure},
                                         {K::chips_find, K::gem_find, K::treasure},
                                         {K::treasure, K::chips_find, K::gem_find}};
  for (K kind : kFindOrder[random.below(3)])
    if (stock(kind) >= 1) return {vacancy(kind)};
  // With no find in stock, the lowest id from 5 to 10 that is in stock wins.
  for (int id = static_cast<int>(K::single_remove); id <= static_cast<int>(K::instant_line); ++id)
    if (stock(static_cast<K>(id)) >= 1) return {vacancy(static_cast<K>(id))};
  return {static_cast<K>(static_cast<int>(K::gem_find) + random.below(3)), true};
}

// For n = 10 the result is 1..8, as r * 8 stays below 8. For n = 2 it is 1. An n of 0 also gives
// 0, so the caller must rule out an empty list before using the index.
int inner_index(double r, int n) {
  if (n <= 1) return 0;
  return static_cast<int>(r * (n - 2)) + 1;
}

PowerUpKind PowerUps::got_new_gifts_fun() {
  const PowerUpChoice choice = choose_power_up(
      p_.random, [this](K kind) { return stock(kind); },
      [this](K kind) { return check_vaccant_fun(kind); });
  if (choice.free_find) {
    // The firing takes it back, so the find costs nothing.
    p_.wallet.add_stock(choice.kind, 1, Wallet::WriteOut::later);
  }
  return choice.kind;
}

// Double remove passes when every card in play has an open cell. Otherwise it takes the same test
// as the other kinds: one card with a cell still free for a find is enough. With no cards in play
// the result is extra chips.
PowerUpKind PowerUps::check_vaccant_fun(PowerUpKind kind) {
  const int n = cards_in_play();
  if (kind == K::double_remove && n > 0) {
    bool every_card_open = true;
    for (int c = 0; c < n; ++c)
      if (p_.cards[static_cast<std::size_t>(c)]->thambola_lucky_select_array_find.empty())
        every_card_open = false;
    if (every_card_open) return kind;
  }
  for (int c = 0; c < n; ++c)
    if (!p_.cards[static_cast<std::size_t>(c)]->thambola_lucky_select_array.empty()) return kind;
  return K::extra_chips;
}

void PowerUps::power_up_take_function() {
  icon_.set_look(kNeutralIcon);
  button_.set_look(kButtonIdle);
  button_.stop_anim();
  xp_temp_value_again = 0;
  meter_.set_look(1);
  disarm();
  // Drawn once per firing, so extra claim gives the same line to each card that answers.
  extra_var = p_.random.between(1, 3);
  // A button armed again by the continue offer may have nothing left to fire.
  if (my_power < static_cast<int>(K::gem_find) || my_power > static_cast<int>(K::extra_chips))
    return;
  const K kind = static_cast<K>(my_power);
  if (kind != K::extra_chips && stock(kind) < 1) return;

  p_.sound.effect(power_up_info(kind).sound);
  blast_.visible = true;
  blast_.play(p_.loop.now());
  auto& tweens = p_.loop.tweens();
  // An earlier burst may still have its hiding tween running, which would cut this one short.
  tweens.stop_of(blast_);
  tweens.to(blast_, kBurstShown, {}, Ease::linear, [this] { blast_.visible = false; });
  first_card_ = 0;
  // The cards are marked before the first request goes out, because dealt() relies on asked_ and
  // first_card_ and may run inside ask_room().
  for (int n = 1; n <= cards_in_play(); ++n) {
    if (p_.round.board_removed[static_cast<std::size_t>(n - 1)] == 1) continue;
    if (first_card_ == 0) first_card_ = n;
    asked_[static_cast<std::size_t>(n - 1)] = my_power;
  }
  for (auto& card : p_.cards) p_.calling->mouse_false(*card);
  // The room may answer at once (a room inside the game): the lock is on first.
  for (int n = 1; n <= cards_in_play(); ++n)
    if (asked_[static_cast<std::size_t>(n - 1)] == my_power && !ask_room(kind, n))
      asked_[static_cast<std::size_t>(n - 1)] = 0;
  // The lock ends after 3 s whether or not the room has answered, except when the round has
  // finished by then.
  tweens.pause(kInputLock, [this] {
    if (p_.round.yes_finish_var == 1) return;
    for (auto& card : p_.cards) p_.calling->mouse_true(*card);
  });
}

// An answer must match a request still open for that card and kind; otherwise it is dropped.
void PowerUps::dealt(PowerUpKind kind, int card, const std::vector<int>& cells) {
  if (card < 1 || card > cards_in_play()) return;
  auto& asked = asked_[static_cast<std::size_t>(card - 1)];
  if (asked != static_cast<int>(kind)) return;
  // Cleared before the effects, so a repeated answer no longer matches.
  asked = 0;
  if (p_.round.board_removed[static_cast<std::size_t>(card - 1)] == 1) return;
  Card& c = *p_.cards[static_cast<std::size_t>(card - 1)];
  // Only the first card's answer may take stock: a firing on three cards costs one item, not
  // three.
  placed_var = card == first_card_ ? 1 : 0;
  got_my_powers(c, kind, cells);
  // Cells covered by the firing can complete an extra line, just as a daub can.
  pattern_steps(c);
}

// Changes the lists and the board at once, so a check made right afterwards sees the cell as
// covered; only the look waits for kCellDelay.
bool PowerUps::remove_cell(Card& card, int k, int look, bool with_zap) {
  auto& open = card.thambola_lucky_select_array_find;
  if (std::find(open.begin(), open.end(), k) == open.end()) return false;
  Cell& cell = card.cell(k);
  auto& tweens = p_.loop.tweens();
  Clip* zap = with_zap ? &card.single_remove : nullptr;
  if (zap) {
    // The zap flies in the board's coordinates, so the button's position is converted into them
    // first.
    const Point at = card.board().to_local(button_.to_global({0, 0}));
    tweens.stop_of(*zap);
    zap->x = at.x;
    zap->y = at.y;
    zap->visible = true;
    zap->bring_to_front();
    zap->play(p_.loop.now());
    tweens.to(*zap, kCellDelay, {.x = cell.clip.x, .y = cell.clip.y}, Ease::quad_in);
  }
  drop_from_lists(card, k);
  cover(card, cell);
  cell.clip.detach_press();
  // A covered find can never be daubed: it is lost.
  cell.lucky_values = 0;
  ++card.board_click_var;
  Cell* c = &cell;
  // The callback holds pointers into the card, so the card and its cells must outlive the delay.
  tweens.pause(kCellDelay, [this, zap, c, look] {
    if (zap) zap->visible = false;
    c->clip.set_look(look);
    c->fortune.play(p_.loop.now());
  });
  return true;
}

void PowerUps::got_my_powers(Card& card, PowerUpKind kind, const std::vector<int>& cells) {
  // A missing cell reads as 0. Cells count from 1, so the list checks turn it down and the kind
  // takes nothing.
  auto drawn = [&](std::size_t i) { return i < cells.size() ? cells[i] : 0; };
  auto in = [](const std::vector<int>& list, int k) {
    return std::find(list.begin(), list.end(), k) != list.end();
  };
  auto& tweens = p_.loop.tweens();
  const Ms now = p_.loop.now();
  auto show_banner = [&](Clip& banner) {
    banner.bring_to_front();
    banner.visible = true;
    banner.play(now);
    // Each card's answer may show the same banner again; stopping the old tween gives it the full
    // time anew.
    tweens.stop_of(banner);
    Clip* b = &banner;
    tweens.to(banner, kBannerShown, {}, Ease::linear, [b] { b->visible = false; });
  };
  bool took = false;
  switch (kind) {
    case K::gem_find:
    case K::chips_find:
    case K::treasure: {
      auto& plain = card.thambola_lucky_select_array;
      const int k = drawn(0);
      if (!in(plain, k)) break;
      Cell& cell = card.cell(k);
      cell.clip.bring_to_front();
      cell.clip.set_look(power_up_info(kind).look);
      cell.fortune_glow.visible = false;
      cell.fortune.visible = true;
      cell.fortune.play(now);
      // The kind's id, 2..4, is what collect_find() later switches on.
      cell.lucky_values = static_cast<int>(kind);
      // Off the plain list, the cell gets no second find, but it stays open and a remove can still
      // cover it.
      std::erase(plain, k);
      took = true;
      break;
    }
    case K::single_remove:
      took = remove_cell(card, drawn(0), kSingleRemovedLook, true);
      break;
    case K::princess:
      princess_sequence();
      show_banner(princess_banner_);
      took = true;
      break;
    case K::extra_claim: {
      const int n = std::clamp(extra_var, 1, 3);
      const auto line = static_cast<std::size_t>(n);
      card.extra_claim_lines.set_look(n);
      card.flash(card.extra_claim_lines);
      card.linesof.play(now);
      ++card.extra_claim_var[line];
      // On a line already completed, extra_lines_step() would skip the card, so the bonus is added
      // here: 3000 * 2 = 6000 at level 2. Otherwise the count raised above makes that step add it
      // once the line is covered.
      if (card.already_claim_var[line] == 1) {
        p_.round.tally.extra_get_claim_var[line] = 1;
        p_.round.tally.extra_claim_amount += kExtraLineBase * p_.saved.whole("level_value");
      }
      took = true;
      break;
    }
    case K::double_win:
      show_banner(double_win_banner_);
      took = true;
      break;
    case K::double_remove:
      took = remove_cell(card, drawn(0), kDoubleRemovedLook, false);
      // The second cell is optional: a card with one open cell left still counts as served.
      if (took) remove_cell(card, drawn(1), kDoubleRemovedLook, false);
      break;
    case K::instant_line: {
      const int k = drawn(0);
      if (!in(card.thambola_lucky_select_array_find, k)) break;
      Cell& cell = card.cell(k);
      cell.clip.bring_to_front();
      // The cell leaves both lists, but board_array is not marked, so the box does not count
      // towards a line yet.
      drop_from_lists(card, k);
      card.temp_instant_line_array.push_back(k);
      const int colour = p_.random.between(1, 3);
      instant_colour[static_cast<std::size_t>(card.number() - 1)][static_cast<std::size_t>(k)] =
          colour;
      Cell* c = &cell;
      tweens.pause(kCellDelay, [this, c, colour] {
        c->clip.set_look(kInstantBoxLook);
        c->fortune.set_look(colour);
        c->fortune.visible = true;
        c->fortune.play(p_.loop.now());
      });
      took = true;
      break;
    }
    case K::extra_chips:
      // Extra chips apply only to a card with no cell left for a find, the counterpart of the test
      // in check_vaccant_fun().
      if (!card.thambola_lucky_select_array.empty()) break;
      show_banner(extra_chips_banner_);
      took = true;
      break;
  }
  auto& tally = p_.round.tally;
  // Stock and the tally's counters move once per firing, and only if the first card took
  // something.
  if (took && placed_var == 1) {
    p_.wallet.add_stock(kind, -1, Wallet::WriteOut::later);
    if (kind == K::princess) ++tally.princess_var;
    if (kind == K::double_win) ++tally.dublewin_var;
    if (kind == K::extra_chips) ++tally.getextracoin_var;
  }
  p_.wallet.recount_stocks();
  // add_stock() was told to leave its write-out for later; this call does it.
  p_.wallet.write_out();
  placed_var = 0;
}

void PowerUps::restore_dealt(Card& card, int kind, int cell) {
  const auto as = static_cast<K>(kind);
  // Keeps got_my_powers() from taking stock or raising the tally's counters.
  placed_var = 0;
  switch (as) {
    case K::gem_find:
    case K::chips_find:
    case K::treasure:
    case K::instant_line:
      got_my_powers(card, as, {cell});
      break;
    case K::double_remove:
      // Each call restores one cell, so a double remove comes back as two calls. The removes go
      // straight to remove_cell(), without the zap.
      remove_cell(card, cell, kDoubleRemovedLook, false);
      break;
    default:
      remove_cell(card, cell, kSingleRemovedLook, false);
      break;
  }
}

void PowerUps::princess_sequence() {
  auto& tweens = p_.loop.tweens();
  tweens.stop_of(princess_);
  // stop_of() is given only the clip, while the pauses below are not tied to it. Each callback
  // therefore compares its own run number with the latest and gives up when a newer sequence has
  // started.
  const unsigned run = ++princess_run_;
  // The mirror of the starting x across the screen: from 100 on a width of 800 she glides to 700.
  const float left = p_.screen.width - princess_x_;
  const float high = princess_y_ - 300;
  // One half: appear at from_x, glide to to_x after 2 s, fade 3 s after the glide began.
  auto half = [this, run, high](float from_x, float to_x, std::function<void()> then) {
    auto& tw = p_.loop.tweens();
    princess_.x = from_x;
    princess_.y = princess_y_;
    princess_.alpha = 1;
    princess_.visible = true;
    princess_.bring_to_front();
    princess_.play(p_.loop.now());
    tw.pause(2.0, [this, run, to_x, high] {
      if (run != princess_run_) return;
      p_.loop.tweens().to(princess_, 1.0, {.x = to_x, .y = high}, Ease::quad_in_out);
    });
    tw.pause(5.0, [this, run, then = std::move(then)] {
      if (run != princess_run_) return;
      p_.loop.tweens().to(princess_, 0.5, {.alpha = 0.f}, Ease::linear, then);
    });
  };
  // The first half crosses the screen and the second comes back. Each takes about 5.5 s, so she is
  // hidden after about 11 s. half is captured by copy because it runs long after this method has
  // returned.
  half(princess_x_, left, [this, run, half, left] {
    if (run != princess_run_) return;
    half(left, princess_x_, [this, run] {
      if (run != princess_run_) return;
      princess_.visible = false;
      princess_.set_look(1);
      princess_.alpha = 1;
    });
  });
}

// The cases are the ids of the three finds; a cell without one returns early. lucky_values is left
// as it is, so call this once per daubed cell.
void PowerUps::collect_find(Card& card, int k) {
  Cell& cell = card.cell(k);
  switch (cell.lucky_values) {
    case 2:
      p_.sound.effect("win2");
      ++p_.round.tally.diamond_temp_value;
      break;
    case 3:
      p_.sound.effect("elffects_of_1");
      ++p_.round.tally.key_temp_value;
      break;
    case 4:
      p_.sound.effect("elffects_of_2");
      ++p_.round.tally.gold_temp_value;
      break;
    default:
      return;
  }
  cell.fortune.visible = false;
  // One glow, then it rests out of sight: looping over the number would wash it out.
  Clip* glow = &cell.fortune_glow;
  glow->visible = true;
  glow->play(p_.loop.now());
  p_.loop.tweens().pause(kGlowOnce, [glow] {
    glow->stop_anim();
    glow->visible = false;
  });
}

// The order matters: an instant line fills a whole row of the board, and the extra lines must be
// tested against that.
void PowerUps::pattern_steps(Card& card) {
  instant_line_step(card);
  extra_lines_step(card);
}

void PowerUps::instant_line_step(Card& card) {
  if (card.instant_line_array.empty()) return;
  const int k = card.instant_line_array.front();
  // Emptied before the checks, so one entry triggers one sweep.
  card.instant_line_array.clear();
  if (k < 1 || k > kCells) return;
  // Cells are numbered down the columns, three to each. For k = 14 the row is 1, and the loop
  // below takes cells 2, 5, 8 and on to 26.
  const int row = (k - 1) % 3;
  const Ms now = p_.loop.now();
  Cell& daubed = card.cell(k);
  daubed.clip.bring_to_front();
  Clip& sweep = card.insta_line_move;
  sweep.bring_to_front();
  sweep.y = daubed.clip.y;
  sweep.visible = true;
  sweep.play(now);
  auto& tweens = p_.loop.tweens();
  tweens.stop_of(sweep);
  tweens.to(sweep, kBannerShown, {}, Ease::linear, [&sweep] { sweep.visible = false; });
  for (int c = 0; c < kColumns; ++c) {
    const int cell_k = c * 3 + row + 1;
    Cell& cell = card.cell(cell_k);
    cell.clip.set_look(kInstantRowLook);
    cell.fortune.play(now);
    cell.clip.detach_press();
    drop_from_lists(card, cell_k);
  }
  card.board_array[static_cast<std::size_t>(row)].fill(1);
  const PrizeKind line = line_prize(row);
  // If the row's prize is gone, only the notice shows. If it is open, the line is claimed unless
  // line_res already holds a result for that row.
  if (!p_.round.prize_open(prize_index(line))) {
    Clip& taken = card.already_claimed_pngs;
    taken.bring_to_front();
    taken.visible = true;
    taken.play(now);
    tweens.stop_of(taken);
    tweens.to(taken, kBannerShown, {}, Ease::linear, [&taken] { taken.visible = false; });
  } else if (p_.round.line_res[static_cast<std::size_t>(row)] == 0) {
    p_.claims->line_winning_fun(card, line);
  }
}

void PowerUps::extra_lines_step(Card& card) {
  for (int n = 1; n <= 3; ++n) {
    const auto i = static_cast<std::size_t>(n);
    // already_claim_var makes each line count once per card; slots 1..3 are used, matching the
    // line numbers.
    if (card.already_claim_var[i] != 0 || !line_covered(card, n)) continue;
    p_.round.tally.extra_get_claim_var[i] = 1;
    // The bonus needs an extra claim fired on this line beforehand. Without one the line is only
    // marked, and a later extra claim adds the bonus in got_my_powers().
    if (card.extra_claim_var[i] != 0 && card.extra_line_var[i] == 0) {
      card.extra_claim_lines.set_look(n);
      card.flash(card.extra_claim_lines);
      card.linesof.play(p_.loop.now());
      card.extra_line_var[i] = 1;
      p_.round.tally.extra_claim_amount += kExtraLineBase * p_.saved.whole("level_value");
    }
    card.already_claim_var[i] = 1;
  }
}

void PowerUps::reset_round() {
  xp_temp_value_again = extra_var = 0;
  // With the requests forgotten, an answer still on its way from before the reset is ignored by
  // dealt().
  asked_.fill(0);
  for (auto& card : instant_colour) card.fill(0);
  // A princess sequence still under way ends here.
  ++princess_run_;
  p_.loop.tweens().stop_of(princess_);
}

void PowerUps::reset_banners() {
  for (Clip* c : {&princess_, &double_win_banner_, &princess_banner_}) {
    c->set_look(1);
    c->visible = false;
  }
}

void PowerUps::disarm() {
  button_.detach_press();
}

// Makes the same tests as power_up_take_function(), so the two must change together. Extra chips
// need no stock.
bool PowerUps::would_fire() const {
  if (my_power < static_cast<int>(K::gem_find) || my_power > static_cast<int>(K::extra_chips))
    return false;
  const K kind = static_cast<K>(my_power);
  return kind == K::extra_chips || stock(kind) >= 1;
}

void PowerUps::arm_again() {
  // Armed only when a tap fires something: a kind out of stock would fire nothing.
  if (!would_fire()) {
    button_.set_look(kButtonIdle);
    button_.stop_anim();
    disarm();
    return;
  }
  button_.set_look(kButtonArmed);
  button_.play(p_.loop.now());
  // The kind is the one from the last full charge; nothing is drawn again.
  icon_.set_look(my_power);
  button_.on_press([this] { power_up_take_function(); });
}

// Leaves my_power alone, so arm_again() can still offer the last kind. The press handler stays
// too; disarm() is what removes it.
void PowerUps::reset_meter() {
  xp_temp_value_again = 0;
  button_.set_look(kButtonIdle);
  button_.stop_anim();
  meter_.set_look(1);
  icon_.set_look(kNeutralIcon);
}

}  // namespace tambola
