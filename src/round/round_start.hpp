#pragma once
#include <array>
#include <functional>
#include <vector>

#include "rules/ticket.hpp"

#include "platform/timer.hpp"

namespace tambola {

struct RoundParts;
class Clip;
class Card;

// The lobby page's card choice, the wait for the room, and the start of a round: the price, the
// cards' places and deal, the prize buttons, the round's resets and the start countdown.
class RoundStart {
 public:
  // The not-enough-chips page's button: where the player gets chips (set by the game).
  std::function<void()> want_chips;

  explicit RoundStart(RoundParts& parts);

  void game_open_fun();
  void level_lock_fun();
  void card_fun(int n);  // card_1_fun .. card_4_fun
  void no_coins_fun();
  // "Joined": the waiting overlay and its countdown from `seconds`.
  void start_waiting(int seconds);
  void show_timer_fun();
  void back_from_real_fun();
  void starting_timer_for_newgame();
  // A round taken back after a restart: laid as at its start, its price not taken again (it
  // was paid then) and no countdown (its numbers are being called already).
  void resume_round();
  // The tickets a kept seat holds, for the cards to come.
  void use_tickets(std::vector<Ticket> tickets) { tickets_ = std::move(tickets); }
  void hide_show();
  void initial_fun();
  // Deals the tickets of n cards. The card choice does it, before the join sends them to the
  // room, which checks every claim against them.
  void deal_tickets(int n);
  const std::vector<Ticket>& tickets() const { return tickets_; }
  // Lays the card's dealt ticket on it, its cells answering taps with the daub handler.
  void deal(Card& card);
  void board_come_fun();
  void select_pointer_fun();
  void select_pointer_comp_fun();
  // The pager says which page shows and how many called numbers wait on the other one.
  void mark_pager();
  // The wrong-claim overlay's delete button: the card leaves the screen.
  void delete_board(Card& card);
  void show_level_widgets();
  // The chips holder, its text and the chips button: shown and hidden together.
  void show_chips_holder(bool shown);
  // The countdown text hidden and emptied.
  void clear_countdown();

  // The lobby page.
  void show_page();
  // The lobby page shows with nothing under way: no round, no card chosen, no countdown.
  bool at_rest() const;
  bool page_shown() const;
  void show_theme(int theme);
  // Back on the lobby page from a round: the countdown gone, the chips holder shown, and the
  // level-up mark playing after a level-up.
  void back_to_page();
  // Whether the number board is out of view.
  bool board_out() const { return board_out_; }
  // The cards answer taps again unless the round is ending.
  void cards_answer_unless_ending();

  int show_tim_var = 0;

 private:
  void place_cards(int n);
  // The start of a round, but for its price and countdown.
  void lay_round(int n, int level);
  // Closes every prize panel and lists the cards still in play, in slot order.
  std::vector<Card*> close_panels();
  void slide(Card& card, float from_y, float to_y, std::function<void()> done = nullptr);
  // The page switch of three cards a, b, c: (a, b) and (b, c).
  void move_board_fun(Card& a, Card& b, Card& c);
  void set_all_cards_input(bool on);
  void count_text(int value);

  RoundParts& p_;
  Timer game_start_timer_;  // the start countdown, 700 ms x 3
  Timer show_tim_;          // the waiting countdown, 1000 ms x the server's waiting time
  Clip& page_;
  std::array<Clip*, 4> choices_{};  // card_1 .. card_4
  std::array<Clip*, 4> prices_{};   // their txt
  std::array<Clip*, 4> locks_{};    // lv_1 .. lv_4
  std::array<Clip*, 3> chips_holder_{};
  std::array<Clip*, 3> level_areas_{};
  std::array<Clip*, 2> theme_pictures_{};
  Clip& level_txt_;
  Clip& percentage_txt_;
  Clip& levels_;
  Clip& mini_game_btn_;
  Clip& not_enough_;
  Clip* wind_ = nullptr;  // not_enough's the_wind, when the layout has one
  Clip& waiting_bg_;      // select_black_bg
  Clip& countdown_;       // show_txt_obj
  Clip& countdown_txt_;
  Clip& go_;
  Clip& board_toggle_;  // board_come
  Clip& pager_;         // select_pointer
  Clip& pager_page_;    // which of the two pages shows
  Clip& pager_badge_;   // called numbers waiting on the page not shown
  Clip& pager_badge_txt_;
  Clip& number_board_;
  float card_x_ = 0, upper_y_ = 0, lower_y_ = 0, middle_y_ = 0, above_y_ = 0;
  // Below the screen: where the pager sends a page of cards down.
  float below_y_ = 1600;
  float board_in_x_ = 0, board_in_y_ = 0, board_out_x_ = 0, board_out_y_ = 0;
  bool board_out_ = true;
  std::vector<Ticket> tickets_;  // this round's, by card slot
};

}  // namespace tambola
