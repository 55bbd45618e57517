// The room client built from its parts alone: no game, no round, no shell. What the room says
// reaches a listener as events; what the client asks goes to the server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../shell/pieces.hpp"
#include "core/round_state.hpp"
#include "core/server_settings.hpp"
#include "platform/input.hpp"
#include "platform/net.hpp"
#include "room/room_client.hpp"
#include "room/room_parts.hpp"
#include "scripted_peer.hpp"

namespace tambola {
namespace {

using nlohmann::json;
using testing::Peer;
using testing::Pieces;

// Every event, by name, in the order it came.
struct Heard final : RoomListener {
  void on(const room_event::Seated& e) override {
    got.push_back("seated " + std::to_string(e.seconds));
  }
  void on(const room_event::PlayersChanged&) override { got.push_back("players"); }
  void on(const room_event::Order& e) override {
    got.push_back("order " + std::to_string(e.calls.size()));
  }
  void on(const room_event::Chat& e) override { got.push_back("chat " + e.name + ": " + e.line); }
  void on(const room_event::ServerLost&) override { got.push_back("lost"); }
  // An event kind without an override above adds nothing here, so an expected list speaks only for
  // those five kinds.
  std::vector<std::string> got;
};

// The members are built in the order they stand, and later ones use earlier ones: input needs the
// screen, peer the network, servers the peer's port, and parts refers to nearly all of them.
// Moving one above what it uses would hand out something not yet built. The room comes after
// parts, so it is destroyed before the things it was given.
struct RoomAlone : ::testing::Test {
  Pieces k;
  // The network and the room share this one loop, so a single advance() moves both messages and
  // deadlines.
  Loop& loop = k.loop;
  Layout layout = k.layout("game.json");
  std::unique_ptr<Clip> screen = layout.build();
  Input input{*screen};
  std::unique_ptr<Network> network = make_memory_network(loop);
  Peer peer{*network};
  ServerSettings servers{.room_host = "127.0.0.1",
                         .room_port = peer.port(),
                         .leaderboard_host = "",
                         .leaderboard_port = 0};
  RoundState round;
  RoomParts parts{.loop = loop,
                  .network = network.get(),
                  .servers = servers,
                  .saved = k.saved,
                  .sound = k.sound,
                  .pages = k.pages,
                  .timers = k.timers,
                  .round = round,
                  .screen = *screen,
                  .input = input};
  std::unique_ptr<RoomClient> room;
  Heard heard;

  void SetUp() override {
    room = std::make_unique<RoomClient>(parts);
    // Listening starts before any connection, so the first event cannot be missed.
    room->listen(heard);
  }
  // Runs what is already due without moving the clock, so messages are delivered and no deadline
  // comes nearer.
  void settle() { loop.advance(0); }
  // Takes the room as far as a seat: it asks with one empty ticket, and the peer answers only once
  // the request has arrived. The 12 in current_time is what the listener hears as "seated 12".
  void join() {
    room->connect_fortune({TicketCells{}});
    settle();
    ASSERT_EQ(peer.of_kind("Join_request").size(), 1u);
    peer.send({{"msg", "Joined"},
               {"your_room", 4},
               {"your_seat", 2},
               {"current_time", 12},
               {"seat_token", "00ff00ff00ff00ff"}});
    settle();
  }
};

TEST_F(RoomAlone, TheRoomsMessagesReachTheListenerAsEventsInOrder) {
  join();
  json seats = json::array();
  for (int i = 0; i < 5; ++i)
    seats.push_back(
        {{"player_id", 100 + i}, {"player_name", "P" + std::to_string(i)}, {"fotose_ids", 2}});
  std::vector<int> order;
  for (int n = 90; n >= 1; --n) order.push_back(n);
  // This one message gives two events, the players first and then the order.
  peer.send({{"msg", "sending_array_order"}, {"playing_array", seats}, {"send_array", order}});
  // Placed between two good messages, so the chat line after it shows that the connection is still
  // being read.
  peer.send_raw("{not json");
  peer.send({{"msg", "chat_replay"}, {"chater_name", "P3"}, {"chating_players", "hello"}});
  settle();
  EXPECT_EQ(heard.got,
            (std::vector<std::string>{"seated 12", "players", "order 90", "chat P3: hello"}))
      << "the malformed line is dropped and changes nothing";
  EXPECT_EQ(room->room_number, 4);
  EXPECT_EQ(room->seat_number, 2);
  EXPECT_EQ(room->players().size(), 5u);
  // With no game around it, the room starts this sound itself, and the later messages add no
  // other.
  EXPECT_EQ(k.audio.started, std::vector<std::string>{"round_sound"});
}

TEST_F(RoomAlone, ASeatUnansweredPastItsDeadlineShowsTheNetworkErrorPage) {
  screen->visible = true;  // the game screen is up
  room->connect_fortune({TicketCells{}});
  settle();
  Clip& error = need(*screen, "network_error");
  // The two steps look 1000 ms before and 1000 ms after the deadline, so the test does not depend
  // on the exact moment the page appears.
  loop.advance(RoomClient::kJoinedDeadlineMs - 1000);
  EXPECT_FALSE(error.visible);
  loop.advance(2000);
  EXPECT_TRUE(error.visible) << "the server never seated this player";
  // The failure shows on the page alone: without a seat, not even "lost" reaches the listener.
  EXPECT_TRUE(heard.got.empty());
}

}  // namespace
}  // namespace tambola
