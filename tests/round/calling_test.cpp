#include "round/calling.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "../shell/harness.hpp"
#include "core/sound.hpp"
#include "platform/clip.hpp"
#include "round/card.hpp"
#include "shell/game.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

// The game screen with two dealt cards and a call order, calling from its first number.
struct CallingFixture : ::testing::Test {
  TempDir dir;
  Harness h{dir.str()};
  Game& g = h.app->game();

  void SetUp() override {
    h.to_game_screen();
    h.run("deal 2");
    g.game_clip("select_card_page").visible = false;
    // A new device is offered its daily bonus on entry; it would take the taps.
    if (Clip* bonus = g.game_clip_or_null("daily_bonus_page")) bonus->visible = false;
  }
  void call_order(std::vector<int> order) {
    g.calling->set_order(std::move(order));
    g.calling->game_start_timer_comp_fun();
  }
  // The cell of a card that holds n, or 0.
  int cell_of(int card, int n) {
    for (int k = 1; k <= 27; ++k)
      if (g.cards[card]->cell(k).clip.visible && g.cards[card]->cell_number(k) == n) return k;
    return 0;
  }
  // A number of the card on a cell without a find (a find would add its own sound).
  int some_number(int card, int skip = 0) {
    for (int k = 1; k <= 27; ++k) {
      const Cell& c = g.cards[card]->cell(k);
      if (c.clip.visible && c.lucky_values == 0 && g.cards[card]->cell_number(k) != skip)
        return g.cards[card]->cell_number(k);
    }
    return 0;
  }
  void tap(int card, int cell) {
    h.run("tap board_" + std::to_string(card + 1) + ".n_" + std::to_string(cell));
  }
};

TEST_F(CallingFixture, BallLooksFollowTheCallersGroups) {
  const std::pair<int, int> looks[] = {{1, 1},  {15, 1}, {16, 2}, {45, 3},
                                       {46, 4}, {75, 5}, {76, 6}, {90, 6}};
  for (auto [n, look] : looks) {
    Clip ball("number_ball");
    auto made = g.game_layout().make("number_ball");
    g.calling->number_colour_fun(n, *made);
    EXPECT_EQ(made->look(), look) << n;
    EXPECT_EQ(made->at("txt").text, std::to_string(n));
  }
}

// The caller's words sit inside the pill's rounded outline, clear of its gold edge, for the
// widest of them.
TEST_F(CallingFixture, TheLatestCallsWordsStayInsideItsPill) {
  call_order({3});
  const Clip& pill = g.game_clip("latest_call");
  const Clip& words = g.game_clip("latest_call.latest_txt");
  ASSERT_EQ(words.text, "Single number, 3");
  const auto global = [](const Clip& c) {
    const Rect b = c.box();
    const Point a = c.to_global({b.x, b.y}), z = c.to_global({b.x + b.w, b.y + b.h});
    return Rect{a.x, a.y, z.x - a.x, z.y - a.y};
  };
  const Rect p = global(pill), w = global(words);
  const float edge = 4, r = p.h / 2 - edge;
  const float cy = p.y + p.h / 2, right_cx = p.x + p.w - p.h / 2;
  for (float y : {w.y, w.y + w.h}) {
    const float dx = w.x + w.w - right_cx, dy = y - cy;
    EXPECT_LE(std::max(0.f, dx) * std::max(0.f, dx) + dy * dy, r * r) << "corner at y " << y;
  }
}

TEST_F(CallingFixture, EightSecondsApartWithFiveBallsOnTheRailNewestLeft) {
  call_order({10, 20, 30, 40, 50, 60, 70, 80});
  EXPECT_EQ(g.calling->called(), std::vector<int>{10});
  EXPECT_FALSE(h.shows("number_board.num_10"));
  EXPECT_TRUE(h.shows("number_board.num_20"));
  h.run("advance 7999");
  EXPECT_EQ(g.calling->called().size(), 1u);
  h.run("advance 1");
  EXPECT_EQ(g.calling->called().size(), 2u);
  h.run("advance " + std::to_string(8000 * 5 + 3000));  // seven calls, all rolled in
  const auto& rail = g.calling->rail();
  ASSERT_EQ(rail.size(), 5u);
  std::vector<std::string> by_x;
  std::vector<const Clip*> sorted(rail.begin(), rail.end());
  std::sort(sorted.begin(), sorted.end(), [](const Clip* a, const Clip* b) { return a->x < b->x; });
  for (const Clip* b : sorted) by_x.push_back(b->at("txt").text);
  EXPECT_EQ(by_x, (std::vector<std::string>{"70", "60", "50", "40", "30"}));
  // An order that runs out calls nothing more.
  h.run("advance 60000");
  EXPECT_EQ(g.calling->called().size(), 8u);
}

