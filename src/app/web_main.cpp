// The game as a web page: the same game on the browser's frames, its data in the browser's
// storage; its rooms and leaderboard the servers of the page's origin when they answer, else
// the page's own.
#include <SDL.h>
#include <emscripten.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/embedded_server.hpp"
#include "app/manual_calendar.hpp"
#include "app/scenario.hpp"
#include "platform/audio.hpp"
#include "platform/host.hpp"
#include "platform/net.hpp"
#include "platform/reminders.hpp"
#include "platform/secure_store.hpp"
#include "platform/store.hpp"
#include "platform/web.hpp"
#include "lobby/private_rooms.hpp"
#include "shell/game.hpp"
#include "shell/game_events.hpp"
#include "app/embedded_leaderboard.hpp"
#include "platform/http.hpp"

namespace {

using namespace tambola;

// The page's folders: its assets packed with the page, its data in the browser's storage.
constexpr const char* assets_root = "/assets";
constexpr const char* data_dir = "/data";

// Everything the game needs for as long as the page is open: the browser keeps calling back.
struct Page {
  std::unique_ptr<Assets> assets = make_sdl_assets(assets_root);
  Loop loop;
  std::unique_ptr<Random> random = make_system_random();
  LoopCalendar calendar{loop, std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count()};
  std::unique_ptr<StoreFactory> stores = make_web_stores(make_sqlite_stores(data_dir));
  std::unique_ptr<Network> network;
  std::unique_ptr<EmbeddedRoomServer> room;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<EmbeddedLeaderboard> leaderboard;
  std::unique_ptr<SecureStore> secure = make_sodium_store(data_dir);
  std::unique_ptr<Notifier> notifier = make_web_notifier();
  std::unique_ptr<Device> device = make_web_device();
  std::unique_ptr<Host> host;
  std::unique_ptr<Audio> audio;
  std::optional<ScheduleFile> schedule;
  std::optional<ReminderWatch> watch;
  std::optional<Game> game;
  std::optional<GameEvents> events;
  // What the browser tests ask of the page: the scenario driver's read-only queries.
  RecordingAudio unheard;
  std::optional<Scenario> queries;
  std::string answer;
};

Page* page = nullptr;

// The servers web/pre.js found before main() (Module.tambolaServers.rooms or .board), or "" when
// none answered: the page plays with its own.
EM_JS(char*, web_server_url, (const char* which), {
  const found = Module.tambolaServers && Module.tambolaServers[UTF8ToString(which)];
  if (!found) return 0;
  const n = lengthBytesUTF8(found) + 1;
  const p = _malloc(n);
  stringToUTF8(found, p, n);
  return p;
});

std::string server_url(const char* which) {
  char* url = web_server_url(which);
  if (!url) return "";
  std::string s(url);
  std::free(url);
  return s;
}

// The host of a URL, standing for the server in the settings (the network reaches its URL).
std::string url_host(const std::string& url) {
  auto from = url.find("://");
  from = from == std::string::npos ? 0 : from + 3;
  return url.substr(from, url.find_first_of("/?#", from) - from);
}

// The room server and the leaderboard of the page's origin, through WebSocket and fetch.
void use_servers(Page& p, ServerSettings& servers, const std::string& rooms,
                 const std::string& board) {
  p.network = make_web_socket_network(p.loop, rooms);
  servers.room_host = url_host(rooms);
  servers.room_port = 443;
  std::printf("tambola: rooms at %s, leaderboard at %s\n", rooms.c_str(), board.c_str());
  if (board.empty()) return;
  p.http = make_web_http_client(p.loop, *p.network, board);
  servers.leaderboard_host = url_host(board);
  servers.leaderboard_port = 443;
}

// The room server and the leaderboard's logic inside the page, on a network of its own.
void use_own_servers(Page& p, ServerSettings& servers) {
  p.network = make_memory_network(p.loop);
  p.room = std::make_unique<EmbeddedRoomServer>(p.loop, *p.network, 0, /*seeded=*/false);
  servers.room_host = "127.0.0.1";
  servers.room_embedded = true;
  servers.room_port = p.room->port();
  p.http = make_http_client(p.loop, *p.network);
  p.leaderboard = std::make_unique<EmbeddedLeaderboard>(
      p.loop, *p.network, p.calendar, data_dir,
      [] { EM_ASM({ if (Module.tambolaPersist) Module.tambolaPersist(); }); });
  if (p.leaderboard->port() != 0) {
    servers.leaderboard_host = "127.0.0.1";
    servers.leaderboard_port = p.leaderboard->port();
  }
  std::printf("tambola: no servers answered; playing with the page's own room\n");
}

// The page's own address (?room=CODE is a join link); 0 when it does not fit. The room is taken
// out of the address bar once read, so a reload later does not join it again.
EM_JS(int, web_page_address, (char* out, int size), {
  var s = String(window.location.href);
  if (lengthBytesUTF8(s) + 1 > size) return 0;
  stringToUTF8(s, out, size);
  try {
    var u = new URL(s);
    if (u.searchParams.has("room")) {
      u.searchParams.delete("room");
      window.history.replaceState(window.history.state, "", u.toString());
    }
  } catch (e) {
  }
  return 1;
});

}  // namespace

