#pragma once

namespace tambola {

struct Services;
class Loop;
class SavedState;
class Wallet;
class Sound;
class Pages;
struct GameTimers;
class Input;
class Clip;
class Layout;
class RoomClient;
class RoundStart;
class Links;
class Home;
class Profile;
class Settings;
class Shop;
class FreeChips;
class Leaderboard;

// What the lobby's features are built from: the outside services, the saved state, the wallet,
// the sounds, the registry, the shared timers, the input, the two screens they draw on, the
// features below them they ask (the room, the round's start, the links), and one another. The
// game sets each feature's place as it makes it; they call one another only once all are made.
struct LobbyParts {
  const Services& sv;
  Loop& loop;
  SavedState& saved;
  Wallet& wallet;
  Sound& sound;
  Pages& pages;
  GameTimers& timers;
  Input& input;
  Clip& home_screen;     // the home screen's root
  Clip& screen;          // the game screen's root
  const Layout& layout;  // the game screen's templates
  RoomClient* room = nullptr;
  RoundStart* round_start = nullptr;
  Links* links = nullptr;
  Home* home = nullptr;
  Profile* profile = nullptr;
  Settings* settings = nullptr;
  Shop* shop = nullptr;
  FreeChips* free_chips = nullptr;
  Leaderboard* leaderboard = nullptr;
};

}  // namespace tambola
