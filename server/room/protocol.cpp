/*
 * Turns the JSON frames that games send into ClientMessage values, and builds the JSON texts that
 * go back to them. An incoming frame is checked for length and nesting, parsed, and then read
 * field by field according to its "msg"; the first failure ends it with a reason and no message.
 * Malformed tickets and power cells are the exception: they are noted inside the message, so that
 * the rooms can answer them. Outgoing texts all end in dump(), which sets how they are written.
 * Nothing is kept between calls.
 */
#include "server/room/protocol.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "rules/messages.hpp"

namespace tambola::server {

using nlohmann::json;

namespace {

// Thrown by the field readers and caught in parse_client_message, which puts the message kind
// before the reason. It lets parse() read fields in a row without testing each one.
struct Bad {
  std::string why;
};

// The reference points into j and is good only as long as j is.
const json& member(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end()) throw Bad{std::string("missing ") + name};
  return *it;
}

// Reads through double, so 5 and 5.0 are both taken and 5.5 is refused. The range is tested before
// the cast, because converting a double that does not fit an int is undefined.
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
  // The limit counts bytes, not characters, so a name in a script of three-byte characters reaches
  // it at a third of the length.
  if (s.size() > max) throw Bad{std::string(name) + " is too long"};
  return s;
}

// A whole number or a text of printable ASCII; numbers become their decimal text.
std::string id(const json& j, const char* name, std::size_t max) {
  const json& v = member(j, name);
  // max is not applied to numbers: the JSON library keeps integers in 64 bits, so their text has
  // at most 20 characters.
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    // A game may write a large id as 1.7e12, which arrives as a float and becomes "1700000000000".
    // The bound of 9.0e15 lies just under 2^53, up to which a double holds every whole number
    // exactly; beyond it the digits could differ from those sent.
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
      return std::to_string(static_cast<long long>(d));
    throw Bad{std::string(name) + " is not a whole number"};
  }
  if (!v.is_string()) throw Bad{std::string(name) + " is not an id"};
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > max) throw Bad{std::string(name) + " has a bad length"};
  // The range starts after the space and ends before DEL, so spaces, controls and every byte of a
  // non-ASCII character are refused.
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7e) throw Bad{std::string(name) + " holds a bad character"};
  return s;
}

// Ids that are a canonical decimal number go out as numbers, the rest as texts.
json id_json(const std::string& id) {
  // Only a text that survives the round trip becomes a number. "42" goes out as 42, but "007"
  // parses to 7, whose text differs, so it stays a text, as does a number too large for long long.
  // Games thus get back the same id they sent.
  long long n = 0;
  auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  if (ec == std::errc() && end == id.data() + id.size() && std::to_string(n) == id) return n;
  return id;
}

// One to four tickets of 27 whole numbers 0..90 each; whether they are real tickets is the
// rooms' check, which answers the join.
void read_tickets(const json& j, ClientMessage& m) {
  // Leaving out the tickets is allowed and keeps has_tickets false. From here on has_tickets is
  // true even for a bad list, and tickets_bad tells the two cases apart.
  auto it = j.find("tickets");
  if (it == j.end()) return;
  m.has_tickets = true;
  const json& v = *it;
  if (!v.is_array() || v.empty() || v.size() > 4) {
    m.tickets_bad = "tickets is not a list of one to four tickets";
    return;
  }
  for (const json& t : v) {
    if (!t.is_array() || t.size() != kCells) {
      m.tickets_bad = "a ticket is not a list of 27 cells";
      break;
    }
    std::array<int, kCells> cells{};
    for (int k = 0; k < kCells; ++k) {
      const json& n = t[k];
      // Compared as long long so that a large number is not cut down to a valid cell first. An
      // unsigned value past that range turns negative and is refused as well. Unlike in whole(),
      // 5.0 is not accepted here.
      if (!n.is_number_integer() || n.get<long long>() < 0 || n.get<long long>() > 90) {
        m.tickets_bad = "a cell is not a whole number 0..90";
        break;
      }
      cells[k] = n.get<int>();
    }
    // The break above leaves only the loop over cells; this one ends the loop over tickets before
    // the half-read ticket is added.
    if (!m.tickets_bad.empty()) break;
    m.tickets.push_back(cells);
  }
  // Good tickets read before a bad one are dropped too, so the rooms see either the full list or
  // none.
  if (!m.tickets_bad.empty()) m.tickets.clear();
}

