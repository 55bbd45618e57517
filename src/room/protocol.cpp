/*
 * Translates between the room server's JSON texts and the typed messages of the game, and keeps no
 * state between calls. An incoming text goes through parse_server_message, which checks its size,
 * form and depth, then hands the object to parse, where the "msg" member picks the branch that
 * builds one message. The small readers at the top check presence, type and range, and throw Bad
 * at the first fault, so a caller gets either a complete message or an empty optional with a
 * reason. Outgoing texts are built by one function per request, which returns the serialized
 * object and leaves the sending to the caller.
 */
#include "room/protocol.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "rules/messages.hpp"

namespace tambola {

using nlohmann::json;

namespace {

// In bytes, tested before the JSON parser runs, so an oversized text costs no parsing.
constexpr std::size_t kMaxText = 16 * 1024;
// Levels below the top object: a value at level 8 still passes, one at level 9 makes deeper_than
// true.
constexpr int kMaxDepth = 8;
// A room code is six characters; what is longer is kept only this far (for the log).
constexpr std::size_t kMaxCode = 16;

// The readers' way out of any nesting: parse_server_message turns it into the dropped message's
// reason, and the re_connected branch catches it to do without the round.
struct Bad {
  std::string why;
};

// Each level passes on limit - 1, and a negative limit ends the descent at once, so the recursion
// itself goes no deeper than the limit allows. Plain values count as a level too.
bool deeper_than(const json& j, int limit) {
  if (limit < 0) return true;
  if (j.is_object())
    for (const auto& [k, v] : j.items())
      if (deeper_than(v, limit - 1)) return true;
  if (j.is_array())
    for (const auto& v : j)
      if (deeper_than(v, limit - 1)) return true;
  return false;
}

// The reference points into j, so it holds only while j lives. On a value that is not an object,
// find gives end(), which reports the member as missing.
const json& member(const json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end()) throw Bad{std::string("missing ") + name};
  return *it;
}

// Accepts fractions and cuts them toward zero: 2.9 gives 2 and -0.5 gives 0. The bound of 1e9
// either way fits an int, which keeps the cast below defined.
int whole(const json& j, const char* name) {
  const json& v = member(j, name);
  if (!v.is_number()) throw Bad{std::string(name) + " is not a number"};
  const double d = v.get<double>();
  if (!std::isfinite(d) || d < -1e9 || d > 1e9) throw Bad{std::string(name) + " is out of range"};
  return static_cast<int>(d);
}

std::string text(const json& j, const char* name) {
  const json& v = member(j, name);
  if (!v.is_string()) throw Bad{std::string(name) + " is not a text"};
  return v.get<std::string>();
}

// Numbers become text here, so that ids can be compared as strings wherever they came from: 42 and
// "42" both give "42". An empty text is accepted, and in a private room it marks an empty seat.
PlayerId id_of(const json& v, const char* name) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) {
    const double d = v.get<double>();
    if (std::isfinite(d)) return id_text(d);
  }
  throw Bad{std::string(name) + " is not an id"};
}

PrizeKind prize_named(const std::string& name) {
  for (PrizeKind k : kPrizeKinds)
    if (name == announcement_name(k)) return k;
  throw Bad{"prize is not a prize"};
}

// Serves both the entries of a playing_array and a player_back message, whose seat members lie in
// the message itself. "bot" and "left" are optional and count only as numbers: 1 sets the flag,
// while a missing member or a JSON true leaves it false.
msg::Seat seat_of(const json& s) {
  if (!s.is_object()) throw Bad{"a seat is not an object"};
  msg::Seat seat;
  seat.player_id = id_of(member(s, "player_id"), "player_id");
  seat.player_name = text(s, "player_name");
  seat.fotose_ids = whole(s, "fotose_ids");
  // Read as a double: a number past int's range (1e300) would make the conversion undefined.
  if (auto it = s.find("bot"); it != s.end() && it->is_number()) seat.bot = it->get<double>() != 0;
  if (auto it = s.find("left"); it != s.end() && it->is_number()) seat.left = it->get<double>() != 0;
  return seat;
}

