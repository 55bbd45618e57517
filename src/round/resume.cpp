#include "round/resume.hpp"

#include <algorithm>
#include <cstdio>

#include "core/pages.hpp"
#include "core/round_state.hpp"
#include "core/saved_state.hpp"
#include "core/server_settings.hpp"
#include "core/sound.hpp"
#include "core/wallet.hpp"
#include "platform/calendar.hpp"
#include "platform/clip.hpp"
#include "platform/layout.hpp"
#include "platform/secure_store.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/round_parts.hpp"
#include "round/round_start.hpp"
#include "rules/room_code.hpp"

namespace tambola {

namespace {

SecureStore& secure_or(SecureStore* given, std::unique_ptr<SecureStore>& own) {
  if (given) return *given;
  own = std::make_unique<MemorySecureStore>();
  return *own;
}

long long chips_of(PrizeKind kind, int level) {
  return static_cast<long long>(prize_info(kind).value) * std::max(1, level);
}

}  // namespace

Resume::Resume(RoundParts& parts)
    : p_(parts),
      kept_(parts.saved, secure_or(parts.secure, own_secure_)),
      offer_(need(parts.home_screen, "back_to_round")),
      offer_detail_(offer_.at("detail")),
      notice_(need(parts.screen, "seat_notice")),
      notice_message_(notice_.at("message")) {
  offer_.at("yes").on_press([this] { yes(); });
  offer_.at("no").on_press([this] { no(); });
  notice_.at("ok").on_press([this] {
    p_.sound.effect("click_sound");
    notice_.visible = false;
  });
  p_.pages.own_page(notice_, Pages::at_round_start);
}

Resume::~Resume() = default;

// ---- The record ----------------------------------------------------------------------------

std::optional<SeatRecord> Resume::current() const {
  const RoomClient& room = *p_.room;
  auto record = kept_.load();
  if (record && (record->room != room.room_number || record->seat != room.seat_number))
    record.reset();
  return record;
}

SeatRecord Resume::fresh() const {
  const RoomClient& room = *p_.room;
  SeatRecord r;
  r.host = p_.servers.room_host;
  r.port = p_.servers.room_port;
  r.embedded = p_.servers.room_embedded;
  r.room = room.room_number;
  r.seat = room.seat_number;
  r.code = room.private_code();
  r.tickets = p_.round_start->tickets();
  r.theme = theme();
  r.cards = p_.round.card_select_num;
  r.level = std::max(1, p_.saved.whole("level_value"));
  r.price = Wallet::card_price(r.cards, r.level);
  return r;
}

void Resume::on(const room_event::SeatToken&) {
  // "Joined" opens the record of a new seat; a reconnection's answer only renews the token.
  auto record = current();
  if (!record) record = fresh();
  kept_.set_token(p_.room->seat_token);
  kept_.save(*record);
}

void Resume::on(const room_event::Order&) {
  // A private room's seat is taken before its tickets are chosen: its record starts here.
  auto record = current();
  if (!record) {
    record = fresh();
    kept_.set_token(p_.room->seat_token);
  }
  record->tickets = p_.round_start->tickets();
  record->cards = p_.round.card_select_num;
  record->price = Wallet::card_price(record->cards, record->level);
  record->paid = true;
  record->started_at = p_.calendar.unix_ms();
  kept_.save(*record);
}

void Resume::on(const room_event::PrizeTaken& e) {
  if (!e.mine) return;
  auto record = kept_.load();
  if (!record) return;
  for (const KeptWin& w : record->won)
    if (w.kind == e.kind) return;
  record->won.push_back({e.kind, e.card, chips_of(e.kind, record->level), false});
  kept_.save(*record);
}

void Resume::reckoned() {
  kept_.clear();
}

void Resume::given_up() {
  if (!kept_.load()) return;
  kept_.clear();
  p_.saved.write_out();
}

long long Resume::settle(SeatRecord record, bool refund) {
  const long long owed = record.owed() + (refund && record.paid ? record.price : 0);
  if (owed > 0) p_.wallet.add_chips(owed, Wallet::WriteOut::later);
  kept_.clear();
  // The chips and the record's end in one write-out: a crash between them cannot pay twice.
  p_.saved.write_out();
  return owed;
}

// ---- Start-up ------------------------------------------------------------------------------

void Resume::at_start_up() {
  auto record = kept_.load();
  if (!record) {
    // A record that does not read holds nothing that can be settled.
    if (p_.saved.is_open() && p_.saved.has(KeptSeat::kKey)) given_up();
    return;
  }
  // Killed before its round started: the server freed the seat, nothing was paid.
  if (!record->paid) return given_up();
  const std::int64_t age = p_.calendar.unix_ms() - record->started_at;
  if (age < 0 || age > kLongestRoundMs) {
    settle(*record);
    return;
  }
  offer_detail_.text = std::to_string(record->cards) +
                       (record->cards == 1 ? " ticket" : " tickets") +
                       // A private room's number means nothing to its players; its code does.
                       (record->code.empty() ? " in room " + std::to_string(record->room)
                                             : " in room " + room_code::grouped(record->code));
  offer_.visible = true;
  offer_.bring_to_front();
}

void Resume::no() {
  p_.sound.effect("click_sound");
  offer_.visible = false;
  if (auto record = kept_.load()) settle(*record);
}

void Resume::yes() {
  p_.sound.effect("click_sound");
  offer_.visible = false;
  auto record = kept_.load();
  if (!record) return;
  asked_ = record;
  enter_game(record->theme);
  p_.round.card_select_num = record->cards;
  p_.round_start->use_tickets(record->tickets);
  // A server that ran inside the game ended with it; a new one knows nothing of the seat.
  if (record->embedded) return on(room_event::SeatLost{});
  p_.room->resume_seat(record->host, record->port, record->room, record->seat, kept_.token());
}

// ---- The answers ---------------------------------------------------------------------------

void Resume::on(const room_event::Resumed& e) {
  auto record = kept_.load();
  if (!record) record = asked_;
  if (!record) return;
  const msg::RoundNow& now = e.round;
  p_.round_start->resume_round();
  auto& cards = p_.cards;
  const int n = p_.round.card_select_num;
  // The power-ups' cells first: a remove covers a cell that was open when it was dealt.
  for (int c = 0; c < n && c < static_cast<int>(now.power_cells.size()); ++c)
    for (const auto& cell : now.power_cells[static_cast<std::size_t>(c)])
      p_.power_ups->restore_dealt(*cards[static_cast<std::size_t>(c)], cell.kind, cell.cell);
  p_.calling->set_order(now.order.send_array);
  p_.calling->resume_calls(now.called, now.next_call_ms);
  const PlayerId me = id_text(p_.saved.number("uniqueid_of_player"));
  std::vector<KeptWin> won;
  for (const msg::Prize& p : now.prizes) {
    const auto k = static_cast<std::size_t>(prize_index(p.kind));
    p_.claims->set_winner_name(p.kind, p.player_name);
    p_.round.prize_taken[k] = 1;
    p_.claims->prize_taken_on_cards(p.kind);
    if (p.player_id != me) continue;
    // Paid at this round's reckoning, as if it had never stopped.
    const long long chips = chips_of(p.kind, record->level);
    p_.round.tally.we_got[k] = 1;
    p_.round.tally.claim_amount += static_cast<int>(chips);
    won.push_back({p.kind, p.card_num, chips, false});
  }
  for (int c = 0; c < n; ++c) p_.calling->daub_called(*cards[static_cast<std::size_t>(c)]);
  // The server's word on what the seat took is the record's from here on.
  record->won = std::move(won);
  kept_.save(*record);
  asked_.reset();
}

void Resume::on(const room_event::SeatResult& e) {
  auto record = kept_.load();
  if (!record) record = asked_;
  asked_.reset();
  if (!record) return;
  // The server's list is what the seat won; a prize the record already credited is not paid
  // again.
  std::vector<KeptWin> won;
  for (const auto& w : e.won) {
    KeptWin kept{w.kind, w.card_num, chips_of(w.kind, record->level), false};
    for (const KeptWin& r : record->won)
      if (r.kind == w.kind) kept.credited = r.credited;
    won.push_back(kept);
  }
  record->won = won;
  const long long credited = settle(*record);
  if (won.empty()) {
    notice("Your last round ended while you were away. Your tickets won nothing this time.");
  } else {
    notice("Your last round ended while you were away. Your tickets won " + prizes_text(won) +
           ": +" + std::to_string(credited) + " chips.");
  }
}

void Resume::on(const room_event::SeatLost&) {
  auto record = kept_.load();
  if (!record) record = asked_;
  asked_.reset();
  if (!record) return;
  // A round on the game's own server ended with the game: given back, its price would make
  // every losing round free to whoever ends the game in time.
  const bool refund = !record->embedded;
  const long long credited = settle(*record, refund);
  std::string text = "Your seat in the last round was lost";
  text += refund ? ", so its " + std::to_string(record->price) + " chips are back in your balance."
                 : " when the game closed.";
  if (!record->won.empty())
    text += " What your tickets won there is yours: " + prizes_text(record->won) + ".";
  if (credited > 0) text += " +" + std::to_string(credited) + " chips.";
  notice(text);
}

std::string Resume::prizes_text(const std::vector<KeptWin>& won) {
  std::string text;
  for (std::size_t i = 0; i < won.size(); ++i) {
    if (i > 0) text += i + 1 == won.size() ? " and " : ", ";
    text += prize_info(won[i].kind).title;
  }
  return text;
}

void Resume::notice(const std::string& text) {
  notice_message_.text = text;
  notice_.visible = true;
  notice_.bring_to_front();
}

}  // namespace tambola
