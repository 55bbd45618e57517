#pragma once

namespace tambola {

class Loop;
class Network;
struct ServerSettings;
class SavedState;
class Sound;
class Pages;
struct GameTimers;
struct RoundState;
class Clip;
class Input;
class RoomClient;

// What the room's features are built from: the services they use, the game screen they draw on,
// what they read of the round, and the room client (set by the game once it is made).
struct RoomParts {
  Loop& loop;
  Network* network;  // null: no network at all
  const ServerSettings& servers;
  SavedState& saved;
  Sound& sound;
  Pages& pages;
  GameTimers& timers;
  const RoundState& round;
  Clip& screen;  // the game screen's root
  Input& input;
  RoomClient* room = nullptr;
};

}  // namespace tambola