// Also called by round_now, whose object carries the same two members next to its own.
msg::ArrayOrder array_order(const json& j) {
  msg::ArrayOrder m;
  const json& seats = member(j, "playing_array");
  const json& order = member(j, "send_array");
  if (!seats.is_array() || !order.is_array()) throw Bad{"playing_array or send_array"};
  for (const auto& s : seats) {
    // Seats past the fifth are ignored without being checked, so a fault in one of them does not
    // reject the order.
    if (m.playing_array.size() == 5) break;
    m.playing_array.push_back(seat_of(s));
  }
  // Indexed by the number itself, hence 91 entries for 1 to 90, with entry 0 unused.
  bool seen[91] = {};
  for (const auto& n : order) {
    if (!n.is_number_integer()) throw Bad{"send_array holds a non-integer"};
    const auto v = n.get<std::int64_t>();
    // The range tests must stay ahead of seen[v]: they short-circuit, so a number such as 200 does
    // not index past the array.
    if (v < 1 || v > 90 || seen[v]) throw Bad{"send_array holds a bad or repeated number"};
    seen[v] = true;
    m.send_array.push_back(static_cast<int>(v));
  }
  return m;
}

msg::PrivateRoom private_room(const json& j) {
  msg::PrivateRoom m;
  m.room_code = text(j, "room_code").substr(0, kMaxCode);
  m.theme = whole(j, "theme");
  m.host_seat = whole(j, "host_seat");
  if (m.host_seat < 1 || m.host_seat > 5) throw Bad{"host_seat is not a seat"};
  const std::string state = text(j, "state");
  if (state == "waiting")
    m.state = msg::PrivateState::waiting;
  else if (state == "starting")
    m.state = msg::PrivateState::starting;
  else if (state == "playing")
    m.state = msg::PrivateState::playing;
  else
    throw Bad{"state is not a room's state"};
  // Read only while starting, so in the other states the member may be absent and starts_in stays
  // 0. A value outside 0 to 60 is pulled to the nearer end instead of rejecting the message.
  if (m.state == msg::PrivateState::starting)
    m.starts_in = std::clamp(whole(j, "starts_in"), 0, 60);
  m.bots = whole(j, "bots") != 0;
  const json& seats = member(j, "seats");
  if (!seats.is_array() || seats.size() != 5) throw Bad{"seats is not five seats"};
  for (const auto& s : seats) {
    if (!s.is_object()) throw Bad{"a seat is not an object"};
    msg::PrivateSeat seat;
    seat.seat_no = whole(s, "seat_no");
    // The seat number must match the position: with two seats stored, the next must be 3. Readers
    // can therefore take seat n from seats[n - 1].
    if (seat.seat_no != static_cast<int>(m.seats.size()) + 1) throw Bad{"seats out of order"};
    seat.player_id = id_of(member(s, "player_id"), "player_id");
    seat.player_name = text(s, "player_name");
    seat.fotose_ids = whole(s, "fotose_ids");
    seat.ready = whole(s, "ready") != 0;
    m.seats.push_back(std::move(seat));
  }
  return m;
}

