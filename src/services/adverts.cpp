#include "services/adverts.hpp"

#include "platform/clip.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {

Adverts::Adverts(Game& game) : g_(game) {
  g_.shell->own_page(g_.game_clip("no_video"), Shell::at_game_setup);
  g_.shell->own_timer(g_.timers.interstitial_timer, Shell::on_screen_leave);
  g_.shell->own_timer(g_.timers.video_add_tim, Shell::on_lobby_return);
}

}  // namespace tambola
