/*
 * Turns the record of a seat in a running round into JSON text and back, and keeps that text under
 * one key of the saved state. Saving writes the store out in the same call; loading yields no
 * record unless the text passes its checks. The seat's token goes through the secure store and is
 * not part of the text. The writers and readers here must use the same key names, since a missing
 * key, apart from the room's code, rejects the whole record.
 */
#include "round/kept_seat.hpp"

#include <nlohmann/json.hpp>

#include "platform/secure_store.hpp"
#include "core/saved_state.hpp"

namespace tambola {

using nlohmann::json;

namespace {

json ticket_json(const Ticket& t) {
  json finds = json::array();
  for (const Find& f : t.finds) finds.push_back({f.cell, f.kind});
  return {{"number", t.number},
          {"shown", t.shown},
          {"board", t.board_array},
          {"chosen", t.chosen},
          {"finds", finds},
          {"first", t.first_row_number_for_board_array},
          {"last", t.last_row_number_for_board_array}};
}

// Throws when a key is missing, a value cannot be converted or a check fails; from_text() catches
// that and drops the whole record.
Ticket ticket_of(const json& j) {
  Ticket t;
  j.at("number").get_to(t.number);
  j.at("shown").get_to(t.shown);
  j.at("board").get_to(t.board_array);
  j.at("chosen").get_to(t.chosen);
  const json& finds = j.at("finds");
  if (!finds.is_array() || finds.size() != t.finds.size()) throw std::runtime_error("finds");
  for (std::size_t i = 0; i < t.finds.size(); ++i)
    t.finds[i] = {finds[i].at(0).get<int>(), finds[i].at(1).get<int>()};
  j.at("first").get_to(t.first_row_number_for_board_array);
  j.at("last").get_to(t.last_row_number_for_board_array);
  // Cells count from 1, so number[0] goes unchecked. A 0 or a 91 in number[1] rejects the ticket.
  for (int k = 1; k <= kCells; ++k)
    if (t.number[k] < 1 || t.number[k] > 90) throw std::runtime_error("number");
  return t;
}

}  // namespace

long long SeatRecord::owed() const {
  long long sum = 0;
  for (const KeptWin& w : won)
    if (!w.credited) sum += w.chips;
  return sum;
}

std::string KeptSeat::to_text(const SeatRecord& r) {
  json tickets = json::array();
  for (const Ticket& t : r.tickets) tickets.push_back(ticket_json(t));
  json won = json::array();
  for (const KeptWin& w : r.won)
    won.push_back({{"prize", prize_index(w.kind)},
                   {"card", w.card},
                   {"chips", w.chips},
                   {"credited", w.credited}});
  return json{{"host", r.host},   {"port", r.port},   {"embedded", r.embedded},
              {"room", r.room},   {"seat", r.seat},   {"code", r.code},   {"tickets", tickets},
              {"theme", r.theme}, {"cards", r.cards}, {"level", r.level},
              {"price", r.price}, {"paid", r.paid},   {"started_at", r.started_at},
              {"won", won}}
      .dump();
}

std::optional<SeatRecord> KeptSeat::from_text(const std::string& text) {
  // With exceptions off, unreadable text gives a discarded value, which is not an object, so the
  // next test covers it too.
  const json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  try {
    SeatRecord r;
    r.host = j.at("host").get<std::string>();
    r.port = j.at("port").get<int>();
    r.embedded = j.at("embedded").get<bool>();
    r.room = j.at("room").get<int>();
    r.seat = j.at("seat").get<int>();
    // Records written before private rooms kept codes have none.
    r.code = j.value("code", std::string());
    for (const json& t : j.at("tickets")) r.tickets.push_back(ticket_of(t));
    r.theme = j.at("theme").get<int>();
    r.cards = j.at("cards").get<int>();
    r.level = j.at("level").get<int>();
    r.price = j.at("price").get<long long>();
    r.paid = j.at("paid").get<bool>();
    r.started_at = j.at("started_at").get<std::int64_t>();
    for (const json& w : j.at("won")) {
      // The prize is stored as its index, so it has to be in range before it picks from
      // kPrizeKinds.
      const int k = w.at("prize").get<int>();
      if (k < 0 || k >= kPrizes) return std::nullopt;
      r.won.push_back({kPrizeKinds[static_cast<std::size_t>(k)], w.at("card").get<int>(),
                       w.at("chips").get<long long>(), w.at("credited").get<bool>()});
    }
    // A record for 2 cards must hold exactly 2 tickets.
    if (r.cards < 1 || r.cards > 4 || r.tickets.size() != static_cast<std::size_t>(r.cards))
      return std::nullopt;
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<SeatRecord> KeptSeat::load() const {
  if (!saved_.is_open() || !saved_.has(kKey)) return std::nullopt;
  return from_text(saved_.text(kKey));
}

void KeptSeat::save(const SeatRecord& record) {
  saved_.set(kKey, to_text(record));
  saved_.write_out();
}

std::string KeptSeat::token() const {
  return secure_.get(kTokenItem).value_or("");
}

void KeptSeat::set_token(const std::string& token) {
  secure_.put(kTokenItem, token);
}

void KeptSeat::clear() {
  // Nothing is written out here, unlike in save().
  if (saved_.is_open() && saved_.has(kKey)) saved_.store().erase(kKey);
  // A blank item counts as no token, just as token() reads a missing one as "". The test spares a
  // write when there is nothing to blank.
  if (!token().empty()) secure_.put(kTokenItem, "");
}

}  // namespace tambola
