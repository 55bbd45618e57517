#pragma once
#include <string>
#include <vector>

#include "room/protocol.hpp"

namespace tambola {

// What the room tells the game, as typed events. The room client delivers them to its listeners
// (the round, the players panel) and calls no feature itself; a listener answers the events it
// cares for and leaves the others.
namespace room_event {

// "Joined": the seat is taken, the round starts in `seconds`.
struct Seated {
  int seconds = 0;
};
// The room's players changed: the round's order listed them, or one left.
struct PlayersChanged {};
// The round's order: the numbers in the order they will be called.
struct Order {
  const std::vector<int>& calls;
};
// A prize went to a player; `mine` when that player is this one.
struct PrizeTaken {
  PrizeKind kind;
  const PlayerId& winner;
  const std::string& winner_name;
  int card = 0;
  bool mine = false;
};
// The room did not take one of this player's claims; `taken` when the prize is gone.
struct ClaimRefused {
  PrizeKind kind;
  int card = 0;
  bool taken = false;
};
struct Chat {
  const std::string& line;
  const std::string& name;
};
// The room drew the cells of a power-up this player fired on a card (kind as PowerUpKind).
struct PowerUpDealt {
  int kind = 0;
  int card = 0;
  const std::vector<int>& cells;
};
// "gamefinishd": the round is over.
struct RoundOver {};
// The round gave up on the server: nothing more will be called.
struct ServerLost {};
// The seat's token changed ("Joined", a reconnection's answer): a game that restarts needs it.
struct SeatToken {};
// A seat taken back after a restart: the round as the server has it now.
struct Resumed {
  const msg::RoundNow& round;
};
// A seat asked back after its round ended: what it won.
struct SeatResult {
  const std::vector<msg::RoundResult::Won>& won;
};
// A seat asked back is gone: refused, unanswered, or its server is not there.
struct SeatLost {};
// A private room took this player: created, or joined by its code.
struct PrivateSeated {
  const std::string& code;
};
// A private room as it now stands (who sits where, who is ready, the host, its state).
struct PrivateRoomChanged {
  const msg::PrivateRoom& room;
};
// The private room refused what this player asked; `left` when it closed the connection too
// (no room, full, too many guesses, the server full), so the player is no longer in it.
struct PrivateRefused {
  const std::string& reason;
  bool left = false;
};
// This player is no longer in the private room: left it, or its connection was lost.
struct PrivateLeft {};

}  // namespace room_event

class RoomListener {
 public:
  virtual void on(const room_event::Seated&) {}
  virtual void on(const room_event::PlayersChanged&) {}
  virtual void on(const room_event::Order&) {}
  virtual void on(const room_event::PrizeTaken&) {}
  virtual void on(const room_event::ClaimRefused&) {}
  virtual void on(const room_event::Chat&) {}
  virtual void on(const room_event::PowerUpDealt&) {}
  virtual void on(const room_event::RoundOver&) {}
  virtual void on(const room_event::ServerLost&) {}
  virtual void on(const room_event::SeatToken&) {}
  virtual void on(const room_event::Resumed&) {}
  virtual void on(const room_event::SeatResult&) {}
  virtual void on(const room_event::SeatLost&) {}
  virtual void on(const room_event::PrivateSeated&) {}
  virtual void on(const room_event::PrivateRoomChanged&) {}
  virtual void on(const room_event::PrivateRefused&) {}
  virtual void on(const room_event::PrivateLeft&) {}

 protected:
  ~RoomListener() = default;
};

}  // namespace tambola
