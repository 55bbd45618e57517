#include "round/round_end.hpp"

#include <string>

#include "platform/clip.hpp"
#include "platform/tween.hpp"
#include "room/players_panel.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {

RoundEnd::RoundEnd(Game& game) : g_(game) {
  g_.game_clip("game_summary.homs_b").on_press([this] { g_.shell->home_fun(); });
  g_.game_clip("game_summary.next_round").on_press([this] { g_.shell->home_fun(); });
}

void RoundEnd::reset_round() {
  yes_finish_var = 0;
  entergame_finish_var = 0;
}

void RoundEnd::round_finished_from_server() {
  if (g_.shell->game_starting_var != 1 || yes_finish_var == 1) return;
  g_.calling->stop_calling();
  for (auto& card : g_.cards) g_.calling->mouse_false(*card);
  yes_finish_var = 1;
  g_.claims->game_finish_var = 1;
  g_.players->place_player_fun();
  g_.timers.game_finished_timer.stop();
  g_.loop.tweens().pause(5.0, [this] { game_itself_finish(); });
}

void RoundEnd::game_itself_finish() {
  if (entergame_finish_var == 1) return;
  entergame_finish_var = 1;
  yes_finish_var = 1;
  g_.calling->stop_calling();
  for (auto& card : g_.cards) g_.calling->remove_click_on_board(*card);
  g_.shell->game_starting_var = 0;
  auto& s = g_.saved;
  s.set("coins", s.number("coins") + g_.claims->claim_amount);
  s.write_out();
  g_.room->close_socket_fun();
  g_.sound.effect("music9");
  Clip& results = g_.game_clip("game_summary");
  results.visible = true;
  results.bring_to_front();
  if (Clip* won = results.find("won_txt")) won->text = std::to_string(g_.claims->claim_amount);
}

void RoundEnd::continued_full_house(Card& card) {
  (void)card;
}

}  // namespace tambola
