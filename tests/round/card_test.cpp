/*
 * Checks a ticket card in two forms: Card, which drives a tree of clips, and CardModel, which
 * keeps the same kind of state with no clip. The fixture builds the clip tree, constructs a Card
 * over it and runs initial_array_fun, start_array_fun and board_fun in that order. Deals come from
 * seeded generators, so a test can call deal_ticket with a second generator of the same seed and
 * compare the card with that ticket. The remaining tests dirty a card and reset it, pass indexes
 * outside 1 to 27, or take a clip away before construction.
 */
#include "round/card.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>
#include <string>
#include <vector>

namespace tambola {
namespace {

// A card slot with every clip the card resolves, as the game screen's layout holds it.
std::unique_ptr<Clip> make_board(const std::string& name, std::string_view leave_out = {}) {
  // Paths must be listed parent first, because a dotted name looks up its parent with at() before
  // adding the child. leave_out is matched as a prefix: n_14 drops the cell and its six parts, so
  // no child asks for a missing parent, but n_1 would also drop n_10 to n_19.
  auto board = std::make_unique<Clip>(name);
  auto add = [&](const std::string& dotted) {
    if (!leave_out.empty() && dotted.starts_with(leave_out)) return;
    const auto dot = dotted.rfind('.');
    Clip& parent = dot == std::string::npos ? *board : board->at(dotted.substr(0, dot));
    parent.add(std::make_unique<Clip>(dot == std::string::npos ? dotted : dotted.substr(dot + 1)));
  };
  for (const char* path :
       {"claim_btn", "thambola_panel", "thambola_panel.earlyfive_btn", "thambola_panel.top_btn",
        "thambola_panel.middile_btn", "thambola_panel.bottom_btn", "thambola_panel.corner_btn",
        "thambola_panel.full_btn", "glow_box", "titilss", "titilss.tils", "no_play",
        "no_play.wrong_claims_txt", "no_play.delt", "already_claimed_pngs", "extra_claim_lines",
        "extra_claim_lines.linesof", "insta_line_move", "single_remove"})
    add(path);
  for (const char* button :
       {"earlyfive_btn", "top_btn", "middile_btn", "bottom_btn", "corner_btn", "full_btn"})
    add(std::string("thambola_panel.") + button + ".txt");
  for (int k = 1; k <= kCells; ++k) {
    const std::string cell = "n_" + std::to_string(k);
    add(cell);
    for (const char* part : {"txt", "round", "xp", "fortune", "fortune_1", "fortune_glow"})
      add(cell + "." + part);
    // Each round clip gets an x equal to its cell number, so a position copied from the wrong cell
    // shows up. The lookup is null when the cell was left out.
    if (Clip* round = board->find(cell + ".round")) round->x = static_cast<float>(k);
  }
  return board;
}

class CardTest : public testing::Test {
 protected:
  CardTest() : board_(make_board("board_2")), card_(*board_, loop_, 2) {
    card_.initial_array_fun();
    card_.start_array_fun();
    card_.board_fun();
  }

  void deal(std::uint64_t seed) {
    SeededRandom random(seed);
    card_.random_number_on_board_fun(random, [this](Card& card, int k) {
      taps_.push_back({&card, k});
    });
  }