// Fills the round from the same object as the token, in one pass: a Bad from any member discards
// the whole round, not just that member.
msg::RoundNow round_now(const json& j) {
  msg::RoundNow r;
  r.order = array_order(j);
  r.called = whole(j, "called");
  // Checked against the order just read. Equality is allowed and means every number has been
  // called, so called is a count and not always a valid index.
  if (r.called < 0 || r.called > static_cast<int>(r.order.send_array.size()))
    throw Bad{"called is out of range"};
  r.next_call_ms = whole(j, "next_call_ms");
  const json& tickets = member(j, "tickets");
  if (!tickets.is_array() || tickets.empty() || tickets.size() > 4) throw Bad{"tickets"};
  for (const auto& t : tickets) {
    if (!t.is_array() || t.size() != 27) throw Bad{"a ticket is not 27 cells"};
    std::array<int, 27> cells{};
    for (std::size_t k = 0; k < 27; ++k) {
      if (!t[k].is_number_integer() || t[k].get<int>() < 0 || t[k].get<int>() > 90)
        throw Bad{"a ticket holds a bad cell"};
      cells[k] = t[k].get<int>();
    }
    r.tickets.push_back(cells);
  }
  const json& prizes = member(j, "prizes");
  if (!prizes.is_array() || prizes.size() > kPrizes) throw Bad{"prizes"};
  for (const auto& p : prizes) {
    if (!p.is_object()) throw Bad{"a prize is not an object"};
    msg::Prize m;
    m.kind = prize_named(text(p, "prize"));
    m.player_id = id_of(member(p, "player_id"), "player_id");
    m.player_name = text(p, "player_name");
    m.card_num = whole(p, "card_num");
    r.prizes.push_back(std::move(m));
  }
  const json& cells = member(j, "power_cells");
  // Optional and parallel to power_cells: the kind at [c][i] belongs to the cell at [c][i].
  const json* kinds = j.contains("power_kinds") ? &j.at("power_kinds") : nullptr;
  if (!cells.is_array() || cells.size() > 4) throw Bad{"power_cells"};
  for (std::size_t c = 0; c < cells.size(); ++c) {
    if (!cells[c].is_array() || cells[c].size() > 27) throw Bad{"power_cells"};
    auto& card = r.power_cells.emplace_back();
    for (std::size_t i = 0; i < cells[c].size(); ++i) {
      const json& cell = cells[c][i];
      if (!cell.is_number_integer() || cell.get<int>() < 1 || cell.get<int>() > 27)
        throw Bad{"power_cells holds a bad cell"};
      // Stays in force when power_kinds is missing, too short or holds a non-integer at this
      // place, so a gap there does not reject the round. With cells [[3, 9]] and kinds [[2]], cell
      // 3 gets kind 2 and cell 9 gets kind 5.
      int kind = 5;
      if (kinds && kinds->is_array() && c < kinds->size() && (*kinds)[c].is_array() &&
          i < (*kinds)[c].size() && (*kinds)[c][i].is_number_integer())
        kind = (*kinds)[c][i].get<int>();
      card.push_back({cell.get<int>(), kind});
    }
  }
  if (auto it = j.find("room_code"); it != j.end() && it->is_string())
    r.room_code = it->get<std::string>();
  return r;
}

// Compares kind with one name after another and returns from the first match. Optional members are
// looked up with find and skipped when absent or of another type; the required ones go through the
// readers, which throw.
ServerMessage parse(const json& j, const std::string& kind) {
  if (kind == wire::joined) {
    msg::Joined m;
    m.your_room = whole(j, "your_room");
    m.your_seat = whole(j, "your_seat");
    m.current_time = whole(j, "current_time");
    if (auto it = j.find("seat_token"); it != j.end() && it->is_string())
      m.seat_token = it->get<std::string>();
    if (auto it = j.find("room_code"); it != j.end() && it->is_string())
      m.room_code = it->get<std::string>().substr(0, kMaxCode);
    return m;
  }
  if (kind == wire::private_room) return private_room(j);
  if (kind == wire::private_refused) return msg::PrivateRefused{text(j, "reason")};
  if (kind == wire::array_order) return array_order(j);
  if (kind == wire::player_exited)
    return msg::PlayerExited{id_of(member(j, "exit_player_id"), "id")};
  // A prize announcement has no kind name of its own: "msg" holds the name of the prize, so every
  // prize is tried.
  for (PrizeKind k : kPrizeKinds) {
    if (kind != announcement_name(k)) continue;
    msg::Prize m;
    m.kind = k;
    m.player_id = id_of(member(j, "player_id"), "player_id");
    m.player_name = text(j, "player_name");
    m.card_num = whole(j, "card_num");
    return m;
  }
  if (kind == wire::chat_replay)
    return msg::ChatReplay{text(j, "chating_players"), text(j, "chater_name")};
  if (kind == wire::game_finished) {
    msg::GameFinished m;
    const json& ids = member(j, "id_arr");
    if (!ids.is_array()) throw Bad{"id_arr is not an array"};
    for (const auto& id : ids) {
      // Ids past the 64th are dropped unread, and the round's end still gets through.
      if (m.id_arr.size() == 64) break;
      m.id_arr.push_back(id_of(id, "id_arr"));
    }
    return m;
  }
  if (kind == wire::re_connected) {
    msg::ReConnect m;
    if (auto it = j.find("seat_token"); it != j.end() && it->is_string())
      m.seat_token = it->get<std::string>();
    // A game that only lost its connection needs the token alone: a round it cannot read
    // leaves the token good.
    if (j.contains("send_array")) {
      // A throw comes before the assignment, so m.round stays empty. RoomClient then gives up the
      // seat if it was resuming after a restart, and otherwise just stores the new token.
      try {
        m.round = round_now(j);
      } catch (const Bad&) {
      }
    }
    return m;
  }
  if (kind == wire::round_result) {
    msg::RoundResult m;
    m.room_no = whole(j, "room_no");
    m.seat_no = whole(j, "seat_no");
    const json& won = member(j, "won");
    if (!won.is_array() || won.size() > kPrizes) throw Bad{"won is not a list of prizes"};
    for (const auto& w : won) {
      if (!w.is_object()) throw Bad{"won holds a non-object"};
      m.won.push_back({prize_named(text(w, "prize")), whole(w, "card_num")});
    }
    return m;
  }
  if (kind == wire::re_connect_refused) return msg::ReConnectRefused{text(j, "reason")};
  if (kind == wire::player_back) {
    msg::PlayerBack m;
    m.seat = seat_of(j);
    m.seat_no = whole(j, "seat_no");
    return m;
  }
  if (kind == wire::claim_refused) {
    msg::ClaimRefused m;
    const std::string prize = text(j, "prize");
    bool known = false;
    for (PrizeKind k : kPrizeKinds)
      if (prize == announcement_name(k)) m.kind = k, known = true;
    if (!known) throw Bad{"prize is not a prize"};
    m.card_num = whole(j, "card_num");
    m.reason = text(j, "reason");
    return m;
  }
  if (kind == wire::power_up_dealt) {
    msg::PowerUpDealt m;
    m.kind = whole(j, "kind");
    m.card_num = whole(j, "card_num");
    const json& cells = member(j, "cells");
    // An empty list is valid: the power-up was dealt but drew no cell.
    if (!cells.is_array() || cells.size() > 2) throw Bad{"cells is not a list of cells"};
    for (const auto& c : cells) {
      // Read as 64 bits for the test, so a large number is refused before it is narrowed to int.
      if (!c.is_number_integer() || c.get<std::int64_t>() < 1 || c.get<std::int64_t>() > 27)
        throw Bad{"cells holds a bad cell"};
      m.cells.push_back(c.get<int>());
    }
    return m;
  }
  if (kind == wire::power_up_refused)
    return msg::PowerUpRefused{whole(j, "kind"), whole(j, "card_num"), text(j, "reason")};
  if (kind == wire::join_refused) return msg::JoinRefused{text(j, "reason")};
  if (kind == wire::heartbeat) return msg::Heartbeat{};
  if (kind == wire::chat_refused) return msg::ChatRefused{text(j, "reason")};
  if (kind == wire::seat_freed) return msg::SeatFreed{text(j, "reason")};
  throw Bad{"unknown kind"};
}

