#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// The one rule for a player's name, kept by the game (the profile page, the players panel, the
// leaderboard page), the room server and the leaderboard service alike.
//
// A character is a grapheme cluster: "é" written as e + U+0301 and the Devanagari "क्" are one
// character each, as a player counts them. A name keeps only what the game's fonts draw (Latin,
// Greek, Cyrillic, Devanagari, Bengali, Tamil, Arabic, Thai): an emoji or a Chinese letter would
// show as a box, so it is dropped, and so are controls, format and default-ignorable code points
// (U+034F, U+FE0F, U+200B...) that would draw as nothing beside the name they copy.
namespace tambola::names {

// The most characters any name keeps (the room server's numbered " 2" included).
inline constexpr std::size_t kLongest = 16;
// Combining marks on one base beyond this many are dropped: no name towers over its row.
inline constexpr std::size_t kMostMarks = 4;

struct Cleaned {
  std::string text;
  bool dropped = false;  // a character was left out (not drawn, invisible, invalid UTF-8)
  bool cut = false;      // characters past the bound were left out
};

// The name as it is shown and stored: NFC; only drawable code points; every kind of space as
// one plain space, never two in a row nor at either end; at most `longest` characters.
Cleaned clean(std::string_view utf8, std::size_t longest = kLongest);

// A name field's text while it is typed: what clean() would drop is dropped, spaces stay as
// typed (the next word may follow), at most `longest` characters.
Cleaned typed(std::string_view utf8, std::size_t longest);

// True when the game's fonts draw this code point and it may stand in a name: printable ASCII,
// or a letter, mark or digit of the scripts above.
bool drawable(char32_t cp);

// Grapheme clusters in valid UTF-8.
std::size_t characters(std::string_view utf8);
// The first `longest` grapheme clusters.
std::string first_characters(std::string_view utf8, std::size_t longest);

// Names that look the same have the same skeleton: Latin "a" and Cyrillic "а", "0" and "O",
// "l", "I" and "1".
std::string skeleton(std::string_view utf8);

}  // namespace tambola::names
