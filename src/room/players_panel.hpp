#pragma once
#include <array>
#include <functional>
#include <string>

#include "room/protocol.hpp"
#include "room/room_events.hpp"

namespace tambola {

struct RoomParts;
class Clip;

// The players panel with its five avatar slots and the player-details popup, the in-game menu
// bar that slides over it, and the round's chat window.
class PlayersPanel final : public RoomListener {
 public:
  explicit PlayersPanel(RoomParts& parts);
  // The menu bar's home entry (set by the game: the shell's way back to the lobby page).
  std::function<void()> home;

  void on(const room_event::PlayersChanged&) override { place_player_fun(); }
  void on(const room_event::Chat& e) override { message_showing_fun(e.line, e.name); }

  void place_player_fun();
  // The avatar slot that shows that player, or null.
  Clip* avatar_of(const PlayerId& id);
  // Moves the panel at once to the end that shows that avatar.
  void show_seat_of(const Clip& avatar);
  // The avatar's blink plays (a trophy has reached it).
  void blink(const Clip& avatar);
  void first_position();
  // The round reset: the panel at its first end, no unread chat lines.
  void reset_round();
  void show_player_details(int slot);
  void showing_players_details_fun();

  // The menu bar.
  void three_line_fun();
  void closing_threeline_fun();
  void go_three();
  void go_three_com();
  // A press on the panel; every release on the game screen closes the bar.
  void drag_slab();
  void drop_slab();

  // Chat.
  void chat_fun();
  void display_send_txt_close_fun();
  void auto_chat_come_fun(int preset);
  void send_fun();
  void message_showing_fun(const std::string& text, const std::string& speaker);
  void clearing_chatss();
  // The history's text with the line breaks it is drawn with, and its height.
  const std::string& history_text() const;
  float history_height() const;

  // Breaks text into lines no wider than width for a font of that size (the chat font), so
  // the drawing never wraps further and the height of the text is known.
  static std::string wrap_chat_line(const std::string& text, float width, float size);

  int notification_count = 0;

 private:
  enum class Bar { closed, opening, open, closing };
  void show_badge();
  // The history's height from its lines, the text moved up so the newest line is at the bottom
  // of the view, and the list's drag range over the older lines.
  void place_history();

  RoomParts& p_;
  Clip& slab_;
  Clip& bar_;
  Clip& three_line_;
  Clip& how_many_;
  Clip& window_;
  Clip& badge_;
  Clip& input_;
  Clip& history_;
  Clip& history_list_;  // listing_mv
  Clip& presets_list_;  // drag_chat_slab
  Clip& details_;       // showing_players_details
  Clip& details_name_;
  Clip& details_picture_;
  std::array<Clip*, 6> details_boxes_{};  // checkbox_1 .. 6, or null
  Clip* badge_txt_ = nullptr;
  Clip* players_txt_ = nullptr;
  std::array<Clip*, 28> presets_{};       // chat_msg_1 .. 27, or null
  std::array<Clip*, 28> preset_texts_{};  // their txt, or null
  std::array<Clip*, 5> fotos_{};
  std::array<Clip*, 5> blinks_{};      // each slot's avathar_blinks, or null
  std::array<Clip*, 5> foto_names_{};  // each slot's name_txt, or null
  std::array<Clip*, 5> bot_tags_{};    // each slot's bot_tag: a computer player sits there
  Clip& details_bot_;
  std::array<PlayerId, 5> id_of_{};
  std::array<int, 5> pic_of_{};
  std::array<std::string, 5> name_of_{};
  std::array<bool, 5> bot_of_{};
  float first_y_ = 0, last_y_ = 0, bar_closed_y_ = 0, bar_open_y_ = 0;
  float history_y0_ = 0, history_list_y0_ = 0, history_view_h_ = 0;
  Bar bar_state_ = Bar::closed;
};

}  // namespace tambola
