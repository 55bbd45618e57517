/*
 * Feeds byte streams to a FrameSplitter, which cuts them into texts at zero bytes, and checks the
 * texts, the bytes still held and the time they have waited. feed_in_pieces drives the chunking
 * and bound tests and returns the outcome as a Fed; the last two tests call feed directly because
 * they need the state between calls.
 */
#include "platform/frame_splitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tambola {
namespace {

using namespace std::string_literals;

struct Fed {
  std::vector<std::string> texts;
  // A byte count written in decimal, not the bytes themselves.
  std::string pending;  // what the splitter holds at the end
  bool ok = true;
};

// Feeds `stream` in pieces of the given sizes, the last size repeating until it is used up.
Fed feed_in_pieces(const std::string& stream, const std::vector<std::size_t>& sizes,
                   std::size_t max_frame = 1024) {
  // Needs at least one size, and a last size above zero, or the loop would not end.
  FrameSplitter s(max_frame);
  Fed fed;
  std::size_t at = 0, i = 0;
  while (at < stream.size()) {
    const std::size_t n = sizes[std::min(i++, sizes.size() - 1)];
    // feed stands before fed.ok so that it still runs after a failure; the other way round, &&
    // would skip it and later texts could not be caught slipping through.
    fed.ok = s.feed(std::string_view(stream).substr(at, n), 0, fed.texts) && fed.ok;
    EXPECT_LE(s.pending_bytes(), max_frame);
    at += n;
  }
  fed.pending = std::to_string(s.pending_bytes());
  return fed;
}

TEST(FrameSplitter, AnyChunkingGivesTheSameTexts) {
  // Empty texts, multi-byte UTF-8 (split mid-character by small pieces) and an unfinished tail.
  const std::string stream = "{\"msg\":\"Joined\"}\0\0héllo ₹ 🎲\0x\0tail"s;
  const std::vector<std::string> want = {"{\"msg\":\"Joined\"}", "", "héllo ₹ 🎲", "x"};
  // The first text is 16 bytes, so 16, 17 and 18 cut before its zero, after it, and after the zero
  // of the empty text that follows.
  const std::vector<std::vector<std::size_t>> chunkings = {
      {stream.size()}, {1}, {2}, {3}, {7}, {16, 1, 1}, {17, 1, 5}, {18}, {5, 100}, {30, 2}};
  for (const auto& sizes : chunkings) {
    std::string trace = "pieces";
    for (auto n : sizes) trace += " " + std::to_string(n);
    SCOPED_TRACE(trace);
    const Fed fed = feed_in_pieces(stream, sizes);
    EXPECT_TRUE(fed.ok);
    EXPECT_EQ(fed.texts, want);
    EXPECT_EQ(fed.pending, "4");  // "tail"
  }
}

TEST(FrameSplitter, TextsPastTheBoundEndTheStream) {
  const std::size_t max = 8;
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::size_t> sizes;
    bool ok;
    std::vector<std::string> texts;
  };
  // The bound counts a text without its zero, so 9 bytes pass when the last is the zero. Two
  // literals are split after "ok\0" because "\0123" would be read as the octal escape \012 and a
  // 3.
  const std::vector<Case> cases = {
      {"exactly the bound, whole", "12345678\0"s, {9}, true, {"12345678"}},
      {"exactly the bound, held then ended", "12345678\0"s, {8, 1}, true, {"12345678"}},
      {"one past, ended in the same piece",
       "ok\0"
       "123456789\0"s,
       {13},
       false,
       {"ok"}},
      {"one past, never ended",
       "ok\0"
       "123456789"s,
       {12},
       false,
       {"ok"}},
      {"one past, trickled", "123456789"s, {1}, false, {}},
      {"later texts are not delivered", "123456789\0ok\0"s, {13}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Fed fed = feed_in_pieces(c.stream, c.sizes, max);
    EXPECT_EQ(fed.ok, c.ok);
    EXPECT_EQ(fed.texts, c.texts);
  }
}

TEST(FrameSplitter, StaysFailedAndHoldsNothingAfterTheBound) {
  FrameSplitter s(4);
  std::vector<std::string> texts;
  EXPECT_FALSE(s.feed("12345", 0, texts));
  EXPECT_TRUE(s.failed());
  EXPECT_EQ(s.pending_bytes(), 0u);
  // This text would fit in 4 bytes, but a failed splitter takes nothing more.
  EXPECT_FALSE(s.feed("a\0"s, 0, texts));
  EXPECT_TRUE(texts.empty());
}

TEST(FrameSplitter, PendingTimeIsWhenTheUnfinishedTextBegan) {
  FrameSplitter s(64);
  std::vector<std::string> texts;
  EXPECT_EQ(s.pending_since(), -1);
  s.feed("ab", 10, texts);
  s.feed("cd", 20, texts);
  EXPECT_EQ(s.pending_since(), 10);
  // The clock runs from the first piece, at 10, and not from the second at 20: 25 - 10 = 15.
  EXPECT_EQ(s.pending_for(25), 15);
  s.feed("\0"s, 30, texts);
  EXPECT_EQ(s.pending_since(), -1);
  EXPECT_EQ(s.pending_for(35), 0);
  s.feed("x\0y"s, 40, texts);  // the text after the zero starts its own clock
  EXPECT_EQ(s.pending_since(), 40);
  s.feed("\0"s, 50, texts);  // ends exactly on a zero: nothing held
  EXPECT_EQ(s.pending_since(), -1);
  EXPECT_EQ(texts, (std::vector<std::string>{"abcd", "x", "y"}));
}

}  // namespace
}  // namespace tambola
