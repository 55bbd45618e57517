#pragma once
#include <array>
#include <string>

#include "room/protocol.hpp"

namespace tambola {

class Game;
class Clip;

// The players panel's five avatar slots, and the chat history lines of the round.
class PlayersPanel {
 public:
  explicit PlayersPanel(Game& game);

  void place_player_fun();
  // The avatar slot that shows that player, or null.
  Clip* avatar_of(const PlayerId& id);
  // Moves the panel at once to the end that shows that avatar.
  void show_seat_of(const Clip& avatar);
  void first_position();

  void message_showing_fun(const std::string& text, const std::string& speaker);
  void clearing_chatss();
  void go_three() {}

  int notification_count = 0;

 private:
  Game& g_;
  Clip& slab_;
  std::array<Clip*, 5> fotos_{};
  std::array<PlayerId, 5> id_of_{};
  float first_y_ = 0;
};

}  // namespace tambola
