#pragma once
#include <array>
#include <functional>
#include <string>

#include "rules/prizes.hpp"

#include "platform/timer.hpp"

namespace tambola {

struct RoundParts;
class Card;
class Clip;

// What the reckoning hands to the results page, which then runs its steps from these alone.
struct ResultInputs {
  int checking = 0;                     // 1 after a reckoning; 0 stops the page at its first step
  int sound = 0;                        // the effects switch as it was when the round was reckoned
  std::array<std::string, kPrizes> tx;  // the player's prize lines, empty where none
  long long coin_txt1 = 0;              // chips from chips finds, the level-up bonus included
  long long level_bonus = 0;            // the level-up bonus
  long long gems_txt1 = 0;              // gems from gem finds
  long long claims_txt1 = 0;            // the claims figure (total_txt1, claim_for_board)
  long long chips = 0, gems = 0, total_p = 0;  // found in treasures
  long long princess = 0, extraclaim = 0, check_100 = 0, win_2x_amount = 0;
  // Winners' names: early, tops, mids, bot, corner, full; and which were computer players.
  std::array<std::string, kPrizes> names;
  std::array<bool, kPrizes> bots{};
  long long price = 0;            // what the round's tickets cost
  long long gems_spent = 0;       // what the continue offer took
  bool extra_full_house = false;  // this player took the continued game's Full House
  bool any_winner = false;        // some prize of the round had a winner, this player or another
};

// The end of a round: the server's round-finished message, the paid continue phase with its
// extra Full House, the reckoning (its arithmetic is round/reckoning's rule; this applies it
// through the wallet and presents it), and the results page.
class RoundEnd {
 public:
  // After the results show: the week's score goes to the leaderboard (set by the game).
  std::function<void()> post_score;
  // The results page's buttons, and a round no one won: the ways back to the lobby page (set by
  // the game; the shell's `home_fun` and `game_auto_end_fun`).
  std::function<void()> home, auto_end;

  explicit RoundEnd(RoundParts& parts);

  // "gamefinishd": the calling stops and, five seconds later, the final step runs.
  void round_finished_from_server();
  void onComplete_final_step();

  // The continue offer.
  void continue_game_yes_fun();
  void continue_game_no_fun();
  void ok_nogem_fun();
  void add_fullhouse_fun(Card& card);
  // A complete Full House pressed once the server has ended the round (the claims checked it).
  void continued_full_house(Card& card);

  // Reckons the round now, at most once per round, and only while a round is being played.
  void game_itself_finish();
  // The results page from its first step.
  void show_results();
  void reset_round();

  // The results page (game_summary).
  void first_look();
  void hide_page();
  void clear_theme_line();
  void show_level(int level, double between);

  ResultInputs result;
  // The round's gain, counted up on the lobby page's chips figure.
  long long gain = 0;

 private:
  void offer_continue();
  // The offer's buttons answer only a moment after it opened.
  bool offer_answers() const;
  void show_numbers_to_come(int left);
  void game_finished();
  void coin_add_fun();
  void play_page_sound(const char* name);

  // The results page's steps; `step` is the first of the steps 3..6 still to try.
  void treasure_step();
  void bonus_step(int step);
  void last_step();
  void show_figures();
  void show_gems();

  RoundParts& p_;
  Timer no_gems_timer_;  // 3000 ms x 1
  Clip& summary_;
  Clip& page_;
  Clip& coin_pro_;
  Clip& gems_pro_;
  Clip& gems_ledger_;  // gems won and spent, beside their net
  Clip& extra_slot_;   // the winners' row of the continued game's Full House
  Clip& extra_winner_;
  Clip& claims_pro_;
  Clip& power_pro_;
  Clip& offer_;  // continue_game
  Clip& offer_animation_;
  Clip& offer_yes_;
  Clip& offer_no_;
  Clip& continue_note_;  // what the continue phase cost and how much of it is left
  Clip& note_spent_;
  Clip& note_left_;
  long long offer_shown_at_ = 0;
  Clip& no_gems_;      // no_gems_avi
  Clip& celebration_;  // got_full
  Clip& prof_pic_;
  Clip& level_img_;
  Clip& theme_txt_;
  Clip& summary_levels_;
  Clip& summary_level_txt_;
  Clip& summary_percentage_txt_;
  std::array<Clip*, kPrizes> lines_{};        // txt_0 .. txt_5
  std::array<Clip*, kPrizes> winners_{};      // early_txt .. full_txt
  std::array<Clip*, kPrizes> winner_bots_{};  // their bot tags
  std::array<Clip*, kPrizes> line_slots_{};   // the boxes of txt_0 .. txt_5
  // The chips ledger: chips_txt (treasure), princess_txt, claim_txt, coins_of_100, x_2x_txt,
  // level_bonus_txt, won_txt, round_total_txt.
  std::array<Clip*, 8> figures_{};
  Clip& shower_;                     // coinss
  Clip& price_txt_;                  // tickets_txt
  std::array<Clip*, 3> collects_{};  // c1 .. c3
  // Running figures of the results page.
  long long chips_run_ = 0, gems_run_ = 0, claims_run_ = 0, power_run_ = 0;
  long long won_run_ = 0;  // every chips figure so far
  long long count_from_ = 0;
};

}  // namespace tambola
