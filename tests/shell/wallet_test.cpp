#include "core/wallet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "harness.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "shell/game.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

// Every live figure of chips, gems and stock shows the saved value the moment it changes: the
// lobby page and the amount bar agree through a round's price, its reckoning and a level-up,
// while the settings panel keeps the chips held when the game screen was entered.
TEST(Wallet, LiveFiguresFollowEveryChangeAndTheSettingsFigureStaysFrozen) {
  TempDir dir;
  {
    auto stores = make_sqlite_stores(dir.str());
    auto store = stores->open("thambola");
    store->set("level_value", 24.0);
    store->set("level_value_between", 99.8);
    store->set("coins", 100000.0);
    store->write_out();
  }
  Harness h(dir.str(), 5, /*network=*/true);
  Game& g = h.app->game();
  h.to_game_screen();
  auto text = [&h](const std::string& path) {
    return h.one("dump " + path)["text"].get<std::string>();
  };
  auto figures_agree = [&](const char* when) {
    SCOPED_TRACE(when);
    const auto chips = std::to_string(h.stored("coins").get<long long>());
    const auto gems = std::to_string(h.stored("gems").get<long long>());
    const auto stock = std::to_string(h.stored("powerupamount").get<long long>());
    EXPECT_EQ(text("select_card_page.coins_txt"), chips);
    EXPECT_EQ(text("amount_slab.coins_txt"), chips);
    EXPECT_EQ(text("select_card_page.gems_txt"), gems);
    EXPECT_EQ(text("amount_slab.gems_txt"), gems);
    EXPECT_EQ(text("select_card_page.power_txt"), stock);
    EXPECT_EQ(text("amount_slab.power_txt"), stock);
    EXPECT_EQ(text("settings_box.earned_profit_txt1"), "100000") << "frozen at the screen's entry";
  };
  figures_agree("on entry");

  h.run("tap select_card_page.card_1");
  while (!g.round.on() && g.loop.now() < 60000) h.run("advance 100");
  ASSERT_TRUE(g.round.on());
  EXPECT_EQ(h.stored("coins"), 100000 - 24000);
  figures_agree("after the price");

  // Daub every called number of the card, by tapping its cell, until the round is reckoned.
  Card& card = *g.cards[0];
  while (g.round.entergame_finish_var == 0 && g.loop.now() < 1'000'000) {
    h.run("advance 1000");
    const auto& called = g.calling->called();
    for (int k = 1; k <= kCells; ++k) {
      const int n = card.cell_number(k);
      if (n == 0 || std::find(called.begin(), called.end(), n) == called.end()) continue;
      if (card.board_array[static_cast<std::size_t>((k - 1) % 3)]
                          [static_cast<std::size_t>((k - 1) / 3)] == 1)
        continue;
      h.run("tap board_1.n_" + std::to_string(k));
    }
  }
  ASSERT_EQ(g.round.entergame_finish_var, 1);
  EXPECT_EQ(h.stored("level_value"), 25) << "the daubs took the level past 100 %";
  h.run("advance 2000");  // the count-up's 1.5 s
  figures_agree("after the reckoning and the level-up");
}

}  // namespace
}  // namespace tambola
