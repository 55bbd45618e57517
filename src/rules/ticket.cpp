#include "rules/ticket.hpp"

#include <utility>

namespace tambola {
namespace {

// An ordered list of at most N entries on the stack. Removal keeps the order of what is left,
// because the next draw indexes into it.
template <int N>
struct SmallList {
  std::array<int, N> items{};
  int size = 0;

  void push(int v) { items[size++] = v; }
  // Whole numbers from..to in ascending order.
  void fill(int from, int to) {
    const int n = to - from + 1;
    for (int i = 0; i < n; ++i) items[i] = from + i;
    size = n;
  }
  int take_at(int i) {
    const int v = items[i];
    const int n = --size;
    for (; i < n; ++i) items[i] = items[i + 1];
    return v;
  }
  void remove(int v) {
    for (int i = 0; i < size; ++i)
      if (items[i] == v) {
        take_at(i);
        return;
      }
  }
  // Uniform draw: the entry at floor(r x size), taken out.
  int draw(Random& random) { return take_at(random.below(size)); }
};

// The dealing lists shared by every card. Refilled before each card, so one set per deal is the
// same as one set for the game.
struct DealingLists {
  SmallList<kColumns> select_thamboal_number_1;  // top-row cells not yet chosen
  SmallList<kColumns> select_thamboal_number_2;  // middle-row cells
  SmallList<kColumns> select_thamboal_number_3;  // bottom-row cells
  // select_thamboal_num_1 .. _9: the bottom cell of each column, [c] for column c + 1.
  std::array<int, kColumns> select_thamboal_num{};

  void select_thamboal_number_reset() {
    select_thamboal_number_1.size = 0;
    select_thamboal_number_2.size = 0;
    select_thamboal_number_3.size = 0;
    for (int c = 0; c < kColumns; ++c) {
      select_thamboal_number_1.push(cell_at(0, c));
      select_thamboal_number_2.push(cell_at(1, c));
      select_thamboal_number_3.push(cell_at(2, c));
      select_thamboal_num[c] = cell_at(2, c);
    }
  }
};

constexpr std::array<int, 3> thambola_lucky_array{2, 3, 4};

// Column of the first open number met walking the row's cells in the given direction.
int first_open_column(const Ticket& t, int row, bool from_left) {
  for (int i = 0; i < kColumns; ++i) {
    const int c = from_left ? i : kColumns - 1 - i;
    if (t.board_array[row][c] == 0) return c;
  }
  return -1;
}

}  // namespace

int Ticket::find_on(int k) const {
  for (const Find& f : finds)
    if (f.cell == k) return f.kind;
  return 0;
}

Ticket deal_ticket(Random& random) {
  Ticket t;
  // Every cell gets a number from its column's pool, top to bottom, unsorted.
  for (int c = 0; c < kColumns; ++c) {
    SmallList<11> random_number_for_board_array;  // the column's pool
    random_number_for_board_array.fill(column_low(c), column_high(c));
    for (int r = 0; r < kRows; ++r) {
      const int k = cell_at(r, c);
      t.number[k] = random_number_for_board_array.draw(random);
      t.board_array[r][c] = 1;
    }
  }

  DealingLists lists;
  lists.select_thamboal_number_reset();
  std::array<bool, kColumns> proping{};
  int chosen = 0;
  auto show = [&](int k) {
    t.shown[k] = true;
    t.board_array[row_of_cell(k)][column_of_cell(k)] = 0;
    t.chosen[chosen++] = k;
  };

  for (int i = 0; i < 5; ++i) {
    const int k = lists.select_thamboal_number_1.draw(random);
    show(k);
    proping[column_of_cell(k)] = true;
  }
  for (int i = 0; i < 5; ++i) {
    const int k = lists.select_thamboal_number_2.draw(random);
    show(k);
    proping[column_of_cell(k)] = true;
  }
  // A column left empty by the top and middle rows takes its bottom cell, so no column is bare.
  int forced = 0;
  for (int c = 0; c < kColumns; ++c) {
    if (proping[c]) continue;
    const int k = lists.select_thamboal_num[c];
    show(k);
    lists.select_thamboal_number_3.remove(k);
    ++forced;
  }
  for (int i = 0; i < 5 - forced; ++i) show(lists.select_thamboal_number_3.draw(random));

  // A column's numbers ascend top to bottom, as on a printed ticket: the same numbers in the same
  // column, so every rule and check reads the ticket as before. Blank cells keep what they drew.
  for (int c = 0; c < kColumns; ++c) {
    std::array<int, kRows> numbers{};
    int n = 0;
    for (int r = 0; r < kRows; ++r)
      if (t.shown[cell_at(r, c)]) numbers[n++] = t.number[cell_at(r, c)];
    for (int i = 1; i < n; ++i)  // at most three: an insertion sort
      for (int j = i; j > 0 && numbers[j - 1] > numbers[j]; --j)
        std::swap(numbers[j - 1], numbers[j]);
    n = 0;
    for (int r = 0; r < kRows; ++r)
      if (t.shown[cell_at(r, c)]) t.number[cell_at(r, c)] = numbers[n++];
  }

  // All three kinds are drawn before any position.
  std::array<int, kFindsPerTicket> kinds{};
  for (int& kind : kinds) kind = thambola_lucky_array[random.below(3)];
  SmallList<kNumbersPerTicket> thambola_lucky_select_array;
  for (int k : t.chosen) thambola_lucky_select_array.push(k);
  for (int i = 0; i < kFindsPerTicket; ++i) {
    // Never the first or the last entry of what is left.
    const int pos = random.below(thambola_lucky_select_array.size - 2) + 1;
    t.finds[i] = {thambola_lucky_select_array.take_at(pos), kinds[i]};
  }

  t.first_row_number_for_board_array = {first_open_column(t, 0, true),
                                        first_open_column(t, 0, false)};
  t.last_row_number_for_board_array = {first_open_column(t, 2, true),
                                       first_open_column(t, 2, false)};
  return t;
}

}  // namespace tambola
