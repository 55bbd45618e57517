#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/clip.hpp"
#include "platform/input.hpp"
#include "platform/layout.hpp"
#include "platform/timer.hpp"
#include "round/round_state.hpp"
#include "shell/saved_state.hpp"
#include "shell/services.hpp"
#include "shell/sound.hpp"
#include "shell/wallet.hpp"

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
class Settings;
class Shop;
class FreeChips;
class Leaderboard;
class Adverts;
class Reminders;
class Links;
class Resume;
class PrivateRooms;

// The timers that more than one feature starts or stops. Made once, living as long as the game.
struct GameTimers {
  explicit GameTimers(Loop& loop);
  Timer login_tim;            // splash, 3500 ms x 1
  Timer reconnect_timer;      // 6000 ms x 1
  Timer game_finished_timer;  // continue phase, 8000 ms x 6
  Timer coin_add_timer;       // chips count-up, 30 ms x 50
  Timer interstitial_timer;   // 420000 ms x 1
  Timer video_add_tim;        // video poll
  Timer tim_video_coins;      // video reward popup, 2200 ms x 1
};

// The one game object: every screen, clip, timer and feature, for the life of the application.
class Game {
 public:
  enum ScreenNumber { splash_screen = 1, home_screen = 2, game_screen = 3 };

  // Builds the three screens from their layout files; a missing asset or clip throws.
  // splash_built, when given, runs once the splash alone is built and shown on the stage, before
  // the home and game screens and the features: the window can show it while they are built.
  explicit Game(Services services, const std::function<void(Clip& stage)>& splash_built = {});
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

  // The round's state back to its start: the shared round state, then each feature's own.
  void round_state_reset();
  // Deals n cards into the first n slots as a round start does: reset, board set-up, dealing.
  void deal_cards(int n);
  // Where a card's claim panel opens, and where each prize's trophy appears.
  float claim_place_y() const { return claim_place_y_; }
  Point trophy_spot(int prize) const { return trophy_spots_[static_cast<std::size_t>(prize)]; }

  Services sv;
  Loop& loop;
  // Pointer, key and text input over the stage; the host and the driver feed it.
  std::unique_ptr<Input> input;
  SavedState saved;
  Wallet wallet;
  Sound sound;
  GameTimers timers;
  // The round's flags and counters that several features read (cleared by round_state_reset).
  RoundState round;
  std::array<std::unique_ptr<Card>, 4> cards;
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
  float claim_place_y_ = 0;
  std::array<Point, 6> trophy_spots_{};
};

}  // namespace tambola
