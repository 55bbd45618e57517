/*
 * Tests the leaderboard page from the request to the rows on screen, and the score posts that feed
 * it. The fixture starts a game with its network on, so scores and lists travel over real loopback
 * connections and arrive as the game's loop is advanced. Cases that need odd replies, or the exact
 * content of a request, put a FakeHttpClient in the game's service table and answer by request id.
 * Rows are then read from the children of the leader_slab clip.
 */
#include "lobby/leaderboard.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../shell/harness.hpp"
#include "platform/clip.hpp"
#include "platform/fake_http.hpp"
#include "platform/http.hpp"
#include "platform/mac.hpp"
#include "shell/game.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

// The game on the lobby page of its game screen, with the leaderboard service of its own running
// on loopback on the same manual clock.
struct LeaderboardPage : ::testing::Test {
  // Must stand before the Harness: it is destroyed after it, so the game never loses the folder it
  // is using.
  TempDir dir;
  std::unique_ptr<Harness> h;

  void SetUp() override {
    h = std::make_unique<Harness>(dir.str(), 3, /*network=*/true);
    // The way to the game screen passes the home screen, which posts this device's own score. Each
    // list from the service therefore has one row more than the players seeded.
    h->to_game_screen();
    h->run("tap close_daily");
  }
  Game& game() { return h->app->game(); }

  // Other players' scores, posted as their own devices would.
  void seed_players(int n) {
    auto client = make_http_client(h->app->loop(), *h->app->network());
    int answered = 0;
    // Points rise with k, so the last player seeded ranks highest among them. Even with seven the
    // best has 7000, below the 10000 this device starts with.
    for (int k = 1; k <= n; ++k) {
      const nlohmann::json values = {{"hello", "leaderboard_values"},
                                     {"id", "player" + std::to_string(k)},
                                     {"name", "Player " + std::to_string(k)},
                                     {"image", 2 + k},
                                     {"points", 1000 * k},
                                     {"secret", "secret-of-player-" + std::to_string(k)}};
      HttpHandlers handlers;
      // The handler writes to a local counter, so the function waits below for the answers before
      // it returns.
      handlers.reply = [&answered](HttpReply r) { answered += r.status == 200; };
      client->post_form(game().sv.servers.leaderboard_host, game().sv.servers.leaderboard_port,
                        "/index", {{"values", values.dump()}}, std::move(handlers));
    }
    // Replies need several turns of the loop. This allows up to 50 turns of 10 ms each and stops
    // as soon as all have answered.
    for (int i = 0; i < 50 && answered < n; ++i) h->run("advance 10");
    ASSERT_EQ(answered, n);
  }
  void open_board() {
    h->run("tap select_card_page.settings\nadvance 500\ntap settings_box.show_leader_board");
    // Gives up after 50 turns without failing; the caller checks whether the page came up.
    for (int i = 0; i < 50 && !h->shows("leader_board_page"); ++i) h->run("advance 10");
  }
  // The pointers belong to the slab and hold only until its rows are rebuilt or cleared. Call this
  // again after reopening or closing the page.
  std::vector<Clip*> rows() {
    std::vector<Clip*> out;
    for (const auto& c : game().game_clip("leader_slab").children()) out.push_back(c.get());
    return out;
  }
};

TEST_F(LeaderboardPage, ThreeRowsAllBadgedTheOwnRowLitNoDrag) {
  seed_players(2);  // with this device's own post from the home screen: three players
  open_board();
  ASSERT_TRUE(h->shows("leader_board_page"));
  EXPECT_FALSE(h->shows("LOADINg_leader"));
  h->run("advance 500");
  EXPECT_FALSE(h->shows("settings_box")) << "closed as its help entry closes it";
  const auto list = rows();
  ASSERT_EQ(list.size(), 3u);
  // Three rows fit in the view, so there is nothing to drag.
  EXPECT_FALSE(game().leaderboard->draggable());
  int lit = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_TRUE(list[i]->at("tag").visible);
    EXPECT_EQ(list[i]->at("rank_txt").text, std::to_string(i + 1));
    // Rows stand 95 apart: the three are at -95, 0 and 95.
    EXPECT_EQ(list[i]->y, -190 + 95 * static_cast<float>(i + 1));
    if (list[i]->at("leader_glow").visible) {
      ++lit;
      EXPECT_EQ(list[i]->at("name_txt").text, game().saved.text("leader_board_name"));
      EXPECT_EQ(list[i]->at("score_txt").text, "10000");
    }
  }
  // Exactly one row glows, and the checks in the loop tie it to the player's own name and score.
  EXPECT_EQ(lit, 1);
  EXPECT_EQ(list[0]->at("name_txt").text, game().saved.text("leader_board_name"))
      << "10000 chips rank above 2000 and 1000";
}

