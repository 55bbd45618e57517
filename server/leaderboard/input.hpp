#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/leaderboard/store.hpp"

namespace tambola::leaderboard {

constexpr std::size_t kMaxId = 64;
constexpr std::size_t kMaxName = 20;  // characters, not bytes
constexpr int kMinImage = 2;
constexpr int kMaxImage = 31;
constexpr std::int64_t kMaxPoints = 1000000000000;  // 10^12
constexpr std::size_t kMinSecret = 16;
constexpr std::size_t kMaxSecret = 128;
constexpr std::int64_t kMaxCounter = 9007199254740991;  // 2^53 - 1: exact in every JSON reader

struct ScorePost {
  std::string id;
  std::string name;
  int image = 0;
  std::int64_t points = 0;
  // Signed (the form's `mac` beside `values`): the counter, the key on the post that binds it,
  // and the secret of the release before when the key takes its binding over.
  bool signed_post = false;
  std::string secret;  // empty when absent
  std::optional<Key> key;
  std::int64_t counter = 0;
  std::string text;  // the `values` text, as the MAC covers it
  Mac mac{};
};

struct Request {
  enum class Kind { post, list } kind = Kind::list;
  ScorePost post;  // for Kind::post
};

// A request body: form-encoded, with the variable `values` holding the JSON object (and `mac`
// for a signed post). Nothing
// else is trusted: on any fault the result is empty and `reason` says, in a few words, what.
std::optional<Request> parse_request(std::string_view form_body, std::string& reason);

// 1..20 characters (grapheme clusters) the names rule keeps as they are: valid UTF-8 in
// composed form, drawn by the game's fonts, nothing invisible, no space at either end.
bool valid_name(std::string_view name);

}  // namespace tambola::leaderboard
