#include "room/room_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "../shell/harness.hpp"
#include "platform/net.hpp"
#include "room/players_panel.hpp"
#include "room/protocol.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/round_start.hpp"
#include "scripted_peer.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::Peer;
using testing::TempDir;

json order_message() {
  json seats = json::array();
  for (int i = 0; i < 5; ++i)
    seats.push_back(
        {{"player_id", 100 + i}, {"player_name", "P" + std::to_string(i)}, {"fotose_ids", 2 + i}});
  std::vector<int> order;
  for (int n = 90; n >= 1; --n) order.push_back(n);
  return {{"msg", "sending_array_order"}, {"playing_array", seats}, {"send_array", order}};
}

struct RoomFixture : ::testing::Test {
  TempDir dir;
  std::unique_ptr<Harness> h;
  std::unique_ptr<Peer> peer;

  void SetUp() override {
    h = std::make_unique<Harness>(dir.str(), 5, /*network=*/true);
    peer = std::make_unique<Peer>(*h->app->network());
    game().sv.servers.room_host = "127.0.0.1";
    game().sv.servers.room_port = peer->port();
    h->to_game_screen();
  }
  Game& game() { return h->app->game(); }
  RoomClient& room() { return *game().room; }
  void join(int cards = 1, int wait = 12) {
    const auto joins = peer->of_kind("Join_request").size();
    h->run("tap select_card_page.card_" + std::to_string(cards));
    ASSERT_EQ(peer->of_kind("Join_request").size(), joins + 1);
    peer->send({{"msg", "Joined"},
                {"your_room", 4},
                {"your_seat", 2},
                {"current_time", wait},
                {"seat_token", "00ff00ff00ff00ff"}});
    h->run("advance 0");
  }
  void start_round() {
    peer->send(order_message());
    h->run("advance 0");
    ASSERT_EQ(game().round.game_starting_var, 1);
  }
};

TEST_F(RoomFixture, JoinWaitAndRoundStart) {
  EXPECT_FALSE(h->shows("LOADING_1"));
  h->run("tap select_card_page.card_2");
  EXPECT_TRUE(h->shows("LOADING_1"));
  EXPECT_FALSE(h->one("dump select_card_page.lobby")["enabled"].get<bool>());
  const auto joins = peer->of_kind("Join_request");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0]["Player_name"], game().saved.text("leader_board_name"));
  EXPECT_TRUE(joins[0]["unique_id"].is_number_integer());
  EXPECT_EQ(joins[0]["unique_id"].get<double>(), game().saved.number("uniqueid_of_player"));
  EXPECT_TRUE(joins[0]["foto_number"].is_number());

  peer->send({{"msg", "Joined"},
              {"your_room", 4},
              {"your_seat", 2},
              {"current_time", 12},
              {"seat_token", "00ff00ff00ff00ff"}});
  h->sounds();
  h->run("advance 0");
  EXPECT_FALSE(h->shows("LOADING_1"));
  EXPECT_TRUE(h->one("dump select_card_page.lobby")["enabled"].get<bool>());
  EXPECT_EQ(h->one("dump show_txt_obj.show_txt")["text"], "12");
  EXPECT_EQ(h->sounds(), std::vector<std::string>{"round_sound"});
  h->run("advance 2000");
  EXPECT_EQ(h->one("dump show_txt_obj.show_txt")["text"], "10");
  EXPECT_EQ(h->sounds(), std::vector<std::string>{"r_10"});
  peer->send({{"msg", "heartbeat"}});  // the server is there: the game does not give up on it
  h->run("advance 10000");
  EXPECT_EQ(h->one("dump show_txt_obj.show_txt")["text"], "0");
  auto voices = h->sounds();
  EXPECT_EQ(voices.size(), 10u);
  EXPECT_EQ(voices.back(), "r_0");
  h->run("advance 3000");  // it stays at 0 until the round starts
  EXPECT_EQ(h->one("dump show_txt_obj.show_txt")["text"], "0");
  EXPECT_TRUE(h->sounds().empty());

  const double coins = game().saved.number("coins");
  start_round();
  EXPECT_EQ(game().saved.number("coins"), coins - 2000);
  EXPECT_FALSE(h->shows("select_card_page"));
  EXPECT_EQ(room().room_number, 4);
  EXPECT_EQ(room().seat_number, 2);
  EXPECT_EQ(room().players().size(), 5u);
  EXPECT_EQ(h->one("dump board_1.thambola_panel.full_btn.txt")["text"], "5000");
  // The first call 2.1 s after the order, then every 8 s, from the server's order.
  h->run("advance 2099");
  EXPECT_EQ(game().calling->called().size(), 0u);
  h->run("advance 1");
  EXPECT_EQ(game().calling->called(), std::vector<int>{90});
  h->run("advance 8000");
  EXPECT_EQ(game().calling->called(), (std::vector<int>{90, 89}));
}

