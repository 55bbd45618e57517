#include "shell/shell.hpp"

#include <string>

#include "lobby/home.hpp"
#include "lobby/profile.hpp"
#include "platform/clip.hpp"
#include "platform/tween.hpp"
#include "room/players_panel.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/round_start.hpp"
#include "shell/game.hpp"

namespace tambola {
namespace {

// Every popup and page the game screen's set-up hides, in its order.
constexpr const char* kGamePopups[] = {"amount_slab",       "not_enough",
                                       "select_black_bg",   "gems_page",
                                       "got_full",          "no_gems_avi",
                                       "continue_game",     "showing_players_details",
                                       "show_txt_obj",      "go_animation",
                                       "cards_mask_1",      "cards_mask_2",
                                       "cards_mask_3",      "cards_mask_4",
                                       "princess",          "doublewin_obj",
                                       "powerup_blast",     "notification_bar",
                                       "LOADING_1",         "game_summary",
                                       "timer_msgbox",      "chips_page",
                                       "video_freechips",   "apprate",
                                       "thank_clip",        "settings_box",
                                       "help_page",         "daily_bonus_page",
                                       "network_error",     "no_gem",
                                       "display_send_txt",  "select_profile_page",
                                       "buy_power_page",    "sound_sett_pop_up",
                                       "leader_board_page", "LOADINg_leader",
                                       "currentgame_exit",  "no_video",
                                       "you_want"};

// What the back key and the settings panel's exit entry close first on the game screen.
constexpr const char* kBackPopups[] = {"no_gem",
                                       "chips_page",
                                       "buy_power_page",
                                       "gems_page",
                                       "gem_bg",
                                       "amount_slab",
                                       "currentgame_exit",
                                       "display_send_txt",
                                       "showing_players_details",
                                       "sound_sett_pop_up",
                                       "help_page"};

}  // namespace

Shell::Shell(Game& game) : g_(game) {}

Clip* Shell::lobby_page() {
  return &g_.game_clip("select_card_page");
}

void Shell::display_toggle_fn1() {
  g_.sv.device.full_screen();
}

void Shell::scaling_fun(Clip& clip) {
  auto& tweens = g_.loop.tweens();
  const float sx = clip.scale_x, sy = clip.scale_y;
  tweens.to(clip, 0.1, {.scale_x = sx * 1.2f, .scale_y = sy * 1.2f}, Ease::linear,
            [&tweens, &clip, sx, sy] { tweens.to(clip, 0.1, {.scale_x = sx, .scale_y = sy}); });
}

// ---- Start-up ------------------------------------------------------------------------------

void Shell::splash_setup() {
  g_.show_screen(Game::splash_screen);
  // The room client's connection object is prepared by the room client itself, unconnected.
  win_number = 0;
  get_game_var = 0;
  game_starting_var = 0;
  g_.room->reconnect_count = 3;
  rate_us_var = 1;
  g_.timers.login_tim.set(3500, 1);
  g_.timers.login_tim.on_complete([this] { login_tim_fun(); });
  g_.timers.reconnect_timer.set(6000, 1);
  g_.saved.open();
  g_.sound.create_startup_sounds();
  g_.timers.login_tim.start();
  g_.saved.fill_defaults();
  display_toggle_fn1();
  // The hourly free-chips countdown and the reminders start here once those features exist.
  g_.saved.make_device_id();
}

void Shell::login_tim_fun() {
  g_.show_screen(Game::home_screen);
  home_setup();
}

void Shell::home_setup() {
  g_.sv.device.keep_awake();
  g_.sound.create_home_sounds();
  card_select_num = 1;
  g_.room->reconnect_count = 3;
  g_.timers.coin_add_timer.set(30, 50);
  g_.home->hide_loading_marks();
  g_.sound.first_bg_sound();
  g_.home_clip("you_want").visible = false;
  app_handlers_attached = true;
  g_.home_clip("you_want.yes").on_press([this] { you_want_yes_function(); });
  g_.home_clip("you_want.no").on_press([this] { you_want_no_function(); });
  // The daily check of the free chips runs here once that feature exists.
  g_.timers.tim_video_coins.set(2200, 1);
  bg_var = 1;
  g_.home->reset_icons();
  g_.home->lock_check_fun();
  g_.home_clip("icon_slab").visible = false;
  // The reminders come here once built.
  // The profile page stays hidden until the profile feature can be used on it; a new device
  // still gets its guest name and avatar, which the room needs.
  g_.home_clip("select_profile_page").visible = false;
  g_.profile->guest_profile();
  // The more-games page and the links come here once built.
  g_.saved.read_player_id();
  // The score post to the leaderboard comes here once built.
  display_toggle_fn1();
}

void Shell::game_setup() {
  auto& s = g_.saved;
  g_.sv.device.keep_awake();
  // Step 2: the amounts on the lobby page, the amount bar and the settings panel.
  const int total = s.powerup_total();
  s.set("powerupamount", static_cast<double>(total));
  const std::string gems = std::to_string(s.whole("gems"));
  const std::string coins = std::to_string(s.whole("coins"));
  g_.game_clip("select_card_page.gems_txt").text = gems;
  g_.game_clip("amount_slab.gems_txt").text = gems;
  g_.game_clip("select_card_page.power_txt").text = std::to_string(total);
  g_.game_clip("amount_slab.power_txt").text = std::to_string(total);
  g_.game_clip("select_card_page.coins_txt").text = coins;
  g_.game_clip("amount_slab.coins_txt").text = coins;
  g_.game_clip("settings_box.coins_txt").text = coins;
  // Step 3.
  g_.sound.create_game_sounds();
  g_.claims->clear_winner_names();
  // Step 4: the theme.
  for (Clip* bg : find_all(g_.screen_root(Game::game_screen), "change_bj")) bg->set_look(bg_var);
  for (auto path : {"select_card_page.bg_of_game_1", "select_card_page.bg_icons"})
    g_.game_clip(path).set_look(bg_var);
  // Step 5.
  g_.sound.bg_sound_function();
  // Step 6.
  s.set("speed_count", 8.0);
  // Step 7: the round's timers.
  auto& t = g_.timers;
  t.show_tim.set(1000, 10);
  t.new_number_timer.set(5000, 32);
  t.game_start_timer.set(700, 3);
  t.power_up_timer.set(30, 20);
  t.game_finished_timer.set(8000, 6);
  t.no_gems_timer.set(3000, 1);
  t.interstitial_timer.set(420000, 1);
  // Step 8: trophies, popups and pages hidden; the lobby page shown.
  for (int k = 1; k <= 6; ++k) g_.game_clip("winning_tambola_" + std::to_string(k)).visible = false;
  for (auto name : kGamePopups) g_.game_clip(name).visible = false;
  g_.game_clip("game_summary").set_look(1);
  lobby_page()->visible = true;
  // Step 9.
  g_.sound.show_switches();
  // Step 10: the interstitial and the video poll.
  t.interstitial_timer.start();
  t.video_add_tim.set(60000, 1);
  t.video_add_tim.start();
  // Step 11: the cards' lists and the lobby page.
  for (auto& card : g_.cards) card->initial_array_fun();
  g_.round_start->game_open_fun();
  // Step 12: the controls and the calling voices.
  attach_game_controls();
  g_.sound.create_calling_voices();
  // Steps 13-14: the daily bonus check and the reminders come here once built.
  // Step 15: the room client starts idle; the room id is made once.
  g_.room->reset();
  s.make_room_id();
  // Step 16: players panel, chat, profile, shop, leaderboard and help come here once built.
  display_toggle_fn1();
}

void Shell::attach_game_controls() {
  g_.game_clip("select_card_page.lobby").on_press([this] { lobby_fun(); });
  g_.game_clip("settings_box.return_lobby").on_press([this] { lobby_fun(); });
  g_.game_clip("settings_box.exit_frm_gaming").on_press([this] { exit_frm_gaming_fun(); });
  g_.game_clip("select_card_page.settings").on_press([this] {
    g_.sound.effect("click_sound");
    g_.game_clip("settings_box").visible = true;
  });
  g_.game_clip("settings_box.close_settings").on_press([this] {
    g_.sound.effect("click_sound");
    g_.game_clip("settings_box").visible = false;
  });
  for (auto path : {"settings_box.sound", "sound_sett_pop_up.sound"}) {
    Clip& c = g_.game_clip(path);
    c.on_press([this, &c] { g_.sound.sound_function(c); });
  }
  for (auto path : {"settings_box.sound1", "sound_sett_pop_up.sound1"}) {
    Clip& c = g_.game_clip(path);
    c.on_press([this, &c] { g_.sound.sound1_function(c); });
  }
  g_.game_clip("sound_sett_pop_up.close_musics").on_press([this] {
    g_.sound.effect("click_sound");
    g_.game_clip("sound_sett_pop_up").visible = false;
  });
  g_.game_clip("you_want.yes").on_press([this] { you_want_yes_function(); });
  g_.game_clip("you_want.no").on_press([this] { you_want_no_function(); });
  g_.game_clip("currentgame_exit.yes").on_press([this] { home_fun(); });
  g_.game_clip("currentgame_exit.no").on_press([this] { no_currentExitfun(); });
}

// ---- The device ----------------------------------------------------------------------------

void Shell::handleApplicationDeactivated() {
  if (!app_handlers_attached) return;
  auto& s = g_.saved;
  s.set("sound_check", s.whole("sound_var") == 1 ? 1.0 : 0.0);
  s.set("sound_var", 0.0);
  s.set("sound_check1", s.whole("sound_var1") == 1 ? 1.0 : 0.0);
  s.set("sound_var1", 0.0);
  s.write_out();
  g_.sound.stop_all();
}

void Shell::handleApplicationActivated() {
  if (!app_handlers_attached) return;
  auto& s = g_.saved;
  s.set("sound_var", s.whole("sound_check") == 1 ? 1.0 : 0.0);
  s.write_out();
  s.set("sound_var1", s.whole("sound_check1") == 1 ? 1.0 : 0.0);
  s.write_out();
  if (g_.sound.music_on()) {
    if (g_.screen() == Game::game_screen) g_.sound.bg_sound_function();
    if (g_.screen() == Game::home_screen) g_.sound.first_bg_sound();
  }
}

bool Shell::exit_frm_game(Key key) {
  // On the splash screen the keys are left to the platform.
  if (!app_handlers_attached) return false;
  if (key == Key::menu) return true;
  if (g_.screen() == Game::home_screen) {
    g_.home_clip("you_want").visible = true;
  } else if (g_.screen() == Game::game_screen) {
    hide_game_popups_for_back();
    if (!lobby_page()->visible)
      g_.game_clip("currentgame_exit").visible = true;
    else
      g_.game_clip("you_want").visible = true;
  }
  return true;
}

void Shell::hide_game_popups_for_back() {
  if (back_popups_.empty())
    for (auto name : kBackPopups) back_popups_.push_back(&g_.game_clip(name));
  for (Clip* c : back_popups_) c->visible = false;
}

// ---- Dialogs -------------------------------------------------------------------------------

void Shell::you_want_yes_function() {
  g_.sound.effect("click_sound");
  // Pending changes are kept: leaving is a moment to make them durable.
  g_.saved.write_out();
  g_.sv.device.quit();
}

void Shell::you_want_no_function() {
  g_.sound.effect("click_sound");
  if (g_.screen() == Game::home_screen) g_.home_clip("you_want").visible = false;
  if (g_.screen() == Game::game_screen) g_.game_clip("you_want").visible = false;
}

void Shell::exit_frm_gaming_fun() {
  g_.sound.effect("click_sound");
  hide_game_popups_for_back();
  g_.game_clip("you_want").visible = true;
}

void Shell::no_currentExitfun() {
  g_.game_clip("currentgame_exit").visible = false;
}

// ---- Ways back -----------------------------------------------------------------------------

void Shell::home_fun() {
  g_.sound.effect("backbutton");
  // The interstitial step comes here once adverts exist.
  g_.timers.interstitial_timer.start();
  goto_lobby_fun();
}

void Shell::goto_lobby_fun() {
  g_.game_clip("currentgame_exit").visible = false;
  g_.round_start->clear_countdown();
  lobby_page()->visible = true;
  g_.round_start->show_chips_holder(true);
  if (get_game_var == 1) g_.game_clip("select_card_page.mini_game_btn").play(g_.loop.now());
  g_.timers.tim_for_timer_chips.cancel();
  // Requests close while the round flag still holds, so leaving a running round sends 1.
  g_.room->close_socket_fun();
  go_back_fun();
}

void Shell::go_back_fun() {
  auto& t = g_.timers;
  game_starting_var = 0;
  g_.sound.stop_all();
  g_.game_clip("select_black_bg").visible = false;
  g_.game_clip("extra_coin_obj").visible = false;
  g_.game_clip("sound_sett_pop_up").visible = false;
  g_.round_start->show_chips_holder(true);
  g_.sound.bg_sound_function();
  ++win_number;
  for (Timer* timer :
       {&t.reconnect_timer, &t.no_gems_timer, &t.game_finished_timer, &t.new_number_timer,
        &t.game_start_timer, &t.coin_add_timer, &t.power_up_timer, &t.video_add_tim})
    timer->cancel();
  // A chips count-up stopped early would leave the figure short of the chips held.
  const std::string coins = std::to_string(g_.saved.whole("coins"));
  g_.game_clip("select_card_page.coins_txt").text = coins;
  g_.game_clip("amount_slab.coins_txt").text = coins;
  // Chat window and notification bar.
  g_.game_clip("display_send_txt").visible = false;
  g_.game_clip("notification_bar").visible = false;
  g_.game_clip("doublewin_obj").visible = false;
  g_.game_clip("princess").visible = false;
  g_.round_start->show_level_widgets();
  g_.loop.tweens().stop_all();
  g_.calling->clear_balls();
  g_.game_clip("help_page").visible = false;
  g_.round_start->initial_fun();
  g_.round_start->clear_countdown();
  lobby_page()->visible = true;
  g_.round_start->show_chips_holder(true);
  g_.game_clip("select_card_page.lobby").visible = true;
  g_.round_start->game_open_fun();
  // The rating prompt check runs on the fifth return once that feature exists.
  g_.room->close_socket_fun();
}

void Shell::game_auto_end_fun() {
  g_.loop.tweens().stop_all();
  g_.game_clip("game_summary").visible = false;
  go_back_fun();
}

void Shell::lobby_fun() {
  auto& t = g_.timers;
  game_starting_var = 0;
  g_.sound.stop_all();
  g_.sound.effect("click_sound");
  g_.loop.tweens().stop_all();
  t.interstitial_timer.cancel();
  for (Timer* timer : {&t.show_tim, &t.coin_add_timer, &t.tim_video_coins}) timer->cancel();
  g_.room->close_socket_fun();
  g_.show_screen(Game::home_screen);
  home_setup();
}

}  // namespace tambola
