#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/timer.hpp"
#include "room/protocol.hpp"
#include "room/room_events.hpp"

namespace tambola {

class Clip;
class Device;
class Input;
class Loop;
class RoomClient;
class RoundStart;
class SavedState;
class Pages;
class Sound;
class Wallet;

// What the private rooms use of the rest of the game.
struct PrivateRoomsParts {
  Clip& home;  // the home screen's root
  Clip& game;  // the game screen's root
  Loop& loop;
  Pages& pages;
  RoomClient& room;
  RoundStart& round_start;
  Wallet& wallet;
  SavedState& saved;
  Sound& sound;
  Input& input;
  Device& device;
  std::function<bool()> on_home_screen;
  // The shell's ways in and out (set by the game): a theme's game screen, the theme shown and
  // showing another, the return to the home screen.
  std::function<void(int theme)> enter_game;
  std::function<int()> theme;
  std::function<void(int theme)> show_theme;
  std::function<void()> return_lobby;
  // The game's web page, which an invite links to with ?room=CODE (LinkSettings::web_page).
  std::string web_page;
};

// A room of one's own people: the home screen's PRIVATE ROOM button and its page (create a room
// of a theme, or join one by its code), the waiting page of the game screen (the code, the
// seats, the tickets, the host's controls, the invite), and joins from links.
class PrivateRooms final : public RoomListener {
 public:
  explicit PrivateRooms(PrivateRoomsParts parts);

  // The page with its code field, its keyboard and its two ways in.
  void open_page();
  void close_page();
  void create_room();
  // The code field's text, or a refusal at once when it is no well-formed code.
  void join_room();

  // A join asked from outside (`--join CODE`, tambola://join/CODE, the page's ?room=CODE):
  // taken once the home screen shows with nothing before it (a new player's profile step).
  void join_from_link(std::string_view link_or_code);
  // The home screen's set-up: a join asked from a link goes ahead now or once the profile
  // step is done.
  void setup_home();
  // Back on the lobby page after a round: in a private room its waiting page shows again.
  void back_in_lobby();

  void on(const room_event::PrivateSeated& e) override;
  void on(const room_event::PrivateRoomChanged& e) override;
  void on(const room_event::PrivateRefused& e) override;
  void on(const room_event::PrivateLeft&) override;

  // The words a player reads for a refusal's reason.
  static std::string refusal_words(std::string_view reason);
  // What an invite carries: the code and a link for the desktop and for the web page.
  std::string invite_text() const;

  static constexpr std::string_view kCopied = "Invite copied";
  static constexpr std::string_view kCannotShare = "Could not share the invite";

 private:
  void pick_theme(int tile);
  void show_themes();
  void code_edited();
  void key(char c);
  void enter_room(int theme);
  void show_wait(const std::string& status);
  void show_room();
  void show_picks();
  void pick(int n);
  void toggle_bots();
  void start();
  void invite();
  void leave_room();
  void note(std::string_view text);
  void try_link_join();
  bool is_host() const;
  bool seat_ready() const;
  void count_down(int seconds);
  std::string host_name() const;

  PrivateRoomsParts p_;
  // The home screen.
  Clip& page_;
  Clip& code_field_;
  Clip& join_error_;
  Clip& theme_note_;
  std::array<Clip*, 3> themes_{};
  std::array<Clip*, 3> theme_picked_{}, theme_locks_{};
  Clip& profile_page_;  // a new player's profile step comes before a link's join
  // The game screen.
  Clip& wait_;
  Clip& code_txt_;
  Clip& players_label_;
  std::array<Clip*, 5> seat_fotos_{}, seat_names_{}, seat_states_{}, seat_hosts_{};
  std::array<Clip*, 4> picks_{}, pick_prices_{}, pick_locks_{};
  Clip& host_row_;
  Clip& bots_check_;
  Clip& start_;
  Clip& wait_txt_;
  Clip& status_;
  Clip& invite_note_;
  Clip& invite_button_;
  Clip& next_round_;  // the results' NEXT ROUND, PLAY AGAIN in a private room
  std::string next_round_text_;
  Timer note_timer_;
  Timer link_timer_;   // looks again for the moment a link's join can go ahead
  Timer start_timer_;  // the seconds of "starting", counted down on the waiting page
  int starting_in_ = 0;

  int theme_tile_ = 0;  // the page's chosen look, 0..2
  std::optional<msg::PrivateRoom> room_;
  int seat_ = 0;  // this player's seat in it
  bool bots_ = true;
  int picked_ = 0;  // tickets sent for the coming round
  bool was_host_ = false;
  std::optional<std::string> link_;  // a link's join still to take
};

}  // namespace tambola
