#include "lobby/shop.hpp"

#include "platform/clip.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {

Shop::Shop(Game& game) : g_(game), amount_bar_(game.game_clip("amount_slab")) {
  using S = Shell;
  auto& shell = *g_.shell;
  const unsigned pages = S::at_game_setup | S::on_back | S::at_round_start | S::at_reckoning;
  shell.own_page(amount_bar_, pages);
  shell.own_page(g_.game_clip("gems_page"), pages);
  shell.own_page(g_.game_clip("buy_power_page"), pages);
  shell.own_page(g_.game_clip("gem_bg"), S::on_back);
  shell.own_page(g_.game_clip("no_gem"),
                 S::at_game_setup | S::on_back | S::at_continue_offer | S::at_reckoning);
  g_.wallet.bind_chips(amount_bar_.at("coins_txt"));
  g_.wallet.bind_gems(amount_bar_.at("gems_txt"));
  g_.wallet.bind_stock_total(amount_bar_.at("power_txt"));
}

}  // namespace tambola
