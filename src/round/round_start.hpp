#pragma once
#include <functional>
#include <vector>

namespace tambola {

class Game;
class Clip;
class Card;

// The lobby page's card choice, the wait for the room, and the start of a round: the price, the
// cards' places and deal, the prize buttons, the round's resets and the start countdown.
class RoundStart {
 public:
  explicit RoundStart(Game& game);

  void game_open_fun();
  void level_lock_fun();
  void card_fun(int n);  // card_1_fun .. card_4_fun
  void no_coins_fun();
  // "Joined": the waiting overlay and its countdown from `seconds`.
  void start_waiting(int seconds);
  void show_timer_fun();
  void back_from_real_fun();
  void starting_timer_for_newgame();
  void hide_show();
  void initial_fun();
  // Deals one card, its cells answering taps with the daub handler.
  void deal(Card& card);
  void board_come_fun();
  void select_pointer_fun();
  void select_pointer_comp_fun();
  // The wrong-claim overlay's delete button: the card leaves the screen.
  void delete_board(Card& card);
  void show_level_widgets();
  // The chips holder, its text and the chips button: shown and hidden together.
  void show_chips_holder(bool shown);
  // The countdown text hidden and emptied.
  void clear_countdown();

  int coin_check_var = 0;
  int show_tim_var = 0;
  bool board_out = true;

 private:
  void place_cards(int n);
  // Closes every prize panel and lists the cards still in play, in slot order.
  std::vector<Card*> close_panels();
  void slide(Card& card, float from_y, float to_y, std::function<void()> done = nullptr);
  // The page switch of three cards a, b, c: (a, b) and (b, c).
  void move_board_fun(Card& a, Card& b, Card& c);
  void set_all_cards_input(bool on);
  void count_text(int value);

  Game& g_;
  Clip& page_;
  float card_x_ = 0, upper_y_ = 0, lower_y_ = 0, middle_y_ = 0, above_y_ = 0;
  // Below the screen: where the pager sends a page of cards down.
  float below_y_ = 1600;
  float board_in_x_ = 0, board_in_y_ = 0, board_out_x_ = 0, board_out_y_ = 0;
};

}  // namespace tambola