// Each inner pair starts with a string, which makes the library build an object here and not an
// array. The requests that add to it do so by assigning members.
json identity(const ClientIdentity& me) {
  return {{"Player_name", me.name}, {"unique_id", me.unique_id}};
}

}  // namespace

PlayerId id_text(double number) {
  // Below 9.0e15, just under 2^53, a double holds each whole number exactly and the cast fits 64
  // bits: 42.0 gives "42", without a decimal point. Fractions and larger numbers keep the JSON
  // library's spelling, as 2.5 gives "2.5".
  if (std::floor(number) == number && std::fabs(number) < 9.0e15)
    return std::to_string(static_cast<std::int64_t>(number));
  return json(number).dump();
}

// The checks run from cheap to costly, and the depth is tested before any member is read. *why is
// written only on failure and may be null.
std::optional<ServerMessage> parse_server_message(std::string_view text, std::string* why) {
  if (text.size() > kMaxText) {
    if (why) *why = "too long";
    return std::nullopt;
  }
  // The false turns exceptions off: a malformed text comes back as a discarded value, tested next.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    if (why) *why = "not a JSON object";
    return std::nullopt;
  }
  if (deeper_than(j, kMaxDepth)) {
    if (why) *why = "nested too deeply";
    return std::nullopt;
  }
  auto kind = j.find("msg");
  if (kind == j.end() || !kind->is_string()) {
    if (why) *why = "no msg";
    return std::nullopt;
  }
  // Bad's reason gets the message's kind in front, so the log tells which message was dropped. The
  // second handler covers the JSON library's own errors, which would otherwise escape to the
  // socket's callback.
  try {
    return parse(j, kind->get<std::string>());
  } catch (const Bad& bad) {
    if (why) *why = kind->get<std::string>() + ": " + bad.why;
  } catch (const json::exception& e) {
    if (why) *why = e.what();
  }
  return std::nullopt;
}