TEST_F(RoomFixture, AnAnnouncementTakesThePrizeOnEveryCardAndCreditsOwnWins) {
  join(2);
  start_round();
  peer->send({{"msg", "corner"}, {"player_id", 101}, {"player_name", "P1"}, {"card_num", 3}});
  h->run("advance 0");
  for (int card = 1; card <= 2; ++card) {
    auto b = h->one("dump board_" + std::to_string(card) + ".thambola_panel.corner_btn");
    EXPECT_EQ(b["look"], 2);
  }
  EXPECT_EQ(room().players()[1].corner, 1);
  EXPECT_EQ(game().round.prize_taken[4], 1);
  EXPECT_EQ(game().round.tally.we_got[4], 0);
  EXPECT_TRUE(h->shows("winning_tambola_5"));

  // The same prize kind for this player, given by the id as a text: the own win.
  const std::string me = id_text(game().saved.number("uniqueid_of_player"));
  h->sounds();
  peer->send({{"msg", "top"}, {"player_id", me}, {"player_name", "Me"}, {"card_num", 2}});
  h->run("advance 0");
  EXPECT_EQ(game().round.tally.we_got[1], 1);
  EXPECT_EQ(h->sounds(), std::vector<std::string>{"top_sound"});
  const int won = game().round.tally.claim_amount;
  EXPECT_EQ(won, 3000);
  peer->send({{"msg", "top"}, {"player_id", me}, {"player_name", "Me"}, {"card_num", 1}});
  h->run("advance 0");
  EXPECT_EQ(game().round.tally.claim_amount, won) << "a prize is paid once";
  EXPECT_TRUE(h->shows("board_2.glow_box"));
}

// What the room says reaches its listeners as typed events, in the order they listen, and a
// repeated announcement reaches none of them.
TEST_F(RoomFixture, ListenersHearTheRoomsEventsInOrder) {
  struct Recorder final : RoomListener {
    std::vector<std::string> heard;
    void on(const room_event::Seated& e) override {
      heard.push_back("seated " + std::to_string(e.seconds));
    }
    void on(const room_event::PlayersChanged&) override { heard.push_back("players"); }
    void on(const room_event::Order& e) override {
      heard.push_back("order " + std::to_string(e.calls.size()));
    }
    void on(const room_event::PrizeTaken& e) override {
      heard.push_back(std::string(announcement_name(e.kind)) + (e.mine ? " mine" : " theirs"));
    }
    void on(const room_event::Chat& e) override { heard.push_back("chat " + e.name); }
    void on(const room_event::RoundOver&) override { heard.push_back("over"); }
  } recorder;
  room().listen(recorder);
  join(1, 7);
  start_round();
  const std::string me = id_text(game().saved.number("uniqueid_of_player"));
  peer->send({{"msg", "corner"}, {"player_id", 101}, {"player_name", "P1"}, {"card_num", 3}});
  peer->send({{"msg", "corner"}, {"player_id", 102}, {"player_name", "P2"}, {"card_num", 1}});
  peer->send({{"msg", "top"}, {"player_id", me}, {"player_name", "Me"}, {"card_num", 1}});
  peer->send({{"msg", "chat_replay"}, {"chating_players", "hi"}, {"chater_name", "P1"}});
  peer->send({{"msg", "heartbeat"}});
  h->run("advance 0");
  EXPECT_EQ(recorder.heard, (std::vector<std::string>{"seated 7", "players", "order 90",
                                                      "corner theirs", "top mine", "chat P1"}));
}

