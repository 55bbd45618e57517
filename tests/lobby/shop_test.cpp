/*
 * Checks the shop: what a pack draws, what it costs, and how bought power-ups travel to their
 * counts on the page. A buy changes the wallet at once, but the page shows the new stocks only
 * when the glows land a second later, so the tests compare wallet and text at exact times. Tests
 * that need known items call add_pack with a fixed list, which takes no gems; the others tap the
 * pack's button. Further copies of an item fly one after another and sit in moving_power_array
 * until they land or the player leaves the page.
 */
#include "lobby/shop.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "../shell/harness.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;
using Pack = Shop::Pack;

// Runs parallel to kStockedKinds: the text at index i shows the stock of the kind at index i. Item
// numbers start at 1, so item 2 belongs to coin_txt at index 1. A change of order in one list
// needs the same change in the other.
constexpr const char* kCounts[9] = {"gem_txt",   "coin_txt", "trus_txt", "sing_txt", "prins_txt",
                                    "extra_txt", "x2_txt",   "doub_txt", "insta_txt"};

// The lobby page with the daily page closed and the shop open.
void open_shop(Harness& h) {
  // The daily page lies in the way on this screen and is closed before the shop is opened.
  h.to_game_screen();
  h.run("tap close_daily\ntap select_card_page.buy_power");
  ASSERT_TRUE(h.shows("buy_power_page"));
  ASSERT_TRUE(h.shows("amount_slab"));
}

std::string text(Harness& h, const std::string& path) {
  return h.one("dump " + path)["text"].get<std::string>();
}

// A copy of the nine stocks at this moment, so that two calls can be compared even though the
// wallet has moved on.
std::array<int, 9> stocks(Game& g) {
  std::array<int, 9> s{};
  for (std::size_t i = 0; i < 9; ++i) s[i] = g.wallet.stock(kStockedKinds[i]);
  return s;
}

