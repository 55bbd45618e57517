/*
 * Plays the client's private-room flow from the home screen through waiting, rounds and leaving,
 * against a scripted peer on the local machine. Taps and typed keys go in through the harness, the
 * peer records what the client sends, and hand-built messages play the server's part. The peer has
 * no room logic of its own, so a test has to send a new room state whenever the room is meant to
 * change. A zero-length advance after a tap or a send lets the client's loop handle the traffic
 * before the next check. create() is the common start for tests that need a host already seated.
 */
#include "lobby/private_rooms.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "room/room_client.hpp"
#include "room/scripted_peer.hpp"
#include "shell/game.hpp"
#include "shell/harness.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

using nlohmann::json;
using testing::Harness;
using testing::Peer;
using testing::TempDir;

// An empty id stands for a free seat and also sets fotose_ids to 1 instead of 5. Ready goes out as
// the number 1 or 0, not as a JSON boolean.
json seat(int n, const std::string& id = "", const std::string& name = "", bool ready = false) {
  return {{"seat_no", n},
          {"player_id", id},
          {"player_name", name},
          {"fotose_ids", id.empty() ? 1 : 5},
          {"ready", ready ? 1 : 0}};
}

// A private room's state with the given seats filled (the rest empty).
json room_state(int host, const std::vector<json>& filled, const std::string& state = "waiting",
                int theme = 3) {
  // The list carries five seats whatever the caller passes: an empty seat is built for each number
  // and then replaced by a filled one with the same seat_no. The order of the filled list
  // therefore does not matter, a number outside 1 to 5 is dropped without a word, and of two
  // entries for one seat the later wins.
  json seats = json::array();
  for (int n = 1; n <= 5; ++n) {
    json s = seat(n);
    for (const json& f : filled)
      if (f["seat_no"] == n) s = f;
    seats.push_back(s);
  }
  // The json library turns a brace list into an object when its elements are pairs that begin with
  // a string; another shape would become an array.
  json j = {{"msg", "private_room"}, {"room_code", "ABCDEF"}, {"theme", theme},
            {"host_seat", host},     {"state", state},        {"bots", 1},
            {"seats", seats}};
  // The countdown's length is sent with the starting state alone; the client counts down from it
  // by itself.
  if (state == "starting") j["starts_in"] = 3;
  return j;
}

// The message that sets a round going: two players with ids 100 and 101, and the calls 1 to 90 in
// ascending order, so a number comes once and the run is the same each time.
json order() {
  json seats = json::array();
  for (int i = 0; i < 2; ++i)
    seats.push_back({{"player_id", 100 + i}, {"player_name", "P"}, {"fotose_ids", 3}});
  std::vector<int> calls;
  for (int n = 1; n <= 90; ++n) calls.push_back(n);
  return {{"msg", "sending_array_order"}, {"playing_array", seats}, {"send_array", calls}};
}

// Members are destroyed from the last to the first, so the peer goes before the harness whose
// network it was built on, and the folder outlives both.
struct PrivateFixture : ::testing::Test {
  TempDir dir;
  std::unique_ptr<Harness> h;
  std::unique_ptr<Peer> peer;

