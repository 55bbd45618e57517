#include "shell/game.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "lobby/free_chips.hpp"
#include "lobby/home.hpp"
#include "lobby/leaderboard.hpp"
#include "lobby/private_rooms.hpp"
#include "lobby/profile.hpp"
#include "lobby/settings.hpp"
#include "lobby/shop.hpp"
#include "platform/tween.hpp"
#include "room/players_panel.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/resume.hpp"
#include "round/round_end.hpp"
#include "round/round_room.hpp"
#include "round/round_start.hpp"
#include "services/adverts.hpp"
#include "services/links.hpp"
#include "services/reminders.hpp"
#include "shell/shell.hpp"

namespace tambola {

GameTimers::GameTimers(Loop& loop)
    : login_tim(loop, 3500, 1),
      reconnect_timer(loop, 6000, 1),
      game_finished_timer(loop, 8000, 6),
      coin_add_timer(loop, 30, 50),
      interstitial_timer(loop, 420000, 1),
      video_add_tim(loop, 60000, 1),
      tim_video_coins(loop, 2200, 1) {}

Layout Game::load_layout(const Theme& theme, std::string_view file) {
  auto text = sv.assets.read("layouts/" + std::string(file));
  if (!text) throw std::runtime_error("missing asset layouts/" + std::string(file));
  return Layout::parse(*text, theme);
}

Game::Game(Services services, const std::function<void(Clip& stage)>& splash_built)
    : sv(services),
      loop(services.loop),
      saved(services.stores, services.random, services.calendar),
      wallet(saved),
      sound(services.audio, saved),
      timers(services.loop) {
  auto theme_text = sv.assets.read("layouts/theme.json");
  if (!theme_text) throw std::runtime_error("missing asset layouts/theme.json");
  const Theme theme = Theme::parse(*theme_text);
  stage_.width = 1920;
  stage_.height = 1080;
  splash_layout_ = load_layout(theme, "splash.json");
  splash_root_ = &stage_.add(splash_layout_.build());
  if (splash_built) splash_built(stage_);
  home_layout_ = load_layout(theme, "home.json");
  game_layout_ = load_layout(theme, "game.json");
  home_root_ = &stage_.add(home_layout_.build());
  game_root_ = &stage_.add(game_layout_.build());
  input = std::make_unique<Input>(stage_);

  for (int n = 1; n <= 4; ++n)
    cards[n - 1] = std::make_unique<Card>(game_clip("board_" + std::to_string(n)), loop, n);
  claim_place_y_ = game_clip("claim_place").y;
  const Clip& spot = game_clip("trophy_spot");
  for (auto& s : trophy_spots_) s = {spot.x, spot.y};
  shell = std::make_unique<Shell>(*this);
  home = std::make_unique<Home>(*this);
  profile = std::make_unique<Profile>(*this);
  room = std::make_unique<RoomClient>(*this);
  players = std::make_unique<PlayersPanel>(*this);
  calling = std::make_unique<Calling>(*this);
  power_ups = std::make_unique<PowerUps>(*this);
  claims = std::make_unique<Claims>(*this);
  round_start = std::make_unique<RoundStart>(*this);
  round_end = std::make_unique<RoundEnd>(*this);
  round_room = std::make_unique<RoundRoom>(*this);
  // The panel lists the players before the round takes the order.
  room->listen(*players);
  room->listen(*round_room);
  resume = std::make_unique<Resume>(*this);
  room->listen(*resume);
  settings = std::make_unique<Settings>(*this);
  shop = std::make_unique<Shop>(*this);
  free_chips = std::make_unique<FreeChips>(*this);
  leaderboard = std::make_unique<Leaderboard>(*this);
  adverts = std::make_unique<Adverts>(*this);
  reminders = std::make_unique<Reminders>(sv.reminders, sv.random, sv.calendar);
  links = std::make_unique<Links>(*this, sv.links);
  private_rooms = std::make_unique<PrivateRooms>(PrivateRoomsParts{
      *home_root_, *game_root_, loop, *shell, *room, *round_start, wallet, saved, sound, *input,
      sv.device, [this] { return screen_ == home_screen; }, sv.links.web_page});
  room->listen(*private_rooms);
  // What a feature hands on to a feature above it, wired here so neither includes the other.
  round_start->want_chips = [this] { free_chips->show_chips_page(); };
  round_end->post_score = [this] { leaderboard->send_to_server_fn(); };
  adverts->reward_ready = [this] { free_chips->got_chips_video_freechips(); };
  // A release anywhere on the home screen puts the held theme icon back.
  input->add_release_listener([this] { home->thambola_icon_Up_fun(); });
  // And on the game screen it closes the in-game menu bar.
  input->add_release_listener([this] { players->drop_slab(); });
  show_screen(splash_screen);
}

Game::~Game() {
  // Tweens may point into the screens; they go first.
  loop.tweens().stop_all();
}

void Game::start() {
  shell->splash_setup();
}

Clip& Game::screen_root(int n) {
  switch (n) {
    case splash_screen:
      return *splash_root_;
    case home_screen:
      return *home_root_;
    default:
      return *game_root_;
  }
}

void Game::show_screen(int n) {
  screen_ = n;
  splash_root_->visible = n == splash_screen;
  home_root_->visible = n == home_screen;
  game_root_->visible = n == game_screen;
}

void Game::round_state_reset() {
  round.reset();
  claims->reset_round();
  power_ups->reset_round();
  round_end->reset_round();
  calling->reset_round();
  claims->clear_winner_names();
  players->reset_round();
}

void Game::deal_cards(int n) {
  n = std::clamp(n, 1, 4);
  round.card_select_num = n;
  round_start->initial_fun();
  for (int k = 0; k < n; ++k) cards[k]->board_fun();
  round_start->deal_tickets(n);
  for (int k = 0; k < n; ++k) round_start->deal(*cards[k]);
  for (int k = 0; k < 4; ++k) cards[k]->board().visible = k < n;
  for (int k = 0; k < n; ++k) cards[k]->delete_var = 0;
}

}  // namespace tambola