TEST(Shop, DrawsFollowEachPacksTable) {
  // Evenly spread fractions hit every slot once: the common pack's three finds equally, the
  // uncommon pack's finds four slots each and the other kinds one each.
  std::array<int, 10> common{}, uncommon{};
  // The uncommon table has 18 slots (3 x 4 + 6 x 1), and the common pack's three finds divide 18
  // evenly into 6 each. Adding a half puts the fraction in the middle of its slot, 0.5 / 18 for
  // the first, so rounding at an edge cannot shift the counts.
  for (int k = 0; k < 18; ++k) {
    ++common[Shop::draw_item(Pack::common, (k + 0.5) / 18)];
    ++uncommon[Shop::draw_item(Pack::uncommon, (k + 0.5) / 18)];
  }
  // Index 0 stays empty because items are numbered from 1.
  EXPECT_EQ(common, (std::array<int, 10>{0, 6, 6, 6, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(uncommon, (std::array<int, 10>{0, 4, 4, 4, 1, 1, 1, 1, 1, 1}));
  // The ends of the range: 0 gives the first item, and a fraction just under 1 must give the last
  // one without running past the table.
  EXPECT_EQ(Shop::draw_item(Pack::common, 0.0), 1);
  EXPECT_EQ(Shop::draw_item(Pack::common, 0.9999999), 3);
  EXPECT_EQ(Shop::draw_item(Pack::uncommon, 0.9999999), 9);
}

// The amount bar lies over the lobby page's own figures: nothing of them shows through it.
TEST(Shop, TheAmountBarHidesTheFiguresUnderIt) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  h.run("tap close_daily\ntap select_card_page.gems_add_btn");
  const Clip& bar = h.app->game().game_clip("amount_slab");
  ASSERT_TRUE(bar.shows());
  const Look* look = bar.current_look();
  ASSERT_TRUE(look && look->fill);
  EXPECT_EQ(look->fill->a, 255);
  // A look without a second colour falls back to its first, so both ends of the fill must be fully
  // opaque at 255.
  EXPECT_EQ(look->fill2.value_or(*look->fill).a, 255);
}

TEST(Shop, APackNeedsItsWholePrice) {
  struct Case {
    const char* button;
    long long gems;
    bool bought;
  };
  // Each pack is tried with its exact price and with one gem less, the two sides of the limit.
  for (const Case& c : {Case{"power_3", 500, true}, Case{"power_3", 499, false},
                        Case{"power_5", 1000, true}, Case{"power_5", 999, false}}) {
    SCOPED_TRACE(std::string(c.button) + " with " + std::to_string(c.gems));
    TempDir dir;
    Harness h(dir.str());
    open_shop(h);
    Game& g = h.app->game();
    // Adding the difference sets the balance to the case's figure: from 10000, a case of 500 adds
    // -9500.
    g.wallet.add_gems(c.gems - g.wallet.gems(), Wallet::WriteOut::now);
    const int total = g.wallet.stock_total();
    // Three seconds let the glows and any copies finish before the page is read.
    h.run(std::string("tap buy_power_page.") + c.button + "\nadvance 3000");
    const int items = c.button == std::string("power_3") ? 3 : 5;
    // The balance was set to the price, so a purchase leaves 0 and a refusal leaves it untouched.
    EXPECT_EQ(g.wallet.gems(), c.bought ? 0 : c.gems);
    EXPECT_EQ(g.wallet.stock_total(), total + (c.bought ? items : 0));
    EXPECT_EQ(h.shows("no_gem"), !c.bought);
    EXPECT_EQ(text(h, "amount_slab.gems_txt"), std::to_string(g.wallet.gems()));
  }
  // The notice leads to the gems page.
  TempDir dir;
  Harness h(dir.str());
  open_shop(h);
  h.app->game().wallet.add_gems(-h.app->game().wallet.gems(), Wallet::WriteOut::now);
  h.run("tap power_3\ntap ok_gem");
  EXPECT_FALSE(h.shows("no_gem"));
  EXPECT_FALSE(h.shows("buy_power_page"));
  EXPECT_TRUE(h.shows("gems_page"));
}

TEST(Shop, GemsGoAtOnceAndTheCountsWhenTheGlowsArrive) {
  TempDir dir;
  Harness h(dir.str());
  open_shop(h);
  Game& g = h.app->game();
  const auto before = stocks(g);
  const std::string total_before = text(h, "select_card_page.power_txt");
  // One millisecond before the glows land. The gems have already gone from 10000 to 9000 in both
  // places, while the counts must still show the old stocks.
  h.run("tap power_5\nadvance 999");
  EXPECT_EQ(text(h, "select_card_page.gems_txt"), "9000");
  EXPECT_EQ(text(h, "amount_slab.gems_txt"), "9000");
  const auto after = stocks(g);
  int added = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    added += after[i] - before[i];
    // The store has them; the page does not show them yet.
    EXPECT_EQ(text(h, std::string("buy_power_page.") + kCounts[i]), std::to_string(before[i]));
  }
  EXPECT_EQ(added, 5);
  EXPECT_EQ(text(h, "select_card_page.power_txt"), total_before);
  EXPECT_EQ(text(h, "amount_slab.power_txt"), total_before);

  // The last millisecond brings the counts, both totals and the end of the glows together.
  h.run("advance 1");
  for (std::size_t i = 0; i < 9; ++i)
    EXPECT_EQ(text(h, std::string("buy_power_page.") + kCounts[i]), std::to_string(after[i]));
  const std::string total = std::to_string(g.wallet.stock_total());
  EXPECT_EQ(text(h, "select_card_page.power_txt"), total);
  EXPECT_EQ(text(h, "amount_slab.power_txt"), total);
  EXPECT_EQ(h.stored("powerupamount"), g.wallet.stock_total());
  for (int n = 1; n <= 9; ++n) EXPECT_FALSE(h.shows("glow_obj_" + std::to_string(n)));
}

TEST(Shop, AnItemDrawnThreeTimesFliesOneGlowAndTwoCopies) {
  TempDir dir;
  Harness h(dir.str());
  open_shop(h);
  Game& g = h.app->game();
  const int chips_finds = g.wallet.stock(PowerUpKind::chips_find);
  // Item 2 three times gives one glow and two copies. The glow runs from 0 to 1 s, the first copy
  // from 0.5 to 1.5 s and the second from 1.5 to 2.5 s. The advances below stop at 0.499, 0.5, 1,
  // 1.5 and 2.5 s.
  g.shop->add_pack(Pack::common, {2, 2, 2});
  EXPECT_EQ(g.wallet.stock(PowerUpKind::chips_find), chips_finds + 3);
  for (int n = 1; n <= 9; ++n) EXPECT_EQ(h.shows("glow_obj_" + std::to_string(n)), n == 2);
  // A reference and not a copy, so the checks below see the list as it changes.
  const auto& copies = g.shop->moving_power_array();

  h.run("advance 499");
  EXPECT_TRUE(copies.empty());
  h.run("advance 1");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0]->name(), "ps_2");
  const Clip& button = g.game_clip("buy_power_page.power_3");
  EXPECT_FLOAT_EQ(copies[0]->x, button.x);
  h.run("advance 500");
  EXPECT_EQ(text(h, "coin_txt"), std::to_string(chips_finds + 3));  // the glow arrived at 1 s
  EXPECT_FALSE(h.shows("glow_obj_2"));
  ASSERT_EQ(copies.size(), 1u);
  // At 1.5 s the first copy lands and the second sets off.
  h.run("advance 500");
  ASSERT_EQ(copies.size(), 1u);
  // The list holds one entry before and after this moment; its place at the button shows that it
  // is the second copy, just setting off.
  EXPECT_FLOAT_EQ(copies[0]->x, button.x);
  h.run("advance 1000");
  EXPECT_TRUE(copies.empty());
  // A landed copy has to leave the page's children as well as the list.
  EXPECT_EQ(g.game_clip("buy_power_page").find("ps_2"), nullptr);
}

