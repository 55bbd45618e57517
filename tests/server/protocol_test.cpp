/*
 * Tests the parts of the room server that turn input into decisions, by calling them directly.
 * Parsing has two ways to fail: a malformed message yields nothing and leaves a reason in `why`,
 * while unreadable tickets or power cells still yield a message, with the reason in its own `_bad`
 * member. The shuffle is judged by counting over many rounds, from a seeded source and from the
 * system's. The ticket tests deal one seeded ticket and mark its numbers as called step by step,
 * so each answer changes with a known number.
 */
#include "server/room/protocol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "server/room/bots.hpp"
#include "server/room/room_random.hpp"

namespace tambola::server {
namespace {

TEST(RoomProtocol, RefusesMalformedMessages) {
  struct Case {
    std::string text;
    // A fragment of the expected reason: it is searched for within the parser's text, so the
    // wording around it may change freely.
    const char* why;
  };
  // Nine nested arrays, which make ten levels with the object that the case below puts around
  // them.
  const std::string deep = std::string(9, '[') + std::string(9, ']');
  // The last two cases also lack the `unique_id` and `foto_number` that the joins further down
  // carry, yet depth and length are the reasons expected: those checks must report ahead of any
  // complaint about members.
  const std::vector<Case> cases = {
      {"not json", "not JSON"},
      {"[1,2]", "not a JSON object"},
      {R"({"unique_id":1})", "no msg"},
      {R"({"msg":7})", "no msg"},
      {R"({"msg":"steal_wins"})", "unknown kind"},
      {R"({"msg":"top_wins","unique_id":1,"room_no":1,"seat_no":1})", "missing card_count"},
      {R"({"msg":"top_wins","unique_id":1,"room_no":"1","seat_no":1,"card_count":1})",
       "room_no is not a number"},
      {R"({"msg":"top_wins","unique_id":1,"room_no":1,"seat_no":1,"card_count":5})",
       "card_count is out of range"},
      {R"({"msg":"top_wins","unique_id":1,"room_no":1,"seat_no":1,"card_count":1.5})",
       "card_count is out of range"},
      {R"({"msg":"top_wins","unique_id":{},"room_no":1,"seat_no":1,"card_count":1})",
       "unique_id is not an id"},
      {R"({"msg":"top_wins","unique_id":1.25,"room_no":1,"seat_no":1,"card_count":1})",
       "not a whole number"},
      {R"({"msg":"top_wins","unique_id":"1 2","room_no":1,"seat_no":1,"card_count":1})",
       "bad character"},
      {R"({"msg":"re_connect","Player_name":"a","unique_id":1,"foto_number":1,"room_no":1,"seat_no":1})",
       "missing seat_token"},
      {R"({"msg":"chat_request","chat_msg":5,"unique_id":1,"room_no":1,"seat_no":1})",
       "chat_msg is not a text"},
      {R"({"msg":"close_request","unique_id":1})", "missing dec_var"},
      {R"({"msg":"private_create","Player_name":"a","unique_id":1,"foto_number":1,"theme":64})",
       "theme is out of range"},
      {R"({"msg":"private_join","Player_name":"a","unique_id":1,"foto_number":1,"room_code":7})",
       "room_code is not a text"},
      {R"({"msg":"private_start","unique_id":1,"room_no":1,"seat_no":1,"bots":2})",
       "bots is out of range"},
      {R"({"msg":"Join_request","x":)" + deep + "}", "nested too deeply"},
      {R"({"msg":"Join_request","Player_name":")" + std::string(20000, 'a') + "\"}",
       "frame too long"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(parse_client_message(c.text, ParseLimits{}, &why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text.substr(0, 80) << " gave " << why;
  }
}

TEST(RoomProtocol, ReadsEveryKindAndComparesIdsByValue) {
  // A round trip: the text that `claim_msg` gives for a prize must parse back to the same prize
  // index. The id needs more than 32 bits, so reading it through a narrower integer would show
  // here.
  for (int p = 0; p < kPrizes; ++p) {
    auto m = parse_client_message(R"({"msg":")" + std::string(claim_msg(p)) +
                                      R"(","Player_name":"A","unique_id":1700000000123,)"
                                      R"("room_no":3,"seat_no":2,"card_count":4})",
                                  ParseLimits{});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, ClientKind::claim);
    EXPECT_EQ(m->prize, p);
    EXPECT_EQ(m->unique_id, "1700000000123");
    EXPECT_EQ(m->card_count, 4);
  }
  // The number, the text and the decimal with nothing after its point must all become the text 42,
  // or one player could pass for several. A real fraction such as 1.25 is refused in the cases
  // above.
  for (const char* id : {"42", "\"42\"", "42.0"}) {
    auto m = parse_client_message(
        std::string(R"({"msg":"close_request","dec_var":1,"unique_id":)") + id + "}",
        ParseLimits{});
    ASSERT_TRUE(m) << id;
    EXPECT_EQ(m->unique_id, "42") << id;
  }
  // Brackets inside texts are not nesting.
  EXPECT_TRUE(nesting_within(R"({"a":"[[[[[[[[[[[[\"{{{{{{{{{{"})", 2));
  // The brackets are never closed, so the depth must be judged from the opening ones alone,
  // without needing valid JSON.
  EXPECT_FALSE(nesting_within("[[[", 2));
}

TEST(RoomProtocol, CleansTexts) {
  // The bytes c2 9f are one control character and go together. The emoji holds the bytes 9f, 98
  // and 80 as well, so the filter has to work on whole characters: dropping single bytes in that
  // range would break it.
  EXPECT_EQ(without_controls("a\x01\n\tb\x7f\xc2\x9f c\xc3\xa9\xf0\x9f\x98\x80"),
            "ab c\xc3\xa9\xf0\x9f\x98\x80");
  // Zero-width space, right-to-left override, word joiner, byte order mark, a tag character.
  EXPECT_EQ(without_controls_or_format("A\xe2\x80\x8b\xe2\x80\xae\x01s\xe2\x81\xa0h\xef\xbb\xbf"
                                       "a\xf3\xa0\x80\x81\xc3\xa9\xf0\x9f\x98\x80"),
            "Asha\xc3\xa9\xf0\x9f\x98\x80");
  // Limits are in bytes, and a character that does not fit goes entirely: the accented letter
  // takes bytes 3 and 4, so a limit of 3 leaves two bytes.
  EXPECT_EQ(cut_utf8("ab\xc3\xa9", 3), "ab");
  EXPECT_EQ(cut_utf8("ab\xc3\xa9", 4), "ab\xc3\xa9");
  EXPECT_EQ(cut_utf8("\xf0\x9f\x98\x80x", 2), "");
}

// Tickets and power-up cells that cannot be read leave the message readable: the rooms answer it.
TEST(RoomProtocol, ReadsTicketsAndPowerCellsOrSaysWhyNot) {
  const std::string claim =
      R"({"msg":"top_wins","unique_id":1,"room_no":1,"seat_no":1,"card_count":1,"power_cells":)";
  // Cells run from 1 to 27 without repeats. In [3,3] the first 3 is fine by itself, yet no cell
  // may stay set: a bad list is dropped whole.
  for (const char* bad : {"[0]", "[28]", "[3,3]", "[1.5]", "\"1\"", "{}"}) {
    auto m = parse_client_message(claim + bad + "}", ParseLimits{});
    ASSERT_TRUE(m) << bad;
    EXPECT_FALSE(m->power_cells_bad.empty()) << bad;
    EXPECT_TRUE(m->power_cells.none()) << bad;
  }
  auto good = parse_client_message(claim + "[27,1]}", ParseLimits{});
  ASSERT_TRUE(good);
  EXPECT_TRUE(good->power_cells_bad.empty());
  EXPECT_EQ(good->power_cells.count(), 2u);
  // The set is indexed by the cell number as sent, with no shift to a zero base.
  EXPECT_TRUE(good->power_cells[27] && good->power_cells[1]);

  const std::string join =
      R"({"msg":"Join_request","Player_name":"A","unique_id":1,"foto_number":2)";
  auto none = parse_client_message(join + "}", ParseLimits{});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_tickets);
  // Builds one ticket of 27 zeros. It is accepted below, even twice over, so parsing checks the
  // shape and not whether the numbers make a playable ticket.
  std::string row = "[";
  for (int k = 0; k < 27; ++k) row += (k ? ",0" : "0");
  row += "]";
  auto two = parse_client_message(join + R"(,"tickets":[)" + row + "," + row + "]}", ParseLimits{});
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->tickets_bad.empty());
  EXPECT_EQ(two->tickets.size(), 2u);
  // In order: no tickets, five tickets, a ticket of two cells, a negative cell and no list at all.
  // For the negative one, `substr(2)` cuts the leading "[0" from the row, so -1 takes the place of
  // the first zero and the count stays 27.
  for (const std::string& bad : std::vector<std::string>{
           "[]", "[" + row + "," + row + "," + row + "," + row + "," + row + "]",
           std::string("[[1,2]]"), std::string("[[-1") + row.substr(2) + "]", std::string("7")}) {
    auto m = parse_client_message(join + R"(,"tickets":)" + bad + "}", ParseLimits{});
    ASSERT_TRUE(m) << bad;
    EXPECT_FALSE(m->tickets_bad.empty()) << bad;
    EXPECT_TRUE(m->tickets.empty()) << bad;
  }
}

TEST(RoomProtocol, IdsGoOutAsNumbersWhenTheyAreNumbers) {
  using nlohmann::json;
  EXPECT_EQ(json::parse(player_exited_msg("1700000000123"))["exit_player_id"], 1700000000123);
  // As a number this id would become 7 and name a different player, so it has to stay a text.
  EXPECT_EQ(json::parse(player_exited_msg("007"))["exit_player_id"], "007");
  EXPECT_EQ(json::parse(game_finished_msg({"5", "abc"}))["id_arr"], json::array({5, "abc"}));
}

TEST(RoomRandom, CallOrderIsAUniformShuffle) {
  // How often each number lands first. The seeded source gives the same counts every run; the
  // operating system's cannot be seeded, so its run is long and its bounds wide: a fair shuffle
  // leaves them (7 standard deviations, for any of 90 numbers) in fewer than one run in 10^9,
  // while a number landing first 40 % too often still fails.
  auto firsts = [](RoomRandom& r, int rounds) {
    // One slot more than there are numbers, so that a called number is its own index; slot 0 stays
    // at zero.
    std::array<int, 91> first{};
    for (int i = 0; i < rounds; ++i) {
      auto order = shuffled_call_order(r);
      if (i == 0) {
        auto sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (int n = 0; n < 90; ++n) EXPECT_EQ(sorted[n], n + 1);
      }
      ++first[order[0]];
    }
    return first;
  };
  SeededRoomRandom seeded(11);
  // Each number is expected first 9000 / 90 = 100 times with a standard deviation near 10, so the
  // bounds lie about 4.5 deviations away.
  const auto by_seed = firsts(seeded, 9000);
  for (int n = 1; n <= 90; ++n) {
    EXPECT_GT(by_seed[n], 55) << n;
    EXPECT_LT(by_seed[n], 145) << n;
  }
  SodiumRoomRandom sodium;
  constexpr int kRounds = 27000;
  const auto by_os = firsts(sodium, kRounds);
  const double expected = kRounds / 90.0;
  // Seven binomial standard deviations: about 17.2 each around an expected 300, which allows
  // counts from roughly 180 to 420.
  const double bound = 7 * std::sqrt(kRounds * (1 / 90.0) * (89 / 90.0));
  for (int n = 1; n <= 90; ++n) {
    EXPECT_GT(by_os[n], expected - bound) << n;
    EXPECT_LT(by_os[n], expected + bound) << n;
  }
  SeededRoomRandom a(5), b(5);
  EXPECT_EQ(shuffled_call_order(a), shuffled_call_order(b));
  // Tokens take no random source as an argument, so a seeded room does not make them repeatable.
  EXPECT_NE(make_seat_token(), make_seat_token());
  EXPECT_EQ(make_seat_token().size(), 32u);
}

// A computer player's prize tests read its ticket's numbers and the calls.
TEST(RoomBots, PrizeTestsUseTheTicketAndTheCalls) {
  SeededRoomRandom random(3);
  const Ticket t = deal_ticket(random);
  auto numbers_of_row = [&](int row) {
    std::vector<int> out;
    for (int c = 0; c < kColumns; ++c)
      if (t.shown[cell_at(row, c)]) out.push_back(t.number[cell_at(row, c)]);
    // Columns are walked from left to right, so the front and back of the list are the row's
    // outermost shown numbers; the corners test below relies on that.
    return out;
  };
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    auto numbers = numbers_of_row(row);
    ASSERT_EQ(numbers.size(), 5u);
    Called called;
    // Calls four of the row's five numbers and holds back the last, which alone must then complete
    // both the row (prize 1 + row) and prize 0.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) called[numbers[i]] = true;
    EXPECT_FALSE(ticket_complete(t, 1 + row, called));
    EXPECT_FALSE(ticket_complete(t, 0, called));
    // A blank cell's hidden number does not count.
    for (int c = 0; c < kColumns; ++c)
      if (!t.shown[cell_at(row, c)]) called[t.number[cell_at(row, c)]] = true;
    EXPECT_FALSE(ticket_complete(t, 1 + row, called));
    called[numbers.back()] = true;
    EXPECT_TRUE(ticket_complete(t, 1 + row, called));
    EXPECT_TRUE(ticket_complete(t, 0, called));
    EXPECT_FALSE(ticket_complete(t, kFullHouse, called));
  }
  // Corners are the first and last shown numbers of the top and bottom rows, wherever their
  // columns are. Taking one of the four back must undo the prize.
  Called corners;
  for (int row : {0, 2}) {
    auto numbers = numbers_of_row(row);
    corners[numbers.front()] = corners[numbers.back()] = true;
  }
  EXPECT_TRUE(ticket_complete(t, 4, corners));
  corners[numbers_of_row(2).back()] = false;
  EXPECT_FALSE(ticket_complete(t, 4, corners));
  // Only the shown numbers are called, so the full house must not wait for those hidden under
  // blank cells.
  Called all;
  for (int row = 0; row < 3; ++row)
    for (int n : numbers_of_row(row)) all[n] = true;
  EXPECT_TRUE(ticket_complete(t, kFullHouse, all));
}

}  // namespace
}  // namespace tambola::server