std::string join_request(const ClientIdentity& me, const std::vector<TicketCells>& tickets) {
  json j = identity(me);
  j["msg"] = wire::join_request;
  j["foto_number"] = me.foto_number;
  j["tickets"] = tickets;
  j["sends_alive"] = 1;
  return j.dump();
}

// Must carry the latest token: RoomClient replaces its copy whenever an answer brings a new one,
// since a token is good for one reconnection.
std::string re_connect(const ClientIdentity& me, int room_no, int seat_no,
                       const std::string& seat_token) {
  json j = identity(me);
  j["msg"] = wire::re_connect;
  j["foto_number"] = me.foto_number;
  j["room_no"] = room_no;
  j["seat_no"] = seat_no;
  j["seat_token"] = seat_token;
  return j.dump();
}

// The prize travels as the message's kind, under its claim_name, not the announcement_name used on
// the way in. Despite its name, card_count says which card is meant: RoomClient::send_claim passes
// its card there.
std::string claim(PrizeKind kind, const ClientIdentity& me, int room_no, int seat_no,
                  int card_count) {
  json j = identity(me);
  j["msg"] = std::string(claim_name(kind));
  j["room_no"] = room_no;
  j["seat_no"] = seat_no;
  j["card_count"] = card_count;
  return j.dump();
}

// As in claim, card_count holds the card the power-up is fired on, not a number of cards.
std::string power_up(int kind, const ClientIdentity& me, int room_no, int seat_no, int card_count) {
  json j = identity(me);
  j["msg"] = wire::power_up;
  j["kind"] = kind;
  j["room_no"] = room_no;
  j["seat_no"] = seat_no;
  j["card_count"] = card_count;
  return j.dump();
}

std::string chat_request(const ClientIdentity& me, const std::string& line, int room_no,
                         int seat_no) {
  json j = identity(me);
  j["msg"] = wire::chat_request;
  j["chat_msg"] = line;
  j["room_no"] = room_no;
  j["seat_no"] = seat_no;
  // The line may hold bytes that are not valid UTF-8, on which a plain dump() throws. The replace
  // handler puts U+FFFD in their place; the other arguments are the defaults, compact and
  // unescaped.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string alive(const ClientIdentity& me, int room_no, int seat_no) {
  return json{
      {"msg", wire::alive}, {"unique_id", me.unique_id}, {"room_no", room_no}, {"seat_no", seat_no}}
      .dump();
}

// RoomClient passes the round's game_starting_var as dec_var, so it must be called before that
// value is reset.
std::string close_request(const ClientIdentity& me, int dec_var) {
  return json{{"msg", wire::close_request}, {"unique_id", me.unique_id}, {"dec_var", dec_var}}
      .dump();
}

}  // namespace tambola

namespace tambola {

// Carries no tickets: they follow in private_tickets once "Joined" has given the room and seat
// numbers.
std::string private_create(const ClientIdentity& me, int theme) {
  json j = identity(me);
  j["msg"] = wire::private_create;
  j["foto_number"] = me.foto_number;
  j["theme"] = theme;
  return j.dump();
}

std::string private_join(const ClientIdentity& me, const std::string& room_code) {
  json j = identity(me);
  j["msg"] = wire::private_join;
  j["foto_number"] = me.foto_number;
  j["room_code"] = room_code;
  // The code comes from the caller unchecked, so bad UTF-8 is replaced as in chat_request instead
  // of throwing.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Needs the numbers from "Joined", so it can only follow a completed private join. The player is
// named by unique_id alone.
std::string private_tickets(const ClientIdentity& me, int room_no, int seat_no,
                            const std::vector<TicketCells>& tickets) {
  return json{{"msg", wire::private_tickets},
              {"unique_id", me.unique_id},
              {"room_no", room_no},
              {"seat_no", seat_no},
              {"tickets", tickets}}
      .dump();
}

// bots goes out as 1 or 0, the numeric form in which private_room reads it back; whole would
// refuse a JSON true.
std::string private_start(const ClientIdentity& me, int room_no, int seat_no, bool bots) {
  return json{{"msg", wire::private_start},
              {"unique_id", me.unique_id},
              {"room_no", room_no},
              {"seat_no", seat_no},
              {"bots", bots ? 1 : 0}}
      .dump();
}

}  // namespace tambola