TEST(Shop, TwoQuickBuysAddBothPacksAndTheGlowsLeaveFromTheSecondButton) {
  TempDir dir;
  Harness h(dir.str());
  open_shop(h);
  Game& g = h.app->game();
  const int total = g.wallet.stock_total();
  // The second pack's draws fixed, so its glows are known (its gems are not taken here).
  h.run("tap power_3\nadvance 300");
  g.shop->add_pack(Pack::uncommon, {4, 4, 5, 1, 9});
  const Clip& second = g.game_clip("buy_power_page.power_5");
  const Clip& glow = g.game_clip("glow_obj_4");
  // Glow 4 must start at the second pack's button, not at the one tapped first.
  EXPECT_FLOAT_EQ(glow.x, second.x);
  EXPECT_FLOAT_EQ(glow.y, second.y);
  h.run("advance 3000");
  EXPECT_EQ(g.wallet.gems(), 9500);
  // 3 items from the tapped pack and 5 from the fixed list; the gems fell by 500 for the tapped
  // one alone.
  EXPECT_EQ(g.wallet.stock_total(), total + 8);
  EXPECT_EQ(text(h, "amount_slab.power_txt"), std::to_string(total + 8));
  for (std::size_t i = 0; i < 9; ++i)
    EXPECT_EQ(text(h, std::string("buy_power_page.") + kCounts[i]),
              std::to_string(g.wallet.stock(kStockedKinds[i])));
  for (int n = 1; n <= 9; ++n) EXPECT_FALSE(h.shows("glow_obj_" + std::to_string(n)));
  EXPECT_TRUE(g.shop->moving_power_array().empty());
}

TEST(Shop, LeavingMidRevealRemovesTheCopiesAndShowsTheStocksHeld) {
  for (bool to_home : {false, true}) {
    SCOPED_TRACE(to_home ? "to the home screen" : "the return to the lobby page");
    TempDir dir;
    Harness h(dir.str());
    open_shop(h);
    Game& g = h.app->game();
    // Counted before the pack is added, so that an equal count at the end proves the copies were
    // taken off the page.
    const std::size_t children = g.game_clip("buy_power_page").children().size();
    g.shop->add_pack(Pack::common, {1, 1, 1});
    h.run("advance 600");
    // At 600 ms the glow is still flying and the first copy has just left, so both have to be
    // cleaned up.
    ASSERT_EQ(g.shop->moving_power_array().size(), 1u);
    if (to_home)
      g.shell->lobby_fun();
    else
      g.shell->go_back_fun();
    // Longer than the whole reveal, so a step still waiting on the clock would have run and left
    // its mark by now.
    h.run("advance 3000");
    EXPECT_TRUE(g.shop->moving_power_array().empty());
    EXPECT_EQ(g.game_clip("buy_power_page").children().size(), children);
    EXPECT_FALSE(g.game_clip("glow_obj_1").visible);
    // The count would have been written when the glow landed; leaving early must write it all the
    // same.
    EXPECT_EQ(g.game_clip("select_card_page.power_txt").text,
              std::to_string(g.wallet.stock_total()));
  }
}

TEST(Shop, PagesLeadToEachOtherAndCloseWithTheAmountBar) {
  TempDir dir;
  Harness h(dir.str());
  open_shop(h);
  h.run("tap clicktogems");
  EXPECT_TRUE(h.shows("gems_page"));
  EXPECT_TRUE(h.shows("gem_bg"));
  EXPECT_FALSE(h.shows("buy_power_page"));
  h.run("tap click_boosters");
  EXPECT_TRUE(h.shows("buy_power_page"));
  EXPECT_FALSE(h.shows("gems_page"));
  // Both closing buttons have to take the amount bar away with their page, as it lies over the
  // lobby page's own figures.
  h.run("tap close_p");
  EXPECT_FALSE(h.shows("buy_power_page"));
  EXPECT_FALSE(h.shows("amount_slab"));
  h.run("tap select_card_page.gems_add_btn\ntap closing_gem");
  EXPECT_FALSE(h.shows("gems_page"));
  EXPECT_FALSE(h.shows("amount_slab"));
}

}  // namespace
}  // namespace tambola
