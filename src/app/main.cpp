#include <SDL.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/embedded_leaderboard.hpp"
#include "app/embedded_server.hpp"
#include "app/headless.hpp"
#include "app/manual_calendar.hpp"
#include "lobby/private_rooms.hpp"
#include "platform/host.hpp"
#include "platform/http.hpp"
#include "platform/net.hpp"
#include "platform/reminders.hpp"
#include "platform/secure_store.hpp"
#include "platform/store.hpp"
#include "rules/room_code.hpp"
#include "shell/game.hpp"
#include "shell/game_events.hpp"

#ifndef TAMBOLA_ROOM_HOST
#define TAMBOLA_ROOM_HOST ""  // empty: the game starts its own room server on loopback
#endif
#ifndef TAMBOLA_ROOM_PORT
#define TAMBOLA_ROOM_PORT 7179
#endif
#ifndef TAMBOLA_LEADERBOARD_HOST
#define TAMBOLA_LEADERBOARD_HOST ""  // empty: the game starts its own leaderboard on loopback
#endif
#ifndef TAMBOLA_LEADERBOARD_PORT
#define TAMBOLA_LEADERBOARD_PORT 7186
#endif

namespace {

using namespace tambola;

// "HOST:PORT" with a host and a port of 1..65535, or a bare HOST (the service's own port).
bool host_port_ok(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == 0 || text.empty()) return false;
  if (colon == std::string::npos) return true;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  int port = 0;
  const auto [end, ec] = std::from_chars(first, last, port);
  return first != last && ec == std::errc{} && end == last && port >= 1 && port <= 65535;
}

struct Args {
  bool headless = false;
  bool windowed = false;
  bool help = false;
  bool fire_due_reminders = false;
  std::string script, data_dir, server, now, leaderboard;
  std::string join;  // a private room's code or join link, from --join or a tambola:// argument
  std::optional<std::uint64_t> seed;
};

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: tambola [--windowed] [--data-dir DIR] [--join CODE | tambola://join/CODE]\n"
               "       tambola --fire-due-reminders [--data-dir DIR]\n"
               "       tambola --headless --script FILE [--data-dir DIR] [--seed N]\n"
               "               [--now ISO-8601-INSTANT] [--server HOST:PORT]\n"
               "               [--leaderboard HOST:PORT] [--join CODE]\n"
               "       tambola --help\n");
}

// The arguments, or why they cannot be taken, naming the flag at fault.
std::optional<Args> parse(int argc, char** argv, std::string& why) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string& to) {
      if (i + 1 >= argc) {
        why = arg + " needs a value";
        return false;
      }
      to = argv[++i];
      return true;
    };
    std::string seed;
    if (arg == "--help" || arg == "-h") {
      a.help = true;
    } else if (arg == "--headless") {
      a.headless = true;
    } else if (arg == "--windowed") {
      a.windowed = true;
    } else if (arg == "--fire-due-reminders") {
      a.fire_due_reminders = true;
    } else if (arg == "--script" || arg == "--data-dir" || arg == "--server" || arg == "--now" ||
               arg == "--leaderboard" || arg == "--join") {
      std::string& to = arg == "--script"        ? a.script
                        : arg == "--data-dir"    ? a.data_dir
                        : arg == "--server"      ? a.server
                        : arg == "--leaderboard" ? a.leaderboard
                        : arg == "--join"        ? a.join
                                                 : a.now;
      if (!value(to)) return std::nullopt;
    } else if (room_code::is_game_link(arg)) {
      // The desktop's handler of the game's links passes the address as it is.
      a.join = arg;
    } else if (arg == "--seed") {
      if (!value(seed)) return std::nullopt;
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(seed.data(), seed.data() + seed.size(), n);
      if (ec != std::errc{} || end != seed.data() + seed.size()) {
        why = "--seed needs a whole number from 0, not '" + seed + "'";
        return std::nullopt;
      }
      a.seed = n;
    } else {
      why = "unknown flag '" + arg + "'";
      return std::nullopt;
    }
  }
  if (a.help) return a;
  for (const auto& [flag, text] :
       {std::pair{"--server", &a.server}, std::pair{"--leaderboard", &a.leaderboard}}) {
    if (!text->empty() && !host_port_ok(*text)) {
      why = std::string(flag) + " needs HOST:PORT with a port of 1 to 65535, not '" + *text + "'";
      return std::nullopt;
    }
  }
  if (a.headless && a.script.empty()) {
    why = "--headless needs --script FILE";
    return std::nullopt;
  }
  // The game's server is a build or deploy setting, not a player's option: only the scripted
  // driver takes one on its command line (development uses the environment). A driver flag given
  // to the window would be ignored without a word.
  if (!a.headless) {
    for (const auto& [flag, given] : {std::pair{"--script", !a.script.empty()},
                                      {"--server", !a.server.empty()},
                                      {"--leaderboard", !a.leaderboard.empty()},
                                      {"--now", !a.now.empty()},
                                      {"--seed", a.seed.has_value()}}) {
      if (given) {
        why = std::string(flag) + " works only with --headless";
        return std::nullopt;
      }
    }
  }
  return a;
}

