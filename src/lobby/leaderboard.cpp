#include "lobby/leaderboard.hpp"

#include "platform/clip.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {

Leaderboard::Leaderboard(Game& game) : g_(game) {
  for (auto name : {"leader_board_page", "LOADINg_leader"})
    g_.shell->own_page(g_.game_clip(name), Shell::at_game_setup);
}

}  // namespace tambola
