#include "round/round_start.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/clip.hpp"
#include "platform/tween.hpp"
#include "room/players_panel.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/round_end.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

std::string choice(int n) {
  return "select_card_page.card_" + std::to_string(n);
}

}  // namespace

RoundStart::RoundStart(Game& game) : g_(game), page_(game.game_clip("select_card_page")) {
  // Marker clips of the layout say where the round moves things.
  const Clip& upper = g_.game_clip("upper_place");
  card_x_ = upper.x;
  upper_y_ = upper.y;
  lower_y_ = g_.game_clip("lower_place").y;
  middle_y_ = g_.game_clip("middle_place").y;
  above_y_ = g_.game_clip("above_place").y;
  const Clip& board = g_.game_clip("number_board");
  board_out_x_ = board.x;
  board_out_y_ = board.y;
  const Clip& board_in = g_.game_clip("number_board_in");
  board_in_x_ = board_in.x;
  board_in_y_ = board_in.y;
  for (int n = 1; n <= 4; ++n) {
    g_.game_clip("select_card_page.lv_" + std::to_string(n)).on_press([this] { no_coins_fun(); });
  }
  g_.game_clip("not_enough.ok_coins").on_press([this] {
    g_.sound.effect("click_sound");
    g_.game_clip("not_enough").visible = false;
    g_.game_clip("chips_page").visible = true;
  });
  g_.game_clip("select_black_bg.back_frm_real").on_press([this] { back_from_real_fun(); });
  g_.game_clip("board_come").on_press([this] { board_come_fun(); });
  g_.game_clip("select_pointer").on_press([this] { select_pointer_fun(); });
  for (auto& card : g_.cards) {
    Card* c = card.get();
    c->delt.on_press([this, c] { delete_board(*c); });
  }
}

void RoundStart::show_level_widgets() {
  const int level = g_.saved.whole("level_value");
  const double between = g_.saved.number("level_value_between");
  const std::string percent = std::to_string(static_cast<int>(between)) + "%";
  const float scale = static_cast<float>(std::clamp(between, 0.0, 100.0) / 100.0);
  for (auto prefix : {"select_card_page.", "game_summary."}) {
    g_.game_clip(std::string(prefix) + "level_txt").text = std::to_string(level);
    g_.game_clip(std::string(prefix) + "percentage_txt").text = percent;
    g_.game_clip(std::string(prefix) + "levels").scale_x = scale;
  }
  for (auto name : {"level_area", "level_area_1", "level_area_2"})
    g_.game_clip(std::string("select_card_page.") + name).visible = true;
}

void RoundStart::game_open_fun() {
  g_.calling->show_board();
  g_.game_clip("game_summary").visible = false;
  g_.calling->balls_position_array.fill(nullptr);
  g_.power_ups->disarm();
  g_.claims->arm_claim_buttons();
  g_.power_ups->reset_meter();
  show_level_widgets();
  level_lock_fun();
}

void RoundStart::level_lock_fun() {
  const int level = g_.saved.whole("level_value");
  const double coins = g_.saved.number("coins");
  for (int n = 1; n <= 4; ++n) {
    Clip& c = g_.game_clip(choice(n));
    const double price = n * 1000.0 * level;
    c.set_look(1);
    c.at("txt").text = std::to_string(static_cast<long long>(price));
    Clip& lock = g_.game_clip("select_card_page.lv_" + std::to_string(n));
    if (level >= 1 && coins >= price) {
      c.on_press([this, n] { card_fun(n); });
      lock.visible = false;
    } else {
      c.detach_press();
      lock.visible = true;
    }
  }
}

void RoundStart::card_fun(int n) {
  g_.sound.effect("cardselection");
  g_.game_clip(choice(n)).set_look(2);
  for (int k = 1; k <= 4; ++k) g_.game_clip(choice(k)).detach_press();
  g_.shell->card_select_num = n;
  g_.room->connect_fortune();
}

void RoundStart::no_coins_fun() {
  g_.sound.effect("click_sound");
  Clip& popup = g_.game_clip("not_enough");
  popup.visible = true;
  popup.bring_to_front();
  if (Clip* wind = popup.find("the_wind")) wind->play(g_.loop.now());
}

void RoundStart::show_chips_holder(bool shown) {
  for (auto path : {"select_card_page.coin_holer", "select_card_page.coins_txt",
                    "select_card_page.buy_chips_plus"})
    g_.game_clip(path).visible = shown;
}

