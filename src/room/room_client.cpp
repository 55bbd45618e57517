#include "room/room_client.hpp"

#include <algorithm>
#include <cstdio>

#include "core/game_timers.hpp"
#include "core/pages.hpp"
#include "core/round_state.hpp"
#include "core/saved_state.hpp"
#include "core/server_settings.hpp"
#include "core/sound.hpp"
#include "platform/clip.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "platform/tween.hpp"
#include "room/room_parts.hpp"

namespace tambola {
namespace {

// The lobby buttons a connection attempt takes away until "Joined".
constexpr const char* kLobbyButtons[] = {
    "select_card_page.settings", "select_card_page.buy_chips_plus", "select_card_page.timer_open",
    "select_card_page.buy_power", "select_card_page.gems_add_btn"};

template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
// Clang 14 (the web build's) deduces no aggregate's template arguments without it.
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

void log_dropped(const std::string& why) {
  std::fprintf(stderr, "room: dropped a message from the server: %s\n", why.c_str());
}

}  // namespace

int& RoomPlayer::flag(PrizeKind k) {
  switch (k) {
    case PrizeKind::earlyfive:
      return earlyfive;
    case PrizeKind::top:
      return toparea;
    case PrizeKind::middle:
      return middle;
    case PrizeKind::bottom:
      return bottomarea;
    case PrizeKind::corner:
      return corner;
    case PrizeKind::full:
      break;
  }
  return full;
}

RoomClient::RoomClient(RoomParts& parts)
    : p_(parts),
      loading_(need(parts.screen, "LOADING_1")),
      network_error_(need(parts.screen, "network_error")),
      lobby_button_(need(parts.screen, "select_card_page.lobby")),
      watchdog_(parts.loop, 1000, 1) {
  for (auto path : kLobbyButtons) lobby_buttons_.push_back(&need(p_.screen, path));
  network_error_.at("no_net_ok").on_press([this] { network_error_fun(); });
  p_.pages.own_page(loading_, Pages::at_game_setup);
  p_.pages.own_page(network_error_, Pages::at_game_setup);
  p_.pages.own_timer(p_.timers.reconnect_timer, Pages::on_lobby_return);
  p_.pages.own_timer(watchdog_, Pages::on_lobby_return | Pages::on_screen_leave);
}

void RoomClient::watch() {
  watchdog_.set(1000, 1);
  watchdog_.on_complete([this] { watchdog_fun(); });
  watchdog_.start();
}

void RoomClient::watchdog_fun() {
  const Ms now = p_.loop.now();
  if (join_sent_at_ >= 0 && now - join_sent_at_ >= kJoinedDeadlineMs) {
    std::fprintf(stderr, "room: no \"Joined\" within %lld ms\n",
                 static_cast<long long>(kJoinedDeadlineMs));
    join_sent_at_ = -1;
    ++generation_;  // the silent connection's own events no longer count
    socket_.reset();
    failure(Failure::io);
    return;
  }
  const bool seated = room_number != 0 && !joining_;
  if (seated && p_.round.on() && now - last_text_at_ >= kGiveUpMs) {
    std::fprintf(stderr, "room: the server has been silent for %lld ms\n",
                 static_cast<long long>(now - last_text_at_));
    ++generation_;
    socket_.reset();
    p_.timers.reconnect_timer.stop();
    reconnect_count = -1;
    if (p_.screen.visible) {
      show_network_error();
      tell(room_event::ServerLost{});
    }
    connection_closing_var = 1;
    return;
  }
  if (seated && socket_ && now - last_text_at_ >= kSilenceMs &&
      !p_.timers.reconnect_timer.running()) {
    std::fprintf(stderr, "room: no heartbeat for %lld ms\n",
                 static_cast<long long>(now - last_text_at_));
    ++generation_;
    socket_.reset();
    failure(Failure::io);
  }
  if (join_sent_at_ >= 0 || seated) watch();
}

void RoomClient::hide_loading() {
  loading_.visible = false;
}

void RoomClient::drop_leavers() {
  const auto& leaving = id_pick_array;
  std::erase_if(current_players_array, [&leaving](const RoomPlayer& p) {
    return std::find(leaving.begin(), leaving.end(), p.ids) != leaving.end();
  });
}

RoomClient::~RoomClient() = default;

void RoomClient::reset() {
  room_number = 0;
  seat_number = 0;
  connection_closing_var = 0;
}

bool RoomClient::established() const {
  return socket_ && socket_->established();
}

ClientIdentity RoomClient::me() const {
  ClientIdentity id;
  id.name = p_.saved.text("leader_board_name");
  id.unique_id = static_cast<std::int64_t>(p_.saved.number("uniqueid_of_player"));
  id.foto_number = p_.saved.whole("foto_number");
  return id;
}

void RoomClient::set_lobby_buttons(bool answering) {
  for (Clip* c : lobby_buttons_) c->responsive = answering;
}

void RoomClient::connect_fortune(std::vector<TicketCells> tickets) {
  if (in_private_room() && established() && !joining_) {
    tickets_ = std::move(tickets);
    socket_->send(private_tickets(me(), room_number, seat_number, tickets_));
    // The round may come now: the player chose these tickets for it.
    awaiting_order_ = true;
    return;
  }
  close_socket_fun();
  private_first_.clear();
  tickets_ = std::move(tickets);
  loading_.visible = true;
  lobby_button_.responsive = false;
  joining_ = true;
  awaiting_order_ = false;
  host_ = p_.servers.room_host;
  port_ = p_.servers.room_port;
  open_connection(false);
  set_lobby_buttons(false);
}

void RoomClient::connect_private_create(int theme) {
  start_private(private_create(me(), theme));
}

void RoomClient::connect_private_join(const std::string& code) {
  start_private(private_join(me(), code));
}

void RoomClient::start_private(std::string first_message) {
  close_socket_fun();
  tickets_.clear();
  private_first_ = std::move(first_message);
  loading_.visible = true;
  joining_ = true;
  awaiting_order_ = false;
  host_ = p_.servers.room_host;
  port_ = p_.servers.room_port;
  open_connection(false);
}

void RoomClient::start_private_round(bool bots) {
  if (in_private_room() && established())
    socket_->send(private_start(me(), room_number, seat_number, bots));
}

void RoomClient::leave_private() {
  private_first_.clear();
  if (private_code_.empty()) return;
  private_code_.clear();
  tell(room_event::PrivateLeft{});
}

void RoomClient::close_after_round() {
  // The round flag is down once this game has reckoned its round (its full house may come
  // before the server's end of the round); while it is up, leaving deserts the round.
  if (in_private_room() && !p_.round.on() && established()) return;
  close_socket_fun();
}

void RoomClient::open_connection(bool reconnecting) {
  const std::uint64_t gen = ++generation_;
  auto current = [this, gen] { return gen == generation_; };
  SocketHandlers h;
  h.connected = [this, current, reconnecting] {
    if (!current()) return;
    reconnecting ? fortune_reconnectConnection() : fortune_onConnection();
  };
  h.text = [this, current](std::string text) {
    if (current()) fortune_onData(text);
  };
  h.io_error = [this, current](std::string) {
    if (current()) fortune_IOerror();
  };
  h.closed = [this, current] {
    if (current()) fortune_socketclose();
  };
  h.security_error = [this, current] {
    if (current()) fortune_socketsecurityerror();
  };
  // The old connection is kept until the new one replaces it: the server closes it.
  if (!p_.network) {
    socket_.reset();
    p_.loop.after(0, [this, current] {
      if (current()) fortune_IOerror();
    });
    return;
  }
  socket_ = p_.network->connect(host_, port_, std::move(h));
}

void RoomClient::fortune_onConnection() {
  socket_->send(private_first_.empty() ? join_request(me(), tickets_) : private_first_);
  join_sent_at_ = p_.loop.now();
  watch();
}

void RoomClient::fortune_reconnectConnection() {
  socket_->send(re_connect(me(), room_number, seat_number, seat_token));
  // A restarted game waits for its seat as for a join.
  if (resuming_) join_sent_at_ = p_.loop.now();
  watch();
}

void RoomClient::resume_seat(const std::string& host, int port, int room, int seat,
                             std::string token) {
  close_socket_fun();
  host_ = host;
  port_ = port;
  room_number = room;
  seat_number = seat;
  seat_token = std::move(token);
  connection_closing_var = 0;
  resuming_ = true;
  // Its silence is measured from here: the join's deadline bounds the wait for the answer.
  last_text_at_ = p_.loop.now();
  loading_.visible = true;
  loading_.bring_to_front();
  open_connection(true);
}

void RoomClient::seat_lost(const std::string& why) {
  log_dropped("the seat could not be taken back: " + why);
  resuming_ = false;
  join_sent_at_ = -1;
  ++generation_;  // its close is expected
  socket_.reset();
  watchdog_.stop();
  loading_.visible = false;
  room_number = seat_number = 0;
  connection_closing_var = 1;
  tell(room_event::SeatLost{});
}

void RoomClient::take_players(const std::vector<msg::Seat>& seats) {
  current_players_array.clear();
  for (const auto& seat : seats) {
    // A private room lists a seat that sits the round out as an empty one.
    if (seat.player_id.empty()) continue;
    RoomPlayer p;
    p.ids = seat.player_id;
    p.nam = seat.player_name;
    // Look 1 is the empty seat: a seated player always shows a picture.
    p.pic_id = std::clamp(seat.fotose_ids, 2, 31);
    p.bot = seat.bot;
    current_players_array.push_back(std::move(p));
  }
}

void RoomClient::on_resumed(const msg::ReConnect& m) {
  if (!m.round) return seat_lost("the server's answer carries no round");
  resuming_ = false;
  join_sent_at_ = -1;
  loading_.visible = false;
  if (!m.seat_token.empty()) seat_token = m.seat_token;
  take_players(m.round->order.playing_array);
  // The panel as the room has it: who left while this game was away is gone from it.
  for (const auto& seat : m.round->order.playing_array)
    if (seat.left)
      std::erase_if(current_players_array,
                    [&](const RoomPlayer& p) { return p.ids == seat.player_id; });
  for (const auto& prize : m.round->prizes)
    for (auto& p : current_players_array)
      if (p.ids == prize.player_id) p.flag(prize.kind) = 1;
  tell(room_event::SeatToken{});
  // A private room's round: after it the game is back in that room's waiting page.
  if (!m.round->room_code.empty()) {
    private_code_ = m.round->room_code;
    tell(room_event::PrivateSeated{private_code_});
  }
  tell(room_event::Resumed{*m.round});
  tell(room_event::PlayersChanged{});
}

void RoomClient::close_socket_fun() {
  awaiting_order_ = false;
  // Silence is expected from here on.
  join_sent_at_ = -1;
  watchdog_.stop();
  const bool open = established();
  if (open) {
    connection_closing_var = 1;
    socket_->send(close_request(me(), p_.round.game_starting_var));
  }
  leave_private();
}

void RoomClient::send_claim(PrizeKind kind, int card) {
  // During a reconnection the claim is lost; the server never learns of it.
  if (established()) socket_->send(claim(kind, me(), room_number, seat_number, card));
}

bool RoomClient::send_power_up(int kind, int card) {
  if (!established()) return false;
  socket_->send(power_up(kind, me(), room_number, seat_number, card));
  return true;
}

bool RoomClient::in_round(const char* what) {
  if (p_.round.on()) return true;
  log_dropped(std::string(what) + " outside a round");
  return false;
}

void RoomClient::sign_of_life() {
  if (!established() || room_number == 0 || !p_.round.on()) return;
  const Ms now = p_.loop.now();
  if (last_sign_at_ >= 0 && now - last_sign_at_ < kSignMs) return;
  last_sign_at_ = now;
  socket_->send(alive(me(), room_number, seat_number));
}

void RoomClient::display_chat_msges(const std::string& line) {
  if (line.empty() || !established()) return;
  last_chat_sent_ = line;
  socket_->send(chat_request(me(), line, room_number, seat_number));
}

void RoomClient::fortune_onData(const std::string& text) {
  reconnect_count = 3;
  last_text_at_ = p_.loop.now();
  if (!p_.screen.visible) return;
  std::string why;
  auto message = parse_server_message(text, &why);
  if (!message) {
    log_dropped(why);
    return;
  }
  // One overload per message: a message added to the protocol does not compile until it is
  // handled here.
  std::visit(overloaded{
                 [this](const msg::Joined& m) { on_joined(m); },
                 [this](const msg::ArrayOrder& m) { on_order(m); },
                 [this](const msg::PlayerExited& m) {
                   if (!in_round("a player's exit")) return;
                   std::erase_if(current_players_array,
                                 [&](const RoomPlayer& p) { return p.ids == m.exit_player_id; });
                   tell(room_event::PlayersChanged{});
                 },
                 [this](const msg::Prize& m) {
                   if (in_round("an announcement")) on_prize(m);
                 },
                 [this](const msg::ChatReplay& m) {
                   tell(room_event::Chat{m.chating_players, m.chater_name});
                 },
                 [this](const msg::ReConnect& m) {
                   if (resuming_) return on_resumed(m);
                   // The token is good for one reconnection: the next one needs the new one.
                   if (m.seat_token.empty()) return;
                   seat_token = m.seat_token;
                   tell(room_event::SeatToken{});
                 },
                 [this](const msg::RoundResult& m) {
                   if (!resuming_) return log_dropped("a round's result that was not asked for");
                   resuming_ = false;
                   join_sent_at_ = -1;
                   ++generation_;
                   socket_.reset();
                   watchdog_.stop();
                   loading_.visible = false;
                   room_number = seat_number = 0;
                   connection_closing_var = 1;
                   tell(room_event::SeatResult{m.won});
                 },
                 [this](const msg::ReConnectRefused& m) {
                   if (resuming_) return seat_lost("refused: " + m.reason);
                   // The connection closes after it; the usual reconnection policy follows.
                   log_dropped("the reconnection was refused: " + m.reason);
                 },
                 [this](const msg::PlayerBack& m) {
                   if (!in_round("a player's return")) return;
                   const bool listed =
                       std::any_of(current_players_array.begin(), current_players_array.end(),
                                   [&](const RoomPlayer& p) { return p.ids == m.seat.player_id; });
                   if (listed) return;
                   RoomPlayer p;
                   p.ids = m.seat.player_id;
                   p.nam = m.seat.player_name;
                   p.pic_id = std::clamp(m.seat.fotose_ids, 2, 31);
                   current_players_array.push_back(std::move(p));
                   tell(room_event::PlayersChanged{});
                 },
                 [this](const msg::GameFinished& m) {
                   // While waiting it would stop the wait's deadline and leave the player
                   // under the countdown.
                   if (!in_round("a round's end")) return;
                   // The room is closed: no more heartbeats. A private room stays for the
                   // next round, its connection watched as before.
                   if (!in_private_room()) watchdog_.stop();
                   id_pick_array = m.id_arr;
                   tell(room_event::RoundOver{});
                 },
                 [this](const msg::ClaimRefused& m) {
                   if (in_round("a claim's refusal")) on_claim_refused(m);
                 },
                 [this](const msg::PowerUpDealt& m) {
                   tell(room_event::PowerUpDealt{m.kind, m.card_num, m.cells});
                 },
                 [this](const msg::PowerUpRefused& m) {
                   log_dropped("the power-up on card " + std::to_string(m.card_num) +
                               " was refused: " + m.reason);
                 },
                 [this](const msg::ChatRefused& m) {
                   // The sender hears of a line the room did not relay, and which one.
                   static const std::string room = "Room";
                   const std::string said =
                       m.reason == "too_long"
                           ? "Not sent, too long for the room."
                           : "Not sent, too many lines at once: " + last_chat_sent_;
                   tell(room_event::Chat{said, room});
                 },
                 [this](const msg::SeatFreed& m) {
                   // The close that follows is expected: the round is over.
                   log_dropped("the seat was freed: " + m.reason);
                   ++generation_;
                   watchdog_.stop();
                   connection_closing_var = 1;
                 },
                 [this](const msg::JoinRefused& m) {
                   log_dropped("the join was refused: " + m.reason);
                   if (joining_) {
                     join_sent_at_ = -1;
                     ++generation_;
                     socket_.reset();
                     failure(Failure::io);
                   }
                 },
                 // Its arrival is all it says: the silence watch above has seen it.
                 [](const msg::Heartbeat&) {},
                 [this](const msg::PrivateRoom& m) {
                   if (!in_private_room()) {
                     log_dropped("a private room's state outside one");
                     return;
                   }
                   tell(room_event::PrivateRoomChanged{m});
                 },
                 [this](const msg::PrivateRefused& m) { on_private_refused(m); },
             },
             *message);
}

void RoomClient::on_joined(const msg::Joined& m) {
  if (!joining_) {
    log_dropped("\"Joined\" without a join request");
    return;
  }
  joining_ = false;
  join_sent_at_ = -1;
  if (!private_first_.empty()) {
    // A private room: no countdown; its host starts the round, and the order is awaited only
    // once this player's tickets are in.
    private_first_.clear();
    private_code_ = m.room_code.empty() ? std::string("??????") : m.room_code;
    lobby_button_.responsive = true;
    room_number = m.your_room;
    seat_number = m.your_seat;
    seat_token = m.seat_token;
    p_.sound.effect("round_sound");
    set_lobby_buttons(true);
    loading_.visible = false;
    tell(room_event::PrivateSeated{private_code_});
    return;
  }
  awaiting_order_ = true;
  lobby_button_.responsive = true;
  room_number = m.your_room;
  seat_number = m.your_seat;
  seat_token = m.seat_token;
  p_.sound.effect("round_sound");
  tell(room_event::SeatToken{});
  tell(room_event::Seated{m.current_time});
  set_lobby_buttons(true);
  loading_.visible = false;
}

void RoomClient::on_order(const msg::ArrayOrder& m) {
  if (!awaiting_order_ || p_.round.on()) {
    log_dropped("a round's order while no round was awaited");
    return;
  }
  awaiting_order_ = false;
  take_players(m.playing_array);
  tell(room_event::PlayersChanged{});
  tell(room_event::Order{m.send_array});
}

void RoomClient::on_prize(const msg::Prize& m) {
  const int k = prize_index(m.kind);
  // A prize is taken once a round: a repeated announcement would pay it twice.
  if (!p_.round.prize_open(k)) {
    log_dropped("a second announcement of " + std::string(announcement_name(m.kind)));
    return;
  }
  for (auto& p : current_players_array)
    if (p.ids == m.player_id) p.flag(m.kind) = 1;
  const bool mine = m.player_id == id_text(p_.saved.number("uniqueid_of_player"));
  tell(room_event::PrizeTaken{m.kind, m.player_id, m.player_name, m.card_num, mine});
}

void RoomClient::on_claim_refused(const msg::ClaimRefused& m) {
  log_dropped("the claim of " + std::string(claim_name(m.kind)) + " on card " +
              std::to_string(m.card_num) + " was refused: " + m.reason);
  tell(room_event::ClaimRefused{m.kind, m.card_num,
                                m.reason == "taken" || m.reason == "round_over"});
}

void RoomClient::on_private_refused(const msg::PrivateRefused& m) {
  log_dropped("the private room refused: " + m.reason);
  static constexpr std::string_view kClosing[] = {"no_room", "room_full", "too_many_guesses",
                                                  "server_full", "address_full"};
  const bool closing =
      std::find(std::begin(kClosing), std::end(kClosing), m.reason) != std::end(kClosing);
  if (m.reason == "bad_tickets") awaiting_order_ = false;
  if (closing) {
    // The server closes the connection: its end is no failure to show.
    join_sent_at_ = -1;
    ++generation_;
    socket_.reset();
    watchdog_.stop();
    joining_ = false;
    awaiting_order_ = false;
    connection_closing_var = 1;
    loading_.visible = false;
    set_lobby_buttons(true);
    lobby_button_.responsive = true;
    private_first_.clear();
    private_code_.clear();
  }
  tell(room_event::PrivateRefused{m.reason, closing});
}

void RoomClient::fortune_IOerror() {
  failure(Failure::io);
}
void RoomClient::fortune_socketclose() {
  failure(Failure::io);
}
void RoomClient::fortune_socketsecurityerror() {
  failure(Failure::security);
}

void RoomClient::failure(Failure kind) {
  if (resuming_)
    return seat_lost(kind == Failure::security ? "refused by the network"
                                               : "no connection, or no answer");
  const bool on_game_screen = p_.screen.visible;
  if (p_.round.on()) {
    --reconnect_count;
    const int limit = kind == Failure::security ? -100 : 0;
    if (reconnect_count < limit) {
      if (on_game_screen) {
        show_network_error();
        tell(room_event::ServerLost{});
      }
    } else {
      p_.timers.reconnect_timer.set(6000, 1);
      p_.timers.reconnect_timer.on_complete([this] { reconnect_timer_fun(); });
      p_.timers.reconnect_timer.start();
    }
  } else if (on_game_screen && (connection_closing_var == 0 || joining_ || awaiting_order_)) {
    // A failed attempt from the lobby page would otherwise leave the connecting indicator up
    // and the way home dead, and a failure while waiting for the round would leave the player
    // waiting for a round that never comes: both show the page, whatever an earlier
    // connection of the visit was asked.
    awaiting_order_ = false;
    show_network_error();
  }
  joining_ = false;
  connection_closing_var = 1;
  // A private room lost between rounds, or a private join that failed, is left; within a
  // round the seat is kept for a reconnection.
  if (!p_.round.on()) leave_private();
}

void RoomClient::show_network_error() {
  watchdog_.stop();  // nothing more is awaited
  network_error_.visible = true;
  network_error_.bring_to_front();
}

void RoomClient::reconnect_timer_fun() {
  reconnect_connect_fortune();
}

void RoomClient::reconnect_connect_fortune() {
  open_connection(true);
}

void RoomClient::network_error_fun() {
  p_.sound.effect("click_sound");
  back_home();
}

}  // namespace tambola
