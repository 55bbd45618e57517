#pragma once
#include <array>
#include <functional>
#include <vector>

#include "platform/clip.hpp"
#include "platform/loop.hpp"
#include "platform/random.hpp"
#include "rules/patterns.hpp"
#include "rules/ticket.hpp"

namespace tambola {

class Card;

// One cell n_k of a card: its clips, resolved once, and its per-round fields.
struct Cell {
  Clip& clip;
  Clip& txt;             // shows the number
  Clip& round;           // daub mark
  Clip& xp;              // experience particle
  Clip& fortune;         // the current look's animation
  Clip& fortune_1;       // a further part of the find looks
  Clip& fortune_glow;    // plays when a find is collected
  int pro1 = 0;          // row 0..2
  int pro2 = 0;          // column 0..8
  int lucky_values = 0;  // 0 none, 2 gem, 3 chips, 4 treasure
};

// What a card holds in a round, apart from its clips, which draw it: the numbers laid, the
// cells covered, the daubs counted, the cells the power-ups may take. Numbered lists below
// (name_1 .. name_N) are arrays indexed by that number; index 0 is unused.
struct CardModel {
  // The number laid on cell k, blank cells included (0 before the first ticket is laid).
  int cell_number(int k) const;
  // The numbers the card shows this round, 0 for a blank cell; all 0 until a ticket is laid.
  const CardNumbers& numbers() const { return shown_; }
  // The cells covered (blank, daubed or covered by a power-up), as board_array has them.
  CellSet covered() const;
  // A called number daubed on cell k: covered, counted for Early Five (an instant line's cell
  // counts nine more), and no longer open to the power-ups.
  void daub(int k);
  // A ticket laid: its numbers, its covered blanks, the cells open to the power-ups.
  void lay(const Ticket& t);
  // Flags the column of cell index as holding a top- or middle-row number.
  void check_place_fun(int index);

  // [row][column]: 1 = covered (blank, daubed or covered by a power-up), 0 = an open number.
  std::array<std::array<int, kColumns>, kRows> board_array{};
  // Open numbered cells without a find that are not the instant-line cell, in the order chosen.
  std::vector<int> thambola_lucky_select_array;
  // Open numbered cells, finds included, the instant-line cell excluded.
  std::vector<int> thambola_lucky_select_array_find;
  // Columns of the leftmost [0] and rightmost [1] top-row and bottom-row numbers; -1 until dealt.
  std::array<int, 2> first_row_number_for_board_array{-1, -1};
  std::array<int, 2> last_row_number_for_board_array{-1, -1};
  // proping_1 .. proping_9: column c - 1 has a top- or middle-row number.
  std::array<int, kColumns + 1> proping{};
  int board_click_var = 0;  // covered numbers, for Early Five
  std::vector<int> temp_instant_line_array;
  std::vector<int> instant_line_array;
  // Extra lines 1..3: already_claim_var_N (complete), extra_claim_N_var (armed count),
  // extra_line_var_N (paid).
  std::array<int, 4> already_claim_var{};
  std::array<int, 4> extra_claim_var{};
  std::array<int, 4> extra_line_var{};
  int delete_var = 2;  // 0 in play, 1 removed by the player, 2 not dealt this round

 protected:
  std::array<int, kCells + 1> laid_{};  // laid_[k]: the number of cell k, index 0 unused
  CardNumbers shown_{};
};

// One card slot board_N of the game screen: the model and the clips that draw it.
class Card : public CardModel {
 public:
  // The handler a dealt cell answers taps with: the card and the cell's index 1..27.
  using CellTap = std::function<void(Card&, int)>;

  // Resolves every clip of the slot; throws when the layout lacks one.
  Card(Clip& board, Loop& loop, int number);
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  // The slot's number, 1..4, as claim messages carry it.
  int number() const { return number_; }
  Clip& board() const { return board_; }
  Cell& cell(int k);
  const Cell& cell(int k) const;
  // Once when the game screen is shown, before anything else.
  void initial_array_fun();
  // The round reset: lists, counters, grid and cell looks (not delete_var or back_pos).
  void start_array_fun();
  // Screen reset of a card about to be dealt.
  void board_fun();
  // Deals the card from fresh pools and attaches tap to every cell (an empty tap leaves the
  // cells without a handler).
  void random_number_on_board_fun(Random& random, const CellTap& tap);
  // Lays a ticket dealt beforehand on the card, as random_number_on_board_fun does.
  void lay_ticket(const Ticket& t, const CellTap& tap);
  // Shows an overlay of the card (a prize title, the extra lines) over its numbers for a moment,
  // then fades it out: a number must not stay hidden while it can still be daubed.
  void flash(Clip& overlay);
  float back_pos = 0;  // vertical place before the claim panel opened

  Clip& claim_btn;
  Clip& thambola_panel;
  Clip& earlyfive_btn;
  Clip& top_btn;
  Clip& middile_btn;
  Clip& bottom_btn;
  Clip& corner_btn;
  Clip& full_btn;
  Clip& glow_box;
  Clip& titilss;
  Clip& tils;
  Clip& no_play;
  Clip& wrong_claims_txt;
  Clip& delt;
  Clip& already_claimed_pngs;
  Clip& extra_claim_lines;
  Clip& linesof;
  Clip& insta_line_move;
  Clip& single_remove;
  // The price text of each prize button, by prize index.
  std::array<Clip*, kPrizes> prize_txt{};

 private:
  Clip& board_;
  Loop& loop_;
  int number_;
  std::vector<Cell> cells_;
};

}  // namespace tambola