  void SetUp() override {
    h = std::make_unique<Harness>(dir.str(), 5, /*network=*/true);
    peer = std::make_unique<Peer>(*h->app->network());
    // The port is known once the peer exists, so the client's room address is set here, before a
    // tap can open a connection.
    game().sv.servers.room_host = "127.0.0.1";
    game().sv.servers.room_port = peer->port();
  }
  Game& game() { return h->app->game(); }
  // dump() gives JSON text: a stored number comes out as bare digits, the form seat() takes as a
  // player id, while a stored string would keep its quotes.
  std::string me() { return h->stored("uniqueid_of_player").dump(); }
  // The home screen after the new player's profile step, the private page open by a finger.
  void open_page() {
    h->run("advance 3500\ntap select_profile_page.close_select_page");
    tap_at("private_btn");
    ASSERT_TRUE(h->shows("private_page"));
  }
  // Looks up the clip's place and taps the screen there, where the plain tap command goes by the
  // clip's name. The visibility check keeps a hidden clip's position from being used. A failed
  // ASSERT returns from this helper only, and the calling test runs on; the same holds for
  // open_page() and create().
  void tap_at(const std::string& path) {
    const json at = h->one("where " + path);
    ASSERT_TRUE(at["visible"].get<bool>()) << path;
    h->run("tap-at " + std::to_string(at["x"].get<float>()) + " " +
           std::to_string(at["y"].get<float>()));
  }
  std::string text(const std::string& path) { return h->one("dump " + path)["text"]; }
  void send(const json& j) {
    peer->send(j);
    h->run("advance 0");
  }
  // Created and seated as the host in seat 1.
  void create() {
    open_page();
    tap_at("create_room");
    // Screen 3 is the game screen and screen 2 the home screen throughout these tests.
    ASSERT_EQ(h->screen(), 3);
    h->run("tap close_daily\nadvance 0");
    // The count is exact, so a test that calls create() again has to clear the peer's record
    // first, as the leaving test does.
    ASSERT_EQ(peer->of_kind("private_create").size(), 1u);
    // Room 7 and seat 1 are what the client must repeat as room_no and seat_no when it sends its
    // tickets.
    send({{"msg", "Joined"},
          {"your_room", 7},
          {"your_seat", 1},
          {"current_time", -1},
          {"seat_token", "0011"},
          {"room_code", "ABCDEF"}});
    send(room_state(1, {seat(1, me(), "Asha")}));
  }
};

// The second pass through the loop shows what the first one left behind. Ticket and start messages
// add up to the round number, the chips fall by another 2000, and the pick has to be back at its
// plain look before a new choice.
TEST_F(PrivateFixture, TheHostPicksTicketsStartsAndPlaysTwoRoundsOnOneConnection) {
  create();
  EXPECT_EQ(peer->of_kind("private_create")[0]["theme"], 3);
  EXPECT_TRUE(h->shows("private_wait"));
  EXPECT_FALSE(h->shows("select_black_bg"));  // no public countdown
  // The code is shown in two groups of three letters, while the messages carry it without the
  // space.
  EXPECT_EQ(text("private_wait.code_txt"), "ABC DEF");
  // The figure counts filled seats; the bots value of 1 in the state adds nothing to it.
  EXPECT_EQ(text("seats_label"), "PLAYERS  1/5");
  EXPECT_TRUE(h->shows("host_row.start"));
  // The server sends the name Asha, but the seat whose player id equals the stored one is labelled
  // You.
  EXPECT_EQ(text("seat_1.name_txt"), "You");
  EXPECT_TRUE(h->shows("seat_1.host_tag"));

  const long long chips = h->stored("coins").get<long long>();
  for (int round = 1; round <= 2; ++round) {
    tap_at("pick_2");
    auto tickets = peer->of_kind("private_tickets");
    // The peer keeps messages from earlier rounds, so the count equals the round number and back()
    // is the newest. ASSERT stops the test before back() could be called on an empty list.
    ASSERT_EQ(tickets.size(), static_cast<std::size_t>(round));
    EXPECT_EQ(tickets.back()["room_no"], 7);
    EXPECT_EQ(tickets.back()["seat_no"], 1);
    EXPECT_EQ(tickets.back()["tickets"].size(), 2u);
    // Look 2 marks the chosen number of tickets and look 1 an unchosen one.
    EXPECT_EQ(h->one("dump pick_2")["look"], 2);
    send(room_state(1, {seat(1, me(), "Asha", true)}));
    EXPECT_EQ(text("seat_1.state_txt"), "READY");

    tap_at("host_row.bots");  // computer players off for the first round, back on for the next
    tap_at("host_row.start");
    auto starts = peer->of_kind("private_start");
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(round));
    // A tap flips the host's own setting: 1 to 0 in the first round, 0 to 1 in the second. The
    // states sent in between still say bots 1, so the second result holds only if an arriving
    // state does not overwrite the host's choice.
    EXPECT_EQ(starts.back()["bots"], round == 1 ? 0 : 1);
    send(room_state(1, {seat(1, me(), "Asha", true)}, "starting"));
    EXPECT_EQ(text("status_txt"), "Starting in 3...");
    // No new state is sent here: the client's own clock takes the 3 down to 1 over two seconds.
    h->run("advance 2000");
    EXPECT_EQ(text("status_txt"), "Starting in 1...");
    send(order());
    EXPECT_EQ(game().round.game_starting_var, 1);
    EXPECT_FALSE(h->shows("private_wait"));
    // Two picked tickets cost 2000 a round, measured from the balance read before the loop: 2000
    // less after the first round, 4000 less after the second.
    EXPECT_EQ(h->stored("coins").get<long long>(), chips - 2000 * round);

    send({{"msg", "gamefinishd"}, {"id_arr", json::array()}});
    // The fresh waiting state comes in while the finished round is still on the screen. It must be
    // kept, since private_wait has to be there when the summary is tapped a minute later.
    send(room_state(1, {seat(1, me(), "Asha")}));
    h->run("advance 60000");
    EXPECT_EQ(text("game_summary.next_round"), "PLAY AGAIN");
    h->run("tap game_summary.next_round\nadvance 0");
    EXPECT_TRUE(h->shows("private_wait")) << round;
    EXPECT_EQ(h->one("dump pick_2")["look"], 1);
  }
  // Playing again keeps the seat: no close was sent, and both rounds ran over the first
  // connection.
  EXPECT_TRUE(peer->of_kind("close_request").empty());
  EXPECT_EQ(peer->conns.size(), 1u);
  tap_at("leave_room");
  // Private rooms put PLAY AGAIN on the summary's button, so leaving has to give it back its usual
  // words.
  EXPECT_EQ(game().game_clip("game_summary.next_round").text, "NEXT ROUND");
  EXPECT_TRUE(peer->of_kind("Join_request").empty());
}

