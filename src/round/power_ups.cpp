#include "round/power_ups.hpp"

#include "platform/clip.hpp"
#include "round/card.hpp"
#include "shell/game.hpp"

namespace tambola {

void PowerUps::collect_find(Card& card, int k) {
  Cell& cell = card.cell(k);
  switch (cell.lucky_values) {
    case 2:
      g_.sound.effect("win2");
      ++diamond_temp_value;
      break;
    case 3:
      g_.sound.effect("elffects_of_1");
      ++key_temp_value;
      break;
    case 4:
      g_.sound.effect("elffects_of_2");
      ++gold_temp_value;
      break;
    default:
      return;
  }
  cell.fortune.visible = false;
  cell.fortune_glow.visible = true;
  cell.fortune_glow.play(g_.loop.now());
}

void PowerUps::reset_round() {
  xp_temp_value_again = extra_var = 0;
  princess_var = dublewin_var = getextracoin_var = 0;
  diamond_temp_value = key_temp_value = gold_temp_value = 0;
  extra_claim_amount = 0;
  extra_get_claim_var.fill(0);
}

}  // namespace tambola
