#include "lobby/profile.hpp"

#include "platform/calendar.hpp"
#include "platform/clip.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {

Profile::Profile(Game& game) : g_(game), home_page_(game.home_clip("select_profile_page")) {
  g_.shell->own_page(g_.game_clip("select_profile_page"), Shell::at_game_setup | Shell::at_round_start);
}

void Profile::hide_home_page() {
  home_page_.visible = false;
}

std::string Profile::guest_name(const LocalTime& t, int drawn) {
  int digits = 0;
  for (int y = t.year; y > 0; y /= 10) digits += y % 10;
  // January counts 0; the other months their position from 0 plus 12.
  const int month_term = t.month == 1 ? 0 : (t.month - 1) + 12;
  const int date_number = digits + t.hour + month_term + t.day;
  return "Guest " + std::to_string(date_number) + std::to_string(drawn);
}

void Profile::guest_profile() {
  auto& s = g_.saved;
  if (s.has("leader_board_name")) return;
  const int drawn = g_.sv.random.below(90) + 10;
  s.set("leader_board_name", guest_name(g_.sv.calendar.local_time(), drawn));
  s.write_out();
  s.set("foto_number", static_cast<double>(g_.sv.random.between(2, 31)));
  s.write_out();
}

}  // namespace tambola