// The cards the round lays are the tickets the join sent; a power-up is asked of the server for
// each card, covers the cells it answers, and a claim lists none: the server counts its own.
TEST_F(RoomFixture, TheJoinCarriesTheRoundsCardsAndPowerUpsAreAskedOfTheServer) {
  join(2);
  const json tickets = peer->of_kind("Join_request").back()["tickets"];
  start_round();
  ASSERT_EQ(tickets.size(), 2u);
  for (int c = 0; c < 2; ++c) {
    const Card& card = *game().cards[static_cast<std::size_t>(c)];
    for (int k = 1; k <= 27; ++k)
      EXPECT_EQ(tickets[c][k - 1], card.cell(k).clip.visible ? card.cell_number(k) : 0)
          << "card " << c + 1 << " cell " << k;
  }
  h->run("advance 2100");  // 90 is called: the order runs down from 90
  Card& card = *game().cards[1];
  const int open = card.thambola_lucky_select_array_find.back();
  auto& powers = *game().power_ups;
  game().wallet.add_stock(PowerUpKind::single_remove, 1, Wallet::WriteOut::later);
  powers.my_power = static_cast<int>(PowerUpKind::single_remove);
  powers.arm_again();
  h->run("tap power_up");
  h->run("advance 0");
  const auto asked = peer->of_kind("power_up");
  ASSERT_EQ(asked.size(), 2u) << "one firing asks for every card in play";
  EXPECT_EQ(asked[1]["card_count"], 2);
  EXPECT_EQ(asked[1]["kind"], 5);
  EXPECT_EQ(asked[1]["seat_no"], room().seat_number);

  Cell& cell = card.cell(open);
  // An answer for a kind not asked for changes nothing.
  peer->send({{"msg", "power_up_dealt"}, {"kind", 9}, {"card_num", 2}, {"cells", {open}}});
  h->run("advance 0");
  EXPECT_EQ(card.board_array[cell.pro1][cell.pro2], 0);
  peer->send({{"msg", "power_up_dealt"}, {"kind", 5}, {"card_num", 2}, {"cells", {open}}});
  h->run("advance 400");
  EXPECT_EQ(card.board_array[cell.pro1][cell.pro2], 1) << "the server's cell is covered";
  EXPECT_EQ(cell.clip.look(), 5);

  room().send_claim(PrizeKind::earlyfive, 2);
  h->run("advance 0");
  const json claim = peer->of_kind("earlyfive_wins").back();
  EXPECT_EQ(claim["card_count"], 2);
  EXPECT_FALSE(claim.contains("power_cells"));
}

// A game that says in its join that it sends signs of its player tells the server of taps on its
// cards, at most every ten seconds; when the server frees the seat at the round's end, the close
// that follows is expected: no reconnection, no error page.
TEST_F(RoomFixture, TapsOnTheCardsAreSignsOfThePlayerAndAFreedSeatEndsQuietly) {
  join(1);
  EXPECT_EQ(peer->of_kind("Join_request").back()["sends_alive"], 1);
  start_round();
  h->run("advance 2100");
  const Card& card = *game().cards[0];
  int cell = 1;
  while (!card.cell(cell).clip.visible) ++cell;
  const std::string tap = "tap board_1.n_" + std::to_string(cell);
  h->run(tap + "\nadvance 0");
  auto signs = peer->of_kind("alive");
  ASSERT_EQ(signs.size(), 1u);
  EXPECT_EQ(signs[0]["room_no"], 4);
  EXPECT_EQ(signs[0]["seat_no"], 2);
  EXPECT_EQ(signs[0]["unique_id"].get<double>(), game().saved.number("uniqueid_of_player"));
  h->run("advance 9999\n" + tap + "\nadvance 0");
  EXPECT_EQ(peer->of_kind("alive").size(), 1u);
  h->run("advance 1\n" + tap + "\nadvance 0");
  EXPECT_EQ(peer->of_kind("alive").size(), 2u);

  peer->send({{"msg", "gamefinishd"}, {"id_arr", json::array()}});
  peer->send({{"msg", "seat_freed"}, {"reason", "idle"}});
  h->run("advance 0");
  peer->drop();
  h->run("advance 30000");
  EXPECT_TRUE(peer->of_kind("re_connect").empty());
  EXPECT_FALSE(h->shows("network_error"));
}

// A refused claim does not leave its button waiting: taken meanwhile, it shows taken; refused
// for any other reason, it answers again and the chat says so.
TEST_F(RoomFixture, ARefusedClaimReopensOrClosesItsButton) {
  join(2);
  start_round();
  Card& first = *game().cards[0];
  Card& second = *game().cards[1];
  auto& claims = *game().claims;
  claims.prize_button(first, PrizeKind::corner).set_look(4);  // as a valid claim leaves it
  claims.prize_button(second, PrizeKind::top).set_look(4);
  peer->send({{"msg", "claim_refused"}, {"prize", "corner"}, {"card_num", 1}, {"reason", "taken"}});
  peer->send(
      {{"msg", "claim_refused"}, {"prize", "top"}, {"card_num", 2}, {"reason", "incomplete"}});
  h->run("advance 0");
  EXPECT_EQ(h->one("dump board_1.thambola_panel.corner_btn")["look"], 2);
  EXPECT_EQ(h->one("dump board_2.thambola_panel.top_btn")["look"], 1);
  EXPECT_EQ(game().round.line_res[0], 0);
  // The history breaks long lines to the view's width.
  std::string chat = h->one("dump listing_mv.listing_txt")["text"];
  std::replace(chat.begin(), chat.end(), '\n', ' ');
  EXPECT_NE(chat.find("did not accept your Top Line claim on card 2"), std::string::npos) << chat;
  // It answers presses again: the card's panel opens and the button tests the card anew.
  h->run("tap board_2.claim_btn\nadvance 400\ntap board_2.thambola_panel.top_btn");
  EXPECT_EQ(h->one("dump board_2.thambola_panel.top_btn")["look"], 3) << "a false claim now";
}

