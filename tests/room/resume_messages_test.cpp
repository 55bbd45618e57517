// The server's answers to a game that asks for its seat back after a restart, as the game reads
// them: what it needs is taken, what is malformed is dropped, and a round it cannot read never
// costs the token of a game that only lost its connection.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "room/protocol.hpp"

namespace tambola {
namespace {

using nlohmann::json;

// A complete answer that parses with its round: 90 different numbers, five seats with ids 10 to 14
// of which the last has left, and one ticket. The tests change copies of it, so a value altered
// here moves the expectations of both tests that use it.
json answer() {
  json seats = json::array();
  for (int i = 0; i < 5; ++i)
    seats.push_back({{"player_id", 10 + i}, {"player_name", "P"}, {"fotose_ids", 3}});
  seats[4]["left"] = 1;
  std::vector<int> order;
  for (int n = 1; n <= 90; ++n) order.push_back(n);
  // 27 cells, with 0 where there is no number. The last one, index 26, holds 90, which the test
  // reads back to see that the ticket arrives to its end.
  std::vector<int> ticket = {1, 0,  0, 0, 10, 0,  20, 0,  0, 0, 0,  30, 0, 40,
                             0, 50, 0, 0, 0,  60, 0,  70, 0, 0, 80, 0,  90};
  return {
      {"msg", "re_connect"},
      {"seat_token", "abc"},
      {"send_array", order},
      {"playing_array", seats},
      {"called", 12},
      {"next_call_ms", 4100},
      {"tickets", {ticket}},
      {"prizes", {{{"prize", "top"}, {"player_id", 11}, {"player_name", "P"}, {"card_num", 1}}}},
      {"power_cells", {{3, 7}}},
      {"power_kinds", {{9, 2}}}};
}

TEST(ResumeMessages, TheReconnectAnswerCarriesTheRound) {
  auto m = parse_server_message(answer().dump());
  ASSERT_TRUE(m);
  const auto& r = std::get<msg::ReConnect>(*m);
  EXPECT_EQ(r.seat_token, "abc");
  // The round is optional within the message, so it has to be checked before the lines below look
  // into it.
  ASSERT_TRUE(r.round);
  EXPECT_EQ(r.round->called, 12);
  EXPECT_EQ(r.round->next_call_ms, 4100);
  EXPECT_EQ(r.round->order.send_array.size(), 90u);
  EXPECT_TRUE(r.round->order.playing_array[4].left);
  EXPECT_FALSE(r.round->order.playing_array[0].left);
  ASSERT_EQ(r.round->prizes.size(), 1u);
  EXPECT_EQ(r.round->prizes[0].kind, PrizeKind::top);
  EXPECT_EQ(r.round->prizes[0].player_id, "11");
  ASSERT_EQ(r.round->power_cells.size(), 1u);
  // power_cells and power_kinds are joined by position: card 1 has cells 3 and 7 and kinds 9 and
  // 2, so its second entry is cell 7 with kind 2.
  EXPECT_EQ(r.round->power_cells[0][1].cell, 7);
  EXPECT_EQ(r.round->power_cells[0][1].kind, 2);
  EXPECT_EQ(r.round->tickets[0][26], 90);
}

// The round is taken whole or not at all: one bad member leaves it empty, while the message itself
// still parses.
TEST(ResumeMessages, AMalformedRoundKeepsTheToken) {
  // Several cases sit one step past a limit: 91 calls from an order of 90, 26 cells for 27, cell
  // 28. The five tickets each have the full 27 cells, and the repeated number fills an order of
  // the right length. The doubled braces make an object with one member, the form update() needs.
  const std::pair<const char*, json> broken[] = {
      {"called past the order", {{"called", 91}}},
      {"a ticket of 26 cells", {{"tickets", {std::vector<int>(26, 0)}}}},
      {"five tickets",
       {{"tickets", json::array({json(std::vector<int>(27, 0)), json(std::vector<int>(27, 0)),
                                 json(std::vector<int>(27, 0)), json(std::vector<int>(27, 0)),
                                 json(std::vector<int>(27, 0))})}}},
      {"an unknown prize",
       {{"prizes",
         {{{"prize", "jackpot"}, {"player_id", 1}, {"player_name", "P"}, {"card_num", 1}}}}}},
      {"a cell 28", {{"power_cells", {{28}}}}},
      {"a repeated number", {{"send_array", std::vector<int>(90, 5)}}},
  };
  for (const auto& [what, change] : broken) {
    SCOPED_TRACE(what);
    json j = answer();
    // Replaces the whole value of the named member and leaves the rest of the valid answer as it
    // was.
    j.update(change);
    auto m = parse_server_message(j.dump());
    ASSERT_TRUE(m);
    const auto& r = std::get<msg::ReConnect>(*m);
    EXPECT_EQ(r.seat_token, "abc");
    EXPECT_FALSE(r.round);
  }
  // An older server's answer: the token alone.
  auto m = parse_server_message(R"({"msg":"re_connect","seat_token":"t"})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(std::get<msg::ReConnect>(*m).round);
}

TEST(ResumeMessages, TheOtherAnswersAndTheirFaults) {
  auto result = parse_server_message(
      R"({"msg":"round_result","room_no":4,"seat_no":2,"won":[{"prize":"earlyfive","card_num":2}]})");
  ASSERT_TRUE(result);
  const auto& r = std::get<msg::RoundResult>(*result);
  ASSERT_EQ(r.won.size(), 1u);
  EXPECT_EQ(r.won[0].kind, PrizeKind::earlyfive);
  EXPECT_EQ(r.won[0].card_num, 2);
  auto refused = parse_server_message(R"({"msg":"re_connect_refused","reason":"seat_lost"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(std::get<msg::ReConnectRefused>(*refused).reason, "seat_lost");
  // The seat's members lie flat in the message, beside msg, and are gathered into the seat field.
  auto back = parse_server_message(
      R"({"msg":"player_back","player_id":7,"player_name":"A","fotose_ids":3,"seat_no":2})");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<msg::PlayerBack>(*back).seat.player_id, "7");
  // Here a fault costs the whole message, unlike a bad round in re_connect: a missing won list,
  // one unknown prize or an entry that is not an object each drop the round_result.
  for (const char* bad : {
           R"({"msg":"round_result","room_no":4,"seat_no":2})",
           R"({"msg":"round_result","room_no":4,"seat_no":2,"won":[{"prize":"x","card_num":1}]})",
           R"({"msg":"round_result","room_no":4,"seat_no":2,"won":[1]})",
           R"({"msg":"re_connect_refused"})",
           R"({"msg":"player_back","player_id":7})",
       })
    EXPECT_FALSE(parse_server_message(bad)) << bad;
}

}  // namespace
}  // namespace tambola
