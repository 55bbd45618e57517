/*
 * Assembles a complete game without a window and drives it from a script. The constructor builds
 * the loop, clock, stores and network, then any embedded servers, since their ports must be in
 * servers_ before make_game() passes the settings to the game. The scenario comes last and works
 * on the current game, stores and events. kill() replaces those three in mid-script and rebinds
 * the scenario to the new ones.
 */
#include "app/headless.hpp"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <tuple>
#include <utility>

#include "app/embedded_leaderboard.hpp"
#include "app/embedded_server.hpp"
#include "app/manual_calendar.hpp"
#include "app/scenario.hpp"
#include "lobby/private_rooms.hpp"
#include "platform/host.hpp"
#include "platform/http.hpp"
#include "platform/input.hpp"
#include "platform/layout.hpp"
#include "platform/net.hpp"
#include "platform/secure_store.hpp"
#include "platform/tween.hpp"
#include "shell/game.hpp"
#include "shell/game_events.hpp"

namespace tambola {

namespace {

// "HOST:PORT", or "HOST" on the given port.
std::pair<std::string, int> host_port(const std::string& text, int port) {
  // Splits at the last colon. "localhost:8000" gives 8000; with no colon, substr up to npos keeps
  // the whole text as the host and the given port is used.
  const auto colon = text.rfind(':');
  return {text.substr(0, colon),
          colon == std::string::npos ? port : std::atoi(text.c_str() + colon + 1)};
}

}  // namespace

HeadlessApp::HeadlessApp(HeadlessOptions options) : options_(std::move(options)) {
  loop_ = std::make_unique<Loop>();
  // When both seed and now_unix_ms are set, no real clock is read here, so a script can start from
  // the same state each time.
  const std::uint64_t seed =
      options_.seed
          ? *options_.seed
          : static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  random_ = std::make_unique<SeededRandom>(seed);
  const std::int64_t start = options_.now_unix_ms
                                 ? *options_.now_unix_ms
                                 : std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
  calendar_ = std::make_unique<LoopCalendar>(*loop_, start);
  audio_ = std::make_unique<RecordingAudio>();
  device_ = std::make_unique<RecordingDevice>();
  stores_ = make_sqlite_stores(options_.data_dir);
  assets_ = make_folder_assets(options_.assets_dir);

  seed_ = seed;
  ServerSettings& servers = servers_;
  if (options_.with_network) {
    network_ = options_.in_memory ? make_memory_network(*loop_) : make_asio_network(*loop_);
    if (options_.server.empty()) {
      // Its own seed, derived from the game's, so a seeded script replays the whole room.
      server_ =
          std::make_unique<EmbeddedRoomServer>(*loop_, *network_, seed ^ 0x9e3779b97f4a7c15ULL,
                                               /*seeded=*/true);
      servers.room_host = "127.0.0.1";
      servers.room_port = server_->port();
      servers.room_embedded = true;
    } else {
      std::tie(servers.room_host, servers.room_port) = host_port(options_.server, 7179);
    }
    http_ = make_http_client(*loop_, *network_);
    if (options_.leaderboard.empty()) {
      leaderboard_ =
          std::make_unique<EmbeddedLeaderboard>(*loop_, *network_, *calendar_, options_.data_dir);
      // If the embedded service did not start, the leaderboard settings keep their defaults.
      if (leaderboard_->port() != 0) {
        servers.leaderboard_host = "127.0.0.1";
        servers.leaderboard_port = leaderboard_->port();
      }
    } else {
      std::tie(servers.leaderboard_host, servers.leaderboard_port) =
          host_port(options_.leaderboard, 7186);
    }
  }

  make_game();
  Scenario::Hooks hooks;
  // Both hooks reach the game through this when they are called, so after a kill they act on the
  // new game, not the one that existed here.
  hooks.screenshot = [this](const std::string& file) {
    loop_->tweens().update();
    return save_screenshot(game_->stage(), loop_->now(), *assets_, file);
  };
  hooks.kill = [this] { kill(); };
  scenario_ =
      std::make_unique<Scenario>(*game_, *loop_, *game_->input, *audio_, *stores_, *events_, hooks);
  if (!options_.join.empty()) game_->private_rooms->join_from_link(options_.join);
  game_->start();
  loop_->settle();
}

// Shared by the constructor and kill(). stores_ and servers_ must be up to date before the call.
// Without a network, the network and HTTP pointers passed on are null; without a data folder, so
// is the secure store.
void HeadlessApp::make_game() {
  Services services{*loop_,   *random_, *calendar_,     *audio_, *stores_,
                    *assets_, *device_, network_.get(), servers_};
  services.http = http_.get();
  services.links = options_.links;
  // A data folder is a device: what it keeps sealed outlives this run, as on the desktop.
  if (!options_.data_dir.empty()) secure_ = make_sodium_store(options_.data_dir);
  services.secure = secure_.get();
  game_ = std::make_unique<Game>(services);
  events_ = std::make_unique<GameEvents>(*game_);
}

// Replaces the game, its events, both kinds of store and any embedded room server. The loop,
// random source, calendar, HTTP client and embedded leaderboard carry on. The scenario is kept
// too: it holds this method as a hook, so it must outlive the call.
void HeadlessApp::kill() {
  // Its connections drop as a killed process's do; what it had not written out is lost.
  loop_->tweens().stop_all();
  // The events object was built on the game, so it goes first.
  events_.reset();
  game_.reset();
  secure_.reset();
  stores_.reset();
  loop_->settle();
  // A room server inside the game dies with it: the new one knows no seat.
  if (server_) {
    server_.reset();
    // Each restart takes the next seed, so the new server's draws differ from the last one's yet
    // repeat from run to run: with seed 7, the first kill uses 8 and the second 9.
    server_ = std::make_unique<EmbeddedRoomServer>(*loop_, *network_, ++seed_, /*seeded=*/true);
    // The new server asks for any free port again, so the setting is refreshed before make_game()
    // hands it on.
    servers_.room_port = server_->port();
  }
  stores_ = make_sqlite_stores(options_.data_dir);
  make_game();
  // The scenario was given references to objects that are now destroyed, so it must be rebound
  // before it touches the game again.
  scenario_->rebind(*game_, *game_->input, *stores_, *events_);
  game_->start();
  loop_->settle();
}

HeadlessApp::~HeadlessApp() {
  // The game's connection goes before the server and the network it runs on.
  scenario_.reset();
  events_.reset();
  game_.reset();
  secure_.reset();
  http_.reset();
  leaderboard_.reset();
  server_.reset();
  // The loop and calendar, on which the objects above were built, are ordinary members destroyed
  // after this body.
  network_.reset();
}

Input& HeadlessApp::input() {
  return *game_->input;
}

bool HeadlessApp::run(std::istream& script, std::ostream& out) {
  return scenario_->run(script, out);
}

std::string HeadlessApp::run(const std::string& script) {
  std::istringstream in(script);
  std::ostringstream out;
  // Only the printed text is returned; the success flag is not passed on.
  scenario_->run(in, out);
  return out.str();
}

}  // namespace tambola