TEST_F(RoomFixture, ThreeFailuresReconnectTheFourthShowsTheErrorPage) {
  join(1);
  start_round();
  h->run("advance 2100");
  for (int failure = 1; failure <= 3; ++failure) {
    const auto before = peer->conns.size();
    peer->drop();
    h->run("advance 5999");
    EXPECT_EQ(peer->conns.size(), before) << failure;
    h->run("advance 1");
    ASSERT_EQ(peer->conns.size(), before + 1) << failure;
    const auto re = peer->of_kind("re_connect");
    ASSERT_EQ(re.size(), static_cast<std::size_t>(failure));
    EXPECT_EQ(re.back()["room_no"], 4);
    EXPECT_EQ(re.back()["seat_no"], 2);
    EXPECT_EQ(re.back()["seat_token"], "00ff00ff00ff00ff");
    EXPECT_FALSE(h->shows("network_error"));
  }
  peer->drop();
  h->run("advance 0");
  EXPECT_TRUE(h->shows("network_error"));
  const auto called = game().calling->called().size();
  h->run("advance 60000");
  EXPECT_EQ(game().calling->called().size(), called);
  h->run("tap network_error.no_net_ok");
  EXPECT_EQ(h->screen(), 2);
}

// The lobby page works again after the network-error page: a card choice joins a room.
void lobby_is_usable(Harness& h, Peer& peer) {
  h.run("tap network_error.no_net_ok");
  ASSERT_EQ(h.screen(), 2);
  h.run("advance 1000\ntap thambola_icon_1");
  ASSERT_EQ(h.screen(), 3);
  EXPECT_FALSE(h.shows("network_error"));
  const auto joins = peer.of_kind("Join_request").size();
  h.run("tap select_card_page.card_1");
  EXPECT_EQ(peer.of_kind("Join_request").size(), joins + 1);
  peer.send({{"msg", "Joined"}, {"your_room", 5}, {"your_seat", 1}, {"current_time", 9}});
  h.run("advance 0");
  EXPECT_TRUE(h.shows("select_black_bg"));
  EXPECT_TRUE(h.one("dump select_card_page.lobby")["enabled"].get<bool>());
}

// A server that takes the connection and never answers the join.
TEST_F(RoomFixture, ASilentServerShowsTheErrorPageAfterTheJoinsDeadline) {
  h->run("tap select_card_page.card_2");
  ASSERT_EQ(peer->of_kind("Join_request").size(), 1u);
  EXPECT_EQ(peer->of_kind("Join_request")[0]["tickets"].size(), 2u);
  h->run("advance " + std::to_string(RoomClient::kJoinedDeadlineMs - 1));
  EXPECT_FALSE(h->shows("network_error"));
  EXPECT_TRUE(h->shows("LOADING_1"));
  h->run("advance 1000");
  EXPECT_TRUE(h->shows("network_error"));
  lobby_is_usable(*h, *peer);
}

// A server that stops answering in the middle of a round but keeps its connections open, as a
// stopped process does: the heartbeats stop, the reconnection gets no answer either, and the
// page comes 20 s after the first heartbeat that did not come.
TEST_F(RoomFixture, AServerThatStopsAnsweringMidRoundShowsTheErrorPageInTime) {
  join(3);
  start_round();
  for (int beat = 0; beat < 6; ++beat) {
    h->run("advance 5000");
    peer->send({{"msg", "heartbeat"}});
  }
  h->run("advance 0");
  const Ms last = game().loop.now();
  const auto called = game().calling->called().size();
  EXPECT_GE(called, 3u);
  h->run("advance " + std::to_string(RoomClient::kSilenceMs - 1));
  EXPECT_TRUE(peer->of_kind("re_connect").empty());
  // The silence is noticed within a second, and the reconnection follows 6 s later.
  h->run("advance 7000");
  EXPECT_EQ(peer->of_kind("re_connect").size(), 1u) << "the failure policy tries again";
  h->run("advance " + std::to_string(last + RoomClient::kGiveUpMs - 1 - game().loop.now()));
  EXPECT_FALSE(h->shows("network_error"));
  // A heartbeat was due 5 s after the last text.
  h->run("advance " + std::to_string(last + 5000 + 20000 - game().loop.now()));
  EXPECT_TRUE(h->shows("network_error"));
  const auto stopped_at = game().calling->called().size();
  h->run("advance 60000");
  EXPECT_EQ(game().calling->called().size(), stopped_at) << "the calling stopped";
  lobby_is_usable(*h, *peer);
}