// SDL's pixel buffers of several megabytes (a full-screen picture decoded, converted, scaled)
// cost more in page faults than in pixels; asking for huge pages for them halves the first
// frame's decoding. They still come from, and go back to, the C library's allocator.
void advise_large_pages([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  if (!p || n < 2 * huge) return;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t from = (at + huge - 1) & ~(huge - 1), to = (at + n) & ~(huge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}
void* pixels_malloc(std::size_t n) {
  void* p = std::malloc(n);
  advise_large_pages(p, n);
  return p;
}
void* pixels_calloc(std::size_t k, std::size_t n) {
  void* p = std::calloc(k, n);
  advise_large_pages(p, k * n);
  return p;
}
void* pixels_realloc(void* old, std::size_t n) {
  void* p = std::realloc(old, n);
  advise_large_pages(p, n);
  return p;
}

std::string default_data_dir() {
  char* pref = SDL_GetPrefPath("tambola", "tambola");
  std::string dir = pref ? pref : "./tambola-data";
  SDL_free(pref);
  return dir;
}

// The assets next to the program when installed, else the build tree's.
std::string assets_dir() {
  if (char* base = SDL_GetBasePath()) {
    std::string dir = std::string(base) + "assets";
    SDL_free(base);
    if (std::ifstream(dir + "/layouts/theme.json")) return dir;
  }
  return TAMBOLA_ASSETS_DIR;
}

// The build-time server setting, with the development overrides of the environment.
ServerSettings server_settings() {
  ServerSettings s;
  s.room_host = TAMBOLA_ROOM_HOST;
  s.room_port = TAMBOLA_ROOM_PORT;
  if (const char* host = std::getenv("TAMBOLA_ROOM_HOST")) s.room_host = host;
  if (const char* port = std::getenv("TAMBOLA_ROOM_PORT")) s.room_port = std::atoi(port);
  s.leaderboard_host = TAMBOLA_LEADERBOARD_HOST;
  s.leaderboard_port = TAMBOLA_LEADERBOARD_PORT;
  if (const char* host = std::getenv("TAMBOLA_LEADERBOARD_HOST")) s.leaderboard_host = host;
  if (const char* port = std::getenv("TAMBOLA_LEADERBOARD_PORT"))
    s.leaderboard_port = std::atoi(port);
  return s;
}

int run_headless(const Args& a) {
  std::ifstream script(a.script);
  if (!script) {
    std::fprintf(stderr, "tambola: cannot read %s\n", a.script.c_str());
    return 2;
  }
  HeadlessOptions o;
  o.assets_dir = assets_dir();
  o.data_dir = a.data_dir.empty() ? default_data_dir() : a.data_dir;
  o.seed = a.seed;
  if (!a.now.empty()) {
    o.now_unix_ms = parse_instant(a.now);
    if (!o.now_unix_ms) {
      std::fprintf(stderr, "tambola: --now wants an instant such as 2026-12-23T10:00:00Z\n");
      return 2;
    }
  }
  o.server = a.server;
  o.leaderboard = a.leaderboard;
  o.join = a.join;
  HeadlessApp app(o);
  return app.run(script, std::cout) ? 0 : 1;
}

// The game's outside services: stores, sockets, the embedded servers, reminders.
struct Backends {
  std::unique_ptr<StoreFactory> stores;
  std::unique_ptr<Network> network;
  std::unique_ptr<EmbeddedRoomServer> embedded;
  std::unique_ptr<HttpClient> http;
  std::unique_ptr<EmbeddedLeaderboard> leaderboard;
  std::unique_ptr<SecureStore> secure;
  std::unique_ptr<Notifier> notifier;
  ServerSettings servers;
};

Backends make_backends(Loop& loop, const Calendar& calendar, const std::string& data_dir) {
  Backends b;
  b.stores = make_sqlite_stores(data_dir);
  b.network = make_asio_network(loop);
  b.servers = server_settings();
  if (b.servers.room_host.empty()) {
    b.embedded = std::make_unique<EmbeddedRoomServer>(loop, *b.network, 0, /*seeded=*/false);
    b.servers.room_host = "127.0.0.1";
    b.servers.room_port = b.embedded->port();
    b.servers.room_embedded = true;
  }
  b.http = make_http_client(loop, *b.network);
  if (b.servers.leaderboard_host.empty()) {
    b.leaderboard = std::make_unique<EmbeddedLeaderboard>(loop, *b.network, calendar, data_dir);
    if (b.leaderboard->port() != 0) {
      b.servers.leaderboard_host = "127.0.0.1";
      b.servers.leaderboard_port = b.leaderboard->port();
    }
  }
  b.secure = make_sodium_store(data_dir);
  b.notifier = make_desktop_notifier(/*wait=*/false);
  return b;
}

int run_window(const Args& a) {
  const std::string root = assets_dir();
  auto assets = make_sdl_assets(root);
  Loop loop;
  auto random = make_system_random();
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  LoopCalendar calendar(loop, now_ms);
  const std::string data_dir = a.data_dir.empty() ? default_data_dir() : a.data_dir;
  HostOptions options;
  options.windowed = a.windowed;
  options.first_stage = [&assets] { return Game::first_stage(*assets); };
  // Made on a second thread, nothing else touching the loop until they are made: while this one
  // opens the window, which is mostly waiting on the display server, or, when the first frame
  // is drawn meanwhile on threads of its own, once it shows, so as not to slow its drawing.
  std::future<Backends> making;
  const auto make_them = [&] {
    making =
        std::async(std::launch::async, [&] { return make_backends(loop, calendar, data_dir); });
  };
  if (!draws_first_frame_apart(options)) make_them();
  auto host = make_sdl_host(options, *assets);
  // Drawn while the window opened: shown before the game is built, which the next frame draws.
  host->show_first_frame();
  if (!making.valid()) make_them();
  auto audio = make_sdl_audio(root);
  Backends b = making.get();
  ScheduleFile schedule(schedule_path(data_dir));
  std::optional<ReminderWatch> watch;
  if (b.notifier) watch.emplace(loop, calendar, schedule, *b.notifier);
  Services services{loop,    *random,        calendar,        *audio,   *b.stores,
                    *assets, host->device(), b.network.get(), b.servers};
  services.http = b.http.get();
  services.secure = b.secure.get();
  services.reminders = &schedule;
  services.adverts.second_service = std::getenv("TAMBOLA_SECOND_VIDEO") != nullptr;
  // The splash is on screen while the other screens and the features are built.
  Game game(services, [&](Clip& stage) { host->draw(stage, loop.now()); });
  GameEvents events(game);
  if (!a.join.empty()) game.private_rooms->join_from_link(a.join);
  game.start();
  host->run(Scene{game.stage(), loop, *game.input, events});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Buffers of a megabyte or more (pictures being decoded, on several threads) go back to the
  // system when freed, rather than staying resident in the heap of the thread that made them.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  // Before SDL allocates anything.
  SDL_SetMemoryFunctions(pixels_malloc, pixels_calloc, pixels_realloc, std::free);
  std::string why;
  auto args = parse(argc, argv, why);
  if (!args) {
    std::fprintf(stderr, "tambola: %s\n", why.c_str());
    usage(stderr);
    return 2;
  }
  if (args->help) {
    usage(stdout);
    return 0;
  }
  try {
    if (args->fire_due_reminders)
      return fire_due_reminders(args->data_dir.empty() ? default_data_dir() : args->data_dir);
    return args->headless ? run_headless(*args) : run_window(*args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tambola: %s\n", e.what());
    return 1;
  }
}