TEST_F(CallingFixture, DaubingOnlyCoversCalledNumbersEachCardOnItsOwn) {
  const int n = some_number(0);
  const int k = cell_of(0, n);
  Card& card = *g.cards[0];
  Cell& cell = card.cell(k);
  // Before its call a tap, by position as a finger makes it, marks nothing and covers nothing:
  // a ring there would pass for a daub.
  const Rect b = cell.clip.box();
  const Point at = cell.clip.to_global({b.x + b.w / 2, b.y + b.h / 2});
  const std::string tap_at = "tap-at " + std::to_string(at.x) + " " + std::to_string(at.y);
  for (int taps = 0; taps < 3; ++taps) {
    h.run(tap_at);
    EXPECT_FALSE(cell.round.visible) << taps;
  }
  call_order({n});
  EXPECT_FALSE(cell.round.visible);
  EXPECT_EQ(card.board_array[cell.pro1][cell.pro2], 0);
  EXPECT_EQ(card.board_click_var, 0);
  h.sounds();
  h.run(tap_at);  // after the call: the daub
  EXPECT_TRUE(cell.round.visible);
  EXPECT_EQ(card.board_array[cell.pro1][cell.pro2], 1);
  EXPECT_EQ(card.board_click_var, 1);
  EXPECT_EQ(g.round.tally.xp_temp_value, 1);
  EXPECT_EQ(h.sounds(), (std::vector<std::string>{"ballnumberclick", "win5"}));
  EXPECT_TRUE(std::find(card.thambola_lucky_select_array_find.begin(),
                        card.thambola_lucky_select_array_find.end(),
                        k) == card.thambola_lucky_select_array_find.end());
  // A daubed cell takes no more taps.
  EXPECT_FALSE(h.one("dump board_1.n_" + std::to_string(k))["enabled"].get<bool>());
  tap(0, k);
  EXPECT_EQ(card.board_click_var, 1);
  // The same number on the other card is daubed there on its own.
  if (const int other = cell_of(1, n)) {
    EXPECT_EQ(g.cards[1]->board_array[g.cards[1]->cell(other).pro1][g.cards[1]->cell(other).pro2],
              0);
    tap(1, other);
    EXPECT_EQ(g.cards[1]->board_click_var, 1);
  }
  // A card whose input is off takes no taps at all.
  g.calling->mouse_false(*g.cards[1]);
  const int m = some_number(1, n);
  EXPECT_FALSE(h.one("dump board_2.n_" + std::to_string(cell_of(1, m)))["enabled"].get<bool>());
}

// No ball shows past the rail's ends, the sixth one leaving included, at any moment of a call.
TEST_F(CallingFixture, EveryBallStaysOnTheRail) {
  call_order({10, 20, 30, 40, 50, 60, 70, 80});
  const Clip& rail = g.game_clip("bg_image.rail");
  const Rect rb = rail.box();
  const float left = rail.to_global({rb.x, 0}).x, right = rail.to_global({rb.x + rb.w, 0}).x;
  for (int ms = 0; ms < 8000 * 7 + 2000; ms += 10) {
    h.run("advance 10");
    for (const Clip* ball : g.calling->rail()) {
      if (ball->alpha < 0.05f) continue;
      const Rect b = ball->box();
      const float r = b.w / 2 * ball->scale_x;
      const float x = ball->to_global({0, 0}).x;
      ASSERT_GE(x - r, left - 1) << "at " << ms << " ms";
      ASSERT_LE(x + r, right + 1) << "ball " << ball->at("txt").text << " at " << ms << " ms";
    }
  }
  EXPECT_EQ(g.calling->rail().size(), 5u);
}

TEST_F(CallingFixture, TheVoiceFollowsTheEffectsSwitch) {
  call_order({15, 16});
  EXPECT_EQ(h.sounds().back(), "b15");
  g.saved.set("sound_var", 0.0);
  h.run("advance 8000");
  for (const auto& s : h.sounds()) EXPECT_NE(s, "i16");
}

}  // namespace
}  // namespace tambola