// Silence while waiting for the round, and a refused join, fail like a lost connection.
TEST_F(RoomFixture, SilenceWhileWaitingAndARefusedJoinShowTheErrorPage) {
  // Not the visit's first connection: the first was asked to close.
  join(1, 30);
  h->run("tap select_black_bg.back_frm_real");
  join(1, 30);
  h->run("advance " + std::to_string(RoomClient::kSilenceMs - 1));
  EXPECT_FALSE(h->shows("network_error"));
  h->run("advance 1000");
  EXPECT_TRUE(h->shows("network_error"));
  lobby_is_usable(*h, *peer);

  h->run("tap select_card_page.lobby\nadvance 1000\ntap thambola_icon_1");
  h->run("tap select_card_page.card_1");
  peer->send({{"msg", "join_refused"}, {"reason", "server_full"}});
  h->run("advance 0");
  EXPECT_TRUE(h->shows("network_error"));
}

// Round messages that come while the player waits for the round change nothing: the silence
// deadline still holds, no prize is taken, nobody leaves the list.
TEST_F(RoomFixture, RoundMessagesWhileWaitingChangeNothing) {
  join(1, 30);
  peer->send({{"msg", "gamefinishd"}, {"id_arr", json::array()}});
  peer->send({{"msg", "top"}, {"player_id", 5}, {"player_name", "X"}, {"card_num", 1}});
  peer->send({{"msg", "player_exited"}, {"exit_player_id", 5}});
  h->run("advance 0");
  EXPECT_TRUE(game().round.prize_open(prize_index(PrizeKind::top)));
  h->run("advance " + std::to_string(RoomClient::kSilenceMs));
  EXPECT_TRUE(h->shows("network_error")) << "the wait still has its deadline";
}

TEST_F(RoomFixture, EachReconnectionCarriesTheTokenTheServerGaveLast) {
  join(1);
  start_round();
  for (int k = 1; k <= 3; ++k) {
    peer->drop();
    h->run("advance 6000");
    const auto re = peer->of_kind("re_connect");
    ASSERT_EQ(re.size(), static_cast<std::size_t>(k));
    EXPECT_EQ(re.back()["seat_token"], k == 1 ? "00ff00ff00ff00ff" : "t" + std::to_string(k - 1));
    peer->send({{"msg", "re_connect"}, {"seat_token", "t" + std::to_string(k)}});
    h->run("advance 0");
  }
}

TEST_F(RoomFixture, ATextReceivedRestoresTheAllowanceAndSecurityRefusalsAllow103) {
  join(1);
  start_round();
  peer->drop();
  h->run("advance 6000");
  EXPECT_EQ(room().reconnect_count, 2);
  peer->send({{"msg", "re_connect"}});
  h->run("advance 0");
  EXPECT_EQ(room().reconnect_count, 3);

  for (int k = 1; k <= 103; ++k) room().fortune_socketsecurityerror();
  EXPECT_FALSE(h->shows("network_error"));
  room().fortune_socketsecurityerror();
  EXPECT_TRUE(h->shows("network_error"));
}

TEST_F(RoomFixture, FailuresOutsideARoundObeyTheClosingFlag) {
  // Before any close request of this visit, a failure shows the page.
  h->run("tap select_card_page.card_1");
  peer->drop();
  h->run("advance 0");
  EXPECT_TRUE(h->shows("network_error"));
  h->run("tap network_error.no_net_ok\ntap thambola_icon_1");

  // After a close request the server closing the connection shows nothing.
  join(1);
  h->run("tap select_black_bg.back_frm_real");
  const auto closes = peer->of_kind("close_request");
  ASSERT_FALSE(closes.empty());
  EXPECT_EQ(closes.back()["dec_var"], 0);
  peer->drop();
  h->run("advance 0");
  EXPECT_FALSE(h->shows("network_error"));

  // A new attempt that fails while the flag is already set still lets the player out.
  peer->stop();
  game().sv.servers.room_port = 1;
  h->run("tap select_card_page.card_1");
  h->run("advance 100");
  EXPECT_TRUE(h->shows("network_error"));
}

TEST_F(RoomFixture, LeavingARunningRoundSendsDesertionThenAPlainClose) {
  join(1);
  start_round();
  h->run("key back\ntap currentgame_exit.yes");
  const auto closes = peer->of_kind("close_request");
  ASSERT_EQ(closes.size(), 2u);
  EXPECT_EQ(closes[0]["dec_var"], 1);
  EXPECT_EQ(closes[1]["dec_var"], 0);
  EXPECT_TRUE(h->shows("select_card_page"));
}