// Cell numbers 1..27, each at most once.
void read_power_cells(const json& j, ClientMessage& m) {
  // A missing list and an empty one mean the same: no cell is marked.
  auto it = j.find("power_cells");
  if (it == j.end()) return;
  const json& v = *it;
  if (!v.is_array() || v.size() > kCells) {
    m.power_cells_bad = "power_cells is not a list of cells";
    return;
  }
  for (const json& n : v) {
    // The range test must stay ahead of the lookup, which uses the cell number as an index.
    // Numbers are used as they come, from 1 to 27, so position 0 is never set.
    if (!n.is_number_integer() || n.get<long long>() < 1 || n.get<long long>() > kCells ||
        m.power_cells[n.get<int>()]) {
      m.power_cells_bad = "power_cells holds a bad or repeated cell";
      m.power_cells.reset();
      return;
    }
    m.power_cells[n.get<int>()] = true;
  }
}

// Reads the fields of one kind and throws Bad at the first that is missing or wrong, so the order
// of the reads decides which reason is reported. Members that the kind does not use keep their
// defaults, and unknown JSON members are ignored.
ClientMessage parse(const json& j, const std::string& kind, const ParseLimits& limits) {
  ClientMessage m;
  // 2^30 fits an int with either sign, as the casts in whole() need.
  constexpr int kMaxNo = 1 << 30;
  if (kind == wire::join_request || kind == wire::re_connect) {
    m.kind = kind == wire::join_request ? ClientKind::join : ClientKind::re_connect;
    // Any length the frame allows: the rooms cut a long name rather than leave it unanswered.
    m.player_name = text(j, "Player_name", limits.max_text);
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.foto_number = whole(j, "foto_number", -kMaxNo, kMaxNo);
    if (m.kind == ClientKind::re_connect) {
      m.room_no = whole(j, "room_no", 0, kMaxNo);
      m.seat_no = whole(j, "seat_no", 0, kMaxNo);
      m.seat_token = text(j, "seat_token", 128);
    } else {
      read_tickets(j, m);
      // Optional, and never a reason to refuse the join: anything but the integer 1, such as true
      // or 1.0, counts as not sending it.
      auto alive = j.find("sends_alive");
      m.sends_alive = alive != j.end() && alive->is_number_integer() && *alive == 1;
    }
    return m;
  }
  // Each prize has its own claim text, so the prize number is found by comparing the kind with
  // each text in turn. With no match the loop falls through to the kinds below.
  for (int p = 0; p < kPrizes; ++p) {
    if (kind != claim_msg(p)) continue;
    m.kind = ClientKind::claim;
    m.prize = p;
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.room_no = whole(j, "room_no", 0, kMaxNo);
    m.seat_no = whole(j, "seat_no", 0, kMaxNo);
    m.card_count = whole(j, "card_count", 1, 4);
    read_power_cells(j, m);
    return m;
  }
  if (kind == wire::power_up) {
    m.kind = ClientKind::power_up;
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.room_no = whole(j, "room_no", 0, kMaxNo);
    m.seat_no = whole(j, "seat_no", 0, kMaxNo);
    m.card_count = whole(j, "card_count", 1, 4);
    m.power_kind = whole(j, "kind", kFirstPowerUp, kLastPowerUp);
    return m;
  }
  if (kind == wire::chat_request) {
    m.kind = ClientKind::chat;
    m.chat_msg = text(j, "chat_msg", limits.max_chat_in);
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.room_no = whole(j, "room_no", 0, kMaxNo);
    m.seat_no = whole(j, "seat_no", 0, kMaxNo);
    return m;
  }
  if (kind == wire::alive) {
    m.kind = ClientKind::alive;
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.room_no = whole(j, "room_no", 0, kMaxNo);
    m.seat_no = whole(j, "seat_no", 0, kMaxNo);
    return m;
  }
  if (kind == wire::private_create || kind == wire::private_join) {
    m.kind = kind == wire::private_create ? ClientKind::private_create : ClientKind::private_join;
    m.player_name = text(j, "Player_name", limits.max_text);
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.foto_number = whole(j, "foto_number", -kMaxNo, kMaxNo);
    // Creating needs a theme and joining needs a code; neither field is read for the other kind.
    // The code is only bounded in length here.
    if (m.kind == ClientKind::private_create)
      m.theme = whole(j, "theme", 0, 63);
    else
      m.room_code = text(j, "room_code", 64);
    return m;
  }
  if (kind == wire::private_tickets || kind == wire::private_start) {
    m.kind = kind == wire::private_tickets ? ClientKind::private_tickets : ClientKind::private_start;
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.room_no = whole(j, "room_no", 0, kMaxNo);
    m.seat_no = whole(j, "seat_no", 0, kMaxNo);
    if (m.kind == ClientKind::private_tickets)
      read_tickets(j, m);
    else
      m.bots = whole(j, "bots", 0, 1);
    return m;
  }
  if (kind == wire::close_request) {
    m.kind = ClientKind::close;
    m.unique_id = id(j, "unique_id", limits.max_id);
    m.dec_var = whole(j, "dec_var", -kMaxNo, kMaxNo);
    return m;
  }
  throw Bad{"unknown kind"};
}