TEST_F(PrivateFixture, AJoinByCodeWaitsForTheHostAndTakesOverWhenTheHostLeaves) {
  open_page();
  tap_at("code_field");
  h->run("type ab-c1");  // a pasted or typed code keeps only its alphabet, in capitals
  EXPECT_EQ(text("code_field"), "ABC");
  // Three letters are too few for a code of six, so the client can refuse without a connection.
  tap_at("join_room");
  EXPECT_EQ(text("join_error"), "No room with that code");
  EXPECT_EQ(h->screen(), 2);
  EXPECT_TRUE(peer->conns.empty());  // refused at once, the server never asked

  // D, E and F fill the code to six letters and G falls away. The delete and the second F show
  // that G was not held back out of sight: ABCDEF becomes ABCDE and then ABCDEF again.
  for (const char* k : {"key_D", "key_E", "key_F", "key_G"}) tap_at(k);
  EXPECT_EQ(text("code_field"), "ABC DEF");
  tap_at("key_del");
  tap_at("key_F");
  tap_at("join_room");
  h->run("tap close_daily\nadvance 0");
  ASSERT_EQ(peer->of_kind("private_join").size(), 1u);
  EXPECT_EQ(peer->of_kind("private_join")[0]["room_code"], "ABCDEF");
  send({{"msg", "Joined"},
        {"your_room", 7},
        {"your_seat", 2},
        {"current_time", -1},
        {"room_code", "ABCDEF"}});
  // Theme 2 differs from the 3 this client asks for when it creates a room, so the next check
  // shows that the state's theme was taken over.
  send(room_state(1, {seat(1, "900", "Asha"), seat(2, me(), "Ravi")}, "waiting", 2));
  EXPECT_EQ(game().shell->theme(), 2);  // the room's look, as its host chose it
  EXPECT_FALSE(h->shows("host_row"));
  EXPECT_EQ(text("wait_txt"), "Waiting for Asha to start");
  EXPECT_EQ(text("seat_1.name_txt"), "Asha");
  EXPECT_EQ(text("seat_1.state_txt"), "PICKING");

  // Without tickets in, a round sits this player out; the picks open again after it.
  send(room_state(1, {seat(1, "900", "Asha", true), seat(2, me(), "Ravi")}, "playing", 2));
  EXPECT_EQ(text("status_txt"), "A round is on. Pick your tickets for the next one when it ends.");
  EXPECT_EQ(text("wait_txt"), "");
  EXPECT_FALSE(h->one("dump pick_1")["enabled"].get<bool>());
  send(room_state(1, {seat(1, "900", "Asha"), seat(2, me(), "Ravi")}, "waiting", 2));
  EXPECT_EQ(text("status_txt"), "Pick your tickets for the next round");
  EXPECT_TRUE(h->one("dump pick_1")["enabled"].get<bool>());

  // The host's leaving reaches the client as nothing more than this state: seat 1 is empty and
  // host_seat is 2. The client must find its own seat there and bring up the host's controls.
  send(room_state(2, {seat(2, me(), "Ravi")}));
  EXPECT_TRUE(h->shows("host_row.start"));
  EXPECT_EQ(text("status_txt"), "You are the host now");
  EXPECT_EQ(text("wait_txt"), "");
}

