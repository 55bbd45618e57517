#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rules/prizes.hpp"

namespace tambola {

// A player id as the room knows it. Ids compare by value: the number 42 and the text "42" are
// the same id, so both are kept as their decimal text.
using PlayerId = std::string;

namespace msg {

struct Joined {
  int your_room = 0;
  int your_seat = 0;
  int current_time = 0;    // -1 in a private room: its host starts the round
  std::string seat_token;  // empty when the server gave none
  std::string room_code;   // a private room's; empty in a public one
};
struct Seat {
  PlayerId player_id;
  std::string player_name;
  int fotose_ids = 0;
  bool bot = false;
  bool left = false;  // a re_connect answer's: the player has left the round
};
struct ArrayOrder {
  std::vector<Seat> playing_array;  // at most five
  std::vector<int> send_array;      // distinct numbers 1..90
};
struct PlayerExited {
  PlayerId exit_player_id;
};
struct Prize {
  PrizeKind kind;
  PlayerId player_id;
  std::string player_name;
  int card_num = 0;
};
struct ChatReplay {
  std::string chating_players;
  std::string chater_name;
};
struct GameFinished {
  std::vector<PlayerId> id_arr;
};
// The round as the server has it, for a game that restarted and takes its seat back.
struct RoundNow {
  ArrayOrder order;
  int called = 0;                            // numbers of the order called by now
  int next_call_ms = -1;                     // until the next one; -1: no more come
  std::vector<std::array<int, 27>> tickets;  // the seat's
  std::vector<Prize> prizes;                 // taken so far
  struct PowerCell {
    int cell = 0;  // 1..27
    int kind = 5;  // of the firing that drew it (PowerUpKind); a single remove when not said
  };
  std::vector<std::vector<PowerCell>> power_cells;  // by card
  std::string room_code;                            // a private room's
};
// The server's answer to a reconnection: the seat's new token, which the next one must carry.
struct ReConnect {
  std::string seat_token;  // empty when the server gave none
  std::optional<RoundNow> round;  // absent from an older server, or when it could not be read
};
// A reconnection for a round that has ended: what the seat won.
struct RoundResult {
  int room_no = 0;
  int seat_no = 0;
  struct Won {
    PrizeKind kind = PrizeKind::earlyfive;
    int card_num = 0;
  };
  std::vector<Won> won;
};
// The server did not take a reconnection: the seat is gone.
struct ReConnectRefused {
  std::string reason;
};
// A seat the room had been told was gone came back.
struct PlayerBack {
  Seat seat;
  int seat_no = 0;
};
// The server did not take a claim of this player's.
struct ClaimRefused {
  PrizeKind kind = PrizeKind::earlyfive;
  int card_num = 0;
  std::string reason;  // "taken", "round_over", "incomplete", ... (docs/protocol.md)
};
// The cells the server drew for a power-up this player fired on one card.
struct PowerUpDealt {
  int kind = 0;  // as the request named it (PowerUpKind)
  int card_num = 0;
  std::vector<int> cells;  // 1..27; none when the card had no room or the kind draws none
};
// The server did not fire it: no charge, no round, ...
struct PowerUpRefused {
  int kind = 0;
  int card_num = 0;
  std::string reason;
};
// The server did not seat this player; it closes the connection.
struct JoinRefused {
  std::string reason;
};
// The server is there: sent at a fixed interval while this player holds a seat.
struct Heartbeat {};
// The room did not relay this player's chat line: "too_long" or "too_many".
struct ChatRefused {
  std::string reason;
};
// The round ended without a sign of this player ("idle"); the server closes the connection.
struct SeatFreed {
  std::string reason;
};

// One of a private room's five seats.
struct PrivateSeat {
  int seat_no = 0;     // 1..5
  PlayerId player_id;  // empty: nobody sits there
  std::string player_name;
  int fotose_ids = 1;
  bool ready = false;  // the seat's tickets are in
};
enum class PrivateState { waiting, starting, playing };
// A private room as it now stands, sent to every seat at every change.
struct PrivateRoom {
  std::string room_code;
  int theme = 0;
  int host_seat = 1;
  PrivateState state = PrivateState::waiting;
  int starts_in = 0;               // seconds, while starting
  bool bots = false;               // the host's last choice
  std::vector<PrivateSeat> seats;  // five, by seat number
};
// The server did not create, seat, start or take the tickets: "no_room", "room_full",
// "too_many_guesses", "server_full", "address_full" (it closes the connection), "not_host",
// "not_ready", "round_running", "bad_tickets" (it keeps it).
struct PrivateRefused {
  std::string reason;
};

}  // namespace msg

using ServerMessage =
    std::variant<msg::Joined, msg::ArrayOrder, msg::PlayerExited, msg::Prize, msg::ChatReplay,
                 msg::GameFinished, msg::ReConnect, msg::ClaimRefused, msg::PowerUpDealt,
                 msg::PowerUpRefused, msg::JoinRefused, msg::Heartbeat, msg::ChatRefused,
                 msg::RoundResult, msg::ReConnectRefused, msg::PlayerBack, msg::SeatFreed,
                 msg::PrivateRoom, msg::PrivateRefused>;

// Null for a text that is not JSON, not an object, of an unknown kind, or whose members are
// missing or of the wrong type: such a text is dropped. *why says what was wrong.
std::optional<ServerMessage> parse_server_message(std::string_view text,
                                                  std::string* why = nullptr);

// The identity every message of the player carries.
struct ClientIdentity {
  std::string name;
  std::int64_t unique_id = 0;
  int foto_number = 0;
};

// A card as the join carries it: the number of each cell n_1..n_27, 0 for a blank cell.
using TicketCells = std::array<int, 27>;

std::string join_request(const ClientIdentity& me, const std::vector<TicketCells>& tickets);
std::string re_connect(const ClientIdentity& me, int room_no, int seat_no,
                       const std::string& seat_token);
// The server counts the power-up cells it dealt to the card: a claim lists none.
std::string claim(PrizeKind kind, const ClientIdentity& me, int room_no, int seat_no,
                  int card_count);
// Asks the server to fire a power-up of this kind on one card; it draws the cells.
std::string power_up(int kind, const ClientIdentity& me, int room_no, int seat_no, int card_count);
std::string chat_request(const ClientIdentity& me, const std::string& line, int room_no,
                         int seat_no);
// A sign that the player is at the seat (a tap on a card), at most every few seconds.
std::string alive(const ClientIdentity& me, int room_no, int seat_no);
std::string close_request(const ClientIdentity& me, int dec_var);
// A private room: created (theme 0..63, relayed to who joins) or joined by its code, as the
// first message of a connection instead of a join request.
std::string private_create(const ClientIdentity& me, int theme);
std::string private_join(const ClientIdentity& me, const std::string& room_code);
// The seat's tickets for the coming round, replacing any sent before.
std::string private_tickets(const ClientIdentity& me, int room_no, int seat_no,
                            const std::vector<TicketCells>& tickets);
// The host starts the round, with computer players in the empty seats or not.
std::string private_start(const ClientIdentity& me, int room_no, int seat_no, bool bots);

// The decimal text of an id given as a JSON number or text; empty when it is neither.
PlayerId id_text(double number);

}  // namespace tambola
