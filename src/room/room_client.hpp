#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/timer.hpp"
#include "room/protocol.hpp"
#include "room/room_events.hpp"

namespace tambola {

struct RoomParts;
class FramedSocket;
class Clip;

// One seat of the room as the server listed it.
struct RoomPlayer {
  PlayerId ids;
  std::string nam;
  int pic_id = 0;
  bool bot = false;
  int earlyfive = 0, toparea = 0, middle = 0, bottomarea = 0, corner = 0, full = 0;
  int& flag(PrizeKind k);
};

// The game screen's link to the game server: one connection per round, its messages both ways,
// the failure policy and reconnection during a round. What the room says reaches the game as
// events (room/room_events.hpp) to the listeners, in the order they listen.
class RoomClient {
 public:
  explicit RoomClient(RoomParts& parts);
  // The network-error page's button (set by the game: the shell's way back to the home screen).
  std::function<void()> back_home;
  ~RoomClient();

  // Game screen set-up: room and seat 0, `connection_closing_var` 0.
  void reset();

  void listen(RoomListener& listener) { listeners_.push_back(&listener); }

  // A join with the round's tickets as the card choice dealt them. Seated in a private room,
  // the tickets go to that room for its next round instead, on the same connection.
  void connect_fortune(std::vector<TicketCells> tickets);
  // Takes a seat back after a restart, from the server that holds it. The answer comes as
  // room_event::Resumed, SeatResult or SeatLost (refused, or no answer within the join's
  // deadline).
  void resume_seat(const std::string& host, int port, int room, int seat, std::string token);
  bool resuming() const { return resuming_; }
  void close_socket_fun();
  // The way back from a round's end: a private room keeps its connection for the next round,
  // anything else closes as close_socket_fun.
  void close_after_round();

  // A private room: created with a theme, or joined by its (well-formed) code.
  void connect_private_create(int theme);
  void connect_private_join(const std::string& code);
  // The host starts the round, with computer players in the empty seats or not.
  void start_private_round(bool bots);
  // Seated in a private room (its code), or not (empty).
  const std::string& private_code() const { return private_code_; }
  bool in_private_room() const { return !private_code_.empty(); }
  // The server counts the power-up cells it dealt to the card: a claim lists none.
  void send_claim(PrizeKind kind, int card);
  // Asks the server to fire a power-up of a kind (PowerUpKind) on a card; false when there is
  // no connection to ask. The answer comes as room_event::PowerUpDealt.
  bool send_power_up(int kind, int card);
  // The player touched a card: the server hears of it at most every kSignMs, so that a round
  // played is never taken for a seat held by nobody.
  void sign_of_life();
  static constexpr Ms kSignMs = 10000;
  // Sends a chat line; an empty line sends nothing.
  void display_chat_msges(const std::string& line);
  void network_error_fun();
  // The network-error page, whose button leads back to the home screen.
  void show_network_error();
  // The connecting mark under the lobby page.
  void hide_loading();
  // The players who left during the round (`id_arr`) leave the room's list.
  void drop_leavers();
  void reset_reconnect_count() { reconnect_count = 3; }
  const std::vector<RoomPlayer>& players() const { return current_players_array; }

  // Connection events.
  void fortune_onConnection();
  void fortune_onData(const std::string& text);
  void fortune_IOerror();
  void fortune_socketclose();
  void fortune_socketsecurityerror();
  void reconnect_timer_fun();
  void reconnect_connect_fortune();
  void fortune_reconnectConnection();
  // Every second while an answer or a heartbeat is awaited: a server that keeps silent past its
  // deadline has failed.
  void watchdog_fun();

  // How long the game waits for the server (ms), checked once a second. The server sends a
  // heartbeat every 5 s to a seated game; three missed ones fail the connection, and a round
  // gives up within 20 s of a heartbeat that was due even if reconnections are left, so a
  // frozen server cannot hold it.
  static constexpr Ms kJoinedDeadlineMs = 10000;
  static constexpr Ms kSilenceMs = 15000;
  static constexpr Ms kGiveUpMs = 24000;

  bool established() const;

  int room_number = 0;
  int seat_number = 0;
  int reconnect_count = 3;
  int connection_closing_var = 0;
  std::string seat_token;
  std::vector<RoomPlayer> current_players_array;
  std::vector<PlayerId> id_pick_array;

 private:
  enum class Failure { io, security };
  void open_connection(bool reconnecting);
  void failure(Failure kind);
  ClientIdentity me() const;
  void on_joined(const msg::Joined& m);
  void on_order(const msg::ArrayOrder& m);
  void on_prize(const msg::Prize& m);
  void on_claim_refused(const msg::ClaimRefused& m);
  void on_private_refused(const msg::PrivateRefused& m);
  void start_private(std::string first_message);
  // Out of the private room: its state forgotten and the listeners told, once.
  void leave_private();
  // False, with a log line, outside a running round: what only a round explains then changes
  // nothing.
  bool in_round(const char* what);
  template <class Event>
  void tell(const Event& event) {
    for (RoomListener* l : listeners_) l->on(event);
  }
  void watch();
  void set_lobby_buttons(bool answering);

  RoomParts& p_;
  Clip& loading_;  // LOADING_1
  Clip& network_error_;
  Clip& lobby_button_;                // select_card_page.lobby
  std::vector<Clip*> lobby_buttons_;  // what a connection attempt takes away until "Joined"
  std::vector<RoomListener*> listeners_;
  std::vector<TicketCells> tickets_;  // of the join under way
  std::unique_ptr<FramedSocket> socket_;
  Timer watchdog_;
  Ms join_sent_at_ = -1;          // while "Joined" is awaited
  Ms last_text_at_ = 0;           // the last text of the server, on any connection of the round
  std::uint64_t generation_ = 0;  // events of a replaced connection are ignored
  bool joining_ = false;          // from a card choice until "Joined"
  std::string last_chat_sent_;    // named when the room refuses it
  Ms last_sign_at_ = -1;          // the last "alive" sent, on the loop's clock
  // From "Joined" until the round's order: an order at any other time would charge the price
  // for a round the player never chose.
  bool awaiting_order_ = false;
  bool resuming_ = false;  // from resume_seat() until its answer
  std::string host_;       // of this round's server
  int port_ = 0;
  // The seat asked back is gone; nothing more comes of this connection.
  void seat_lost(const std::string& why);
  void on_resumed(const msg::ReConnect& m);
  void take_players(const std::vector<msg::Seat>& seats);
  // A private room: the first message of the connection under way (else a join request), and
  // the room's code once seated.
  std::string private_first_;
  std::string private_code_;
};

}  // namespace tambola