  // The declaration order matters: card_ is built from loop_ and board_, so both must be
  // constructed before it and destroyed after it.
  Loop loop_;
  std::unique_ptr<Clip> board_;
  Card card_;
  std::vector<std::pair<Card*, int>> taps_;
};

TEST_F(CardTest, DealShowsTheTicketOfTheSameDraws) {
  loop_.advance(1234);
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    card_.start_array_fun();
    card_.board_fun();
    deal(seed);
    SeededRandom again(seed);
    // The card consumed its own generator during the deal. A fresh one with the same seed repeats
    // the draws and yields the expected ticket without reading anything back from the card.
    const Ticket t = deal_ticket(again);

    std::set<int> shown_numbers;
    for (int k = 1; k <= kCells; ++k) {
      const Cell& c = card_.cell(k);
      EXPECT_EQ(card_.cell_number(k), t.number[k]) << "blank cells keep their number too";
      EXPECT_EQ(c.clip.visible, t.shown[k]);
      // In board_array 1 means nothing is left to daub, so blank cells start at 1 and numbered
      // cells at 0.
      EXPECT_EQ(card_.board_array[row_of_cell(k)][column_of_cell(k)], t.shown[k] ? 0 : 1);
      if (c.clip.visible) shown_numbers.insert(card_.cell_number(k));
      EXPECT_EQ(c.lucky_values, t.find_on(k));
      EXPECT_EQ(c.clip.look(), t.find_on(k) ? t.find_on(k) : 1);
    }
    EXPECT_EQ(shown_numbers.size(), 15u);

    const std::vector<int> chosen(t.chosen.begin(), t.chosen.end());
    EXPECT_EQ(card_.thambola_lucky_select_array_find, chosen);
    std::vector<int> plain = chosen;
    for (const Find& f : t.finds) {
      // Taking the find cells out of the chosen cells leaves the plain ones. The card must keep
      // both lists: every chosen cell in the _find list, and only those without a find in the
      // other.
      std::erase(plain, f.cell);
      const Cell& c = card_.cell(f.cell);
      EXPECT_FALSE(c.fortune_1.visible);
      EXPECT_FALSE(c.fortune_glow.visible);
      // The clock was moved to 1234 before the first deal and not since, so the find's animation
      // must have started at the moment of dealing.
      EXPECT_EQ(c.fortune.played_at, 1234);
    }
    EXPECT_EQ(card_.thambola_lucky_select_array, plain);
    EXPECT_EQ(card_.first_row_number_for_board_array, t.first_row_number_for_board_array);
    EXPECT_EQ(card_.last_row_number_for_board_array, t.last_row_number_for_board_array);
    EXPECT_EQ(card_.board_click_var, 0);

    // Column flags come from the top and middle rows only.
    for (int c = 0; c < kColumns; ++c)
      EXPECT_EQ(card_.proping[c + 1], t.shown[cell_at(0, c)] || t.shown[cell_at(1, c)]);
  }
}

TEST_F(CardTest, EveryCellTakesTheTapHandler) {
  deal(5);
  card_.cell(1).clip.press();
  card_.cell(27).clip.press();
  ASSERT_EQ(taps_.size(), 2u);
  EXPECT_EQ(taps_[0], std::make_pair(&card_, 1));
  EXPECT_EQ(taps_[1], std::make_pair(&card_, 27));
}

TEST_F(CardTest, ResetsReturnCellsAndElementsToTheirStart) {
  // Everything the resets are responsible for is dirtied first; a freshly set up card would pass
  // these checks without any reset running.
  deal(9);
  card_.board_click_var = 4;
  card_.temp_instant_line_array = {5};
  card_.instant_line_array = {5};
  card_.extra_claim_var[2] = 1;
  card_.cell(4).round.visible = true;
  card_.cell(4).xp.visible = true;
  card_.cell(4).xp.y = -40;
  card_.no_play.visible = true;
  card_.glow_box.set_look(3);
  card_.claim_btn.set_look(2);
  card_.delete_var = 1;

  // The reset comes in two halves. start_array_fun clears lists, counters, finds and cell looks,
  // while board_fun, called further down, puts the overlays, the buttons and the cell parts back.
  card_.start_array_fun();
  for (int k = 1; k <= kCells; ++k) {
    EXPECT_EQ(card_.cell(k).clip.look(), 1) << k;
    EXPECT_EQ(card_.cell(k).lucky_values, 0) << k;
    EXPECT_EQ(card_.board_array[row_of_cell(k)][column_of_cell(k)], 0) << k;
  }
  EXPECT_EQ(card_.board_click_var, 0);
  EXPECT_TRUE(card_.temp_instant_line_array.empty());
  EXPECT_TRUE(card_.instant_line_array.empty());
  EXPECT_EQ(card_.extra_claim_var[2], 0);
  EXPECT_EQ(card_.first_row_number_for_board_array[0], -1);
  EXPECT_EQ(card_.delete_var, 1) << "the round start owns delete_var";

  card_.board_fun();
  const Cell& c = card_.cell(4);
  EXPECT_FALSE(c.round.visible);
  EXPECT_FALSE(c.xp.visible);
  EXPECT_EQ(c.xp.x, c.round.x);
  // The xp clip was moved to y -40 above, so this holds only if board_fun puts it back on the
  // round clip.
  EXPECT_EQ(c.xp.y, c.round.y);
  // pro1 is the row and pro2 the column, both from 0, with cells numbered down each column: cell 4
  // is row 0 of column 1, and cell 27 is row 2 of column 8.
  EXPECT_EQ(c.pro1, 0);
  EXPECT_EQ(c.pro2, 1);
  EXPECT_EQ(card_.cell(27).pro1, 2);
  EXPECT_EQ(card_.cell(27).pro2, 8);
  EXPECT_FALSE(card_.no_play.visible);
  EXPECT_FALSE(card_.glow_box.visible);
  EXPECT_EQ(card_.glow_box.look(), 1);
  EXPECT_EQ(card_.claim_btn.look(), 1);
}

TEST_F(CardTest, CheckPlaceFlagsOneColumnAndIgnoresStrayIndexes) {
  card_.proping.fill(0);
  for (int index : {0, 28, -3}) card_.check_place_fun(index);
  EXPECT_EQ(card_.proping, (std::array<int, 10>{}));
  card_.check_place_fun(27);
  card_.check_place_fun(4);
  // Slot 0 stays unused because a column is flagged at its index plus one: cell 27 in column 8
  // sets slot 9, and cell 4 in column 1 sets slot 2.
  EXPECT_EQ(card_.proping, (std::array<int, 10>{0, 0, 1, 0, 0, 0, 0, 0, 0, 1}));
}

TEST_F(CardTest, ACellsNumberIsTheTicketsNotItsText) {
  EXPECT_EQ(card_.cell_number(3), 0) << "nothing laid yet";
  SeededRandom random(5);
  const Ticket t = deal_ticket(random);
  card_.lay_ticket(t, {});
  card_.cell(3).txt.text = "x7";
  EXPECT_EQ(card_.cell_number(3), t.number[3]);
  EXPECT_THROW(card_.cell(28), std::out_of_range);
  EXPECT_THROW(card_.cell_number(0), std::out_of_range);
}

TEST(Card, ALayoutWithoutAClipFailsAtConstruction) {
  Loop loop;
  // The three cases are a part of the last cell, a part of an overlay and a whole cell, so
  // construction has to look up nested clips as well as top-level ones.
  for (const char* missing : {"n_27.fortune_glow", "no_play.delt", "n_14"}) {
    auto board = make_board("board_1", missing);
    EXPECT_THROW(Card card(*board, loop, 1), std::runtime_error) << missing;
  }
}

}  // namespace
}  // namespace tambola

