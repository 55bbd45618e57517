#pragma once
#include "room/room_events.hpp"

namespace tambola {

class Game;

// The round's side of the room: what each room event does to the round's features.
class RoundRoom final : public RoomListener {
 public:
  explicit RoundRoom(Game& game) : g_(game) {}

  void on(const room_event::Seated& e) override;
  void on(const room_event::Order& e) override;
  void on(const room_event::PrizeTaken& e) override;
  void on(const room_event::ClaimRefused& e) override;
  void on(const room_event::PowerUpDealt& e) override;
  void on(const room_event::RoundOver&) override;
  void on(const room_event::ServerLost&) override;

 private:
  Game& g_;
};

}  // namespace tambola
