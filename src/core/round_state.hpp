#pragma once
#include <array>

#include "rules/prizes.hpp"

namespace tambola {

// What one round has gathered for the reckoning: this player's wins and the power-ups' counters.
struct RoundTally {
  std::array<int, kPrizes> we_got{};    // this player took the prize, by prize index
  int got_final_full_house_amount = 0;  // the continued game's Full House
  int claim_amount = 0;                 // chips of the prizes taken
  // extra_get_claim_1_var .. _3_var at [1]..[3]: extra line N was complete on some card.
  std::array<int, 4> extra_get_claim_var{};
  int extra_claim_amount = 0;
  int princess_var = 0, dublewin_var = 0, getextracoin_var = 0;
  int xp_temp_value = 0;  // correct daubs: experience in tenths of a percent
  int diamond_temp_value = 0, key_temp_value = 0, gold_temp_value = 0;  // finds collected
  int continue_gems = 0;  // gems the continue offer took
};

// The round's flags and counters that more than one feature reads. The round start's reset
// (`initial_fun`) clears them with reset(); the fields above that line live across it.
struct RoundState {
  // Not cleared by the reset.
  int game_starting_var = 0;  // 1 while a round is being played
  int card_select_num = 1;    // cards chosen for this round
  int coin_check_var = 0;     // chips held just after the price was taken

  // Cleared by the reset.
  int get_game_var = 0;                    // 1 after a level-up, until the next round
  std::array<int, kPrizes> prize_taken{};  // the room's prizes already announced
  std::array<int, 3> line_res{};           // top_res, mid_res, bottom_res: claim sent
  std::array<int, 4> board_removed{};      // board_1_removed .. board_4_removed
  int game_finish_var = 0;                 // "gamefinishd" came
  int yes_finish_var = 0;                  // the cards answer no taps: the round is ending
  int entergame_finish_var = 0;            // reckoned
  int cont_var = 0;                        // the continue offer was answered
  RoundTally tally;

  void reset() {
    RoundState fresh;
    fresh.game_starting_var = game_starting_var;
    fresh.card_select_num = card_select_num;
    fresh.coin_check_var = coin_check_var;
    *this = fresh;
  }
  bool on() const { return game_starting_var == 1; }
  bool prize_open(int k) const { return prize_taken[static_cast<std::size_t>(k)] == 0; }
};

}  // namespace tambola