// The lobby page's leaderboard icon at (1730, 70), as a finger reaches it.
TEST_F(LeaderboardPage, TheLobbyPagesIconOpensTheList) {
  seed_players(1);
  // A tap by position goes to whatever lies on top there, so this would fail if another clip
  // covered the icon.
  h->run("tap-at 1730 70");
  for (int i = 0; i < 50 && !h->shows("leader_board_page"); ++i) h->run("advance 10");
  EXPECT_TRUE(h->shows("leader_board_page"));
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(LeaderboardPage, EightRowsDragToTheirEndAndOpeningTwiceShowsOneSet) {
  seed_players(7);
  open_board();
  auto list = rows();
  ASSERT_EQ(list.size(), 8u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]->at("rank_txt").text, std::to_string(i + 1));
    // Just the first three ranks carry a badge, whatever the length of the list.
    EXPECT_EQ(list[i]->at("tag").visible, i < 3);
  }
  EXPECT_TRUE(game().leaderboard->draggable());
  Clip& slab = game().game_clip("leader_slab");
  const float rest = slab.y;
  // Far more than the list needs, so the slab must stop at its limit and not follow the finger.
  h->run("drag leader_slab 0 -5000");
  EXPECT_LT(slab.y, rest);
  const Clip& view = game().game_clip("leader_view");
  const Clip& last = *list.back();
  // A row's y is its middle, hence half its height to reach the lower edge. At the end of the drag
  // that edge meets the bottom of the view.
  EXPECT_FLOAT_EQ(slab.y + last.y + last.height / 2, view.height) << "the last row ends in view";
  h->run("drag leader_slab 0 5000");
  EXPECT_FLOAT_EQ(slab.y, rest);

  open_board();
  EXPECT_EQ(rows().size(), 8u) << "the first reply's rows are gone";
  // Opening again also puts the slab back at its resting place.
  EXPECT_FLOAT_EQ(slab.y, rest);
  h->run("tap close_of");
  EXPECT_FALSE(h->shows("leader_board_page"));
  EXPECT_TRUE(rows().empty());
}

// The service's answers the real one does not give, through a scripted client.
TEST_F(LeaderboardPage, RepliesThatOpenNothingAndFailures) {
  FakeHttpClient fake(h->app->loop());
  game().sv.http = &fake;
  // Opens the list as a player would, checks that the loading mark is up and that the request
  // carries nothing but its "hello", then returns the id the scripted answer needs.
  auto request = [&] {
    h->run("tap select_card_page.settings\nadvance 500\ntap settings_box.show_leader_board");
    EXPECT_TRUE(h->shows("LOADINg_leader"));
    const auto values = nlohmann::json::parse(fake.last().field("values"));
    EXPECT_EQ(values, nlohmann::json({{"hello", "access_values"}}));
    return fake.last().id;
  };

  fake.reply(request(), 200, R"({"weekly":[]})");
  // Runs what is due now without moving the clock.
  h->run("advance 0");
  EXPECT_TRUE(h->shows("leader_board_page")) << "an empty list opens the page with no rows";
  EXPECT_TRUE(rows().empty());
  h->run("tap close_of\nadvance 600");

  // Three bad bodies under status 200: not JSON, no "weekly" key, and "weekly" holding a number
  // instead of a list. None opens the page, and none counts as a network error either.
  for (const char* body : {"<html>busy</html>", R"({"monthly":[]})", R"({"weekly":3})"}) {
    SCOPED_TRACE(body);
    fake.reply(request(), 200, body);
    h->run("advance 600");
    EXPECT_FALSE(h->shows("leader_board_page"));
    EXPECT_TRUE(h->shows("LOADINg_leader")) << "the mark stays";
    EXPECT_FALSE(h->shows("network_error"));
  }

  // A failed connection differs from a bad body: the error page comes up, over a loading mark that
  // is still showing.
  fake.fail(request(), HttpFailure::connect_timeout);
  h->run("advance 0");
  EXPECT_TRUE(h->shows("network_error"));
  EXPECT_TRUE(h->shows("LOADINg_leader"));
  h->run("tap network_error.no_net_ok");
  EXPECT_EQ(h->screen(), 2) << "the page's button leads home";
}

