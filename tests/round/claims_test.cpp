#include "round/claims.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../shell/harness.hpp"
#include "core/round_state.hpp"
#include "platform/clip.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "shell/game.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

// Two dealt cards with their prize panels armed, tapped by screen position as a finger would.
struct ClaimsFixture : ::testing::Test {
  TempDir dir;
  Harness h{dir.str()};
  Game& g = h.app->game();

  void SetUp() override {
    h.to_game_screen();
    h.run("deal 2");
    g.game_clip("select_card_page").visible = false;
    // A new device is offered its daily bonus on entry; it would take the taps.
    if (Clip* bonus = g.game_clip_or_null("daily_bonus_page")) bonus->visible = false;
    for (int n = 0; n < 2; ++n) g.claims->arm_card_prizes(*g.cards[n], 1);
  }
  Card& card(int n) { return *g.cards[static_cast<std::size_t>(n - 1)]; }
  static Point centre(const Clip& c) {
    const Rect b = c.box();
    return c.to_global({b.x + b.w / 2, b.y + b.h / 2});
  }
  static Rect global_box(const Clip& c) {
    const Rect b = c.box();
    const Point a = c.to_global({b.x, b.y}), z = c.to_global({b.x + b.w, b.y + b.h});
    return {a.x, a.y, z.x - a.x, z.y - a.y};
  }
  // The driver's tap-at: hit-tested at that point of the screen, whatever lies on top there.
  void tap_at(Point p) {
    const auto out = h.run("tap-at " + std::to_string(p.x) + " " + std::to_string(p.y));
    EXPECT_TRUE(out.empty()) << out.front();
    h.run("advance 0");
  }
  // Nothing was claimed or lost on either card.
  void expect_no_claim() {
    for (int n = 1; n <= 2; ++n) {
      EXPECT_EQ(g.round.board_removed[static_cast<std::size_t>(n - 1)], 0) << "card " << n;
      EXPECT_FALSE(card(n).no_play.visible);
      for (PrizeKind k : kPrizeKinds) EXPECT_EQ(g.claims->prize_button(card(n), k).look(), 1);
    }
  }
};