TEST_F(RoomFixture, BadServerTextsAreDroppedAndNothingSavedIsLost) {
  join(1);
  start_round();
  const double coins = game().saved.number("coins");
  const char* bad[] = {
      "not json",
      "[1,2,3]",
      R"({"msg": 5})",
      R"({"msg": "no_such_kind"})",
      R"({"msg": "corner"})",
      R"({"msg": "corner", "player_id": {}, "player_name": "x", "card_num": 1})",
      R"({"msg": "Joined", "your_room": "4", "your_seat": 2, "current_time": 5})",
      R"({"msg": "sending_array_order", "playing_array": [], "send_array": [1, 1, 2]})",
      R"({"msg": "sending_array_order", "playing_array": 3, "send_array": []})",
      R"({"msg": "gamefinishd", "id_arr": "all"})",
      R"({"msg": "chat_replay", "chating_players": 1})",
      R"({"a":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]], "msg": "re_connect"})",
      "\xff\xfe{",
  };
  for (const char* text : bad) peer->send_raw(text);
  // A second order during the round, and a "Joined" nobody asked for, would charge again.
  peer->send(order_message());
  peer->send({{"msg", "Joined"}, {"your_room", 8}, {"your_seat", 1}, {"current_time", 5}});
  h->run("advance 0");
  EXPECT_EQ(game().round.game_starting_var, 1);
  EXPECT_EQ(game().round.prize_taken, (std::array<int, 6>{}));
  EXPECT_EQ(room().players().size(), 5u);
  EXPECT_EQ(game().saved.number("coins"), coins);
  EXPECT_EQ(room().room_number, 4);
  EXPECT_FALSE(h->shows("select_black_bg"));
  EXPECT_FALSE(h->shows("network_error"));

  // A frame over the bound ends the connection: during a round that is a failure to recover from.
  const auto conns = peer->conns.size();
  peer->send_raw(std::string(64 * 1024, 'x'));
  h->run("advance 6000");
  EXPECT_EQ(peer->conns.size(), conns + 1);
  EXPECT_EQ(peer->of_kind("re_connect").size(), 1u);
  EXPECT_EQ(game().saved.number("coins"), coins);
}

TEST_F(RoomFixture, TextsArriveOnlyOnTheGameScreenButAlwaysRestoreTheAllowance) {
  join(1);
  h->run("tap select_black_bg.back_frm_real\ntap select_card_page.lobby");
  ASSERT_EQ(h->screen(), 2);
  room().reconnect_count = 1;
  peer->send({{"msg", "Joined"}, {"your_room", 9}, {"your_seat", 5}, {"current_time", 3}});
  h->run("advance 0");
  EXPECT_EQ(room().reconnect_count, 3);
  EXPECT_EQ(room().room_number, 4);
}

TEST_F(RoomFixture, ChatLinesBadgeAndSending) {
  join(1);
  start_round();
  for (int k = 1; k <= 3; ++k)
    peer->send({{"msg", "chat_replay"},
                {"chating_players", "hi " + std::to_string(k)},
                {"chater_name", "P" + std::to_string(k)}});
  h->run("advance 0");
  EXPECT_EQ(h->one("dump listing_mv.listing_txt")["text"], "\nP1:   hi 1\nP2:   hi 2\nP3:   hi 3");
  EXPECT_TRUE(h->shows("notification_bar"));
  EXPECT_EQ(h->one("dump notification_bar.txt")["text"], "3");
  h->run("tap chat_btn");
  EXPECT_FALSE(h->shows("notification_bar"));
  EXPECT_TRUE(h->shows("display_send_txt"));

  // An empty line sends nothing; a preset line pressed twice and then edited is sent once.
  h->run("tap display_send_txt.send_msg_items");
  EXPECT_TRUE(peer->of_kind("chat_request").empty());
  h->run("tap drag_chat_slab.chat_msg_2\ntap drag_chat_slab.chat_msg_2");
  const std::string preset = h->one("dump display_send_txt.send_txt")["text"];
  ASSERT_FALSE(preset.empty());
  h->run("tap display_send_txt.send_txt\ntype !!");
  h->run("tap display_send_txt.send_msg_items");
  const auto sent = peer->of_kind("chat_request");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["chat_msg"], preset + "!!");
  EXPECT_EQ(sent[0]["room_no"], 4);
  EXPECT_EQ(sent[0]["seat_no"], 2);
  EXPECT_EQ(h->one("dump display_send_txt.send_txt")["text"], "");
  // A line the room did not relay is not lost without a word.
  peer->send({{"msg", "chat_refused"}, {"reason", "too_many"}});
  h->run("advance 0");
  const std::string history = h->one("dump listing_mv.listing_txt")["text"];
  EXPECT_NE(history.find("Room:   Not sent, too many lines at once: "), std::string::npos)
      << history;
  EXPECT_EQ(history.substr(history.size() - 3), "!!!") << "the refused line is named";
}

