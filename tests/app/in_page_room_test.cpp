// The room and the leaderboard the web page runs inside itself, reached through the in-process
// transport instead of loopback sockets: the same embedded servers, the same game.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../shell/harness.hpp"
#include "platform/net.hpp"
#include "room/room_client.hpp"
#include "shell/game.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

TEST(InPageRoom, AWholeRoundWithTwoTicketsToTheResults) {
  TempDir dir;
  Harness h(dir.str(), 11, /*network=*/true, 1766484000000, /*in_memory=*/true);
  Game& g = h.app->game();
  h.to_game_screen();
  const double chips = h.stored("coins").get<double>();
  h.run("tap select_card_page.card_2");
  ASSERT_TRUE(h.shows("select_black_bg")) << "joined a room";
  for (int s = 0; s < 20 * 60 && !h.shows("game_summary"); ++s) h.run("advance 1000");
  ASSERT_TRUE(h.shows("game_summary")) << "the round ran to its results";
  EXPECT_EQ(g.room->players().size(), 5u) << "computer players filled the seats";
  EXPECT_NE(h.stored("coins").get<double>(), chips) << "the tickets were paid for";
  h.run("tap game_summary.next_round");
  EXPECT_TRUE(h.shows("select_card_page"));
}

}  // namespace
}  // namespace tambola
