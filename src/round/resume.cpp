#include "round/resume.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/clip.hpp"
#include "platform/secure_store.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/round_start.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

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

Resume::Resume(Game& game)
    : g_(game),
      kept_(game.saved, secure_or(game.sv.secure, own_secure_)),
      offer_(game.home_clip("back_to_round")),
      offer_detail_(offer_.at("detail")),
      notice_(game.game_clip("seat_notice")),
      notice_message_(notice_.at("message")) {
  offer_.at("yes").on_press([this] { yes(); });
  offer_.at("no").on_press([this] { no(); });
  notice_.at("ok").on_press([this] {
    g_.sound.effect("click_sound");
    notice_.visible = false;
  });
  g_.shell->own_page(notice_, Shell::at_round_start);
}

Resume::~Resume() = default;

// ---- The record ----------------------------------------------------------------------------

std::optional<SeatRecord> Resume::current() const {
  const RoomClient& room = *g_.room;
  auto record = kept_.load();
  if (record && (record->room != room.room_number || record->seat != room.seat_number))
    record.reset();
  return record;
}

SeatRecord Resume::fresh() const {
  const RoomClient& room = *g_.room;
  SeatRecord r;
  r.host = g_.sv.servers.room_host;
  r.port = g_.sv.servers.room_port;
  r.embedded = g_.sv.servers.room_embedded;
  r.room = room.room_number;
  r.seat = room.seat_number;
  r.tickets = g_.round_start->tickets();
  r.theme = g_.shell->theme();
  r.cards = g_.round.card_select_num;
  r.level = std::max(1, g_.saved.whole("level_value"));
  r.price = Wallet::card_price(r.cards, r.level);
  return r;
}

void Resume::on(const room_event::SeatToken&) {
  // "Joined" opens the record of a new seat; a reconnection's answer only renews the token.
  auto record = current();
  if (!record) record = fresh();
  kept_.set_token(g_.room->seat_token);
  kept_.save(*record);
}

void Resume::on(const room_event::Order&) {
  // A private room's seat is taken before its tickets are chosen: its record starts here.
  auto record = current();
  if (!record) {
    record = fresh();
    kept_.set_token(g_.room->seat_token);
  }
  record->tickets = g_.round_start->tickets();
  record->cards = g_.round.card_select_num;
  record->price = Wallet::card_price(record->cards, record->level);
  record->paid = true;
  record->started_at = g_.sv.calendar.unix_ms();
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
  g_.saved.write_out();
}

long long Resume::settle(SeatRecord record, bool refund) {
  const long long owed = record.owed() + (refund && record.paid ? record.price : 0);
  if (owed > 0) g_.wallet.add_chips(owed, Wallet::WriteOut::later);
  kept_.clear();
  // The chips and the record's end in one write-out: a crash between them cannot pay twice.
  g_.saved.write_out();
  return owed;
}

// ---- Start-up ------------------------------------------------------------------------------

void Resume::at_start_up() {
  auto record = kept_.load();
  if (!record) {
    // A record that does not read holds nothing that can be settled.
    if (g_.saved.is_open() && g_.saved.has(KeptSeat::kKey)) given_up();
    return;
  }
  // Killed before its round started: the server freed the seat, nothing was paid.
  if (!record->paid) return given_up();
  const std::int64_t age = g_.sv.calendar.unix_ms() - record->started_at;
  if (age < 0 || age > kLongestRoundMs) {
    settle(*record);
    return;
  }
  offer_detail_.text = std::to_string(record->cards) +
                       (record->cards == 1 ? " ticket" : " tickets") + " in room " +
                       std::to_string(record->room);
  offer_.visible = true;
  offer_.bring_to_front();
}

void Resume::no() {
  g_.sound.effect("click_sound");
  offer_.visible = false;
  if (auto record = kept_.load()) settle(*record);
}

void Resume::yes() {
  g_.sound.effect("click_sound");
  offer_.visible = false;
  auto record = kept_.load();
  if (!record) return;
  asked_ = record;
  g_.shell->enter_game_screen(record->theme);
  g_.round.card_select_num = record->cards;
  g_.round_start->use_tickets(record->tickets);
  // A server that ran inside the game ended with it; a new one knows nothing of the seat.
  if (record->embedded) return on(room_event::SeatLost{});
  g_.room->resume_seat(record->host, record->port, record->room, record->seat, kept_.token());
}

// ---- The answers ---------------------------------------------------------------------------

void Resume::on(const room_event::Resumed& e) {
  auto record = kept_.load();
  if (!record) record = asked_;
  if (!record) return;
  const msg::RoundNow& now = e.round;
  g_.round_start->resume_round();
  auto& cards = g_.cards;
  const int n = g_.round.card_select_num;
  // The power-ups' cells first: a remove covers a cell that was open when it was dealt.
  for (int c = 0; c < n && c < static_cast<int>(now.power_cells.size()); ++c)
    for (const auto& cell : now.power_cells[static_cast<std::size_t>(c)])
      g_.power_ups->restore_dealt(*cards[static_cast<std::size_t>(c)], cell.kind, cell.cell);
  g_.calling->set_order(now.order.send_array);
  g_.calling->resume_calls(now.called, now.next_call_ms);
  const PlayerId me = id_text(g_.saved.number("uniqueid_of_player"));
  std::vector<KeptWin> won;
  for (const msg::Prize& p : now.prizes) {
    const auto k = static_cast<std::size_t>(prize_index(p.kind));
    g_.claims->set_winner_name(p.kind, p.player_name);
    g_.round.prize_taken[k] = 1;
    g_.claims->prize_taken_on_cards(p.kind);
    if (p.player_id != me) continue;
    // Paid at this round's reckoning, as if it had never stopped.
    const long long chips = chips_of(p.kind, record->level);
    g_.round.tally.we_got[k] = 1;
    g_.round.tally.claim_amount += static_cast<int>(chips);
    won.push_back({p.kind, p.card_num, chips, false});
  }
  for (int c = 0; c < n; ++c) g_.calling->daub_called(*cards[static_cast<std::size_t>(c)]);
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
  const long long credited = settle(*record, /*refund=*/true);
  std::string text = "Your seat in the last round was lost, so its " +
                     std::to_string(record->price) + " chips are back in your balance.";
  if (!record->won.empty())
    text += " What your tickets won there is yours too: " + prizes_text(record->won) + ".";
  text += " +" + std::to_string(credited) + " chips.";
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