TEST_F(RoomFixture, TheMenuBarHidesThePanelUntilTheNextTap) {
  join(1);
  start_round();
  h->run("tap three_line\nadvance 600");
  EXPECT_FALSE(h->shows("player_slab"));
  EXPECT_FALSE(h->shows("how_many"));
  h->run("tap board_come\nadvance 600");
  EXPECT_TRUE(h->shows("player_slab"));
  EXPECT_TRUE(h->shows("how_many"));
  // Its home button leaves the round, and the bar closes on the same tap.
  h->run("tap three_line\nadvance 600\ntap selection_bar.home\nadvance 600");
  EXPECT_TRUE(h->shows("select_card_page"));
  EXPECT_EQ(peer->of_kind("close_request").front()["dec_var"], 1);
}

// ---- The players panel and the chat window, by screen position as a finger would ----------

Rect global_box(const Clip& c) {
  const Rect b = c.box();
  const Point a = c.to_global({b.x, b.y}), z = c.to_global({b.x + b.w, b.y + b.h});
  return {a.x, a.y, z.x - a.x, z.y - a.y};
}
Point centre(const Clip& c) {
  const Rect b = global_box(c);
  return {b.x + b.w / 2, b.y + b.h / 2};
}
bool inside(Rect inner, Rect outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
         inner.y + inner.h <= outer.y + outer.h;
}

struct PanelFixture : RoomFixture {
  void SetUp() override {
    RoomFixture::SetUp();
    // A new device is offered its daily bonus on entry; it would take the taps.
    if (Clip* bonus = game().game_clip_or_null("daily_bonus_page")) bonus->visible = false;
  }
  void drag(Point from, Point to) {
    game().input->pointer_down(from);
    for (int step = 1; step <= 4; ++step)
      game().input->pointer_move(
          {from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4});
    game().input->pointer_up(to);
    h->run("advance 0");
  }
  void tap_at(Point p) {
    game().input->pointer_down(p);
    game().input->pointer_up(p);
    h->run("advance 0");
  }
  Clip& clip(const std::string& path) { return game().game_clip(path); }
};

TEST_F(PanelFixture, EverySeatIsReachedByDraggingAndComputerPlayersAreMarked) {
  join(1);
  json order = order_message();
  order["playing_array"][4]["bot"] = 1;
  peer->send(order);
  h->run("advance 0");
  const Rect mask = global_box(clip("players_mask"));
  auto in_view = [&](int seat) {
    return inside(global_box(clip("player_slab.foto_" + std::to_string(seat))), mask);
  };
  EXPECT_TRUE(in_view(1));
  EXPECT_FALSE(in_view(5));
  // Dragged up from an avatar: the panel follows, clamped at its far end, and opens nothing.
  drag(centre(clip("player_slab.foto_2")), {centre(clip("player_slab.foto_2")).x, -400});
  EXPECT_TRUE(in_view(4));
  EXPECT_TRUE(in_view(5));
  EXPECT_FALSE(h->shows("showing_players_details"));

  // Seat 5 holds a computer player: marked in the panel and in its details.
  EXPECT_TRUE(h->shows("foto_5.bot_tag"));
  for (int seat = 1; seat <= 4; ++seat)
    EXPECT_FALSE(h->shows("foto_" + std::to_string(seat) + ".bot_tag")) << seat;
  tap_at(centre(clip("player_slab.foto_5")));
  ASSERT_TRUE(h->shows("showing_players_details"));
  EXPECT_EQ(h->one("dump showing_players_details.name_txt")["text"], "P4");
  EXPECT_TRUE(h->shows("player_click.bot_tag"));
  h->run("tap close_detailsPage");
  tap_at(centre(clip("player_slab.foto_4")));
  EXPECT_FALSE(h->shows("player_click.bot_tag"));
  h->run("tap close_detailsPage");

  // Its win is announced with the mark, and the panel dragged back shows seat 1 again.
  peer->send({{"msg", "top"}, {"player_id", 104}, {"player_name", "P4"}, {"card_num", 1}});
  h->run("advance 0");
  EXPECT_EQ(h->one("dump prize_banner.prize_txt")["text"], "TOP LINE");
  EXPECT_EQ(h->one("dump prize_banner.txt")["text"], "P4");
  EXPECT_TRUE(h->shows("prize_banner.bot_tag"));
  EXPECT_TRUE(game().claims->winner_is_bot(PrizeKind::top));
  h->run("advance 3000");
  drag(centre(clip("player_slab.foto_4")), {centre(clip("player_slab.foto_4")).x, 2000});
  EXPECT_TRUE(in_view(1));
}