bool overlap(Rect a, Rect b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Wherever a card's claim button stands (upper, lower or single place), no prize button of an
// open panel lies over it.
TEST_F(ClaimsFixture, NoPrizeButtonLiesWhereAClaimButtonStands) {
  std::vector<Rect> claim_spots;
  for (const char* place : {"upper_place", "lower_place", "middle_place"}) {
    card(2).board().y = g.game_clip(place).y;
    claim_spots.push_back(global_box(card(2).claim_btn));
  }
  card(2).board().y = g.claims->claim_place_y();
  card(2).thambola_panel.visible = true;
  for (PrizeKind k : kPrizeKinds)
    for (const Rect& spot : claim_spots)
      EXPECT_FALSE(overlap(global_box(g.claims->prize_button(card(2), k)), spot))
          << Claims::prize_title(k) << " over a claim button at y " << spot.y;
}

TEST_F(ClaimsFixture, DoubleTapOnClaimDisqualifiesNothing) {
  const Point claim_2 = centre(card(2).claim_btn);
  tap_at(claim_2);
  EXPECT_TRUE(card(2).thambola_panel.visible);
  h.run("advance 600");
  tap_at(claim_2);  // the second tap of a double tap, where the button was
  expect_no_claim();

  // With card 1's panel open, a tap where card 2's claim button had been claims nothing.
  tap_at(centre(card(2).claim_btn));  // closes card 2's panel
  h.run("advance 600");
  tap_at(centre(card(1).claim_btn));
  h.run("advance 600");
  ASSERT_TRUE(card(1).thambola_panel.visible);
  tap_at(claim_2);
  expect_no_claim();
  // And the open card's own claim button, tapped twice, just closes its panel.
  tap_at(centre(card(1).claim_btn));
  EXPECT_FALSE(card(1).thambola_panel.visible);
}

// Taps do not go through a ticket as it slides nor through a panel as it closes, even onto
// numbers already called: the finger aimed at a button that has moved.
TEST_F(ClaimsFixture, TapsDoNotGoThroughASlidingTicketOrAClosingPanel) {
  const auto& called = g.calling->called();
  for (int n = 1; n <= 2; ++n)
    for (int k = 1; k <= 27; ++k)
      if (card(n).cell(k).clip.visible &&
          std::find(called.begin(), called.end(), card(n).cell_number(k)) == called.end())
        g.calling->count_as_called(card(n).cell_number(k));
  auto daubs = [&] { return card(1).board_click_var + card(2).board_click_var; };

  const Point claim_2 = centre(card(2).claim_btn);
  tap_at(claim_2);
  for (int ms : {100, 50}) {  // a 100-150 ms double tap, and one more
    h.run("advance " + std::to_string(ms));
    tap_at(claim_2);
  }
  EXPECT_EQ(daubs(), 0);
  h.run("advance 600");
  ASSERT_TRUE(card(2).thambola_panel.visible);
  std::vector<Point> spots;
  for (PrizeKind k : kPrizeKinds) spots.push_back(centre(g.claims->prize_button(card(2), k)));
  tap_at(centre(card(2).claim_btn));
  for (const Point& p : spots) tap_at(p);
  h.run("advance 350");  // the ticket is back, the other one shows again
  for (const Point& p : spots) tap_at(p);
  EXPECT_EQ(daubs(), 0);
  expect_no_claim();
  // Once everything has come to rest, a tap daubs again.
  h.run("advance 200");
  int k = 1;
  while (!card(1).cell(k).clip.visible) ++k;
  tap_at(centre(card(1).cell(k).clip));
  EXPECT_EQ(daubs(), 1);
}

TEST_F(ClaimsFixture, ATapWhereAClosedPanelsButtonWasDoesNothing) {
  tap_at(centre(card(1).claim_btn));
  h.run("advance 600");
  std::vector<Point> spots;
  for (PrizeKind k : kPrizeKinds) spots.push_back(centre(g.claims->prize_button(card(1), k)));
  tap_at(centre(card(1).claim_btn));
  ASSERT_FALSE(card(1).thambola_panel.visible);
  for (std::size_t i = 0; i < spots.size(); ++i) {
    tap_at(spots[i]);
    if (i == 0) h.run("advance 600");  // during the slide back, and once the cards are back
  }
  expect_no_claim();
}

TEST_F(ClaimsFixture, QuickTapsLeaveTheNumberAtItsRestSize) {
  // A number not on card 1, so each tap pulses without daubing.
  int called = 1;
  for (int k = 1; k <= 27; ++k)
    if (card(1).cell_number(k) == called) ++called;
  g.calling->set_order({called});
  g.calling->game_start_timer_comp_fun();
  int k = 1;
  while (!card(1).cell(k).clip.visible) ++k;
  Clip& txt = card(1).cell(k).txt;
  float largest = 0;
  for (int tap = 0; tap < 6; ++tap) {
    h.run("tap board_1.n_" + std::to_string(k));
    for (int ms = 0; ms < 60; ms += 10) {
      h.run("advance 10");
      largest = std::max(largest, txt.scale_x);
    }
  }
  h.run("advance 500");
  EXPECT_LE(largest, 1.2f + 1e-4f);
  EXPECT_FLOAT_EQ(txt.scale_x, 1);
  EXPECT_FLOAT_EQ(txt.scale_y, 1);
}

// A taken prize answers a press: the panel would stay open and the raised ticket take the next
// tap meant for a number on another prize.
TEST_F(ClaimsFixture, ATapOnATakenPrizeSaysSoAndClosesThePanel) {
  for (PrizeKind kind : {PrizeKind::top, PrizeKind::full}) {
    g.claims->prize_taken_on_cards(kind);
    tap_at(centre(card(1).claim_btn));
    h.run("advance 600");
    ASSERT_TRUE(card(1).thambola_panel.visible);
    tap_at(centre(g.claims->prize_button(card(1), kind)));
    EXPECT_FALSE(card(1).thambola_panel.visible);
    EXPECT_TRUE(h.shows("prize_banner"));
    EXPECT_EQ(h.one("dump prize_banner.txt")["text"], "Already taken");
    EXPECT_EQ(g.claims->prize_button(card(1), kind).look(), 2);
    EXPECT_EQ(g.round.board_removed[0], 0);
    EXPECT_FALSE(card(1).no_play.visible);
    h.run("advance 600");
    EXPECT_EQ(card(1).board().y, card(1).back_pos);
  }
}

TEST_F(ClaimsFixture, EachAnnouncementShowsABannerNamingThePrizeAndTheWinner) {
  const std::pair<PrizeKind, const char*> cases[] = {
      {PrizeKind::earlyfive, "EARLY FIVE"}, {PrizeKind::top, "TOP LINE"},
      {PrizeKind::middle, "MIDDLE LINE"},   {PrizeKind::bottom, "BOTTOM LINE"},
      {PrizeKind::corner, "CORNERS"},       {PrizeKind::full, "FULL HOUSE"}};
  for (auto [kind, text] : cases) {
    g.claims->set_winner_name(kind, "Vijay");
    g.claims->winning_animations(kind, "555");
    EXPECT_TRUE(h.shows("prize_banner")) << text;
    EXPECT_EQ(h.one("dump prize_banner.prize_txt")["text"], text);
    EXPECT_EQ(h.one("dump prize_banner.txt")["text"], "Vijay");
    EXPECT_FALSE(h.shows("prize_banner.bot_tag"));
    h.run("advance 1000");
  }
  // The newest banner stays its full time, then goes.
  h.run("advance 1999");
  EXPECT_TRUE(h.shows("prize_banner"));
  h.run("advance 1");
  EXPECT_FALSE(h.shows("prize_banner"));
}

// Titles, banners and trophies show and then get out of the numbers' way: nothing lies over a
// ticket's numbers while they can still be daubed, and this player's own win says so in chips.
TEST_F(ClaimsFixture, NothingStaysOverTheNumbers) {
  g.saved.set("uniqueid_of_player", 555.0);
  g.claims->set_winner_name(PrizeKind::top, "Guest 555");
  g.claims->winning_animations(PrizeKind::top, "555");
  g.claims->own_win(PrizeKind::top, 1);
  EXPECT_EQ(h.one("dump prize_banner.txt")["text"], "You won Top Line +3000");
  EXPECT_TRUE(card(1).titilss.visible);
  h.run("advance 300");  // the banner has come down from the top edge
  const Rect banner = global_box(g.game_clip("prize_banner"));
  const Rect bot = global_box(g.game_clip("prize_banner.bot_tag"));
  EXPECT_TRUE(bot.x >= banner.x && bot.x + bot.w <= banner.x + banner.w && bot.y >= banner.y &&
              bot.y + bot.h <= banner.y + banner.h)
      << "the BOT tag lies outside its banner";
  for (int n = 1; n <= 2; ++n)
    for (int k = 1; k <= 27; ++k) {
      if (!card(n).cell(k).clip.visible) continue;
      EXPECT_FALSE(overlap(banner, global_box(card(n).cell(k).clip))) << n << "." << k;
    }
  const Rect trophy = global_box(g.game_clip("winning_tambola_2"));
  for (int n = 1; n <= 2; ++n)
    EXPECT_FALSE(overlap(trophy, global_box(card(n).board()))) << "the trophy over ticket " << n;
  h.run("advance 3000");
  EXPECT_FALSE(h.shows("board_1.titilss"));
  EXPECT_FALSE(h.shows("prize_banner"));
}

}  // namespace
}  // namespace tambola
