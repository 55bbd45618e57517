/*
 * Puts the game together: it reads the theme and three layouts, builds the splash, home and game
 * screens on one stage, and creates the features that work on them. Features reach each other
 * through the parts structs, whose pointers are filled in as features are created, so the order of
 * construction matters. Calls the other way, such as the round's end asking for the home screen,
 * are callbacks set once both sides exist. After construction, start hands over to the shell,
 * show_screen switches the visible screen and deal_cards prepares one to four cards.
 */
#include "shell/game.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "lobby/free_chips.hpp"
#include "lobby/home.hpp"
#include "lobby/leaderboard.hpp"
#include "lobby/lobby_parts.hpp"
#include "lobby/private_rooms.hpp"
#include "lobby/profile.hpp"
#include "lobby/settings.hpp"
#include "lobby/shop.hpp"
#include "platform/tween.hpp"
#include "room/players_panel.hpp"
#include "room/room_client.hpp"
#include "room/room_parts.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/resume.hpp"
#include "round/round_end.hpp"
#include "round/round_parts.hpp"
#include "round/round_room.hpp"
#include "round/round_start.hpp"
#include "services/adverts.hpp"
#include "services/links.hpp"
#include "services/reminders.hpp"
#include "services/services_parts.hpp"
#include "shell/shell.hpp"