TEST_F(PrivateFixture, RefusalsAreSaidInPlainWords) {
  // These three reasons end a join and send the player back to the private page; not_ready,
  // further down, leaves the player in the room.
  const std::pair<const char*, const char*> closing[] = {
      {"no_room", "No room with that code"},
      {"room_full", "That room is full"},
      {"too_many_guesses", "Too many tries. Wait a minute and try again"},
  };
  open_page();
  for (auto [reason, words] : closing) {
    h->run("tap code_field\ntype ABCDEF");
    tap_at("join_room");
    ASSERT_EQ(h->screen(), 3);
    send({{"msg", "private_refused"}, {"reason", reason}});
    EXPECT_EQ(h->screen(), 2) << reason;
    EXPECT_TRUE(h->shows("private_page")) << reason;
    EXPECT_EQ(text("join_error"), words);
    EXPECT_EQ(text("code_field"), "ABC DEF");  // kept, to fix a letter and try again
    h->run("tap code_field\nkey back");        // the page closes as its cross does
    EXPECT_FALSE(h->shows("private_page"));
    h->run("tap private_btn");
  }
  h->run("tap private_btn\ntap create_room\ntap close_daily");
  send({{"msg", "Joined"},
        {"your_room", 7},
        {"your_seat", 1},
        {"current_time", -1},
        {"room_code", "ABCDEF"}});
  send(room_state(1, {seat(1, me(), "Asha")}));
  tap_at("host_row.start");
  // This refusal answers a start, not a join, so its words go to the status line and the screen
  // stays at 3.
  send({{"msg", "private_refused"}, {"reason", "not_ready"}});
  EXPECT_EQ(h->screen(), 3);
  EXPECT_EQ(text("status_txt"), "Nobody has picked tickets yet");
}

TEST_F(PrivateFixture, LeavingTheRoomByItsButtonOrTheBackKeySendsACloseAndGoesHome) {
  // Both ways run in one game with one peer, so a pass has to finish on the home screen with the
  // peer's record cleared.
  for (const char* way : {"button", "back"}) {
    create();
    // Wrapped in std::string because == between two char pointers compares addresses, not letters.
    if (std::string(way) == "button")
      tap_at("leave_room");
    else
      h->run("key back");
    h->run("advance 0");
    EXPECT_EQ(h->screen(), 2) << way;
    EXPECT_FALSE(game().room->in_private_room());
    // The button leads to one close and the back key to two. The record is cleared between the
    // passes, so the second figure is not a sum of both.
    EXPECT_EQ(peer->of_kind("close_request").size(), std::string(way) == "button" ? 1u : 2u);
    peer->got.clear();
    h->run("tap select_profile_page.close_select_page");
  }
}

