/*
 * Checks how private-room messages are read from and written to JSON. seats() and room() build one
 * valid room state; the reading tests dump it, as it is or with one thing changed, into
 * parse_server_message and look for a typed message or an empty result. The last test goes the
 * other way: it parses what the private_* builders return and compares the members.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "room/protocol.hpp"

namespace tambola {
namespace {

using nlohmann::json;

// Seats 1 and 2 are taken, by players 101 and 102, and an empty player_id marks the other three as
// open. Only seat 2 is ready. The ids of taken seats are numbers while the open ones are texts, so
// the reader meets both forms in one list.
json seats() {
  json out = json::array();
  for (int n = 1; n <= 5; ++n)
    out.push_back({{"seat_no", n},
                   {"player_id", n <= 2 ? json(100 + n) : json("")},
                   {"player_name", n <= 2 ? "P" + std::to_string(n) : ""},
                   {"fotose_ids", n <= 2 ? 4 : 1},
                   {"ready", n == 2 ? 1 : 0}});
  return out;
}

json room() {
  return {{"msg", "private_room"}, {"room_code", "ABCDEF"}, {"theme", 2},
          {"host_seat", 1},        {"state", "waiting"},    {"bots", 1},
          {"seats", seats()}};
}

TEST(PrivateProtocol, TheRoomsStateIsReadWithItsSeats) {
  auto m = parse_server_message(room().dump());
  ASSERT_TRUE(m);
  const auto& r = std::get<msg::PrivateRoom>(*m);
  EXPECT_EQ(r.room_code, "ABCDEF");
  EXPECT_EQ(r.theme, 2);
  EXPECT_EQ(r.host_seat, 1);
  EXPECT_EQ(r.state, msg::PrivateState::waiting);
  EXPECT_TRUE(r.bots);
  ASSERT_EQ(r.seats.size(), 5u);
  // The id went in as the number 102 and comes out as text.
  EXPECT_EQ(r.seats[1].player_id, "102");
  EXPECT_TRUE(r.seats[1].ready);
  EXPECT_TRUE(r.seats[4].player_id.empty());

  json starting = room();
  starting["state"] = "starting";
  starting["starts_in"] = 3;
  m = parse_server_message(starting.dump());
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<msg::PrivateRoom>(*m).starts_in, 3);

  m = parse_server_message(R"({"msg":"private_refused","reason":"no_room"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<msg::PrivateRefused>(*m).reason, "no_room");

  // The -1 in current_time must come through unchanged, not cause the message to be dropped.
  m = parse_server_message(
      R"({"msg":"Joined","your_room":7,"your_seat":1,"current_time":-1,"room_code":"ABCDEF"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<msg::Joined>(*m).current_time, -1);
  EXPECT_EQ(std::get<msg::Joined>(*m).room_code, "ABCDEF");
}

// Each room state in bad differs from the valid room() in one respect, so a refusal can be put
// down to that change.
TEST(PrivateProtocol, MalformedRoomStatesAreDropped) {
  std::vector<json> bad;
  for (const char* k : {"room_code", "theme", "host_seat", "state", "bots", "seats"}) {
    json j = room();
    j.erase(k);
    bad.push_back(j);
  }
  auto with = [](const char* k, json v) {
    json j = room();
    j[k] = std::move(v);
    return j;
  };
  bad.push_back(with("state", "lost"));
  bad.push_back(with("state", "starting"));  // without starts_in
  // 6 and 0 lie just outside the seats 1 to 5, one on each side.
  bad.push_back(with("host_seat", 6));
  bad.push_back(with("host_seat", 0));
  bad.push_back(with("seats", json::array()));
  json four = seats();
  four.erase(4);
  bad.push_back(with("seats", four));
  json shuffled = seats();
  // All five seats are still present, but seat_no now runs 2, 1, 3, 4, 5: a seat must stand at the
  // place its number gives.
  std::swap(shuffled[0], shuffled[1]);
  bad.push_back(with("seats", shuffled));
  json unnamed = seats();
  unnamed[0].erase("player_name");
  bad.push_back(with("seats", unnamed));
  // Unlike player_id, a room code given as a number is not turned into text.
  bad.push_back(with("room_code", 123456));
  for (const json& j : bad) EXPECT_FALSE(parse_server_message(j.dump())) << j.dump();
  EXPECT_FALSE(parse_server_message(R"({"msg":"private_refused"})"));
}

TEST(PrivateProtocol, TheGameSendsTheAgreedMembers) {
  const ClientIdentity me{"Asha", 42, 7};
  json j = json::parse(private_create(me, 3));
  // Whole objects are compared, so an extra member fails the test just as a missing one does.
  EXPECT_EQ(j, (json{{"msg", "private_create"},
                     {"Player_name", "Asha"},
                     {"unique_id", 42},
                     {"foto_number", 7},
                     {"theme", 3}}));
  j = json::parse(private_join(me, "ABCDEF"));
  EXPECT_EQ(j, (json{{"msg", "private_join"},
                     {"Player_name", "Asha"},
                     {"unique_id", 42},
                     {"foto_number", 7},
                     {"room_code", "ABCDEF"}}));
  // The other 26 cells stay 0 and are still sent: the ticket arrives with all 27.
  TicketCells cells{};
  cells[0] = 5;
  j = json::parse(private_tickets(me, 9, 2, {cells}));
  EXPECT_EQ(j["msg"], "private_tickets");
  EXPECT_EQ(j["unique_id"], 42);
  EXPECT_EQ(j["room_no"], 9);
  EXPECT_EQ(j["seat_no"], 2);
  EXPECT_EQ(j["tickets"][0][0], 5);
  EXPECT_EQ(j["tickets"][0].size(), 27u);
  // The flag travels as the number 1 or 0; a JSON true would not compare equal.
  j = json::parse(private_start(me, 9, 2, true));
  EXPECT_EQ(j, (json{{"msg", "private_start"},
                     {"unique_id", 42},
                     {"room_no", 9},
                     {"seat_no", 2},
                     {"bots", 1}}));
  EXPECT_EQ(json::parse(private_start(me, 9, 2, false))["bots"], 0);
}

}  // namespace
}  // namespace tambola
