#pragma once
#include <array>
#include <string_view>

namespace tambola::wire {

// The room protocol's message names (the "msg" member), for the game and the room server alike
// (docs/protocol.md). The prizes' announcements and claims are named in rules/prizes.hpp.

// The room server to the game.
inline constexpr std::string_view joined = "Joined";
inline constexpr std::string_view array_order = "sending_array_order";
inline constexpr std::string_view player_exited = "player_exited";
inline constexpr std::string_view chat_replay = "chat_replay";
inline constexpr std::string_view game_finished = "gamefinishd";
inline constexpr std::string_view re_connected = "re_connect";  // the answer to re_connect
inline constexpr std::string_view claim_refused = "claim_refused";
inline constexpr std::string_view join_refused = "join_refused";
inline constexpr std::string_view heartbeat = "heartbeat";
inline constexpr std::string_view power_up_dealt = "power_up_dealt";
inline constexpr std::string_view power_up_refused = "power_up_refused";
inline constexpr std::string_view chat_refused = "chat_refused";
inline constexpr std::string_view player_back = "player_back";
inline constexpr std::string_view round_result = "round_result";
inline constexpr std::string_view re_connect_refused = "re_connect_refused";
inline constexpr std::string_view seat_freed = "seat_freed";
inline constexpr std::string_view private_room = "private_room";
inline constexpr std::string_view private_refused = "private_refused";

// The game to the room server.
inline constexpr std::string_view join_request = "Join_request";
inline constexpr std::string_view re_connect = "re_connect";
inline constexpr std::string_view chat_request = "chat_request";
inline constexpr std::string_view close_request = "close_request";
inline constexpr std::string_view power_up = "power_up";
inline constexpr std::string_view alive = "alive";
// A private room: the first message of its connection, then the seat's tickets and the start.
inline constexpr std::string_view private_create = "private_create";
inline constexpr std::string_view private_join = "private_join";
inline constexpr std::string_view private_tickets = "private_tickets";
inline constexpr std::string_view private_start = "private_start";

}  // namespace tambola::wire