namespace tambola {

namespace {

// A missing file throws, which ends the construction of a Game rather than leaving it without a
// screen. The message carries the path, for example layouts/home.json.
Layout read_layout(const Assets& assets, const Theme& theme, std::string_view file) {
  auto text = assets.read("layouts/" + std::string(file));
  if (!text) throw std::runtime_error("missing asset layouts/" + std::string(file));
  return Layout::parse(*text, theme);
}

Theme read_theme(const Assets& assets) {
  auto text = assets.read("layouts/theme.json");
  if (!text) throw std::runtime_error("missing asset layouts/theme.json");
  return Theme::parse(*text);
}

// The stage's size, with the splash alone on it.
Clip& add_splash(Clip& stage, const Layout& splash) {
  // first_stage and the constructor both come through here, so their splash stages have the same
  // size and content.
  stage.width = 1920;
  stage.height = 1080;
  return stage.add(splash.build());
}

}  // namespace

Layout Game::load_layout(const Theme& theme, std::string_view file) {
  return read_layout(sv.assets, theme, file);
}

// Needs the assets alone, so a splash can be had before a Game or its other services exist. The
// caller owns this stage; it is separate from the stage_ that the constructor fills.
std::unique_ptr<Clip> Game::first_stage(const Assets& assets) {
  auto stage = std::make_unique<Clip>("stage");
  add_splash(*stage, read_layout(assets, read_theme(assets), "splash.json"));
  return stage;
}

// Members are initialised in the order the class declares them, whatever the order of this list.
// wallet and sound are built from saved, so saved belongs before them in the class.
Game::Game(Services services, const std::function<void(Clip& stage)>& splash_built)
    : sv(services),
      loop(services.loop),
      saved(services.stores, services.random, services.calendar),
      wallet(saved),
      sound(services.audio, saved),
      timers(services.loop) {
  // The theme is read before the layouts because each one is parsed against it.
  const Theme theme = read_theme(sv.assets);
  splash_layout_ = load_layout(theme, "splash.json");
  splash_root_ = &add_splash(stage_, splash_layout_);
  // Called while the splash is the stage's sole content and before the home and game layouts are
  // read, so the caller can put it on display during the longer part of the loading.
  if (splash_built) splash_built(stage_);
  home_layout_ = load_layout(theme, "home.json");
  game_layout_ = load_layout(theme, "game.json");
  home_root_ = &stage_.add(home_layout_.build());
  game_root_ = &stage_.add(game_layout_.build());
  input = std::make_unique<Input>(stage_);

  // Boards are numbered from 1 in the layout and cards from 0 in the array: cards[0] drives
  // board_1 and cards[3] drives board_4.
  for (int n = 1; n <= 4; ++n)
    cards[n - 1] = std::make_unique<Card>(game_clip("board_" + std::to_string(n)), loop, n);
  shell = std::make_unique<Shell>(*this);
  lobby_parts.reset(new LobbyParts{.sv = sv,
                                   .loop = loop,
                                   .saved = saved,
                                   .wallet = wallet,
                                   .sound = sound,
                                   .pages = pages,
                                   .timers = timers,
                                   .input = *input,
                                   .home_screen = *home_root_,
                                   .screen = *game_root_,
                                   .layout = game_layout_});
  // From here each feature is built first and then entered in its parts struct. A constructor may
  // therefore use just the pointers entered above it: Home is built before profile, room and shop
  // are set, and must leave those for later calls.
  home = std::make_unique<Home>(*lobby_parts);
  lobby_parts->home = home.get();
  profile = std::make_unique<Profile>(*lobby_parts);
  lobby_parts->profile = profile.get();
  room_parts.reset(new RoomParts{.loop = loop,
                                 .network = sv.network,
                                 .servers = sv.servers,
                                 .saved = saved,
                                 .sound = sound,
                                 .pages = pages,
                                 .timers = timers,
                                 .round = round,
                                 .screen = *game_root_,
                                 .input = *input});
  room = std::make_unique<RoomClient>(*room_parts);
  room_parts->room = room.get();
  lobby_parts->room = room.get();
  players = std::make_unique<PlayersPanel>(*room_parts);
  // Unlike the pointers entered afterwards, room and players are passed in at once, so both must
  // have been created by now.
  round_parts.reset(new RoundParts{.loop = loop,
                                   .random = sv.random,
                                   .calendar = sv.calendar,
                                   .audio = sv.audio,
                                   .servers = sv.servers,
                                   .secure = sv.secure,
                                   .saved = saved,
                                   .wallet = wallet,
                                   .sound = sound,
                                   .pages = pages,
                                   .timers = timers,
                                   .home_screen = *home_root_,
                                   .screen = *game_root_,
                                   .layout = game_layout_,
                                   .round = round,
                                   .cards = cards,
                                   .room = room.get(),
                                   .players = players.get()});
  calling = std::make_unique<Calling>(*round_parts);
  round_parts->calling = calling.get();
  power_ups = std::make_unique<PowerUps>(*round_parts);
  round_parts->power_ups = power_ups.get();
  claims = std::make_unique<Claims>(*round_parts);
  round_parts->claims = claims.get();
  round_start = std::make_unique<RoundStart>(*round_parts);
  round_parts->round_start = round_start.get();
  // The lobby starts rounds too, so round_start is entered in both structs. Lobby features built
  // earlier find it there from now on.
  lobby_parts->round_start = round_start.get();
  round_end = std::make_unique<RoundEnd>(*round_parts);
  round_parts->round_end = round_end.get();
  // RoundRoom is given the five round features themselves, not the parts struct, so it has to wait
  // until round_end, the last of them, exists.
  round_room =
      std::make_unique<RoundRoom>(round, *calling, *round_start, *claims, *power_ups, *round_end);
  // The panel lists the players before the round takes the order.
  room->listen(*players);
  room->listen(*round_room);
  resume = std::make_unique<Resume>(*round_parts);
  round_parts->resume = resume.get();
  // Resume joins the room's listeners after the panel and the round; private_rooms follows as the
  // fourth, once it has been built.
  room->listen(*resume);
  settings = std::make_unique<Settings>(*lobby_parts);
  lobby_parts->settings = settings.get();
  shop = std::make_unique<Shop>(*lobby_parts);
  lobby_parts->shop = shop.get();
  free_chips = std::make_unique<FreeChips>(*lobby_parts);
  lobby_parts->free_chips = free_chips.get();
  leaderboard = std::make_unique<Leaderboard>(*lobby_parts);
  lobby_parts->leaderboard = leaderboard.get();
  // The callback looks up round_start when it is called, not now. Like the other callbacks here it
  // holds this, so the Game must stay at one address for as long as they can run.
  services_parts.reset(
      new ServicesParts{.sv = sv,
                        .loop = loop,
                        .sound = sound,
                        .pages = pages,
                        .timers = timers,
                        .home_screen = *home_root_,
                        .screen = *game_root_,
                        .lobby_at_rest = [this] { return round_start->at_rest(); }});
  adverts = std::make_unique<Adverts>(*services_parts);
  reminders = std::make_unique<Reminders>(sv.reminders, sv.random, sv.calendar);
  links = std::make_unique<Links>(*services_parts, sv.links);
  // Entered last of the lobby's pointers, so no lobby feature can use links while it is being
  // constructed.
  lobby_parts->links = links.get();
  // Private rooms work on both screens and change between them, so they get the shell's steps as
  // callbacks instead of the shell itself.
  private_rooms = std::make_unique<PrivateRooms>(
      PrivateRoomsParts{.home = *home_root_,
                        .game = *game_root_,
                        .loop = loop,
                        .pages = pages,
                        .room = *room,
                        .round_start = *round_start,
                        .wallet = wallet,
                        .saved = saved,
                        .sound = sound,
                        .input = *input,
                        .device = sv.device,
                        .on_home_screen = [this] { return screen_ == home_screen; },
                        .enter_game = [this](int theme) { shell->enter_game_screen(theme); },
                        .theme = [this] { return shell->theme(); },
                        .show_theme = [this](int theme) { shell->show_theme(theme); },
                        .return_lobby = [this] { shell->lobby_fun(); },
                        .web_page = sv.links.web_page});
  room->listen(*private_rooms);
  // What a feature hands on to a feature above it, wired here so neither includes the other.
  round_start->want_chips = [this] { free_chips->show_chips_page(); };
  // These callbacks stay empty until this block has run, so nothing built above may call them from
  // its constructor.
  round_end->post_score = [this] { leaderboard->send_to_server_fn(); };
  round_end->home = [this] { shell->home_fun(); };
  players->home = [this] { shell->home_fun(); };
  room->back_home = [this] { shell->back_no_net_fun(); };
  round_end->auto_end = [this] { shell->game_auto_end_fun(); };
  home->enter_game = [this](int theme) { shell->enter_game_screen(theme); };
  resume->enter_game = [this](int theme) { shell->enter_game_screen(theme); };
  resume->theme = [this] { return shell->theme(); };
  settings->return_lobby = [this] { shell->lobby_fun(); };
  settings->exit_game = [this] { shell->exit_frm_gaming_fun(); };
  // Both video services end here: Adverts counts the paid video and calls reward_ready, and the
  // free chips then open their popup.
  adverts->reward_ready = [this] { free_chips->got_chips_video_freechips(); };
  // A release anywhere on the home screen puts the held theme icon back.
  input->add_release_listener([this] { home->thambola_icon_Up_fun(); });
  // And on the game screen it closes the in-game menu bar.
  input->add_release_listener([this] { players->drop_slab(); });
  // Hides the home and game screens, which have been on the stage since they were built.
  show_screen(splash_screen);
}

// A destructor's body runs before the members are destroyed, so the clips still exist while the
// tweens stop. Links::note, for one, leaves a tween holding a bare Clip pointer.
Game::~Game() {
  // Tweens may point into the screens; they go first.
  loop.tweens().stop_all();
}

void Game::start() {
  shell->splash_setup();
}

// Any number other than the splash's or the home screen's gives the game screen's root.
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

// n must be one of the three screen numbers; any other value hides all three roots. Other code
// relies on what is set here: private rooms ask screen_ whether home is showing, and Links::note
// picks its note by the game root's visibility.
void Game::show_screen(int n) {
  screen_ = n;
  splash_root_->visible = n == splash_screen;
  home_root_->visible = n == home_screen;
  game_root_->visible = n == game_screen;
}

void Game::deal_cards(int n) {
  // Keeps the count within the four cards there are, so the indexes below stay in range: 0 deals
  // one card and 7 deals four.
  n = std::clamp(n, 1, 4);
  round.card_select_num = n;
  round_start->initial_fun();
  for (int k = 0; k < n; ++k) cards[k]->board_fun();
  // Runs once for the whole deal, after the boards are prepared and before the cards are dealt one
  // by one.
  round_start->deal_tickets(n);
  for (int k = 0; k < n; ++k) round_start->deal(*cards[k]);
  // Goes over all four boards, not just n, so those left from a larger deal disappear: after four
  // cards, a deal of two hides boards 3 and 4.
  for (int k = 0; k < 4; ++k) cards[k]->board().visible = k < n;
  for (int k = 0; k < n; ++k) cards[k]->delete_var = 0;
}

}  // namespace tambola
