#pragma once
#include <array>
#include <string>
#include <vector>

#include "platform/timer.hpp"

namespace tambola {

struct RoundParts;
class Card;
class Clip;

// Calling the room's numbers every `speed_count` seconds onto the ball rail and the number
// board, and daubing them on the cards.
class Calling {
 public:
  explicit Calling(RoundParts& parts);

  // The round's order as the server sent it; the count of numbers called starts again at 0.
  void set_order(std::vector<int> order);
  // The end of the start countdown: the first number now, then one every `speed_count` s.
  void game_start_timer_comp_fun();
  void display_number_fun();
  void click_on_board_fun(Card& card, int cell);
  void xp_object_move(Card& card, int cell);
  void number_colour_fun(int number, Clip& ball);
  // What the caller says for a number: "2 and 7, 27"; one figure is "Single number, 7".
  static std::string calling_text(int number);
  void mouse_false(Card& card);
  void mouse_true(Card& card);
  void remove_click_on_board(Card& card);
  // A round taken back after a restart: the first `called` numbers of the order count as
  // called already, the next comes in next_call_ms (none when it is negative), then one every
  // `speed_count` seconds.
  void resume_calls(int called, int next_call_ms);
  // Daubs every called number of the card, as the player's taps would have, without their
  // sounds and flights.
  void daub_called(Card& card);
  // Stops the calling timer and detaches its handlers.
  void stop_calling();

  // All 90 markers of the number board shown again.
  void show_board();
  // Every ball off the rail; the window of six slots empty again.
  void clear_balls();
  // The numbers called this round emptied (round reset).
  void reset_round() { thambola_numbers_array.clear(); }
  // The rail's window of six slots forgets its balls (they stay until cleared).
  void empty_rail_window() { balls_position_array.fill(nullptr); }
  // How many numbers of the round's order have been called.
  int numbers_called() const { return no_select_count; }
  // The numbers called this round, in calling order; the round's order; the balls on the rail.
  const std::vector<int>& called() const { return thambola_numbers_array; }
  const std::vector<int>& order() const { return order_wise_array; }
  const std::vector<Clip*>& rail() const { return random_numbers_array; }
  // A number counted as called without its ball, and the calling moved on to the order's n-th
  // number: a round set up part-way (tests).
  void count_as_called(int number) { thambola_numbers_array.push_back(number); }
  void skip_to(int n) { no_select_count = n; }

 private:
  std::vector<int> order_wise_array;
  int no_select_count = 0;
  std::vector<int> thambola_numbers_array;
  std::vector<Clip*> random_numbers_array;
  std::array<Clip*, 6> balls_position_array{};

  void animate_ball(Clip& ball);

  RoundParts& p_;
  Timer new_number_timer_;  // one number called a tick
  Timer resume_timer_;      // a resumed round's first call
  Clip& ball_layer_;
  Clip& number_board_;
  Clip& go_;  // the start countdown's "go", hidden at the first call
  // The number just called, large, with the caller's words (for players who play muted).
  Clip& latest_call_;
  Clip& latest_ball_;
  Clip& latest_txt_;
  std::array<Clip*, 91> markers_{};  // num_1 .. num_90 of the number board
};

}  // namespace tambola