// Writes compact JSON with non-ASCII characters left as they are. The replace handler puts U+FFFD
// in place of invalid UTF-8; the library's default would throw from whichever builder met a broken
// name.
std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Counts open brackets without parsing, so that a deeply nested frame is refused before a tree is
// built for it. {"a":[1]} reaches depth 2. A surplus closing bracket can take the count below
// zero, but such text is not JSON and the parser refuses it at that bracket.
bool nesting_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_text = false, escaped = false;
  for (char c : text) {
    // Brackets inside a text do not nest. The character after a backslash is skipped, so an
    // escaped quote does not end the text.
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
  // why may be null, for callers that need no reason.
  auto fail = [&](std::string reason) -> std::optional<ClientMessage> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  if (text.size() > limits.max_text) return fail("frame too long");
  if (!nesting_within(text, limits.max_depth)) return fail("nested too deeply");
  // The last argument turns exceptions off; bad syntax yields a discarded value instead, tested on
  // the next line.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded()) return fail("not JSON");
  if (!j.is_object()) return fail("not a JSON object");
  auto kind = j.find("msg");
  if (kind == j.end() || !kind->is_string()) return fail("no msg");
  const auto& name = kind->get_ref<const std::string&>();
  try {
    return parse(j, name, limits);
  } catch (const Bad& bad) {
    // The kind is the sender's own text and could be nearly as long as the frame, so at most 40
    // bytes of it are repeated in the reason.
    return fail(cut_utf8(name, 40) + ": " + bad.why);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

// Tabs and line breaks are controls too, so the result is a single line. Other bytes are copied
// unchanged, and valid UTF-8 stays valid.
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

namespace {

// Unicode's format characters (general category Cf).
bool is_format(char32_t c) {
  // Inclusive pairs. The range from 200b holds the zero-width joiner, so an emoji built with
  // joiners comes out as its separate parts.
  static constexpr char32_t ranges[][2] = {
      {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},
      {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},
      {0x200b, 0x200f},   {0x202a, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},
      {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd},
      {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
      {0xe0020, 0xe007f}};
  for (const auto& r : ranges)
    if (c >= r[0] && c <= r[1]) return true;
  return false;
}

}  // namespace

std::string without_controls_or_format(std::string_view text) {
  const std::string plain = without_controls(text);
  std::string out;
  out.reserve(plain.size());
  for (std::size_t i = 0; i < plain.size();) {
    const auto lead = static_cast<unsigned char>(plain[i]);
    // The lead byte tells how many bytes the character takes. This relies on valid UTF-8, since a
    // stray continuation byte would be taken for a two-byte lead.
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (i + len > plain.size()) break;  // cannot happen in valid UTF-8
    // The mask keeps the lead byte's payload bits, and each later byte adds six. E2 80 8B gives 2,
    // then 80, then 200B in hex, a zero-width space, which is left out.
    char32_t c = len == 1 ? lead : lead & (0x7f >> len);
    for (std::size_t b = 1; b < len; ++b) c = (c << 6) | (plain[i + b] & 0x3f);
    if (!is_format(c)) out.append(plain, i, len);
    i += len;
  }
  return out;
}

// max is in bytes, and the result may be shorter. An "a" followed by C3 A9 is three bytes; cut at
// 2, the cut would fall on the continuation byte A9, so it moves back to 1 and only "a" is left.
std::string cut_utf8(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t end = max;
  // Step back over continuation bytes so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string joined_msg(int room, int seat, int seconds, const std::string& seat_token) {
  return dump({{"msg", wire::joined},
               {"your_room", room},
               {"your_seat", seat},
               {"current_time", seconds},
               {"seat_token", seat_token}});
}

// The form with a room code sends -1 as current_time, where the other sends the seconds it was
// given.
std::string joined_msg(int room, int seat, const std::string& seat_token,
                       const std::string& room_code) {
  return dump({{"msg", wire::joined},
               {"your_room", room},
               {"your_seat", seat},
               {"current_time", -1},
               {"seat_token", seat_token},
               {"room_code", room_code}});
}

std::string array_order_msg(const std::vector<SeatView>& seats, const std::array<int, 90>& order) {
  json players = json::array();
  for (const auto& s : seats) {
    json seat = {{"player_id", id_json(s.player_id)},
                 {"player_name", s.player_name},
                 {"fotose_ids", s.fotose_ids}};
    // Sent only for computer players; a seat without the member is a person's.
    if (s.bot) seat["bot"] = 1;
    players.push_back(std::move(seat));
  }
  return dump({{"msg", wire::array_order}, {"playing_array", players}, {"send_array", order}});
}

std::string player_exited_msg(const std::string& id) {
  return dump({{"msg", wire::player_exited}, {"exit_player_id", id_json(id)}});
}

std::string prize_msg(int prize, const std::string& id, const std::string& name, int card_num) {
  return dump({{"msg", std::string(announcement_msg(prize))},
               {"player_id", id_json(id)},
               {"player_name", name},
               {"card_num", card_num}});
}

std::string chat_replay_msg(const std::string& line, const std::string& name) {
  return dump({{"msg", wire::chat_replay}, {"chating_players", line}, {"chater_name", name}});
}

std::string game_finished_msg(const std::vector<std::string>& ids) {
  json list = json::array();
  for (const auto& id : ids) list.push_back(id_json(id));
  return dump({{"msg", wire::game_finished}, {"id_arr", list}});
}

std::string re_connect_msg(const ResumeView& v) {
  json players = json::array();
  for (const auto& s : v.seats) {
    json seat = {{"player_id", id_json(s.player_id)},
                 {"player_name", s.player_name},
                 {"fotose_ids", s.fotose_ids}};
    if (s.bot) seat["bot"] = 1;
    // Like "bot", present only when it applies, so a reader must treat a missing member as no.
    if (s.left) seat["left"] = 1;
    players.push_back(std::move(seat));
  }
  json prizes = json::array();
  for (const auto& p : v.prizes)
    prizes.push_back({{"prize", std::string(announcement_msg(p.prize))},
                      {"player_id", id_json(p.player_id)},
                      {"player_name", p.player_name},
                      {"card_num", p.card_num}});
  // Two parallel lists per card: the kind at a position belongs to the cell at the same position.
  // Cells 5 and 9 with kinds 2 and 1 go out as [5,9] and [2,1], so both must be filled in the same
  // order.
  json cells = json::array(), kinds = json::array();
  for (const auto& card : v.power_cells) {
    json c = json::array(), k = json::array();
    for (const auto& cell : card) {
      c.push_back(cell.cell);
      k.push_back(cell.kind);
    }
    cells.push_back(std::move(c));
    kinds.push_back(std::move(k));
  }
  json j = {{"msg", wire::re_connected}, {"seat_token", v.seat_token},
            {"send_array", v.order},     {"playing_array", players},
            {"called", v.called},        {"next_call_ms", v.next_call_ms},
            {"tickets", v.tickets},      {"prizes", prizes},
            {"power_cells", cells},      {"power_kinds", kinds}};
  // Left out when empty, so its presence tells the game that the room has a code.
  if (!v.room_code.empty()) j["room_code"] = v.room_code;
  return dump(j);
}

std::string round_result_msg(int room, int seat, const std::vector<std::pair<int, int>>& won) {
  json list = json::array();
  // Prizes go out under the text that announces them, not by number, the same as in the other
  // messages that name a prize. With nothing won the list is empty but still sent.
  for (const auto& [prize, card] : won)
    list.push_back({{"prize", std::string(announcement_msg(prize))}, {"card_num", card}});
  return dump({{"msg", wire::round_result}, {"room_no", room}, {"seat_no", seat}, {"won", list}});
}

std::string re_connect_refused_msg(std::string_view reason) {
  return dump({{"msg", wire::re_connect_refused}, {"reason", std::string(reason)}});
}

std::string player_back_msg(const SeatView& s, int seat_no) {
  return dump({{"msg", wire::player_back},
               {"player_id", id_json(s.player_id)},
               {"player_name", s.player_name},
               {"fotose_ids", s.fotose_ids},
               {"seat_no", seat_no}});
}

std::string claim_refused_msg(int prize, int card_num, std::string_view reason) {
  return dump({{"msg", wire::claim_refused},
               {"prize", std::string(announcement_msg(prize))},
               {"card_num", card_num},
               {"reason", std::string(reason)}});
}

std::string power_up_dealt_msg(int kind, int card_num, const std::vector<int>& cells) {
  return dump(
      {{"msg", wire::power_up_dealt}, {"kind", kind}, {"card_num", card_num}, {"cells", cells}});
}

std::string power_up_refused_msg(int kind, int card_num, std::string_view reason) {
  return dump({{"msg", wire::power_up_refused},
               {"kind", kind},
               {"card_num", card_num},
               {"reason", std::string(reason)}});
}

std::string chat_refused_msg(std::string_view reason) {
  return dump({{"msg", wire::chat_refused}, {"reason", std::string(reason)}});
}

std::string join_refused_msg(std::string_view reason) {
  return dump({{"msg", wire::join_refused}, {"reason", std::string(reason)}});
}

std::string heartbeat_msg() {
  return dump({{"msg", wire::heartbeat}});
}

std::string seat_freed_msg(std::string_view reason) {
  return dump({{"msg", wire::seat_freed}, {"reason", reason}});
}

std::string private_room_msg(const PrivateRoomView& room) {
  json seats = json::array();
  for (std::size_t i = 0; i < room.seats.size(); ++i) {
    const auto& s = room.seats[i];
    // Seats are numbered from 1 by their place in the list, so the view must hold them in seat
    // order without gaps.
    seats.push_back({{"seat_no", i + 1},
                     {"player_id", id_json(s.player_id)},
                     {"player_name", s.player_name},
                     {"fotose_ids", s.fotose_ids},
                     {"ready", s.ready ? 1 : 0}});
  }
  json j = {{"msg", wire::private_room},
            {"room_code", room.room_code},
            {"theme", room.theme},
            {"host_seat", room.host_seat},
            {"state", std::string(room.state)},
            {"bots", room.bots ? 1 : 0},
            {"seats", std::move(seats)}};
  // The countdown is sent only while the state is "starting"; in other states the member is absent
  // rather than zero.
  if (room.state == "starting") j["starts_in"] = room.starts_in;
  return dump(j);
}

std::string private_refused_msg(std::string_view reason) {
  return dump({{"msg", wire::private_refused}, {"reason", std::string(reason)}});
}

}  // namespace tambola::server
