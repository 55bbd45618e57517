#include "lobby/settings.hpp"

#include "platform/clip.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {

Settings::Settings(Game& game)
    : g_(game),
      panel_(game.game_clip("settings_box")),
      sound_popup_(game.game_clip("sound_sett_pop_up")),
      help_(game.game_clip("help_page")),
      open_button_(game.game_clip("select_card_page.settings")),
      chips_(panel_.at("coins_txt")) {
  using S = Shell;
  auto& shell = *g_.shell;
  shell.own_page(panel_, S::at_game_setup | S::at_round_start);
  shell.own_page(help_, S::at_game_setup | S::on_back | S::at_round_start | S::at_continue_offer |
                            S::at_reckoning | S::at_lobby_return);
  shell.own_page(sound_popup_, S::at_game_setup | S::on_back | S::at_round_start |
                                   S::at_continue_offer | S::at_reckoning | S::at_lobby_return);
  g_.sound.bind_switches(panel_.at("sound"), panel_.at("sound1"), sound_popup_.at("sound"),
                         sound_popup_.at("sound1"));
  // Help answers from the panel and from the in-game menu bar alike.
  panel_.at("how_play").on_press([this] { show_help(); });
  g_.game_clip("close_help").on_press([this] {
    g_.sound.effect("click_sound");
    help_.visible = false;
  });
}

void Settings::attach_controls() {
  panel_.at("return_lobby").on_press([this] { g_.shell->lobby_fun(); });
  panel_.at("exit_frm_gaming").on_press([this] { g_.shell->exit_frm_gaming_fun(); });
  open_button_.on_press([this] {
    g_.sound.effect("click_sound");
    panel_.visible = true;
  });
  panel_.at("close_settings").on_press([this] {
    g_.sound.effect("click_sound");
    panel_.visible = false;
  });
  for (Clip* c : {&panel_.at("sound"), &sound_popup_.at("sound")})
    c->on_press([this, c] { g_.sound.sound_function(*c); });
  for (Clip* c : {&panel_.at("sound1"), &sound_popup_.at("sound1")})
    c->on_press([this, c] { g_.sound.sound1_function(*c); });
  sound_popup_.at("close_musics").on_press([this] {
    g_.sound.effect("click_sound");
    sound_popup_.visible = false;
  });
}

void Settings::freeze_chips() {
  g_.wallet.show_frozen_chips(chips_);
}

void Settings::show_help() {
  g_.sound.effect("click_sound");
  help_.visible = true;
  help_.bring_to_front();
}

void Settings::show_sound_popup() {
  g_.sound.effect("click_sound");
  sound_popup_.visible = true;
  sound_popup_.bring_to_front();
}

}  // namespace tambola
