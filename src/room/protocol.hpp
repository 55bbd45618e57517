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
  int current_time = 0;
  std::string seat_token;  // empty when the server gave none
};
struct Seat {
  PlayerId player_id;
  std::string player_name;
  int fotose_ids = 0;
  bool bot = false;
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
// The server's answer to a reconnection: the seat's new token, which the next one must carry.
struct ReConnect {
  std::string seat_token;  // empty when the server gave none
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

}  // namespace msg

using ServerMessage =
    std::variant<msg::Joined, msg::ArrayOrder, msg::PlayerExited, msg::Prize, msg::ChatReplay,
                 msg::GameFinished, msg::ReConnect, msg::ClaimRefused, msg::PowerUpDealt,
                 msg::PowerUpRefused, msg::JoinRefused, msg::Heartbeat, msg::ChatRefused,
                 msg::SeatFreed>;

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

// The decimal text of an id given as a JSON number or text; empty when it is neither.
PlayerId id_text(double number);

}  // namespace tambola
