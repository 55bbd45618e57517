#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loop.hpp"
#include "rules/prizes.hpp"
#include "server/room/tickets.hpp"

namespace tambola::server {

// Prizes by their wire index 0..5 (rules/prizes.hpp): earlyfive, top, middle, bottom, corner,
// full.
using tambola::kPrizes;
inline constexpr int kFullHouse = prize_index(PrizeKind::full);
inline const PrizeInfo& prize_at(int prize) {
  return kPrizeTable[static_cast<std::size_t>(prize)];
}
inline std::string_view claim_msg(int prize) {
  return prize_at(prize).claim;
}
inline std::string_view announcement_msg(int prize) {
  return prize_at(prize).announcement;
}
inline std::string_view prize_title(int prize) {
  return prize_at(prize).title;
}
inline int numbers_needed(int prize) {
  return prize_at(prize).numbers;
}

enum class ClientKind {
  join,
  re_connect,
  claim,
  chat,
  close,
  power_up,
  private_create,
  private_join,
  private_tickets,
  private_start,
  alive
};

// Power-up kinds as the game numbers them (its meter icons): 2..4 the finds, 5 single remove,
// 9 double remove, 10 instant line; the others draw no cell.
inline constexpr int kFirstPowerUp = 2;
inline constexpr int kLastPowerUp = 11;
inline constexpr int kSingleRemove = 5, kDoubleRemove = 9, kInstantLine = 10;
constexpr bool is_find(int kind) {
  return kind >= 2 && kind <= 4;
}

// One client message, checked member by member. Ids are kept as their decimal text, so the number
// 42 and the text "42" are the same id.
struct ClientMessage {
  ClientKind kind = ClientKind::join;
  int prize = -1;  // claims
  std::string player_name;
  std::string unique_id;
  int foto_number = 0;
  int room_no = 0;
  int seat_no = 0;
  int card_count = 0;
  int power_kind = 0;  // power_up
  int dec_var = 0;
  int theme = 0;      // private_create
  int bots = 0;       // private_start
  std::string room_code;  // private_join, as typed
  std::string chat_msg;
  std::string seat_token;
  // Join_request: the player's tickets as sent, one to four of 27 cells; not yet checked against
  // the dealing rules. tickets_bad says why the member could not be read; empty when it was.
  bool has_tickets = false;
  // Join_request: the game sends "alive" while its player plays, so a round without one is idle.
  bool sends_alive = false;
  std::vector<std::array<int, kCells>> tickets;
  std::string tickets_bad;
  // Claims: the cells of the named card that an older game's own power-ups covered. The server
  // counts only the cells it dealt; a listed cell it did not deal refuses the claim.
  // power_cells_bad as above.
  CellSet power_cells;
  std::string power_cells_bad;
};

struct ParseLimits {
  std::size_t max_text = 16 * 1024;
  int max_depth = 8;
  std::size_t max_id = 32;         // an id's decimal text
  std::size_t max_chat_in = 2048;  // a chat line as received, before it is cleaned and bounded
};

// Null for a text that is too long, too deeply nested, not a JSON object, of an unknown kind, or
// with a member missing or of the wrong type; *why then says what was wrong.
std::optional<ClientMessage> parse_client_message(std::string_view text, const ParseLimits& limits,
                                                  std::string* why = nullptr);

// True when no object or array opens deeper than max_depth levels. Runs on the raw text so a
// deep document is refused before the parser recurses into it.
bool nesting_within(std::string_view text, int max_depth);

// Removes C0 and C1 control characters and DEL; the text is valid UTF-8 (the parser checked).
std::string without_controls(std::string_view text);
// Removes, besides the controls, the invisible format characters (zero-width spaces and joiners,
// bidirectional marks and overrides, the byte order mark, ...) by which two names that look
// alike could differ.
std::string without_controls_or_format(std::string_view text);
// Cuts a UTF-8 text to at most max bytes at a character boundary.
std::string cut_utf8(std::string_view text, std::size_t max);

// Messages to the client.
struct SeatView {
  std::string player_id;
  std::string player_name;
  int fotose_ids = 0;
  bool bot = false;
  bool left = false;  // gone from the round: the room was told "player_exited"
};
std::string joined_msg(int room, int seat, int seconds, const std::string& seat_token);
// A private room's seat: no countdown (-1), and the room's code.
std::string joined_msg(int room, int seat, const std::string& seat_token,
                       const std::string& room_code);
std::string array_order_msg(const std::vector<SeatView>& seats, const std::array<int, 90>& order);
std::string player_exited_msg(const std::string& id);
std::string prize_msg(int prize, const std::string& id, const std::string& name, int card_num);
std::string chat_replay_msg(const std::string& line, const std::string& name);
std::string game_finished_msg(const std::vector<std::string>& ids);
// What a game that restarted needs to carry on with its seat, besides the new token.
struct ResumeView {
  std::string seat_token;
  std::array<int, 90> order{};
  std::vector<SeatView> seats;
  int called = 0;
  Ms next_call_ms = -1;  // -1: no more numbers come
  std::vector<TicketCells> tickets;
  struct Taken {
    int prize = 0;
    std::string player_id;
    std::string player_name;
    int card_num = 0;
  };
  std::vector<Taken> prizes;
  struct Cell {
    int cell = 0;
    int kind = 0;  // of the firing that drew it, as "power_up" names kinds
  };
  std::vector<std::vector<Cell>> power_cells;  // by card
  std::string room_code;                       // empty for a public room
};
std::string re_connect_msg(const ResumeView& view);
// What a seat of a finished round took: prize and card_num pairs.
std::string round_result_msg(int room, int seat, const std::vector<std::pair<int, int>>& won);
std::string re_connect_refused_msg(std::string_view reason);
std::string player_back_msg(const SeatView& seat, int seat_no);
// A refused claim, to the connection that sent it. reason is one of the words in protocol.md.
std::string claim_refused_msg(int prize, int card_num, std::string_view reason);
// The cells the server drew for one power-up fired on one card, to the seat that fired it.
std::string power_up_dealt_msg(int kind, int card_num, const std::vector<int>& cells);
std::string power_up_refused_msg(int kind, int card_num, std::string_view reason);
// A chat line the room did not relay: "too_long" or "too_many".
std::string chat_refused_msg(std::string_view reason);
// A refused join, before its connection is closed.
std::string join_refused_msg(std::string_view reason);
std::string heartbeat_msg();
// The seat showed no sign of a person all round; the server closes the connection after it.
std::string seat_freed_msg(std::string_view reason);

// A private room as it stands, for every seat.
struct PrivateSeatView {
  std::string player_id;  // empty: a free seat
  std::string player_name;
  int fotose_ids = 1;
  bool ready = false;
};
struct PrivateRoomView {
  std::string room_code;
  int theme = 0;
  int host_seat = 1;
  std::string_view state;  // "waiting", "starting" or "playing"
  int starts_in = 0;       // "starting" only
  bool bots = false;
  std::vector<PrivateSeatView> seats;
};
std::string private_room_msg(const PrivateRoomView& room);
std::string private_refused_msg(std::string_view reason);

}  // namespace tambola::server
