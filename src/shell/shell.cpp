#include "shell/shell.hpp"

#include <string>
#include <utility>
#include <vector>

#include "lobby/free_chips.hpp"
#include "lobby/home.hpp"
#include "lobby/leaderboard.hpp"
#include "lobby/private_rooms.hpp"
#include "lobby/profile.hpp"
#include "lobby/settings.hpp"
#include "lobby/shop.hpp"
#include "platform/clip.hpp"
#include "platform/timer.hpp"
#include "platform/tween.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/resume.hpp"
#include "round/round_end.hpp"
#include "round/round_start.hpp"
#include "services/adverts.hpp"
#include "services/links.hpp"
#include "services/reminders.hpp"
#include "shell/game.hpp"

namespace tambola {

Shell::Shell(Game& game)
    : g_(game),
      pages_(game.pages),
      home_you_want_(game.home_clip("you_want")),
      game_you_want_(game.game_clip("you_want")),
      leave_round_(game.game_clip("currentgame_exit")),
      lobby_button_(game.game_clip("select_card_page.lobby")) {
  theme_backdrops_ = find_all(g_.screen_root(Game::game_screen), "change_bj");
  pages_.own_page(leave_round_, at_game_setup | on_back | at_continue_offer | at_reckoning);
  pages_.own_page(game_you_want_, at_game_setup);
  pages_.own_page(lobby_button_, at_round_start);
  home_you_want_.at("yes").on_press([this] { you_want_yes_function(); });
  home_you_want_.at("no").on_press([this] { you_want_no_function(); });
  add_back_pages();
}

void Shell::add_back_pages() {
  const std::pair<const char*, const char*> home[] = {
      {"games_page", "close_game_page"},
      {"select_profile_page", "close_select_page"},
      {"store_notice", "ok"},
      {"you_want", "no"},
      {"back_to_round", "no"},
  };
  // The continue offer closes as its NO does: the round's prizes are settled, nothing to leave.
  const std::pair<const char*, const char*> game[] = {
      {"continue_game", "no_dontwant"},
      {"select_card_page.settings_box", "close_settings"},
      {"no_gems_avi", "ok_nogem"},
      {"showing_players_details", "close_detailsPage"},
      {"display_send_txt", "closing_caht"},
      {"chips_page", "chips_page_bj.chips_close"},
      {"gems_page", "closing_gem"},
      {"buy_power_page", "buy_power_close.close_p"},
      {"not_enough", "ok_coins"},
      {"no_gem", "ok_gem"},
      {"daily_bonus_page", "close_daily"},
      {"apprate", "rate_cancel"},
      {"help_page", "help_obj.close_help"},
      {"leader_board_page", "close_of"},
      {"select_profile_page", "close_select_page"},
      {"sound_sett_pop_up", "close_musics"},
      {"no_video", "ok_of_v"},
      {"house_advert", "close_advert"},
      {"house_video", "close_video"},
      {"network_error", "no_net_ok"},
      {"seat_notice", "ok"},
      {"currentgame_exit", "no"},
      {"you_want", "no"},
  };
  for (auto [page, close] : home) {
    Clip& p = g_.home_clip(page);
    pages_.add_back_page(Pages::home_back, p, p.at(close));
  }
  for (auto [page, close] : game) {
    Clip& p = g_.game_clip(page);
    pages_.add_back_page(Pages::game_back, p, p.at(close));
  }
}

namespace {
// Where a clip comes in drawing order: its index among its siblings at every level from the root.
// A later rank is drawn over an earlier one.
std::vector<std::size_t> draw_rank(const Clip& c) {
  std::vector<std::size_t> rank;
  for (const Clip* at = &c; at->parent(); at = at->parent()) {
    const auto& kids = at->parent()->children();
    std::size_t i = 0;
    while (i < kids.size() && kids[i].get() != at) ++i;
    rank.push_back(i);
  }
  return {rank.rbegin(), rank.rend()};
}
}  // namespace

const Pages::BackPage* Shell::open_page() const {
  const auto& pages =
      pages_.back_pages(g_.screen() == Game::home_screen ? Pages::home_back : Pages::game_back);
  const Pages::BackPage* top = nullptr;
  std::vector<std::size_t> top_rank;
  for (const Pages::BackPage& p : pages) {
    if (!p.page->shows()) continue;
    auto rank = draw_rank(*p.page);
    if (!top || rank > top_rank) {
      top = &p;
      top_rank = std::move(rank);
    }
  }
  return top;
}

void Shell::ask(Clip& dialog) {
  dialog.visible = true;
  // Over every page, whatever was brought forward since.
  dialog.bring_to_front();
}

void Shell::display_toggle_fn1() {
  g_.sv.device.full_screen();
}

// ---- Start-up ------------------------------------------------------------------------------

void Shell::splash_setup() {
  g_.show_screen(Game::splash_screen);
  // The room client's connection object is prepared by the room client itself, unconnected.
  win_number = 0;
  g_.round.get_game_var = 0;
  g_.round.game_starting_var = 0;
  g_.room->reset_reconnect_count();
  g_.free_chips->rate_us_var = 1;
  g_.timers.login_tim.set(3500, 1);
  g_.timers.login_tim.on_complete([this] { login_tim_fun(); });
  g_.timers.reconnect_timer.set(6000, 1);
  g_.saved.open();
  g_.sound.create_startup_sounds();
  g_.timers.login_tim.start();
  g_.saved.fill_defaults();
  g_.wallet.fill_defaults();
  display_toggle_fn1();
  g_.free_chips->start_freechips_timer();
  g_.reminders->FlaSample();
  g_.saved.make_device_id();
}

void Shell::login_tim_fun() {
  g_.show_screen(Game::home_screen);
  home_setup();
  g_.resume->at_start_up();
}

void Shell::home_setup() {
  g_.sv.device.keep_awake();
  g_.sound.create_home_sounds();
  g_.round.card_select_num = 1;
  g_.room->reset_reconnect_count();
  g_.timers.coin_add_timer.set(30, 50);
  g_.home->hide_loading_marks();
  g_.sound.first_bg_sound();
  home_you_want_.visible = false;
  app_handlers_attached = true;
  g_.free_chips->check_daily_rewards();
  g_.timers.tim_video_coins.set(2200, 1);
  bg_var = 1;
  g_.home->reset_icons();
  g_.home->lock_check_fun();
  g_.home->hide_lock_message();
  g_.reminders->FlaSample();
  g_.profile->setup_home();
  g_.links->setup_home();
  g_.saved.read_player_id();
  g_.leaderboard->send_to_server_fn();
  display_toggle_fn1();
  // Saved progress that was restored, lost or cannot be written is said in plain words.
  g_.home->store_notice_fun();
  // A join asked from a link goes ahead once the home screen shows.
  g_.private_rooms->setup_home();
}

void Shell::show_theme(int theme) {
  bg_var = theme;
  for (Clip* bg : theme_backdrops_) bg->set_look(bg_var);
  g_.round_start->show_theme(bg_var);
}

void Shell::enter_game_screen(int theme) {
  bg_var = theme;
  g_.show_screen(Game::game_screen);
  game_setup();
}

void Shell::game_setup() {
  // A new device's first entry saves the daily bonus's first day and the room id: one sync.
  SavedState::OneWriteOut one(g_.saved);
  g_.sv.device.keep_awake();
  // Step 2: the amounts on the lobby page, the amount bar and the settings panel.
  g_.wallet.recount_stocks();
  g_.wallet.show_all();
  g_.settings->freeze_chips();
  // Step 3.
  g_.sound.create_game_sounds();
  g_.claims->clear_winner_names();
  // Step 4: the theme.
  show_theme(bg_var);
  // Step 5.
  g_.sound.bg_sound_function();
  // Step 6.
  g_.saved.set("speed_count", 8.0);
  // Step 7: the round's timers.
  pages_.set_setup_timers();
  auto& t = g_.timers;
  t.game_finished_timer.set(8000, 6);
  t.interstitial_timer.set(420000, 1);
  // Step 8: trophies, popups and pages hidden; the lobby page shown.
  pages_.hide_pages(at_game_setup);
  g_.round_end->first_look();
  g_.round_start->show_page();
  // Step 9.
  g_.sound.show_switches();
  // Step 10: the interstitial and the video poll.
  g_.adverts->start_interstitial_timer();
  g_.adverts->check_reward_video_fun();
  // Step 11: the cards' lists and the lobby page.
  for (auto& card : g_.cards) card->initial_array_fun();
  g_.round_start->game_open_fun();
  // Step 12: the controls and the calling voices.
  attach_game_controls();
  g_.sound.create_calling_voices();
  g_.free_chips->setup_gift_button();
  g_.adverts->video_service_setup();
  g_.free_chips->setup_rating();
  g_.settings->setup();
  // Step 13: the daily bonus, its page when one is due.
  g_.free_chips->daily_bonus_step();
  // Step 14: the reminders.
  g_.reminders->FlaSample();
  // Step 15: the room client starts idle; the room id is made once.
  g_.room->reset();
  g_.saved.make_room_id();
  // Step 16: players panel, chat, shop and leaderboard come here once built; the help list was
  // set up with the settings panel.
  g_.profile->setup_game();
  display_toggle_fn1();
}

void Shell::attach_game_controls() {
  lobby_button_.on_press([this] { lobby_fun(); });
  game_you_want_.at("yes").on_press([this] { you_want_yes_function(); });
  game_you_want_.at("no").on_press([this] { you_want_no_function(); });
  leave_round_.at("yes").on_press([this] { home_fun(); });
  leave_round_.at("no").on_press([this] { no_currentExitfun(); });
}

// ---- The device ----------------------------------------------------------------------------

void Shell::handleApplicationDeactivated() {
  if (!app_handlers_attached) return;
  g_.sound.store_switches_for_background();
  g_.saved.write_out();
  g_.sound.stop_all();
}

void Shell::handleApplicationActivated() {
  if (!app_handlers_attached) return;
  g_.sound.restore_switches_from_background();
  if (g_.sound.music_on()) {
    if (g_.screen() == Game::game_screen) g_.sound.bg_sound_function();
    if (g_.screen() == Game::home_screen) g_.sound.first_bg_sound();
  }
}

bool Shell::exit_frm_game(Key key) {
  // On the splash screen the keys are left to the platform.
  if (!app_handlers_attached) return false;
  if (key == Key::menu) return true;
  // One press closes the topmost page, as its own close control would; a page whose control
  // cannot answer yet (an advert's close) keeps the key.
  if (const Pages::BackPage* open = open_page()) {
    if (open->close->shows()) g_.input->tap(*open->close);
    return true;
  }
  if (g_.screen() == Game::home_screen) {
    ask(home_you_want_);
  } else if (g_.screen() == Game::game_screen) {
    pages_.hide_pages(on_back);
    ask(g_.round_start->page_shown() ? game_you_want_ : leave_round_);
  }
  return true;
}

void Shell::application_quit() {
  g_.saved.write_out();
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
  if (g_.screen() == Game::home_screen) home_you_want_.visible = false;
  if (g_.screen() == Game::game_screen) game_you_want_.visible = false;
}

void Shell::exit_frm_gaming_fun() {
  g_.sound.effect("click_sound");
  pages_.hide_pages(on_back);
  ask(game_you_want_);
}

void Shell::no_currentExitfun() {
  leave_round_.visible = false;
}

// ---- Ways back -----------------------------------------------------------------------------

void Shell::home_fun() {
  g_.sound.effect("backbutton");
  g_.adverts->addmob_function();
  g_.timers.interstitial_timer.start();
  goto_lobby_fun();
}

void Shell::goto_lobby_fun() {
  leave_round_.visible = false;
  g_.round_start->back_to_page();
  pages_.cancel_timers(on_goto_lobby);
  // Requests close while the round flag still holds, so leaving a running round sends 1.
  g_.room->close_after_round();
  go_back_fun();
}

void Shell::go_back_fun() {
  g_.resume->given_up();
  g_.round.game_starting_var = 0;
  g_.sound.stop_all();
  pages_.hide_pages(at_lobby_return);
  g_.round_start->show_chips_holder(true);
  g_.sound.bg_sound_function();
  ++win_number;
  pages_.cancel_timers(on_lobby_return);
  // A chips count-up stopped early would leave the figure short of the chips held.
  g_.wallet.release_chips_figures();
  g_.round_start->show_level_widgets();
  g_.loop.tweens().stop_all();
  g_.calling->clear_balls();
  g_.shop->remove_moving_items();
  g_.round_start->initial_fun();
  g_.round_start->clear_countdown();
  g_.round_start->show_page();
  g_.round_start->show_chips_holder(true);
  lobby_button_.visible = true;
  g_.round_start->game_open_fun();
  if (win_number == 5) g_.free_chips->win_check_it_fun();
  g_.room->close_after_round();
  // A private room's waiting page comes back over the lobby page for the next round.
  g_.private_rooms->back_in_lobby();
}

void Shell::game_auto_end_fun() {
  g_.loop.tweens().stop_all();
  g_.round_end->hide_page();
  go_back_fun();
}

void Shell::leave_for_home() {
  g_.show_screen(Game::home_screen);
  home_setup();
}

void Shell::lobby_fun() {
  g_.resume->given_up();
  g_.round.game_starting_var = 0;
  g_.sound.stop_all();
  g_.sound.effect("click_sound");
  g_.loop.tweens().stop_all();
  g_.shop->remove_moving_items();
  pages_.cancel_timers(on_screen_leave);
  g_.room->close_socket_fun();
  leave_for_home();
}

void Shell::back_no_net_fun() {
  g_.sound.effect("backbutton");
  g_.round_start->back_to_page();
  go_back_fun();
  g_.sound.stop_all();
  g_.loop.tweens().stop_all();
  pages_.cancel_timers(on_screen_leave);
  g_.room->hide_loading();
  leave_for_home();
}

}  // namespace tambola
