#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "core/game_timers.hpp"
#include "core/pages.hpp"
#include "core/round_state.hpp"
#include "core/saved_state.hpp"
#include "core/services.hpp"
#include "core/sound.hpp"
#include "core/wallet.hpp"
#include "platform/clip.hpp"
#include "platform/input.hpp"
#include "platform/layout.hpp"
#include "platform/timer.hpp"

namespace tambola {

class Shell;
class Home;
class Profile;
class Card;
class RoomClient;
class PlayersPanel;
class Calling;
class RoundStart;
class Claims;
class PowerUps;
class RoundEnd;
class RoundRoom;
struct RoundParts;
struct RoomParts;
struct ServicesParts;
struct LobbyParts;
class Settings;
class Shop;
class FreeChips;
class Leaderboard;
class Adverts;
class Reminders;
class Links;
class Resume;
class PrivateRooms;

// The one game object: every screen, clip, timer and feature, for the life of the application.
class Game {
 public:
  enum ScreenNumber { splash_screen = 1, home_screen = 2, game_screen = 3 };

  // Builds the three screens from their layout files; a missing asset or clip throws.
  // splash_built, when given, runs once the splash alone is built and shown on the stage, before
  // the home and game screens and the features: the window can show it while they are built.
  explicit Game(Services services, const std::function<void(Clip& stage)>& splash_built = {});
  // The stage as splash_built is given it, built from the assets alone: what the host may draw
  // while the window opens. Throws as the constructor does when a file is missing.
  static std::unique_ptr<Clip> first_stage(const Assets& assets);
  ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // The splash set-up; the application starts here.
  void start();

  int screen() const { return screen_; }
  // Shows that screen's clips alone; its set-up is the caller's.
  void show_screen(int n);
  Clip& stage() { return stage_; }
  Clip& screen_root(int n);
  Clip& current_root() { return screen_root(screen_); }
  // A clip of a screen by its dotted path with leading names left out; throws when missing.
  Clip& splash_clip(std::string_view path) { return need(*splash_root_, path); }
  Clip& home_clip(std::string_view path) { return need(*home_root_, path); }
  Clip& game_clip(std::string_view path) { return need(*game_root_, path); }
  const Layout& game_layout() const { return game_layout_; }

  Clip* game_clip_or_null(std::string_view path) { return find_unique(*game_root_, path); }

  // Deals n cards into the first n slots as a round start does: reset, board set-up, dealing.
  void deal_cards(int n);

  Services sv;
  Loop& loop;
  // Pointer, key and text input over the stage; the host and the driver feed it.
  std::unique_ptr<Input> input;
  SavedState saved;
  Wallet wallet;
  Sound sound;
  GameTimers timers;
  // The pages and timers each feature registers, with the moments that hide or cancel them.
  Pages pages;
  // The round's flags and counters that several features read (cleared by the round's reset).
  RoundState round;
  std::array<std::unique_ptr<Card>, 4> cards;
  // What the features of each folder are built from (room/room_parts, round/round_parts,
  // services/services_parts, lobby/lobby_parts).
  std::unique_ptr<RoomParts> room_parts;
  std::unique_ptr<RoundParts> round_parts;
  std::unique_ptr<ServicesParts> services_parts;
  std::unique_ptr<LobbyParts> lobby_parts;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<Home> home;
  std::unique_ptr<Profile> profile;
  std::unique_ptr<RoomClient> room;
  std::unique_ptr<PlayersPanel> players;
  std::unique_ptr<Calling> calling;
  std::unique_ptr<PowerUps> power_ups;
  std::unique_ptr<Claims> claims;
  std::unique_ptr<RoundStart> round_start;
  std::unique_ptr<RoundEnd> round_end;
  std::unique_ptr<RoundRoom> round_room;  // the round's listener of the room
  std::unique_ptr<Settings> settings;
  std::unique_ptr<Shop> shop;
  std::unique_ptr<FreeChips> free_chips;
  std::unique_ptr<Leaderboard> leaderboard;
  std::unique_ptr<Adverts> adverts;
  std::unique_ptr<Reminders> reminders;
  std::unique_ptr<Links> links;
  std::unique_ptr<Resume> resume;  // the seat kept through a restart
  std::unique_ptr<PrivateRooms> private_rooms;

 private:
  Layout load_layout(const Theme& theme, std::string_view file);

  int screen_ = splash_screen;
  Layout splash_layout_, home_layout_, game_layout_;
  Clip stage_{"stage"};
  Clip* splash_root_ = nullptr;
  Clip* home_root_ = nullptr;
  Clip* game_root_ = nullptr;
};

}  // namespace tambola
