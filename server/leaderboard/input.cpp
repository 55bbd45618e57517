#include "server/leaderboard/input.hpp"

#include <uriparser/Uri.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "rules/names.hpp"

namespace tambola::leaderboard {

using nlohmann::json;

namespace {

// The one variable `values`, decoded; empty with a reason when absent, doubled or undecodable.
std::optional<std::string> form_values(std::string_view body, std::string& reason) {
  // Decoded values come back as C strings: an encoded zero byte would cut one short unseen.
  for (std::size_t at = body.find('%'); at != std::string_view::npos; at = body.find('%', at + 1)) {
    if (body.substr(at, 3) == "%00") {
      reason = "a zero byte in the form";
      return std::nullopt;
    }
  }
  UriQueryListA* list = nullptr;
  int count = 0;
  if (uriDissectQueryMallocExA(&list, &count, body.data(), body.data() + body.size(), URI_TRUE,
                               URI_BR_DONT_TOUCH) != URI_SUCCESS) {
    reason = "not a form";
    return std::nullopt;
  }
  std::optional<std::string> values;
  bool twice = false;
  for (auto* item = list; item; item = item->next) {
    if (std::string_view(item->key) != "values") continue;
    if (values) twice = true;
    values = item->value ? item->value : "";
  }
  uriFreeQueryListA(list);
  if (twice) {
    reason = "values given twice";
    return std::nullopt;
  }
  if (!values) reason = "no values";
  return values;
}

// A JSON number holding a whole number in [lo, hi]; 5000.0 counts, 5000.5 does not.
bool whole(const json& v, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return false;
    out = static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < static_cast<double>(lo) ||
        d > static_cast<double>(hi))
      return false;
    out = static_cast<std::int64_t>(d);
  } else {
    return false;
  }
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
  auto values = form_values(form_body, reason);
  if (!values) return std::nullopt;
  const json o = json::parse(*values, nullptr, /*allow_exceptions=*/false);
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
  const std::string* secret = text_member(o, "secret");
  if (!secret || !valid_secret(*secret)) {
    reason = "bad secret";
    return std::nullopt;
  }
  r.post = {*id, *name, static_cast<int>(image), points, *secret};
  return r;
}

}  // namespace tambola::leaderboard
