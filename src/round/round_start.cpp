/*
 * Takes the player from choosing one to four cards to a laid-out round, then moves the cards about
 * during play. Pressing a choice deals tickets_ and sends their numbers to the room; the countdown
 * follows, and starting_timer_for_newgame charges the price, clears the last round and lays those
 * same tickets on the cards. resume_round lays a round out again without the charge. During play
 * the pager and the delete buttons slide cards between on-screen and parked positions, with input
 * held off until the slide ends.
 */
#include "round/round_start.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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
#include "room/players_panel.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/round_end.hpp"
#include "round/round_parts.hpp"

namespace tambola {

RoundStart::RoundStart(RoundParts& parts)
    : p_(parts),
      game_start_timer_(parts.loop, 700, 3),
      show_tim_(parts.loop, 1000, 10),
      page_(need(parts.screen, "select_card_page")),
      level_txt_(page_.at("level_txt")),
      percentage_txt_(page_.at("percentage_txt")),
      levels_(page_.at("levels")),
      mini_game_btn_(page_.at("mini_game_btn")),
      not_enough_(need(parts.screen, "not_enough")),
      waiting_bg_(need(parts.screen, "select_black_bg")),
      countdown_(need(parts.screen, "show_txt_obj")),
      countdown_txt_(countdown_.at("show_txt")),
      go_(need(parts.screen, "go_animation")),
      board_toggle_(need(parts.screen, "board_come")),
      pager_(need(parts.screen, "select_pointer")),
      pager_page_(need(parts.screen, "pager_page_txt")),
      pager_badge_(need(parts.screen, "pager_badge")),
      pager_badge_txt_(pager_badge_.at("txt")),
      number_board_(need(parts.screen, "number_board")) {
  for (int n = 1; n <= 4; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    choices_[i] = &page_.at("card_" + std::to_string(n));
    prices_[i] = &choices_[i]->at("txt");
    locks_[i] = &page_.at("lv_" + std::to_string(n));
    // A locked choice answers through its lock, which opens the not-enough page.
    locks_[i]->on_press([this] { no_coins_fun(); });
    p_.pages.own_page(need(p_.screen, "cards_mask_" + std::to_string(n)), Pages::at_game_setup);
  }
  chips_holder_ = {&page_.at("coin_holer"), &page_.at("coins_txt"), &page_.at("buy_chips_plus")};
  level_areas_ = {&page_.at("level_area"), &page_.at("level_area_1"), &page_.at("level_area_2")};
  theme_pictures_ = {&page_.at("bg_of_game_1"), &page_.at("bg_icons")};
  wind_ = &not_enough_.at("the_wind");
  p_.wallet.bind_chips(page_.at("coins_txt"));
  p_.wallet.bind_gems(page_.at("gems_txt"));
  p_.wallet.bind_stock_total(page_.at("power_txt"));

  using S = Pages;
  p_.pages.own_page(not_enough_, S::at_game_setup);
  p_.pages.own_page(waiting_bg_, S::at_game_setup | S::at_lobby_return);
  p_.pages.own_page(countdown_, S::at_game_setup);
  p_.pages.own_page(go_, S::at_game_setup | S::at_reckoning);
  p_.pages.own_timer(show_tim_, S::on_screen_leave);
  p_.pages.own_timer(game_start_timer_, S::on_lobby_return);
  p_.pages.set_at_game_setup(show_tim_, 1000, 10);
  p_.pages.set_at_game_setup(game_start_timer_, 700, 3);

  // Marker clips of the layout say where the round moves things.
  const Clip& upper = need(p_.screen, "upper_place");
  card_x_ = upper.x;
  upper_y_ = upper.y;
  lower_y_ = need(p_.screen, "lower_place").y;
  middle_y_ = need(p_.screen, "middle_place").y;
  above_y_ = need(p_.screen, "above_place").y;
  // The board's place in the layout serves as its out-of-view position, so it has to be read
  // before anything slides the board.
  board_out_x_ = number_board_.x;
  board_out_y_ = number_board_.y;
  const Clip& board_in = need(p_.screen, "number_board_in");
  board_in_x_ = board_in.x;
  board_in_y_ = board_in.y;
  not_enough_.at("ok_coins").on_press([this] {
    p_.sound.effect("click_sound");
    not_enough_.visible = false;
    if (want_chips) want_chips();
  });
  waiting_bg_.at("back_frm_real").on_press([this] { back_from_real_fun(); });
  board_toggle_.on_press([this] { board_come_fun(); });
  pager_.on_press([this] { select_pointer_fun(); });
  for (auto& card : p_.cards) {
    // The handler keeps a plain pointer, so the Card objects must not be replaced while their
    // buttons can be pressed.
    Card* c = card.get();
    c->delt.on_press([this, c] { delete_board(*c); });
  }
}

void RoundStart::show_page() {
  page_.visible = true;
}

bool RoundStart::at_rest() const {
  if (!page_.visible || p_.round.on()) return false;
  for (const Clip* c : choices_)
    if (c->look() == 2) return false;  // chosen: joining or waiting for the round
  return true;
}

bool RoundStart::page_shown() const {
  return page_.visible;
}

void RoundStart::show_theme(int theme) {
  for (Clip* c : theme_pictures_) c->set_look(theme);
}

void RoundStart::back_to_page() {
  clear_countdown();
  page_.visible = true;
  show_chips_holder(true);
  if (p_.round.get_game_var == 1) mini_game_btn_.play(p_.loop.now());
}

void RoundStart::show_level_widgets() {
  const int level = p_.saved.whole("level_value");
  const double between = p_.saved.number("level_value_between");
  level_txt_.text = std::to_string(level);
  percentage_txt_.text = std::to_string(static_cast<int>(between)) + "%";
  levels_.scale_x = static_cast<float>(std::clamp(between, 0.0, 100.0) / 100.0);
  p_.round_end->show_level(level, between);
  for (Clip* area : level_areas_) area->visible = true;
}

void RoundStart::game_open_fun() {
  p_.calling->show_board();
  p_.round_end->hide_page();
  p_.calling->empty_rail_window();
  p_.power_ups->disarm();
  p_.claims->arm_claim_buttons();
  p_.power_ups->reset_meter();
  show_level_widgets();
  level_lock_fun();
}

// Rebuilds all four choices from the current level and chips, so it also undoes a selection made
// by card_fun. A balance exactly equal to the price is enough to open a choice; below level 1 all
// stay locked.
void RoundStart::level_lock_fun() {
  const int level = p_.saved.whole("level_value");
  const long long chips = p_.wallet.chips();
  for (int n = 1; n <= 4; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    Clip& c = *choices_[i];
    const long long price = Wallet::card_price(n, level);
    c.set_look(1);
    prices_[i]->text = std::to_string(price);
    if (level >= 1 && chips >= price) {
      c.on_press([this, n] { card_fun(n); });
      locks_[i]->visible = false;
    } else {
      c.detach_press();
      locks_[i]->visible = true;
    }
  }
}

void RoundStart::card_fun(int n) {
  p_.sound.effect("cardselection");
  choices_[static_cast<std::size_t>(n - 1)]->set_look(2);
  // Every choice stops answering at once, so a second press cannot deal again or send a second
  // request. level_lock_fun arms them again.
  for (Clip* c : choices_) c->detach_press();
  p_.round.card_select_num = n;
  deal_tickets(n);
  std::vector<TicketCells> cells;
  for (const Ticket& t : tickets_) {
    TicketCells c{};
    const CardNumbers numbers = card_numbers(t);
    std::copy(numbers.begin(), numbers.end(), c.begin());
    cells.push_back(c);
  }
  p_.room->connect_fortune(std::move(cells));
}

// The tickets stay in tickets_ after they are sent, because deal lays them on the cards when the
// round starts; dealing again in between would make the cards differ from what the room was given.
void RoundStart::deal_tickets(int n) {
  tickets_.clear();
  for (int k = 0; k < n; ++k) tickets_.push_back(deal_ticket(p_.random));
}

void RoundStart::no_coins_fun() {
  p_.sound.effect("click_sound");
  not_enough_.visible = true;
  not_enough_.bring_to_front();
  if (wind_) wind_->play(p_.loop.now());
}

void RoundStart::show_chips_holder(bool shown) {
  for (Clip* c : chips_holder_) c->visible = shown;
}

void RoundStart::clear_countdown() {
  countdown_.visible = false;
  countdown_txt_.text.clear();
}

void RoundStart::count_text(int value) {
  countdown_txt_.text = std::to_string(value);
}

// Shows the wait in seconds, with one tick for each. A negative wait counts as 0, which shows "0"
// and never starts the timer.
void RoundStart::start_waiting(int seconds) {
  if (seconds < 0) seconds = 0;
  waiting_bg_.visible = true;
  countdown_.visible = true;
  show_tim_var = seconds;
  count_text(show_tim_var);
  auto& timer = show_tim_;
  timer.set(1000, seconds);
  timer.on_tick([this] { show_timer_fun(); });
  // Clears any completion handler: running out starts nothing here, as the round begins with the
  // room's order event.
  timer.on_complete(nullptr);
  if (seconds > 0) timer.start();
}

// Counts down before showing, so the starting value itself has no sound: a wait of 12 is first
// heard at 10 ("r_10"), a wait of 10 at 9.
void RoundStart::show_timer_fun() {
  if (show_tim_var > 0) --show_tim_var;
  count_text(show_tim_var);
  if (show_tim_var >= 0 && show_tim_var <= 10) p_.sound.effect("r_" + std::to_string(show_tim_var));
}

// Leaves the wait and makes the choices available again. No chips are given back, since the price
// is taken only when the round starts.
void RoundStart::back_from_real_fun() {
  p_.sound.effect("click_sound");
  p_.room->close_socket_fun();
  waiting_bg_.visible = false;
  clear_countdown();
  p_.room->hide_loading();
  level_lock_fun();
  show_tim_.stop();
}

// Sets each card's delete_var: 0 in play, 1 deleted by the player, 2 not part of this round. One
// card sits in the middle and two or more fill the upper and lower places; with three or four, the
// rest stay parked above until the pager brings them in.
void RoundStart::place_cards(int n) {
  for (int k = 0; k < 4; ++k) {
    Card& card = *p_.cards[k];
    card.delete_var = 2;
    card.board().x = card_x_;
    card.board().y = above_y_;
  }
  for (int k = 0; k < n; ++k) p_.cards[k]->delete_var = 0;
  Clip& first = p_.cards[0]->board();
  if (n == 1) {
    first.y = middle_y_;
    return;
  }
  first.y = upper_y_;
  p_.cards[1]->board().y = lower_y_;
}

void RoundStart::set_all_cards_input(bool on) {
  for (auto& card : p_.cards) on ? p_.calling->mouse_true(*card) : p_.calling->mouse_false(*card);
}

// Used when a slide ends, so that a slide finishing after yes_finish_var became 1 does not open
// the cards again.
void RoundStart::cards_answer_unless_ending() {
  if (p_.round.yes_finish_var != 1) set_all_cards_input(true);
}

void RoundStart::starting_timer_for_newgame() {
  // Copied before hide_show resets the round's state, so the steps below work from the number
  // chosen.
  const int n = p_.round.card_select_num;
  const int level = p_.saved.whole("level_value");
  p_.round.game_starting_var = 1;
  place_cards(n);
  p_.wallet.add_chips(-Wallet::card_price(n, level), Wallet::WriteOut::now);
  // Read after the price is taken, so it holds the balance the round starts with.
  p_.round.coin_check_var = static_cast<int>(p_.wallet.chips());
  hide_show();
  for (int k = 0; k < n; ++k) p_.cards[k]->board_fun();
  auto& start = game_start_timer_;
  // Three ticks of 700 ms give 2.1 seconds before the calling takes over; the cards are laid in
  // the meantime.
  start.set(700, 3);
  start.on_tick(nullptr);
  start.on_complete([this] { p_.calling->game_start_timer_comp_fun(); });
  start.start();
  lay_round(n, level);
}

// The same layout as a new round, but nothing is charged and the start timer is not run. The card
// count is clamped because it indexes the four cards.
void RoundStart::resume_round() {
  const int n = std::clamp(p_.round.card_select_num, 1, 4);
  const int level = p_.saved.whole("level_value");
  p_.round.game_starting_var = 1;
  place_cards(n);
  p_.round.coin_check_var = static_cast<int>(p_.wallet.chips());
  hide_show();
  // hide_show has just started the go animation, which a resumed round does not want.
  go_.visible = false;
  for (int k = 0; k < n; ++k) p_.cards[k]->board_fun();
  lay_round(n, level);
}

void RoundStart::lay_round(int n, int level) {
  for (int k = 0; k < n; ++k) deal(*p_.cards[k]);
  for (int k = 0; k < 4; ++k) p_.cards[k]->board().visible = k < n;
  // hide_show left the pager hidden, so with one or two cards it stays that way.
  if (n >= 3) {
    pager_.visible = true;
    pager_.set_look(1);
  }
  for (int k = 0; k < n; ++k) p_.claims->arm_card_prizes(*p_.cards[k], level);
  show_tim_.stop();
  pager_.responsive = true;
  mark_pager();
}

// Updates the page label and the badge, which counts called numbers still unmarked on cards in
// play but off screen. Two such numbers on a parked third card show "2". A hidden pager skips the
// count and so hides the badge.
void RoundStart::mark_pager() {
  const bool shown = pager_.visible;
  pager_page_.visible = shown;
  pager_page_.text = pager_.look() == 1 ? "PAGE 1/2" : "PAGE 2/2";
  int waiting = 0;
  const auto& called = p_.calling->called();
  for (int i = 0; shown && i < std::clamp(p_.round.card_select_num, 0, 4); ++i) {
    const Card& card = *p_.cards[static_cast<std::size_t>(i)];
    const float y = card.board().y;
    // Position alone decides what is on screen, so parked cards need a y of 0 or less, or 1080 or
    // more.
    if (card.delete_var != 0 || (y > 0 && y < 1080)) continue;  // shown, or out of the round
    for (int k = 1; k <= kCells; ++k) {
      if (!card.cell(k).clip.visible ||
          card.board_array[static_cast<std::size_t>(row_of_cell(k))]
                          [static_cast<std::size_t>(column_of_cell(k))] != 0)
        continue;
      if (std::find(called.begin(), called.end(), card.cell_number(k)) != called.end()) ++waiting;
    }
  }
  pager_badge_.visible = waiting > 0;
  pager_badge_txt_.text = std::to_string(waiting);
}

void RoundStart::hide_show() {
  p_.pages.hide_pages(Pages::at_round_start);
  show_chips_holder(false);
  page_.visible = false;
  set_all_cards_input(true);
  p_.players->clearing_chatss();
  p_.round_end->clear_theme_line();
  clear_countdown();
  board_toggle_.set_look(1);
  pager_.visible = false;
  mark_pager();
  go_.visible = true;
  go_.set_look(1);
  go_.play(p_.loop.now());
  p_.power_ups->reset_banners();
  p_.sound.effect("READY");
  for (Clip* area : level_areas_) area->visible = false;
  initial_fun();
}

// Card numbers start at 1, so card 3 takes tickets_[2].
void RoundStart::deal(Card& card) {
  const auto slot = static_cast<std::size_t>(card.number() - 1);
  // A card beyond those dealt at the choice is dealt now.
  while (tickets_.size() <= slot) tickets_.push_back(deal_ticket(p_.random));
  card.lay_ticket(tickets_[slot],
                  [this](Card& c, int cell) { p_.calling->click_on_board_fun(c, cell); });
}

void RoundStart::initial_fun() {
  p_.reset();
  // The number board slides out of view.
  p_.loop.tweens().stop_of(number_board_);
  // With the tween stopped first, a slide still under way cannot carry the board off again.
  number_board_.x = board_out_x_;
  number_board_.y = board_out_y_;
  board_out_ = true;
  for (auto& card : p_.cards) card->start_array_fun();
}

void RoundStart::board_come_fun() {
  p_.sound.effect("click_sound");
  Clip& toggle = board_toggle_;
  // Ignores presses until the slide ends, so the look and the board's position cannot fall out of
  // step.
  toggle.responsive = false;
  auto done = [&toggle] { toggle.responsive = true; };
  if (toggle.look() == 2) {
    toggle.set_look(1);
    board_out_ = true;
    p_.loop.tweens().to(number_board_, 0.5, {.x = board_out_x_, .y = board_out_y_},
                        Ease::quad_in_out, done);
  } else {
    toggle.set_look(2);
    board_out_ = false;
    p_.loop.tweens().to(number_board_, 0.5, {.x = board_in_x_, .y = board_in_y_}, Ease::quad_in_out,
                        done);
  }
  p_.players->go_three();
}

// Closes every card's panel and returns the cards in play in slot order, which the slides rely on.
// Cards with delete_var 2 are not shown or hidden here.
std::vector<Card*> RoundStart::close_panels() {
  std::vector<Card*> in_play;
  for (auto& card : p_.cards) {
    card->thambola_panel.visible = false;
    card->claim_btn.set_look(1);
    if (card->delete_var == 0) {
      card->board().visible = true;
      in_play.push_back(card.get());
    } else if (card->delete_var == 1) {
      card->board().visible = false;
    }
  }
  return in_play;
}

void RoundStart::slide(Card& card, float from_y, float to_y, std::function<void()> done) {
  card.board().y = from_y;
  p_.loop.tweens().to(card.board(), 0.5, {.y = to_y}, Ease::quad_in_out, std::move(done));
}

// Turns the page for three cards: the first page shows a and b, the second b and c, so b only
// changes place. All three slides last equally long, so the last one's completion stands for them
// all.
void RoundStart::move_board_fun(Card& a, Card& b, Card& c) {
  set_all_cards_input(false);
  pager_.responsive = false;
  const bool first_page = pager_.look() == 1;
  pager_.set_look(first_page ? 2 : 1);
  auto done = [this] { select_pointer_comp_fun(); };
  if (first_page) {
    slide(a, a.board().y, above_y_);
    slide(b, b.board().y, upper_y_);
    slide(c, below_y_, lower_y_, done);
  } else {
    slide(a, above_y_, upper_y_);
    slide(b, b.board().y, lower_y_);
    slide(c, c.board().y, below_y_, done);
  }
}

void RoundStart::select_pointer_fun() {
  p_.sound.effect("click_sound");
  const auto in_play = close_panels();
  if (in_play.size() == 4) {
    set_all_cards_input(false);
    pager_.responsive = false;
    const bool first_page = pager_.look() == 1;
    pager_.set_look(first_page ? 2 : 1);
    Card &a = *in_play[0], &b = *in_play[1], &c = *in_play[2], &d = *in_play[3];
    auto done = [this] { select_pointer_comp_fun(); };
    if (first_page) {
      slide(a, a.board().y, below_y_);
      // The extra 350 keeps the two leaving cards apart while they are parked; the pair coming in
      // is spaced the same way.
      slide(b, b.board().y, below_y_ + 350);
      slide(c, above_y_ - 350, upper_y_);
      slide(d, above_y_, lower_y_, done);
    } else {
      slide(c, c.board().y, above_y_ - 350);
      slide(d, d.board().y, above_y_);
      slide(a, below_y_, upper_y_);
      slide(b, below_y_ + 350, lower_y_, done);
    }
  } else if (in_play.size() == 3) {
    move_board_fun(*in_play[0], *in_play[1], *in_play[2]);
  }
}

void RoundStart::delete_board(Card& card) {
  p_.sound.effect("click_sound");
  card.board().visible = false;
  // Marked before close_panels runs, so the returned list already leaves this card out.
  card.delete_var = 1;
  const auto left = close_panels();
  auto answer_again = [this] { cards_answer_unless_ending(); };
  if (left.size() == 3) {
    // Going from four cards to three also turns the page, which puts the remaining cards in their
    // three-card places.
    move_board_fun(*left[0], *left[1], *left[2]);
  } else if (left.size() == 2) {
    set_all_cards_input(false);
    pager_.visible = false;
    // Both cards move down by one card spacing. With upper at 300 and lower at 700, the first
    // enters from -100 to 300 and the second goes from 300 to 700.
    slide(*left[0], upper_y_ - (lower_y_ - upper_y_), upper_y_);
    slide(*left[1], upper_y_, lower_y_, answer_again);
  } else if (left.size() == 1) {
    set_all_cards_input(false);
    slide(*left[0], left[0]->board().y, middle_y_, answer_again);
  }
  mark_pager();
  // Deleting the last card leaves nothing to play, so the round is reckoned at once.
  if (left.empty()) p_.round_end->game_itself_finish();
}

void RoundStart::select_pointer_comp_fun() {
  cards_answer_unless_ending();
  pager_.responsive = true;
  // The badge is counted again here because mark_pager reads positions, which are final only once
  // the slide is over.
  mark_pager();
}

}  // namespace tambola
