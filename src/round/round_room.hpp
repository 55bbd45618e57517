/*
 * Declares the listener through which the room reaches the round, with one overload for each kind
 * of event, picked by the event's type. It keeps the references given at construction, and its
 * handlers work through them.
 */
#pragma once
#include "room/room_events.hpp"

namespace tambola {

struct RoundState;
class Calling;
class RoundStart;
class Claims;
class PowerUps;
class RoundEnd;

// The round's side of the room: what each room event does to the round's features.
class RoundRoom final : public RoomListener {
 public:
  RoundRoom(RoundState& round, Calling& calling, RoundStart& start, Claims& claims,
            PowerUps& power_ups, RoundEnd& end)
      : round_(round),
        calling_(calling),
        start_(start),
        claims_(claims),
        power_ups_(power_ups),
        end_(end) {}

  void on(const room_event::Seated& e) override;
  void on(const room_event::Order& e) override;
  void on(const room_event::PrizeTaken& e) override;
  void on(const room_event::ClaimRefused& e) override;
  void on(const room_event::PowerUpDealt& e) override;
  void on(const room_event::RoundOver&) override;
  void on(const room_event::ServerLost&) override;

 private:
  // Not owned: the round state and the features must outlive this listener.
  RoundState& round_;
  Calling& calling_;
  RoundStart& start_;
  Claims& claims_;
  PowerUps& power_ups_;
  RoundEnd& end_;
};

}  // namespace tambola
