#include "round/round_end.hpp"

#include <string>

#include "platform/clip.hpp"
#include "platform/tween.hpp"
#include "room/players_panel.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/round_start.hpp"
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
  show_results();
}

void RoundEnd::show_results() {
  static constexpr const char* kWinnerFields[6][2] = {
      {"early", "early_txt"}, {"tops", "tops_txt"},     {"mids", "mid_txt"},
      {"bot", "bott_txt"},    {"corner", "corner_txt"}, {"full", "full_txt"}};
  static constexpr const char* kPrizeNames[6] = {"Early Five",  "Top Line", "Middle Line",
                                                 "Bottom Line", "Corners",  "Full House"};
  static constexpr int kValue[6] = {2000, 3000, 3000, 3000, 3000, 5000};
  Clip& results = g_.game_clip("game_summary");
  auto field = [&](const std::string& path) -> Clip* { return find_unique(results, path); };
  int own = 0;
  const int level = g_.saved.whole("level_value");
  for (int k = 0; k < 6; ++k) {
    if (Clip* winner = field(kWinnerFields[k][1]))
      winner->text = g_.game_clip(std::string("result_show_obj.") + kWinnerFields[k][0]).text;
    if (g_.room->we_got[static_cast<std::size_t>(k)] != 1) continue;
    if (Clip* line = field("txt_" + std::to_string(own)))
      line->text = std::string(kPrizeNames[k]) + "   +" + std::to_string(kValue[k] * level);
    ++own;
  }
  for (int k = own; k < 6; ++k)
    if (Clip* line = field("txt_" + std::to_string(k))) line->text.clear();
  if (Clip* chips = field("coin_o.pro")) chips->text = std::to_string(g_.claims->claim_amount);
  if (Clip* prizes = field("claims_o.pro")) prizes->text = std::to_string(own);
  g_.round_start->show_level_widgets();
  results.visible = true;
}

void RoundEnd::continued_full_house(Card& card) {
  (void)card;
}

}  // namespace tambola