// One query of the scenario driver (screen, dump PATH, where PATH, store NAME KEY) as its JSON line; anything
// that would act on the game is refused, so taps come only as a finger's.
extern "C" EMSCRIPTEN_KEEPALIVE const char* tambola_web_query(const char* line) {
  if (!page || !page->queries) return "";
  std::istringstream words(line);
  std::string cmd;
  words >> cmd;
  if (cmd != "screen" && cmd != "dump" && cmd != "where" && cmd != "store") return "{\"error\":\"not a query\"}";
  std::ostringstream out;
  page->queries->line(line, out);
  page->answer = out.str();
  return page->answer.c_str();
}

// The page's second package of assets is in (web/page.js): the sounds asked for before it are
// looked for again.
extern "C" EMSCRIPTEN_KEEPALIVE void tambola_web_assets_arrived() {
  if (!page || !page->audio) return;
  page->audio->files_arrived();
  wake_browser_loop();
}

int main() {
  try {
    page = new Page;
    Page& p = *page;
    ServerSettings servers;
    if (const std::string rooms = server_url("rooms"); !rooms.empty())
      use_servers(p, servers, rooms, server_url("board"));
    else
      use_own_servers(p, servers);
    HostOptions options;
    options.windowed = true;  // the page is the window; full screen is the page's to ask for
    options.io_wait_ms = 1000;  // what arrives between steps wakes the page's loop itself
    p.host = make_sdl_host(options, *p.assets);
    p.audio = make_sdl_audio(assets_root, /*ahead=*/true);
    p.schedule.emplace(schedule_path(data_dir));
    p.watch.emplace(p.loop, p.calendar, *p.schedule, *p.notifier);
    Services services{p.loop,    *p.random, p.calendar,       *p.audio,   *p.stores,
                      *p.assets, *p.device, p.network.get(), servers};
    services.http = p.http.get();
    services.secure = p.secure.get();
    services.reminders = &*p.schedule;
    p.game.emplace(services, [&p](Clip& stage) { p.host->draw(stage, p.loop.now()); });
    p.events.emplace(*p.game);
    char address[2048];
    if (web_page_address(address, sizeof address)) {
      const std::string here(address);
      if (here.find("room=") != std::string::npos) p.game->private_rooms->join_from_link(here);
    }
    p.game->start();
    p.queries.emplace(*p.game, p.loop, *p.game->input, p.unheard, *p.stores, *p.events,
                      Scenario::Hooks{});
    // The calling voices, decoded a few ms a still step ahead of the calls.
    run_in_browser(*p.host, Scene{p.game->stage(), p.loop, *p.game->input, *p.events,
                                  [&p] { return p.audio->prepare_some(4); }});
    EM_ASM({ if (Module.tambolaStarted) Module.tambolaStarted(); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tambola: %s\n", e.what());
    return 1;
  }
  return 0;
}
