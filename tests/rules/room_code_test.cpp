/*
 * Checks the room code rules at three entry points: the strict reading of a whole typed code, the
 * lenient filtering and grouping of an input field, and the extraction of a code from a link. The
 * link step gives back the code as written, small letters and dashes included, so only the strict
 * reading settles whether it is well formed.
 */
#include "rules/room_code.hpp"

#include <gtest/gtest.h>

namespace tambola::room_code {
namespace {

TEST(RoomCode, TypedCodesAreNormalizedOrRefused) {
  // The last literal is split in two because a hex escape takes in every hex digit after it, so E
  // and F would otherwise become part of \xA9.
  struct Case {
    const char* typed;
    const char* code;  // null: refused
  } cases[] = {
      {"ABCDEF", "ABCDEF"},
      {"abc def", "ABCDEF"},
      {"ab-cd-ef", "ABCDEF"},
      {" 23 45 67 ", "234567"},
      {"ABCDE", nullptr},
      {"ABCDEFG", nullptr},
      {"ABCDE0", nullptr},
      {"ABCDEO", nullptr},
      {"ABCDE1", nullptr},
      {"ABCDEI", nullptr},
      {"ABCDEL", nullptr},
      {"", nullptr},
      {"ABC\xC3\xA9"
       "EF",
       nullptr},
  };
  for (const Case& c : cases) {
    const auto got = normalized(c.typed);
    if (c.code)
      EXPECT_EQ(got, std::optional<std::string>(c.code)) << c.typed;
    else
      EXPECT_FALSE(got) << c.typed;
  }
}

TEST(RoomCode, AFieldKeepsOnlyTheAlphabetInCapitalsAndShowsGroups) {
  // Eight letters pass the filter here but the result stops at six, so g and h are lost along with
  // 0, O and 1.
  EXPECT_EQ(keep_code_characters("ab-c 0O1d ef gh"), "ABCDEF");
  EXPECT_EQ(keep_code_characters("xyz"), "XYZ");
  EXPECT_EQ(grouped("ABCDEF"), "ABC DEF");
  EXPECT_EQ(grouped("AB"), "AB");
  EXPECT_EQ(grouped("ABCD"), "ABC D");
}

TEST(RoomCode, LinksGiveTheirCode) {
  EXPECT_EQ(code_of_link("tambola://join/ABCDEF"), "ABCDEF");
  EXPECT_EQ(code_of_link("tambola://join/abc-def/"), "abc-def");
  EXPECT_EQ(code_of_link("TAMBOLA://JOIN/ABCDEF"), "ABCDEF");
  EXPECT_EQ(code_of_link("Tambola://Join/abcdef?utm_source=chat"), "abcdef");
  EXPECT_EQ(code_of_link("tambola://join/ABCDEF/?x=1#y"), "ABCDEF");
  EXPECT_EQ(code_of_link("tambola://join/ABCDEF#top"), "ABCDEF");
  EXPECT_TRUE(is_game_link("TAMBOLA://join/ABCDEF"));
  EXPECT_FALSE(is_game_link("https://play.example.com/?room=ABCDEF"));
  EXPECT_EQ(code_of_link("https://play.example.com/?room=ABCDEF"), "ABCDEF");
  EXPECT_EQ(code_of_link("https://play.example.com/?lang=hi&room=XYZ234#top"), "XYZ234");
  EXPECT_FALSE(code_of_link("https://play.example.com/?lang=hi"));
  EXPECT_FALSE(code_of_link("ABCDEF"));
  EXPECT_FALSE(code_of_link("tambola://other/ABCDEF"));
}

}  // namespace
}  // namespace tambola::room_code
