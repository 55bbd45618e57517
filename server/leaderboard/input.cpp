/*
 * Turns a form-encoded body into a checked Request, or into nothing plus a short reason.
 * parse_request() has form_values() take out `values` and `mac`, parses `values` as JSON and
 * checks its members in turn, stopping at the first fault. The member `hello` decides between a
 * list and a post. The MAC is only decoded here, not verified: its bytes and the exact text it
 * covers go on in the post.
 */
#include "server/leaderboard/input.hpp"

#include <sodium.h>
#include <uriparser/Uri.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "rules/names.hpp"

namespace tambola::leaderboard {

using nlohmann::json;

namespace {

// An absent `mac` and an empty one differ: without it the post must bring a secret, while an empty
// one is refused as a bad mac.
struct Form {
  std::string values;
  std::optional<std::string> mac;
};

// The variables `values` and `mac`, decoded; empty with a reason when `values` is absent, either
// is doubled or the form undecodable.
std::optional<Form> form_values(std::string_view body, std::string& reason) {
  // Decoded values come back as C strings: an encoded zero byte would cut one short unseen.
  for (std::size_t at = body.find('%'); at != std::string_view::npos; at = body.find('%', at + 1)) {
    // Only a real escape matches: "%2500" decodes to the text "%00" and passes, as its one percent
    // sign starts "%25".
    if (body.substr(at, 3) == "%00") {
      reason = "a zero byte in the form";
      return std::nullopt;
    }
  }
  UriQueryListA* list = nullptr;
  int count = 0;
  // A plus becomes a space, but line breaks stay as sent: the MAC is taken over the decoded text.
  if (uriDissectQueryMallocExA(&list, &count, body.data(), body.data() + body.size(), URI_TRUE,
                               URI_BR_DONT_TOUCH) != URI_SUCCESS) {
    reason = "not a form";
    return std::nullopt;
  }
  std::optional<std::string> values, mac;
  bool twice = false, mac_twice = false;
  for (auto* item = list; item; item = item->next) {
    const std::string_view key(item->key);
    // Any key but `values` binds `mac` here, so the test below has to come before the first write.
    auto& into = key == "values" ? values : mac;
    if (key != "values" && key != "mac") continue;
    if (into) (key == "values" ? twice : mac_twice) = true;
    // An item with no "=" has a null value; kept as empty text it still counts as given, so a
    // second one is noticed.
    into = item->value ? item->value : "";
  }
  uriFreeQueryListA(list);
  if (twice || mac_twice) {
    reason = twice ? "values given twice" : "mac given twice";
    return std::nullopt;
  }
  if (!values) {
    reason = "no values";
    return std::nullopt;
  }
  return Form{std::move(*values), std::move(mac)};
}

// Exactly 64 hex digits: 32 bytes.
template <std::size_t N>
bool from_hex(const std::string& hex, std::array<unsigned char, N>& out) {
  if (hex.size() != 2 * N) return false;
  std::size_t n = 0;
  // With no characters to ignore and no end pointer, sodium fails at the first non-hex digit.
  // `out` may be partly written by then.
  return sodium_hex2bin(out.data(), N, hex.data(), hex.size(), nullptr, &n, nullptr) == 0 && n == N;
}

// A JSON number holding a whole number in [lo, hi]; 5000.0 counts, 5000.5 does not.
bool whole(const json& v, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  // Tested first because is_number_integer() is true for unsigned numbers too, and one past the
  // signed range would turn negative in the cast. `hi` must not be negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return false;
    out = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // The range is checked while still a double: casting one that does not fit 64 bits is
    // undefined.
    if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(lo) ||
        d > static_cast<double>(hi))
      return false;
    out = static_cast<std::int64_t>(d);
  } else {
    return false;
  }
  // An image of 1 passes the unsigned branch, being under 31, and fails here against the lower
  // bound of 2.
  return out >= lo && out <= hi;
}

bool valid_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxId) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool valid_secret(const std::string& s) {
  if (s.size() < kMinSecret || s.size() > kMaxSecret) return false;
  for (char c : s)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// Null both for a missing member and for one that is not a string. The pointer leads into `o`, so
// it lasts only as long as `o` does.
const std::string* text_member(const json& o, const char* name) {
  auto it = o.find(name);
  return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

bool valid_name(std::string_view name) {
  // The game's own rule: a name it would change (a character no font of the game draws, an
  // invisible one, spaces at the ends, past the bound) is not one the game sends.
  const names::Cleaned c = names::clean(name, kMaxName);
  return !c.text.empty() && !c.dropped && !c.cut && c.text == name;
}

std::optional<Request> parse_request(std::string_view form_body, std::string& reason) {
  auto form = form_values(form_body, reason);
  if (!form) return std::nullopt;
  const json o = json::parse(form->values, nullptr, /*allow_exceptions=*/false);
  if (o.is_discarded()) {
    reason = "values is not JSON";
    return std::nullopt;
  }
  if (!o.is_object()) {
    reason = "values is not an object";
    return std::nullopt;
  }
  const std::string* hello = text_member(o, "hello");
  if (!hello) {
    reason = "no hello";
    return std::nullopt;
  }
  Request r;
  // A new Request is already a list; the other members and any `mac` are ignored.
  if (*hello == "access_values") return r;
  if (*hello != "leaderboard_values") {
    reason = "unknown hello";
    return std::nullopt;
  }
  r.kind = Request::Kind::post;
  const std::string* id = text_member(o, "id");
  if (!id || !valid_id(*id)) {
    reason = "bad id";
    return std::nullopt;
  }
  const std::string* name = text_member(o, "name");
  if (!name || !valid_name(*name)) {
    reason = "bad name";
    return std::nullopt;
  }
  std::int64_t image = 0;
  auto it = o.find("image");
  if (it == o.end() || !whole(*it, kMinImage, kMaxImage, image)) {
    reason = "bad image";
    return std::nullopt;
  }
  std::int64_t points = 0;
  it = o.find("points");
  if (it == o.end() || !whole(*it, 0, kMaxPoints, points)) {
    reason = "bad points";
    return std::nullopt;
  }
  r.post.id = *id;
  r.post.name = *name;
  r.post.image = static_cast<int>(image);
  r.post.points = points;
  const std::string* secret = text_member(o, "secret");
  // A signed post may leave the secret out, but one that is given has to be well formed.
  if (secret && !valid_secret(*secret)) {
    reason = "bad secret";
    return std::nullopt;
  }
  if (secret) r.post.secret = *secret;
  if (!form->mac) {
    if (!secret) {
      reason = "bad secret";
      return std::nullopt;
    }
    return r;
  }
  r.post.signed_post = true;
  if (!from_hex(*form->mac, r.post.mac)) {
    reason = "bad mac";
    return std::nullopt;
  }
  it = o.find("counter");
  if (it == o.end() || !whole(*it, 1, kMaxCounter, r.post.counter)) {
    reason = "bad counter";
    return std::nullopt;
  }
  if (const std::string* key = text_member(o, "key")) {
    Key k{};
    if (!from_hex(*key, k)) {
      reason = "bad key";
      return std::nullopt;
    }
    r.post.key = k;
  } else if (o.contains("key")) {
    reason = "bad key";
    return std::nullopt;
  }
  // The text as received, not the JSON written out again, whose spacing or member order could
  // differ and no longer match the MAC.
  r.post.text = std::move(form->values);
  return r;
}

}  // namespace tambola::leaderboard
