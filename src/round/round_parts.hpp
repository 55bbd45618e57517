#pragma once
#include <array>
#include <memory>

namespace tambola {

class Loop;
class Calendar;
class SecureStore;
struct ServerSettings;
class Random;
class Audio;
class SavedState;
class Wallet;
class Sound;
class Pages;
class Clip;
class Layout;
struct GameTimers;
struct RoundState;
class Card;
class RoomClient;
class PlayersPanel;
class Calling;
class PowerUps;
class Claims;
class RoundStart;
class RoundEnd;
class Resume;

// What the round's features are built from: the services they use, the game screen they draw
// on, the round's state and cards, the room, and one another. The game makes it and sets each
// feature's place as it makes the feature; the features call one another only once all are made.
struct RoundParts {
  Loop& loop;
  Random& random;
  const Calendar& calendar;
  Audio& audio;
  const ServerSettings& servers;
  SecureStore* secure;  // null: the round keeps a seat's secret in memory
  SavedState& saved;
  Wallet& wallet;
  Sound& sound;
  Pages& pages;
  GameTimers& timers;
  Clip& home_screen;     // the home screen's root (the offer to go back to a round)
  Clip& screen;          // the game screen's root
  const Layout& layout;  // its templates
  RoundState& round;
  std::array<std::unique_ptr<Card>, 4>& cards;
  RoomClient* room = nullptr;
  PlayersPanel* players = nullptr;
  Calling* calling = nullptr;
  PowerUps* power_ups = nullptr;
  Claims* claims = nullptr;
  RoundStart* round_start = nullptr;
  RoundEnd* round_end = nullptr;
  Resume* resume = nullptr;

  // The round's state back to its start: the shared round state, then each feature's own.
  void reset();
};

}  // namespace tambola