void RoundStart::clear_countdown() {
  g_.game_clip("show_txt_obj").visible = false;
  g_.game_clip("show_txt_obj.show_txt").text.clear();
}

void RoundStart::count_text(int value) {
  g_.game_clip("show_txt_obj.show_txt").text = std::to_string(value);
}

void RoundStart::start_waiting(int seconds) {
  if (seconds < 0) seconds = 0;
  g_.game_clip("select_black_bg").visible = true;
  g_.game_clip("show_txt_obj").visible = true;
  show_tim_var = seconds;
  count_text(show_tim_var);
  auto& timer = g_.timers.show_tim;
  timer.set(1000, seconds);
  timer.on_tick([this] { show_timer_fun(); });
  timer.on_complete(nullptr);
  if (seconds > 0) timer.start();
}

void RoundStart::show_timer_fun() {
  if (show_tim_var > 0) --show_tim_var;
  count_text(show_tim_var);
  if (show_tim_var >= 0 && show_tim_var <= 10) g_.sound.effect("r_" + std::to_string(show_tim_var));
}

void RoundStart::back_from_real_fun() {
  g_.sound.effect("click_sound");
  g_.room->close_socket_fun();
  g_.game_clip("select_black_bg").visible = false;
  clear_countdown();
  g_.game_clip("LOADING_1").visible = false;
  level_lock_fun();
  g_.timers.show_tim.stop();
}

void RoundStart::place_cards(int n) {
  for (int k = 0; k < 4; ++k) {
    Card& card = *g_.cards[k];
    card.delete_var = 2;
    card.board().x = card_x_;
    card.board().y = above_y_;
  }
  for (int k = 0; k < n; ++k) g_.cards[k]->delete_var = 0;
  Clip& first = g_.cards[0]->board();
  if (n == 1) {
    first.y = middle_y_;
    return;
  }
  first.y = upper_y_;
  g_.cards[1]->board().y = lower_y_;
}

void RoundStart::set_all_cards_input(bool on) {
  for (auto& card : g_.cards) on ? g_.calling->mouse_true(*card) : g_.calling->mouse_false(*card);
}

void RoundStart::starting_timer_for_newgame() {
  auto& s = g_.saved;
  const int n = g_.shell->card_select_num;
  const int level = s.whole("level_value");
  g_.shell->game_starting_var = 1;
  place_cards(n);
  s.set("coins", s.number("coins") - n * 1000.0 * level);
  coin_check_var = s.whole("coins");
  s.write_out();
  hide_show();
  for (int k = 0; k < n; ++k) g_.cards[k]->board_fun();
  auto& start = g_.timers.game_start_timer;
  start.set(700, 3);
  start.on_tick(nullptr);
  start.on_complete([this] { g_.calling->game_start_timer_comp_fun(); });
  start.start();
  for (int k = 0; k < n; ++k) deal(*g_.cards[k]);
  for (int k = 0; k < 4; ++k) g_.cards[k]->board().visible = k < n;
  if (n >= 3) {
    Clip& pager = g_.game_clip("select_pointer");
    pager.visible = true;
    pager.set_look(1);
  }
  for (int k = 0; k < n; ++k) {
    Card& card = *g_.cards[k];
    for (PrizeKind kind : kPrizeKinds) {
      Clip& button = g_.claims->prize_button(card, kind);
      button.set_look(1);
      button.at("txt").text = std::to_string(Claims::prize_value(kind) * level);
      g_.claims->arm_prize_button(card, kind);
    }
  }
  g_.timers.show_tim.stop();
  g_.game_clip("select_pointer").responsive = true;
}

void RoundStart::hide_show() {
  for (int k = 1; k <= 6; ++k) g_.game_clip("winning_tambola_" + std::to_string(k)).visible = false;
  g_.game_clip("extra_coin_obj").visible = false;
  for (auto name : {"sound_sett_pop_up", "buy_power_page", "gems_page", "help_page",
                    "select_profile_page", "select_card_page.lobby", "settings_box", "amount_slab"})
    g_.game_clip(name).visible = false;
  show_chips_holder(false);
  page_.visible = false;
  set_all_cards_input(true);
  g_.players->clearing_chatss();
  g_.game_clip("got_full").visible = false;
  g_.game_clip("game_summary.theam_txt").text.clear();
  clear_countdown();
  for (auto name : {"game_summary", "continue_game", "showing_players_details", "notification_bar",
                    "powerup_blast", "display_send_txt"})
    g_.game_clip(name).visible = false;
  g_.game_clip("board_come").set_look(1);
  g_.game_clip("select_pointer").visible = false;
  Clip& go = g_.game_clip("go_animation");
  go.visible = true;
  go.set_look(1);
  go.play(g_.loop.now());
  for (auto name : {"princess", "doublewin_obj", "princess_activated"}) {
    Clip& c = g_.game_clip(name);
    c.set_look(1);
    c.visible = false;
  }
  g_.game_clip("no_gems_avi").visible = false;
  g_.sound.effect("READY");
  for (auto name : {"level_area", "level_area_1", "level_area_2"})
    g_.game_clip(std::string("select_card_page.") + name).visible = false;
  const std::string coins = std::to_string(g_.saved.whole("coins"));
  g_.game_clip("select_card_page.coins_txt").text = coins;
  g_.game_clip("amount_slab.coins_txt").text = coins;
  initial_fun();
}

