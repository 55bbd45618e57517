#include "lobby/free_chips.hpp"

#include "platform/clip.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {

FreeChips::FreeChips(Game& game) : g_(game), chips_page_(game.game_clip("chips_page")) {
  using S = Shell;
  auto& shell = *g_.shell;
  shell.own_page(chips_page_, S::at_game_setup | S::on_back);
  for (auto name : {"timer_msgbox", "video_freechips", "apprate", "thank_clip", "daily_bonus_page"})
    shell.own_page(g_.game_clip(name), S::at_game_setup);
  shell.own_timer(g_.timers.tim_for_timer_chips, S::on_goto_lobby | S::on_screen_leave);
  shell.own_timer(g_.timers.tim_video_coins, S::on_screen_leave);
}

void FreeChips::show_chips_page() {
  chips_page_.visible = true;
}

}  // namespace tambola