TEST_F(LeaderboardPage, RowsShowOnlyWhatTheFontsDrawAndJunkPointsAsZero) {
  FakeHttpClient fake(h->app->loop());
  game().sv.http = &fake;
  h->run("tap select_card_page.settings\nadvance 500\ntap settings_box.show_leader_board");
  // The rows are not sorted by points here. The third has the highest score and stays third, so
  // the order on screen is that of the reply.
  fake.reply(fake.last().id, 200, R"({"weekly":[
      {"id":"a","name":"Ravi\ud83d\ude00","image":1e300,"points":1e300},
      {"id":"b","name":"\u674e\u96f7 Li","image":4,"points":-5},
      {"id":"c","name":"\u0905\u092e\u093f\u0924","image":5,"points":1234567890123},
      {"id":"d","name":"Asha","image":6,"points":"77"}]})");
  h->run("advance 0");
  const auto list = rows();
  ASSERT_EQ(list.size(), 4u);
  // Characters the fonts lack are dropped, along with the space left in front of "Li". Points that
  // are negative or too large become 0, a number sent as a string is read as one, and
  // 1234567890123 shows that scores past 32 bits come through whole.
  const std::pair<const char*, const char*> shown[] = {
      {"Ravi", "0"}, {"Li", "0"}, {"\u0905\u092e\u093f\u0924", "1234567890123"}, {"Asha", "77"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i]->at("name_txt").text, shown[i].first) << i;
    EXPECT_EQ(list[i]->at("score_txt").text, shown[i].second) << i;
  }
  EXPECT_EQ(list[0]->at("prof_pics").look(), 1) << "a junk picture shows the plain one";
}

TEST_F(LeaderboardPage, ARefusedProfileSaveStillPostsUnderTheOldName) {
  FakeHttpClient fake(h->app->loop());
  game().sv.http = &fake;
  // Kept from before the edit, since the refused save must leave both the stored name and the
  // posted one as they were.
  const std::string name = game().saved.text("leader_board_name");
  h->run("tap select_card_page.settings\nadvance 500\ntap settings_box.edit_profil\nadvance 500");
  game().game_clip("select_profile_page.user_name").text = "ab";
  h->run("tap select_profile_page.save__1");
  EXPECT_EQ(game().saved.text("leader_board_name"), name) << "two letters are refused";
  ASSERT_FALSE(fake.requests().empty());
  const auto post = nlohmann::json::parse(fake.last().field("values"));
  EXPECT_EQ(post["hello"], "leaderboard_values");
  EXPECT_EQ(post["name"], name);
  EXPECT_EQ(post["id"], game().saved.player_id());
  EXPECT_EQ(post["points"], game().wallet.chips());
  EXPECT_EQ(post["image"], game().saved.whole("foto_number"));
  // Signed. The home screen's post bound the key at the embedded service, so from then on only
  // the MAC travels, each post with a larger counter.
  EXPECT_TRUE(game().saved.leaderboard_key_bound());
  EXPECT_FALSE(post.contains("key"));
  EXPECT_FALSE(post.contains("secret"));
  const std::string key = game().saved.leaderboard_key();
  EXPECT_EQ(key.size(), 64u);
  // The MAC covers the "values" text exactly as sent. Parsing it and writing it out again could
  // change the bytes and with them the result.
  EXPECT_EQ(fake.last().field("mac"), mac_hex(key, fake.last().field("values")));
  const std::int64_t counter = post["counter"];
  // Saves once more without a change: the post goes out again, and its counter must have grown.
  h->run("tap select_profile_page.save__1");
  const auto next = nlohmann::json::parse(fake.last().field("values"));
  EXPECT_GT(next["counter"].get<std::int64_t>(), counter);
}

}  // namespace
}  // namespace tambola
