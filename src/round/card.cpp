/*
 * Ties one ticket card's round data to the clips that draw it. The constructor looks up the clips
 * once; start_array_fun and board_fun then clear the data and the screen, and lay_ticket fills
 * both, first through CardModel::lay and then clip by clip. CardModel touches no clips, so whoever
 * calls daub must draw the mark as well. Cells count from 1 in the layout, the lists and laid_,
 * but from 0 in cells_ and shown_, so check the offset at each access.
 */
#include "round/card.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/tween.hpp"

namespace tambola {
namespace {

// Cell is made of references, so its clips are bound here for good; a Cell cannot be pointed at
// other clips later.
Cell resolve_cell(Clip& board, int k) {
  Clip& clip = board.at("n_" + std::to_string(k));
  return Cell{clip,
              clip.at("txt"),
              clip.at("round"),
              clip.at("xp"),
              clip.at("fortune"),
              clip.at("fortune_1"),
              clip.at("fortune_glow")};
}

// A cell index out of 1..27 is a programming error of the caller.
std::size_t cell_slot(int k) {
  // Cell 1 gives slot 0 and cell 27 slot 26; 0 and 28 throw.
  if (k < 1 || k > kCells) throw std::out_of_range("no cell n_" + std::to_string(k));
  return static_cast<std::size_t>(k - 1);
}

// An overlay covers the numbers for 2.5 + 0.5 = 3 seconds in all, fade included.
constexpr double kOverlayShown = 2.5, kOverlayFade = 0.5;

void hide_at_look_1(Clip& c) {
  c.visible = false;
  c.set_look(1);
}

}  // namespace

// Members are initialised in the order the header declares them, so a parent such as
// thambola_panel must stay declared before the clips found inside it. board_ is declared after
// them all, which is why the lookups go through the parameter.
Card::Card(Clip& board, Loop& loop, int number)
    : claim_btn(board.at("claim_btn")),
      thambola_panel(board.at("thambola_panel")),
      earlyfive_btn(thambola_panel.at("earlyfive_btn")),
      top_btn(thambola_panel.at("top_btn")),
      middile_btn(thambola_panel.at("middile_btn")),
      bottom_btn(thambola_panel.at("bottom_btn")),
      corner_btn(thambola_panel.at("corner_btn")),
      full_btn(thambola_panel.at("full_btn")),
      glow_box(board.at("glow_box")),
      titilss(board.at("titilss")),
      tils(titilss.at("tils")),
      no_play(board.at("no_play")),
      wrong_claims_txt(no_play.at("wrong_claims_txt")),
      delt(no_play.at("delt")),
      already_claimed_pngs(board.at("already_claimed_pngs")),
      extra_claim_lines(board.at("extra_claim_lines")),
      linesof(extra_claim_lines.at("linesof")),
      insta_line_move(board.at("insta_line_move")),
      single_remove(board.at("single_remove")),
      board_(board),
      loop_(loop),
      number_(number) {
  // In prize_index order, because prize_txt is read by that index.
  const Clip* buttons[kPrizes] = {&earlyfive_btn, &top_btn,    &middile_btn,
                                  &bottom_btn,    &corner_btn, &full_btn};
  for (std::size_t k = 0; k < prize_txt.size(); ++k) prize_txt[k] = &buttons[k]->at("txt");
  // The cells are added here once and the vector never grows again, so references handed out by
  // cell() last as long as the card.
  cells_.reserve(kCells);
  for (int k = 1; k <= kCells; ++k) cells_.push_back(resolve_cell(board, k));
}

Cell& Card::cell(int k) {
  return cells_[cell_slot(k)];
}
const Cell& Card::cell(int k) const {
  return cells_[cell_slot(k)];
}

// cell_slot is called just for its range check; laid_ is indexed by k itself.
int CardModel::cell_number(int k) const {
  (void)cell_slot(k);
  return laid_[static_cast<std::size_t>(k)];
}

// Each call counts, even for a cell already covered, so callers must daub a cell once.
void CardModel::daub(int k) {
  std::erase(thambola_lucky_select_array, k);
  std::erase(thambola_lucky_select_array_find, k);
  ++board_click_var;
  if (std::find(temp_instant_line_array.begin(), temp_instant_line_array.end(), k) !=
      temp_instant_line_array.end()) {
    // An instant-line cell is worth 1 + 9 = 10 towards Early Five.
    instant_line_array = {k};
    board_click_var += 9;
  }
  board_array[static_cast<std::size_t>(row_of_cell(k))]
             [static_cast<std::size_t>(column_of_cell(k))] = 1;
}

CellSet CardModel::covered() const {
  CellSet c;
  for (int k = 1; k <= kCells; ++k)
    c[static_cast<std::size_t>(k)] = board_array[static_cast<std::size_t>(row_of_cell(k))]
                                                [static_cast<std::size_t>(column_of_cell(k))] == 1;
  return c;
}

// Clearing a vector keeps its capacity, so these reservations last through the later rounds.
void Card::initial_array_fun() {
  for (auto& row : board_array) row.fill(0);
  // Sized once for a whole card, so the round's edits never allocate.
  thambola_lucky_select_array.clear();
  thambola_lucky_select_array.reserve(kNumbersPerTicket);
  thambola_lucky_select_array_find.clear();
  thambola_lucky_select_array_find.reserve(kNumbersPerTicket);
  temp_instant_line_array.reserve(kNumbersPerTicket);
  instant_line_array.reserve(1);
}

// The two lucky-select lists and laid_ keep the last ticket's values until lay replaces them.
void Card::start_array_fun() {
  instant_line_array.clear();
  temp_instant_line_array.clear();
  first_row_number_for_board_array = {-1, -1};
  last_row_number_for_board_array = {-1, -1};
  shown_ = {};
  already_claim_var.fill(0);
  extra_claim_var.fill(0);
  extra_line_var.fill(0);
  board_click_var = 0;
  for (auto& row : board_array) row.fill(0);
  for (Cell& c : cells_) {
    c.clip.set_look(1);
    c.lucky_values = 0;
  }
}

void Card::board_fun() {
  for (int k = 1; k <= kCells; ++k) {
    Cell& c = cell(k);
    c.round.visible = false;
    c.xp.visible = false;
    // The particle starts from the daub mark's place, so it is put back there before each deal.
    c.xp.x = c.round.x;
    c.xp.y = c.round.y;
    c.pro1 = row_of_cell(k);
    c.pro2 = column_of_cell(k);
  }
  insta_line_move.visible = false;
  hide_at_look_1(extra_claim_lines);
  hide_at_look_1(glow_box);
  hide_at_look_1(titilss);
  no_play.visible = false;
  hide_at_look_1(single_remove);
  thambola_panel.visible = false;
  hide_at_look_1(already_claimed_pngs);
  claim_btn.set_look(1);
}

void Card::flash(Clip& overlay) {
  auto& tweens = loop_.tweens();
  // Stopped before alpha is reset: an older fade still running would pull it down again.
  tweens.stop_of(overlay);
  overlay.alpha = 1;
  overlay.visible = true;
  overlay.bring_to_front();
  Clip* o = &overlay;
  // A tween of the overlay itself, so a newer flash of it cancels this one's fade.
  tweens.to(overlay, kOverlayShown, {}, Ease::linear, [&tweens, o] {
    // Ends hidden but with alpha back at 1, so the overlay is opaque when next made visible.
    tweens.to(*o, kOverlayFade, {.alpha = 0.f}, Ease::quad_in, [o] {
      o->visible = false;
      o->alpha = 1;
    });
  });
}

void CardModel::check_place_fun(int index) {
  if (index < 1 || index > kCells) return;
  // Columns count from 0 and proping from 1: column 8 sets proping[9].
  proping[static_cast<std::size_t>(column_of_cell(index) + 1)] = 1;
}

void Card::random_number_on_board_fun(Random& random, const CellTap& tap) {
  lay_ticket(deal_ticket(random), tap);
}

// Leaves board_click_var and the instant-line lists alone, so start_array_fun must have cleared
// them for the new round.
void CardModel::lay(const Ticket& t) {
  laid_ = t.number;
  shown_ = card_numbers(t);
  board_array = t.board_array;
  thambola_lucky_select_array.clear();
  proping.fill(0);
  for (int i = 0; i < kNumbersPerTicket; ++i) {
    const int k = t.chosen[static_cast<std::size_t>(i)];
    // Only the top and middle rows flag their columns; the bottom row fills the gaps.
    if (i < 2 * 5) check_place_fun(k);
    thambola_lucky_select_array.push_back(k);
  }
  // Copied before the finds are erased, so this list keeps them: with two finds among 15 numbers
  // it holds 15 cells and the other 13.
  thambola_lucky_select_array_find = thambola_lucky_select_array;
  for (const Find& f : t.finds) std::erase(thambola_lucky_select_array, f.cell);
  first_row_number_for_board_array = t.first_row_number_for_board_array;
  last_row_number_for_board_array = t.last_row_number_for_board_array;
}

void Card::lay_ticket(const Ticket& t, const CellTap& tap) {
  lay(t);
  // Every cell, blank ones too, carries its number and the tap handler; a hidden cell takes no
  // taps, so the blanks stay inert.
  for (int k = 1; k <= kCells; ++k) {
    Cell& c = cell(k);
    c.txt.text = std::to_string(cell_number(k));
    // Calling an empty std::function throws, so without a tap no handler is attached. Each handler
    // holds its own copy of tap.
    if (tap)
      c.clip.on_press([this, k, tap] { tap(*this, k); });
    else
      c.clip.detach_press();
    c.clip.visible = shown_[static_cast<std::size_t>(k - 1)] != 0;
  }
  for (const Find& f : t.finds) {
    Cell& c = cell(f.cell);
    // A find's kind is also its look number, 2 to 4. Cells without a find keep look 1 from
    // start_array_fun.
    c.clip.set_look(f.kind);
    c.fortune_glow.visible = false;
    c.fortune_1.visible = false;
    c.fortune.play(loop_.now());
    c.lucky_values = f.kind;
  }
}

}  // namespace tambola