namespace tambola {
namespace {

// The card's model takes a ticket and its daubs with no clip at all.
TEST(CardModel, LaysATicketAndCountsItsDaubsWithoutClips) {
  SeededRandom random(9);
  Ticket t = deal_ticket(random);
  const int line_cell = t.chosen[1];
  CardModel m;
  m.lay(t);
  m.temp_instant_line_array = {line_cell};
  EXPECT_EQ(m.numbers(), card_numbers(t));
  const int k = t.chosen[0];
  EXPECT_EQ(m.cell_number(k), t.number[k]);
  EXPECT_FALSE(m.covered()[k]);
  m.daub(k);
  EXPECT_TRUE(m.covered()[k]);
  EXPECT_EQ(m.board_click_var, 1);
  EXPECT_EQ(std::count(m.thambola_lucky_select_array_find.begin(),
                       m.thambola_lucky_select_array_find.end(), k),
            0)
      << "a daubed cell is no longer open to the power-ups";
  // The count was 1 after the first daub. This one adds 1 for itself and 9 for the rest of the
  // line, giving 11, which is past the five that the early five check below needs.
  m.daub(line_cell);
  EXPECT_EQ(m.board_click_var, 11) << "the instant line's cell counts nine more";
  EXPECT_EQ(m.instant_line_array, std::vector<int>{line_cell});
  EXPECT_TRUE(pattern_complete(PrizeKind::earlyfive, m.numbers(), m.covered(), m.board_click_var));
}

}  // namespace
}  // namespace tambola