TEST_F(PrivateFixture, TheBackKeyDuringARoundAsksFirstAndLeavingDesertsTheRoom) {
  create();
  tap_at("pick_1");
  // An idle seat is told to wait for the next round by this same state; a ready one gets Here we
  // go! until the call order arrives.
  send(room_state(1, {seat(1, me(), "Asha", true)}, "playing"));
  EXPECT_EQ(text("status_txt"), "Here we go!");
  send(order());
  ASSERT_EQ(game().round.game_starting_var, 1);
  h->run("key back");
  ASSERT_TRUE(h->shows("currentgame_exit"));  // a round runs: asked first
  EXPECT_TRUE(peer->of_kind("close_request").empty());
  tap_at("currentgame_exit.yes");
  h->run("advance 0");
  // A desertion first, as from a public room's round.
  ASSERT_FALSE(peer->of_kind("close_request").empty());
  EXPECT_EQ(peer->of_kind("close_request")[0]["dec_var"], 1);
  EXPECT_FALSE(game().room->in_private_room());
  EXPECT_FALSE(h->shows("private_wait"));
}

TEST_F(PrivateFixture, TheInviteCarriesTheCodeAndBothLinks) {
  create();
  tap_at("invite");
  ASSERT_EQ(h->app->device().shared.size(), 1u);
  const std::string& shared = h->app->device().shared[0];
  // The spaced form is for reading, while both links carry the code unbroken.
  EXPECT_NE(shared.find("ABC DEF"), std::string::npos);
  EXPECT_NE(shared.find("tambola://join/ABCDEF"), std::string::npos);
  EXPECT_NE(shared.find("?room=ABCDEF"), std::string::npos);
  EXPECT_EQ(text("invite_note"), "Invite copied");
  EXPECT_TRUE(h->shows("invite_note"));
  h->run("advance 3000");
  EXPECT_FALSE(h->shows("invite_note"));

  // A share sheet says for itself what became of the invite: no word of a clipboard.
  h->app->device().share_answer = Shared::shown;
  tap_at("invite");
  EXPECT_EQ(h->app->device().shared.size(), 2u);
  EXPECT_FALSE(h->shows("invite_note"));
}

TEST_F(PrivateFixture, ALinksJoinWaitsForTheProfileStepAndABadCodeIsRefusedAtOnce) {
  // The link's code is tidied as typed text is: the dash goes and the letters turn to capitals,
  // giving ABCDEF.
  game().private_rooms->join_from_link("tambola://join/abc-def");
  h->run("advance 3500\nadvance 2000");
  EXPECT_EQ(h->screen(), 2);  // the new player's profile comes first
  EXPECT_TRUE(peer->conns.empty());
  // Closing the profile page releases the waiting join, which reaches the game screen within 600
  // ms.
  h->run("tap select_profile_page.close_select_page\nadvance 600");
  EXPECT_EQ(h->screen(), 3);
  h->run("advance 0");
  ASSERT_EQ(peer->of_kind("private_join").size(), 1u);
  EXPECT_EQ(peer->of_kind("private_join")[0]["room_code"], "ABCDEF");

  h->run("tap close_daily\nkey back\nadvance 0");  // out of the room again
  ASSERT_EQ(h->screen(), 2);
  const auto connections = peer->conns.size();
  // The 0 is not in the code's alphabet and is dropped. That leaves the five letters ABDEF, shown
  // as ABD EF, which is too short to send, so the number of connections must stay as it was even a
  // second later.
  game().private_rooms->join_from_link("https://play.example.com/?room=AB0DEF");
  EXPECT_TRUE(h->shows("private_page"));
  EXPECT_EQ(text("join_error"), "No room with that code");
  EXPECT_EQ(text("code_field"), "ABD EF");
  h->run("advance 1000");
  EXPECT_EQ(h->screen(), 2);
  EXPECT_EQ(peer->conns.size(), connections);
}

}  // namespace
}  // namespace tambola
