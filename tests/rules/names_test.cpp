#include "rules/names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tambola::names {
namespace {

TEST(Names, CleanKeepsEveryScriptTheFontsDrawAndDropsTheRest) {
  struct Case {
    const char* raw;
    const char* kept;
    bool dropped, cut;
  };
  const Case cases[] = {
      {"Zo\xc3\xab", "Zo\xc3\xab", false, false},     // Zoë as typed
      {"Zoe\xcc\x88", "Zo\xc3\xab", false, false},    // e + combining diaeresis: one form
      {"\xe0\xa4\x85\xe0\xa4\xae\xe0\xa4\xbf\xe0\xa4\xa4", "\xe0\xa4\x85\xe0\xa4\xae\xe0\xa4\xbf\xe0\xa4\xa4", false, false},  // अमित
      {"\xe0\xae\xa4\xe0\xae\xae\xe0\xae\xbf\xe0\xae\xb4\xe0\xaf\x8d", "\xe0\xae\xa4\xe0\xae\xae\xe0\xae\xbf\xe0\xae\xb4\xe0\xaf\x8d", false, false},  // தமிழ்
      {"\xe0\xa6\xac\xe0\xa6\xbe\xe0\xa6\x82\xe0\xa6\xb2\xe0\xa6\xbe", "\xe0\xa6\xac\xe0\xa6\xbe\xe0\xa6\x82\xe0\xa6\xb2\xe0\xa6\xbe", false, false},  // বাংলা
      {"\xd8\xb9\xd9\x84\xd9\x8a", "\xd8\xb9\xd9\x84\xd9\x8a", false, false},  // علي
      {"\xe0\xb8\xaa\xe0\xb8\xa1\xe0\xb8\x8a\xe0\xb8\xb2\xe0\xb8\xa2", "\xe0\xb8\xaa\xe0\xb8\xa1\xe0\xb8\x8a\xe0\xb8\xb2\xe0\xb8\xa2", false, false},  // สมชาย
      {"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd", false, false},  // Иван
      {"A\xcd\x8fnna", "Anna", true, false},              // U+034F combining grapheme joiner
      {"Anna\xef\xb8\x8f", "Anna", true, false},          // U+FE0F variation selector
      {"An\xe2\x80\x8bna", "Anna", true, false},          // U+200B zero width space
      {"Ravi\xf0\x9f\x98\x80", "Ravi", true, false},      // an emoji the fonts lack
      {"\xe6\x9d\x8e\xe9\x9b\xb7", "", true, false},      // Chinese: no font here draws it
      {"Ra\x07vi\xff", "Ravi", true, false},              // a control, invalid UTF-8
      {"\xcc\x81" "Ravi", "Ravi", true, false},           // a mark with no letter under it
      {"  Ravi \t\xc2\xa0 Kumar  ", "Ravi Kumar", false, false},
      {"WWWWWWWWWWWWWWWWWWWW", "WWWWWWWWWWWWWWWW", false, true},
  };
  for (const Case& c : cases) {
    const Cleaned got = clean(c.raw);
    EXPECT_EQ(got.text, c.kept) << c.raw;
    EXPECT_EQ(got.dropped, c.dropped) << c.raw;
    EXPECT_EQ(got.cut, c.cut) << c.raw;
  }
  // A letter under a pile of marks keeps a few of them.
  std::string tower = "a";
  for (int i = 0; i < 30; ++i) tower += "\xcc\x81";
  const Cleaned t = clean(tower);
  EXPECT_TRUE(t.dropped);
  EXPECT_EQ(characters(t.text), 1u);
  EXPECT_LE(t.text.size(), 2 + 2 * kMostMarks);
}

TEST(Names, CharactersAreWhatAPlayerCounts) {
  EXPECT_EQ(characters("Zo\xc3\xab"), 3u);
  EXPECT_EQ(characters("Zoe\xcc\x88"), 3u);
  // नमस्ते: न म स् ते
  EXPECT_EQ(characters("\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87"),
            4u);
  EXPECT_EQ(first_characters("\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4", 3),
            "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d");
  // Cut at a bound, a long name never splits a character.
  const Cleaned cut = clean("\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4", 3);
  EXPECT_EQ(cut.text, "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d");
  EXPECT_TRUE(cut.cut);
}

TEST(Names, NamesThatLookTheSameShareASkeleton) {
  const std::pair<const char*, const char*> same[] = {
      {"Anna", "\xd0\x90nna"},                  // Cyrillic А
      {"Pooja", "P\xd0\xbe\xd0\xbeja"},         // Cyrillic о
      {"Zo\xc3\xab", "Zoe\xcc\x88"},            // composed and not
      {"Ravi", "Ra\xcd\x8fvi"},                 // with an invisible joiner
      {"l0l", "IOl"},                           // digits and capitals
      {"Amit", "\xef\xbc\xa1mit"},              // fullwidth A
  };
  for (auto [a, b] : same) EXPECT_EQ(skeleton(a), skeleton(b)) << a << " / " << b;
  const std::pair<const char*, const char*> differ[] = {
      {"Anna", "Anne"}, {"Zoe", "Zo\xc3\xab"}, {"anna", "Anna"}, {"Ravi", "Ravi 2"}};
  for (auto [a, b] : differ) EXPECT_NE(skeleton(a), skeleton(b)) << a << " / " << b;
}

}  // namespace
}  // namespace tambola::names