TEST_F(PanelFixture, SeatNamesShowOnlyWhatTheFontsDraw) {
  join(1);
  json order = order_message();
  order["playing_array"][1]["player_name"] = "Ra\u034fvi\U0001F600";
  peer->send(order);
  h->run("advance 0");
  tap_at(centre(clip("player_slab.foto_2")));
  ASSERT_TRUE(h->shows("showing_players_details"));
  EXPECT_EQ(h->one("dump showing_players_details.name_txt")["text"], "Ravi");
}

TEST_F(PanelFixture, TheNewestChatLineStaysInViewAndTheOldestCanBeDraggedBack) {
  join(1);
  start_round();
  h->run("tap chat_btn");
  const Rect view = global_box(clip("chat_view"));
  Clip& text = clip("listing_mv.listing_txt");
  for (int k = 1; k <= 30; ++k) {
    // Every third line is long enough to wrap.
    std::string line = "line " + std::to_string(k);
    if (k % 3 == 0) line += " and a good deal more said about the last number called today";
    peer->send({{"msg", "chat_replay"}, {"chating_players", line}, {"chater_name", "Asha"}});
    h->run("advance 0");
    const Rect t = global_box(text);
    EXPECT_LE(t.y + t.h, view.y + view.h) << "after line " << k;
    if (t.h > view.h) {
      EXPECT_GT(t.y + t.h, view.y + view.h - 40) << "after line " << k;
    }
  }
  const std::string& history = game().players->history_text();
  // The long line was broken into lines the view is wide enough for, oldest first.
  EXPECT_NE(history.find("Asha:   line 30 and"), std::string::npos);
  EXPECT_EQ(history.substr(history.size() - 12), "called today");
  EXPECT_GT(std::count(history.begin(), history.end(), '\n'), 30);
  EXPECT_NE(history.find("Asha:   line 1\n"), std::string::npos);

  // Dragged down as far as it goes, the history shows its first line at the top.
  drag({view.x + 300, view.y + 100}, {view.x + 300, view.y + 5000});
  EXPECT_GE(global_box(text).y, view.y - 1);
  EXPECT_LE(global_box(text).y, view.y + 40);
  // And a finger anywhere on the view still moves it, back up and down again.
  for (float at : {view.y + 40, view.y + view.h - 40}) {
    const float before = global_box(text).y;
    drag({view.x + 300, at}, {view.x + 300, at - 200});
    EXPECT_FLOAT_EQ(global_box(text).y, before - 200) << "a drag up from y " << at;
    drag({view.x + 300, view.y + 40}, {view.x + 300, view.y + 140});
    EXPECT_FLOAT_EQ(global_box(text).y, before - 100) << "a drag down near the top";
  }
  // A new line brings the newest back into view.
  peer->send({{"msg", "chat_replay"}, {"chating_players", "hello"}, {"chater_name", "P1"}});
  h->run("advance 0");
  const Rect t = global_box(text);
  EXPECT_LE(t.y + t.h, view.y + view.h);
  EXPECT_GT(t.y + t.h, view.y + view.h - 40);
}

TEST_F(PanelFixture, EveryPresetLineIsReachedByDraggingTheList) {
  join(1);
  start_round();
  h->run("tap chat_btn");
  const Rect pane = global_box(clip("scrollPanel_1"));
  Clip& input = clip("display_send_txt.send_txt");
  for (int k = 1; k <= 27; ++k) {
    Clip& preset = clip("drag_chat_slab.chat_msg_" + std::to_string(k));
    for (int tries = 0; tries < 10 && !inside(global_box(preset), pane); ++tries) {
      input.text = "unchanged";
      drag({pane.x + 270, pane.y + pane.h - 60}, {pane.x + 270, pane.y + 60});
      EXPECT_EQ(input.text, "unchanged") << "a drag picks no line";
    }
    ASSERT_TRUE(inside(global_box(preset), pane)) << "chat_msg_" << k;
    tap_at(centre(preset));
    EXPECT_EQ(input.text, clip("chat_msg_" + std::to_string(k) + ".txt").text) << k;
  }
  // Closed, the list no longer drags.
  h->run("tap closing_caht");
  EXPECT_FALSE(clip("drag_chat_slab").drag_bounds.has_value());
}

}  // namespace
}  // namespace tambola
