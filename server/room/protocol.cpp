#include "server/room/protocol.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace tambola::server {

using nlohmann::json;

namespace {

constexpr std::string_view kClaimMsg[kPrizes] = {"earlyfive_wins", "top_wins",    "middile_wins",
                                                 "bottom_wins",    "corner_wins", "full_wins"};
constexpr std::string_view kAnnouncementMsg[kPrizes] = {"earlyfive", "top",    "middle",
                                                        "bottom",    "corner", "full"};
constexpr std::string_view kTitle[kPrizes] = {"Early Five",  "Top Line", "Middle Line",
                                              "Bottom Line", "Corners",  "Full House"};

struct Bad {
  std::string why;
};

const json& member(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end()) throw Bad{std::string("missing ") + name};
  return *it;
}

int whole(const json& j, const char* name, int lo, int hi) {
  const json& v = member(j, name);
  if (!v.is_number()) throw Bad{std::string(name) + " is not a number"};
  const double d = v.get<double>();
  if (!std::isfinite(d) || d != std::floor(d) || d < lo || d > hi)
    throw Bad{std::string(name) + " is out of range"};
  return static_cast<int>(d);
}

std::string text(const json& j, const char* name, std::size_t max) {
  const json& v = member(j, name);
  if (!v.is_string()) throw Bad{std::string(name) + " is not a text"};
  const auto& s = v.get_ref<const std::string&>();
  if (s.size() > max) throw Bad{std::string(name) + " is too long"};
  return s;
}

// A whole number or a text of printable ASCII; numbers become their decimal text.
std::string id(const json& j, const char* name, std::size_t max) {
  const json& v = member(j, name);
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
      return std::to_string(static_cast<long long>(d));
    throw Bad{std::string(name) + " is not a whole number"};
  }
  if (!v.is_string()) throw Bad{std::string(name) + " is not an id"};
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > max) throw Bad{std::string(name) + " has a bad length"};
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7e) throw Bad{std::string(name) + " holds a bad character"};
  return s;
}

// Ids that are a canonical decimal number go out as numbers, the rest as texts.
json id_json(const std::string& id) {
  long long n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec == std::errc() && end == id.data() + id.size() && std::to_string(n) == id) return n;
  return id;
}

ClientMessage parse(const json& j, const std::string& kind, const ParseLimits& limits) {
  ClientMessage m;
  constexpr int kMaxNo = 1 << 30;
  if (kind == "Join_request" || kind == "re_connect") {
    m.kind = kind == "Join_request" ? ClientKind::join : ClientKind::re_connect;
    m.player_name = text(j, "Player_name", 1024);
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.foto_number = whole(j, "foto_number", -kMaxNo, kMaxNo);
    if (m.kind == ClientKind::re_connect) {
      m.room_no = whole(j, "room_no", 0, kMaxNo);
      m.seat_no = whole(j, "seat_no", 0, kMaxNo);
      m.seat_token = text(j, "seat_token", 128);
    }
    return m;
  }
  for (int p = 0; p < kPrizes; ++p) {
    if (kind != kClaimMsg[p]) continue;
    m.kind = ClientKind::claim;
    m.prize = p;
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.room_no = whole(j, "room_no", 0, kMaxNo);
    m.seat_no = whole(j, "seat_no", 0, kMaxNo);
    m.card_count = whole(j, "card_count", 1, 4);
    return m;
  }
  if (kind == "chat_request") {
    m.kind = ClientKind::chat;
    m.chat_msg = text(j, "chat_msg", limits.max_chat_in);
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.room_no = whole(j, "room_no", 0, kMaxNo);
    m.seat_no = whole(j, "seat_no", 0, kMaxNo);
    return m;
  }
  if (kind == "close_request") {
    m.kind = ClientKind::close;
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.dec_var = whole(j, "dec_var", -kMaxNo, kMaxNo);
    return m;
  }
  throw Bad{"unknown kind"};
}

std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string_view claim_msg(int prize) {
  return kClaimMsg[prize];
}
std::string_view announcement_msg(int prize) {
  return kAnnouncementMsg[prize];
}
std::string_view prize_title(int prize) {
  return kTitle[prize];
}

int numbers_needed(int prize) {
  static constexpr int needed[kPrizes] = {5, 5, 5, 5, 4, 15};
  return needed[prize];
}

bool nesting_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_text = false, escaped = false;
  for (char c : text) {
    if (in_text) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '{' || c == '[') {
      if (++depth > max_depth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

std::optional<ClientMessage> parse_client_message(std::string_view text, const ParseLimits& limits,
                                                  std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<ClientMessage> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (text.size() > limits.max_text) return fail("frame too long");
  if (!nesting_within(text, limits.max_depth)) return fail("nested too deeply");
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("not JSON");
  if (!j.is_object()) return fail("not a JSON object");
  auto kind = j.find("msg");
  if (kind == j.end() || !kind->is_string()) return fail("no msg");
  const auto& name = kind->get_ref<const std::string&>();
  try {
    return parse(j, name, limits);
  } catch (const Bad& bad) {
    return fail(cut_utf8(name, 40) + ": " + bad.why);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) continue;
    // C1 controls U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string cut_utf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t end = max;
  // Step back over continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string joined_msg(int room, int seat, int seconds, const std::string& seat_token) {
  return dump({{"msg", "Joined"},
               {"your_room", room},
               {"your_seat", seat},
               {"current_time", seconds},
               {"seat_token", seat_token}});
}

std::string array_order_msg(const std::vector<SeatView>& seats, const std::array<int, 90>& order) {
  json players = json::array();
  for (const auto& s : seats) {
    json seat = {{"player_id", id_json(s.player_id)},
                 {"player_name", s.player_name},
                 {"fotose_ids", s.fotose_ids}};
    if (s.bot) seat["bot"] = 1;
    players.push_back(std::move(seat));
  }
  return dump({{"msg", "sending_array_order"}, {"playing_array", players}, {"send_array", order}});
}

std::string player_exited_msg(const std::string& id) {
  return dump({{"msg", "player_exited"}, {"exit_player_id", id_json(id)}});
}

std::string prize_msg(int prize, const std::string& id, const std::string& name, int card_num) {
  return dump({{"msg", std::string(kAnnouncementMsg[prize])},
               {"player_id", id_json(id)},
               {"player_name", name},
               {"card_num", card_num}});
}

std::string chat_replay_msg(const std::string& line, const std::string& name) {
  return dump({{"msg", "chat_replay"}, {"chating_players", line}, {"chater_name", name}});
}

std::string game_finished_msg(const std::vector<std::string>& ids) {
  json list = json::array();
  for (const auto& id : ids) list.push_back(id_json(id));
  return dump({{"msg", "gamefinishd"}, {"id_arr", list}});
}

std::string re_connect_msg(const std::string& seat_token) {
  return dump({{"msg", "re_connect"}, {"seat_token", seat_token}});
}

}  // namespace tambola::server