void RoundStart::deal(Card& card) {
  card.random_number_on_board_fun(
      g_.sv.random, [this](Card& c, int cell) { g_.calling->click_on_board_fun(c, cell); });
}

void RoundStart::initial_fun() {
  g_.shell->get_game_var = 0;
  g_.round_state_reset();
  g_.calling->reset_round();
  g_.calling->xp_temp_value = 0;
  // The number board slides out of view.
  Clip& board = g_.game_clip("number_board");
  g_.loop.tweens().stop_of(board);
  board.x = board_out_x_;
  board.y = board_out_y_;
  board_out = true;
  for (auto& card : g_.cards) card->start_array_fun();
}

void RoundStart::board_come_fun() {
  g_.sound.effect("click_sound");
  Clip& toggle = g_.game_clip("board_come");
  Clip& board = g_.game_clip("number_board");
  toggle.responsive = false;
  auto done = [&toggle] { toggle.responsive = true; };
  if (toggle.look() == 2) {
    toggle.set_look(1);
    board_out = true;
    g_.loop.tweens().to(board, 0.5, {.x = board_out_x_, .y = board_out_y_}, Ease::quad_in_out,
                        done);
  } else {
    toggle.set_look(2);
    board_out = false;
    g_.loop.tweens().to(board, 0.5, {.x = board_in_x_, .y = board_in_y_}, Ease::quad_in_out, done);
  }
  g_.players->go_three();
}

std::vector<Card*> RoundStart::close_panels() {
  std::vector<Card*> in_play;
  for (auto& card : g_.cards) {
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
  g_.loop.tweens().to(card.board(), 0.5, {.y = to_y}, Ease::quad_in_out, std::move(done));
}

void RoundStart::move_board_fun(Card& a, Card& b, Card& c) {
  Clip& pager = g_.game_clip("select_pointer");
  set_all_cards_input(false);
  pager.responsive = false;
  const bool first_page = pager.look() == 1;
  pager.set_look(first_page ? 2 : 1);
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
  g_.sound.effect("click_sound");
  Clip& pager = g_.game_clip("select_pointer");
  const auto in_play = close_panels();
  if (in_play.size() == 4) {
    set_all_cards_input(false);
    pager.responsive = false;
    const bool first_page = pager.look() == 1;
    pager.set_look(first_page ? 2 : 1);
    Card &a = *in_play[0], &b = *in_play[1], &c = *in_play[2], &d = *in_play[3];
    auto done = [this] { select_pointer_comp_fun(); };
    if (first_page) {
      slide(a, a.board().y, below_y_);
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
  g_.sound.effect("click_sound");
  card.board().visible = false;
  card.delete_var = 1;
  const auto left = close_panels();
  auto answer_again = [this] {
    if (g_.round_end->yes_finish_var != 1) set_all_cards_input(true);
  };
  if (left.size() == 3) {
    move_board_fun(*left[0], *left[1], *left[2]);
  } else if (left.size() == 2) {
    set_all_cards_input(false);
    g_.game_clip("select_pointer").visible = false;
    slide(*left[0], upper_y_ - (lower_y_ - upper_y_), upper_y_);
    slide(*left[1], upper_y_, lower_y_, answer_again);
  } else if (left.size() == 1) {
    set_all_cards_input(false);
    slide(*left[0], left[0]->board().y, middle_y_, answer_again);
  }
  if (left.empty()) g_.round_end->game_itself_finish();
}

void RoundStart::select_pointer_comp_fun() {
  if (g_.round_end->yes_finish_var != 1) set_all_cards_input(true);
  g_.game_clip("select_pointer").responsive = true;
}

}  // namespace tambola
