/*
 * Tests ticket dealing from two sides. Seeded sources deal many tickets that are held against one
 * rule checker, and scripted sources feed chosen fractions so that the exact layout can be
 * predicted. A script lines up with the dealer only if it follows the dealer's draw order: the
 * numbers for all cells, the columns of the top, middle and bottom rows, the kinds of the finds,
 * then their positions. Changing that order or the number of draws breaks the scripted cases even
 * when the tickets still obey the rules.
 */
#include "rules/ticket.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace tambola {
namespace {

// Replays fixed fractions and counts the draws; past the script every draw is 0.
class ScriptedRandom final : public Random {
 public:
  explicit ScriptedRandom(std::vector<double> script) : script_(std::move(script)) {}
  double fraction() override {
    const double r = draws_ < script_.size() ? script_[draws_] : 0.0;
    // Draws past the end of the script are counted too, so a dealer that asks for too many shows
    // up in the count instead of passing on the zeros.
    ++draws_;
    return r;
  }
  std::size_t draws() const { return draws_; }

 private:
  std::vector<double> script_;
  std::size_t draws_ = 0;
};

// Fractions that make successive draws from `list` (losing each drawn entry) take `wanted`.
std::vector<double> draws_taking(std::vector<int> list, const std::vector<int>& wanted) {
  // Each wanted value must still be in the list when its turn comes, since erasing the end
  // iterator is undefined.
  std::vector<double> out;
  for (int w : wanted) {
    auto it = std::find(list.begin(), list.end(), w);
    // The half aims at the middle of the entry's slot, so rounding cannot tip the draw into a
    // neighbour. Taking 1 and then 2 from the nine columns gives 1.5 / 9, then 1.5 / 8, because 2
    // has moved up to index 1.
    out.push_back((static_cast<double>(it - list.begin()) + 0.5) /
                  static_cast<double>(list.size()));
    list.erase(it);
  }
  return out;
}

std::vector<int> sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<int> all_columns() {
  return {0, 1, 2, 3, 4, 5, 6, 7, 8};
}

// The columns come out ascending, which lets callers take the front and back as the row's leftmost
// and rightmost numbers.
std::vector<int> shown_columns(const Ticket& t, int row) {
  std::vector<int> cols;
  for (int c = 0; c < kColumns; ++c)
    if (t.shown[cell_at(row, c)]) cols.push_back(c);
  return cols;
}

// Checks every rule a dealt ticket must obey; returns a description of the first broken one.
std::string broken_rule(const Ticket& t) {
  std::set<int> numbers;
  // Cells are numbered from 1, so the loop includes kCells itself.
  for (int k = 1; k <= kCells; ++k) {
    const int r = row_of_cell(k), c = column_of_cell(k);
    const int n = t.number[k];
    if (n < column_low(c) || n > column_high(c)) return "number out of its column's range";
    const bool shown = t.shown[k];
    // The grid marks a shown cell with 0 and a blank one with 1, the reverse of the shown flag.
    if (t.board_array[r][c] != (shown ? 0 : 1)) return "grid disagrees with the shown cells";
    if (shown) numbers.insert(n);
  }
  for (int c = 0; c < kColumns; ++c) {
    // Blank cells hold numbers as well, and all three in a column must differ whether or not they
    // are shown.
    std::set<int> column{t.number[cell_at(0, c)], t.number[cell_at(1, c)], t.number[cell_at(2, c)]};
    if (column.size() != 3) return "a column drew the same number twice";
    int in_column = 0;
    for (int r = 0; r < kRows; ++r) in_column += t.shown[cell_at(r, c)];
    if (in_column < 1 || in_column > 3) return "column with no number";
  }
  if (numbers.size() != kNumbersPerTicket) return "not 15 distinct numbers";
  for (int r = 0; r < kRows; ++r)
    if (shown_columns(t, r).size() != 5) return "row without five numbers";

  std::set<int> chosen(t.chosen.begin(), t.chosen.end());
  if (chosen.size() != kNumbersPerTicket) return "a cell chosen twice";
  for (int k : t.chosen)
    if (!t.shown[k]) return "a chosen cell is blank";
  if (row_of_cell(t.chosen.front()) != 0 || row_of_cell(t.chosen.back()) != 2)
    return "chosen order is not top row first, bottom row last";

  std::set<int> find_cells;
  for (const Find& f : t.finds) {
    if (f.kind < 2 || f.kind > 4) return "find of an unknown kind";
    if (!t.shown[f.cell]) return "find on a blank cell";
    // With these two excluded, the finds can only sit at indexes 1 to 13 of the fifteen chosen
    // cells.
    if (f.cell == t.chosen.front() || f.cell == t.chosen.back())
      return "find on the first or last chosen cell";
    find_cells.insert(f.cell);
  }
  if (find_cells.size() != kFindsPerTicket) return "two finds on one cell";

  // Corner columns are kept for the top and bottom rows only, so the middle row is not looked at.
  for (int row : {0, 2}) {
    const auto cols = shown_columns(t, row);
    const auto& corners =
        row == 0 ? t.first_row_number_for_board_array : t.last_row_number_for_board_array;
    if (corners[0] != cols.front() || corners[1] != cols.back()) return "wrong corner columns";
  }
  return "";
}

TEST(Ticket, ManySeedsObeyTheRulesAndShowTheirVariety) {
  int nothing_forced = 0, four_forced = 0, three_alike = 0, has_90 = 0;
  for (std::uint64_t seed = 0; seed < 20000; ++seed) {
    SeededRandom random(seed);
    const Ticket t = deal_ticket(random);
    const std::string broken = broken_rule(t);
    // The assertion ends the test at the first bad seed, which keeps one fault from being reported
    // thousands of times.
    ASSERT_EQ(broken, "") << "seed " << seed;

    for (int c = 0; c < kColumns; ++c) {
      // Starting again from 0 in each column compares only the shown cells of that column; blank
      // ones are skipped and may hold a number out of order.
      int prev = 0;
      for (int r = 0; r < kRows; ++r) {
        const int k = cell_at(r, c);
        if (!t.shown[k]) continue;
        EXPECT_GT(t.number[k], prev) << "seed " << seed << ": column " << c << " descends";
        prev = t.number[k];
        if (t.number[k] == 90) ++has_90;
      }
    }
    // Columns used by the top two rows. Those missing here must be filled by the bottom row: nine
    // used means none is forced, while five means both rows took the same columns, so four are
    // forced and one bottom cell is left to chance.
    std::set<int> upper;
    for (int r : {0, 1})
      for (int c : shown_columns(t, r)) upper.insert(c);
    nothing_forced += upper.size() == kColumns;
    four_forced += upper.size() == 5;
    three_alike += t.finds[0].kind == t.finds[1].kind && t.finds[1].kind == t.finds[2].kind;
  }
  // These guard the sample itself: without them the seeds might never reach the rare layouts and
  // the rule checks would prove less than they seem to.
  EXPECT_GT(nothing_forced, 0);
  EXPECT_GT(four_forced, 0);
  EXPECT_GT(three_alike, 0);
  EXPECT_GT(has_90, 0);
}

TEST(Ticket, SameDrawsDealTheSameTicket) {
  auto same = [](const Ticket& a, const Ticket& b) {
    bool finds = true;
    for (int i = 0; i < kFindsPerTicket; ++i)
      finds = finds && a.finds[i].cell == b.finds[i].cell && a.finds[i].kind == b.finds[i].kind;
    return a.number == b.number && a.shown == b.shown && a.board_array == b.board_array &&
           a.chosen == b.chosen && finds &&
           a.first_row_number_for_board_array == b.first_row_number_for_board_array &&
           a.last_row_number_for_board_array == b.last_row_number_for_board_array;
  };
  SeededRandom a(77), b(77), other(78);
  const Ticket first = deal_ticket(a);
  EXPECT_TRUE(same(first, deal_ticket(b)));
  EXPECT_FALSE(same(first, deal_ticket(other)));
  // Dealing again from the same source continues it: a fresh card, not a repeat.
  EXPECT_FALSE(same(first, deal_ticket(a)));
}

// One scripted deal and the ticket expected from it. The forced and freely drawn bottom columns
// together make up the bottom row's five.
struct DealCase {
  const char* name;
  double number_r;  // the same fraction for all 27 number draws
  std::vector<int> top, middle;
  std::vector<int> forced;        // bottom columns the rows above left empty
  std::vector<int> bottom_drawn;  // the bottom row's free draws
  // A kind is 2 plus the whole part of three times the fraction, so 0.0 gives 2, 0.4 to 0.6 give
  // 3, and 0.9 gives 4.
  std::vector<double> kind_r;
  // Positions are taken without replacement from indexes 1 to 13. At 0.5 the first draw takes
  // entry 6 of 13, index 7; the next takes entry 6 of the remaining 12, index 8; the last takes
  // entry 5 of 11, index 6.
  double position_r;  // the same fraction for all three find positions
  std::array<int, 2> top_corners, bottom_corners;
  std::array<Find, 3> finds;  // cells as indexes into chosen
};

// GoogleTest finds this through the parameter's namespace and prints the case name in failures
// instead of the object's bytes.
void PrintTo(const DealCase& d, std::ostream* os) {
  *os << d.name;
}

class TicketDeal : public testing::TestWithParam<DealCase> {};

TEST_P(TicketDeal, FollowsTheDraws) {
  const DealCase& d = GetParam();
  std::vector<double> script(kCells, d.number_r);
  auto append = [&](const std::vector<double>& more) {
    script.insert(script.end(), more.begin(), more.end());
  };
  append(draws_taking(all_columns(), d.top));
  append(draws_taking(all_columns(), d.middle));
  // Forced columns leave the list before the free draws are scripted, since each fraction depends
  // on the list's length at that moment.
  std::vector<int> left = all_columns();
  for (int c : d.forced) std::erase(left, c);
  append(draws_taking(left, d.bottom_drawn));
  append(d.kind_r);
  append({d.position_r, d.position_r, d.position_r});

  ScriptedRandom random(script);
  const Ticket t = deal_ticket(random);
  // Equality catches draws left unused as well as extra ones. With two forced columns the script
  // holds 27 + 5 + 5 + 3 + 3 + 3 = 46 fractions.
  EXPECT_EQ(random.draws(), script.size()) << "forced columns take no draw";
  EXPECT_EQ(broken_rule(t), "");
  EXPECT_EQ(shown_columns(t, 0), sorted(d.top));
  EXPECT_EQ(shown_columns(t, 1), sorted(d.middle));
  // The forced bottom cells come right after the middle row, in column order.
  for (std::size_t i = 0; i < d.forced.size(); ++i)
    EXPECT_EQ(t.chosen[10 + i], cell_at(2, d.forced[i]));
  EXPECT_EQ(t.first_row_number_for_board_array, d.top_corners);
  EXPECT_EQ(t.last_row_number_for_board_array, d.bottom_corners);
  for (int i = 0; i < kFindsPerTicket; ++i) {
    EXPECT_EQ(t.finds[i].cell, t.chosen[d.finds[i].cell]) << "find " << i;
    EXPECT_EQ(t.finds[i].kind, d.finds[i].kind) << "find " << i;
  }
  // A column's numbers are the ones drawn for its cells, ascending down the shown ones.
  const int c = d.top.front();
  // A fraction of 0 takes the lowest number left, so the rows draw low, low + 1, low + 2; one just
  // under 1 takes the highest, so they draw high, high - 1, high - 2.
  const int step = d.number_r == 0 ? 1 : -1;
  const int first = d.number_r == 0 ? column_low(c) : column_high(c);
  std::vector<int> drawn, shown;
  for (int r = 0; r < kRows; ++r) {
    const int k = cell_at(r, c);
    // The comma keeps both pushes under the condition, so the two lists cover the same rows. In
    // four_gaps the top cell draws high and the middle one high - 1, and the ticket must show them
    // swapped.
    if (t.shown[k]) shown.push_back(t.number[k]), drawn.push_back(first + step * r);
  }
  EXPECT_EQ(shown, sorted(drawn));
}

// The cases differ in how many columns the upper rows leave empty: two, four or none. Between them
// the number and position fractions cover the bottom, the middle and the top of the range, with
// 0.999999 standing just below 1 to pick the last entry.
INSTANTIATE_TEST_SUITE_P(Ticket, TicketDeal,
                         testing::Values(DealCase{"two_gaps",
                                                  0.0,
                                                  {1, 2, 4, 6, 7},
                                                  {0, 1, 2, 3, 4},
                                                  {5, 8},
                                                  {0, 2, 3},
                                                  {0, 0, 0},
                                                  0.0,
                                                  {1, 7},
                                                  {0, 8},
                                                  {{{1, 2}, {2, 2}, {3, 2}}}},
                                         DealCase{"four_gaps",
                                                  0.999999,
                                                  {4, 3, 2, 1, 0},
                                                  {0, 1, 2, 3, 4},
                                                  {5, 6, 7, 8},
                                                  {2},
                                                  {0.4, 0.5, 0.6},
                                                  0.999999,
                                                  {0, 4},
                                                  {2, 8},
                                                  {{{13, 3}, {12, 3}, {11, 3}}}},
                                         DealCase{"no_gaps",
                                                  0.0,
                                                  {0, 2, 4, 6, 8},
                                                  {8, 7, 5, 3, 1},
                                                  {},
                                                  {6, 5, 4, 3, 2},
                                                  {0.0, 0.5, 0.9},
                                                  0.5,
                                                  {0, 8},
                                                  {2, 6},
                                                  {{{7, 2}, {8, 3}, {6, 4}}}}),
                         [](const testing::TestParamInfo<DealCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in this
                           // suffix and needs it unique within the suite, so new case names must
                           // keep to that.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tambola
