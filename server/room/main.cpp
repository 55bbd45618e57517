// tambola-room-server: the room server as a program of its own.
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "server/ops/log.hpp"
#include "server/ops/metrics.hpp"
#include "server/ops/ops_endpoint.hpp"
#include "server/ops/run.hpp"
#include "server/ops/settings.hpp"
#include "server/room/room_cores.hpp"
#include "server/room/room_metrics.hpp"
#include "server/room/room_server.hpp"

namespace {

namespace po = boost::program_options;
using tambola::Ms;
using namespace tambola;
using namespace tambola::server;

// Each setting is a flag, TAMBOLA_ROOM_ and its name in capitals, or a line of the settings
// file; its text is checked by `set`.
struct Setting {
  const char* name;
  const char* help;
  std::function<bool(const std::string&)> set;
};

// Settings that have no place in RoomServerConfig. Zero loops means as many as usable_cpus()
// reports, and an empty seed means that the rooms draw from libsodium.
struct Extra {
  std::string seed;
  int loops = 0;
  ops::OpsConfig ops{"127.0.0.1", 7180};
  ops::Level level = ops::Level::info;
};

// Takes the whole text or nothing: "12x" and an empty text fail, and out keeps its old value then.
// errno is cleared first because strtoll sets it on overflow but never resets it, so a stale error
// would refuse a good number.
bool to_long(const std::string& text, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || end == text.c_str() || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Makes the checker for a whole-number setting. The bounds apply to the number as typed and the
// unit is multiplied in afterwards, so wait 20 with unit 1000 stores 20000. The field is held by
// reference and must outlive the checker, and the largest product has to fit T, as the cast is not
// checked.
template <typename T>
std::function<bool(const std::string&)> whole(T& field, long long lo, long long hi,
                                              long long unit = 1) {
  return [&field, lo, hi, unit](const std::string& text) {
    long long v = 0;
    if (!to_long(text, lo, hi, v)) return false;
    field = static_cast<T>(v * unit);
    return true;
  };
}

// The table's order is also the order in which main applies the settings, so of two entries that
// write one field the later wins. The defaults in brackets are plain help text: a changed default
// in the config needs its help text changed too.
std::vector<Setting> settings(RoomServerConfig& c, Extra& x) {
  // 2^40 is an upper bound that still leaves room for the unit: times 1000 it is about 1.1e15, far
  // below the limit of long long.
  const long long big = 1LL << 40;
  return {
      {"port", "TCP port (7179; 0 picks one)", whole(c.port, 0, 65535)},
      {"ws-port", "WebSocket port of the same rooms (off; 0 picks one)",
       whole(c.ws_port, 0, 65535)},
      {"ws-origins", "comma-separated Origin values allowed on WebSocket (only the Host's own)",
       [&c](const std::string& v) {
         // A list that splits into nothing is refused. The field is overwritten before that test,
         // which does not matter as main exits on false.
         c.ws_origins = ops::split_list(v);
         return !c.ws_origins.empty();
       }},
      {"trusted-proxies",
       "comma-separated proxy addresses whose X-Forwarded-For / X-Real-IP name a WebSocket's "
       "client (none)",
       [&c](const std::string& v) {
         c.trusted_proxies = ops::split_list(v);
         return !c.trusted_proxies.empty();
       }},
      {"bind", "address to listen on (127.0.0.1)",
       [&c](const std::string& v) { return !v.empty() && (c.bind = v, true); }},
      {"ops-port", "port of /healthz and /metrics (7180; 0 picks one)",
       whole(x.ops.port, 0, 65535)},
      {"ops-bind", "address of the operator port (127.0.0.1)",
       [&x](const std::string& v) { return !v.empty() && (x.ops.bind = v, true); }},
      {"log-level", "debug, info, warn or error (info)",
       [&x](const std::string& v) { return ops::parse_level(v, x.level); }},
      {"loops", "event loops (threads) rooms spread over (0: one per core)",
       whole(x.loops, 0, 1024)},
      {"wait", "seconds a room waits for players (20)", whole(c.room.wait_ms, 1, 3600, 1000)},
      {"seat-keep", "seconds a dropped seat is kept (30)",
       whole(c.room.seat_keep_ms, 1, 3600, 1000)},
      {"free-idle-seats",
       "which seats a round with no sign of a person frees at its end: signed (those whose game "
       "sends \"alive\"), all or off (signed)",
       [&c](const std::string& v) {
         using S = RoomConfig::IdleSeats;
         // The comma operator makes the assignment first and then returns true.
         if (v == "signed") return c.room.free_idle_seats = S::signed_only, true;
         if (v == "all") return c.room.free_idle_seats = S::all, true;
         if (v == "off") return c.room.free_idle_seats = S::off, true;
         return false;
       }},
      {"private-room-idle", "seconds a private room with no player is kept (600)",
       whole(c.room.private_idle_ms, 1, big, 1000)},
      {"max-connections", "connections in all (12000)", whole(c.max_connections, 1, 1000000)},
      {"max-seatless", "connections holding no seat (1000)", whole(c.max_seatless, 1, 1000000)},
      // The name of the per-address cap before seats stopped counting in it; deployments that
      // still pass it keep starting. Before the new name, so the new name wins when both come.
      {"max-per-address", "old name of --max-seatless-per-address",
       whole(c.max_seatless_per_address, 1, 1000000)},
      {"max-seatless-per-address", "connections holding no seat from one address (8)",
       whole(c.max_seatless_per_address, 1, 1000000)},
      {"max-seats-per-address", "seats held from one address (16)",
       whole(c.max_seats_per_address, 1, 1000000)},
      {"max-rooms", "rooms open at once (2400)", whole(c.room.max_rooms, 1, 1000000)},
      {"max-malformed", "unreadable messages a connection may send before it is closed (3)",
       whole(c.max_malformed, 0, 1000000)},
      {"heartbeat", "seconds between heartbeats to seated games (5)",
       whole(c.heartbeat_ms, 1, 3600, 1000)},
      {"max-frame", "bytes in one frame (16384)", whole(c.parse.max_text, 256, 1 << 20)},
      {"max-depth", "JSON nesting depth (8)", whole(c.parse.max_depth, 1, 64)},
      {"send-queue", "bytes queued to one slow reader (65536)",
       whole(c.max_send_queue, 1024, 1 << 26)},
      {"join-deadline", "seconds to the first message (10)",
       whole(c.join_deadline_ms, 1, 3600, 1000)},
      {"frame-deadline", "seconds to finish a frame (10)",
       whole(c.frame_deadline_ms, 1, 3600, 1000)},
      {"idle", "seconds without a message before closing (1200)", whole(c.idle_ms, 1, big, 1000)},
      {"max-chat", "bytes in one chat line (200)", whole(c.room.max_chat, 1, 4096)},
      {"chat-burst", "chat lines a seat may send at once (5)", whole(c.room.chat_burst, 1, 1000)},
      {"chat-refill", "ms until a seat may send one more line (2000)",
       whole(c.room.chat_refill_ms, 1, big)},
      {"time-scale", "benchmarks only: timeline factor (1)",
       [&c](const std::string& v) {
         // Accepts factors above 0 and up to 1. The test is written as !(d > 0.0) so that "nan",
         // which strtod reads, is refused too: comparisons with it are false.
         char* end = nullptr;
         const double d = std::strtod(v.c_str(), &end);
         if (end == v.c_str() || *end || !(d > 0.0) || d > 1.0) return false;
         c.room.time_scale = d;
         return true;
       }},
      {"seed", "scripted runs only: seed of the call order and players",
       [&x](const std::string& v) {
         // The number is checked here but kept as text, so that seed 0 differs from no seed at
         // all. The check also means that the later stoull meets only numbers it can read.
         long long n = 0;
         return to_long(v, 0, big, n) && (x.seed = v, true);
       }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  ops::Logger log(ops::stderr_sink("room-server"));
  RoomServerConfig config;
  Extra x;
  // The checkers in the table hold references into config and x, so both have to exist before it
  // and stay in place while it is used.
  const auto all = settings(config, x);
  po::options_description options("settings (flag, TAMBOLA_ROOM_<NAME> or settings file)");
  // Options are registered as plain texts, which leaves the range checks and their error message
  // to the table's own checkers.
  for (const auto& s : all) options.add_options()(s.name, po::value<std::string>(), s.help);
  po::variables_map vm;
  const auto outcome = ops::load_settings(options, argc, argv, "TAMBOLA_ROOM_", vm);
  // Exit codes: 0 after the help text or a normal stop, 2 for bad settings, 1 when something
  // cannot start.
  if (outcome.help) {
    std::cout << "usage: tambola-room-server [--config FILE] [flags]\n" << options;
    return 0;
  }
  for (const auto& name : outcome.unknown_env)
    log(ops::Level::warn, name + " names no setting (see --help): ignored");
  if (!outcome.ok) {
    log(ops::Level::error, "bad settings: " + outcome.error);
    return 2;
  }
  // Settings that were not given are skipped and keep the defaults of their structs. The first bad
  // value ends the program before any port is opened.
  for (const auto& s : all) {
    if (!vm.count(s.name)) continue;
    const std::string v = vm[s.name].as<std::string>();
    if (!s.set(v)) {
      log(ops::Level::error, std::string("bad settings: ") + s.name + " " + v + " (see --help)");
      return 2;
    }
  }
  // The chosen level is known only once the table has been applied, so the messages above go out
  // under the logger's initial level.
  log.set_level(x.level);
  // The loops log from their own threads: the sink writes each line in one call.
  config.log_at = [&log](ops::Level level, const std::string& line) { log(level, line); };
  // libsodium has to be initialised before its random source is used, so this comes ahead of the
  // rooms. It returns 1 when it was already initialised, hence only a negative result counts as
  // failure.
  if (sodium_init() < 0) {
    log(ops::Level::error, "libsodium cannot start");
    return 1;
  }

  ops::install_stop_signals();

  NetLimits limits;
  // The network and the parser share one frame bound, so they agree on what is too long. The send
  // bound below is doubled: 65536 bytes for the server give 131072 for the network.
  limits.max_frame = config.parse.max_text;
  // The server drops a slow reader at its own bound; the network's is only a backstop.
  limits.max_send_queue = config.max_send_queue * 2;
  int loops = x.loops == 0 ? usable_cpus() : x.loops;
  const std::string seed = x.seed;
  // The factory gets the loop's number and adds it to the seed: with seed 40, loop 2 draws from
  // 42. Without the addition, seeded loops would all deal the same calls and players. It refers to
  // seed, which is declared before the server and so outlives it.
  RoomCores server(config, loops, limits, [&seed](int loop) -> std::unique_ptr<RoomRandom> {
    if (seed.empty()) return std::make_unique<SodiumRoomRandom>();
    // Each loop draws its own sequence, the same from run to run.
    return std::make_unique<SeededRoomRandom>(std::stoull(seed) + static_cast<std::uint64_t>(loop));
  });
  if (!server.start()) return 1;

  // The operator's port has a loop of its own on this thread; it only reads what the room loops
  // publish.
  Loop ops_loop;
  auto ops_network = make_asio_network(ops_loop);
  ops::Metrics metrics;
  // The callbacks here and in the endpoint refer to objects declared earlier. Locals are destroyed
  // in reverse order, so neither callback can outlive what it reads; keep the declarations in this
  // order.
  RoomMetrics room_metrics(ops_loop, metrics, [&server] { return server.snapshot(); });
  ops::OpsEndpoint endpoint(
      ops_loop, *ops_network, metrics, [&room_metrics] { return room_metrics.healthy(); }, x.ops);
  // Port 0 in the settings lets the system choose, which is why the log line after this asks the
  // endpoint for its port instead of repeating the configured one.
  if (!endpoint.start()) {
    log(ops::Level::error,
        "cannot listen on " + x.ops.bind + " port " + std::to_string(x.ops.port));
    return 1;
  }
  log(ops::Level::info, "operator port " + x.ops.bind + " " + std::to_string(endpoint.port()));
  log(ops::Level::info,
      "rooms spread over " + std::to_string(loops) + (loops == 1 ? " loop" : " loops"));
  // Called only after the operator port is listening, so a failure there ends the program before
  // this step. It has to return, because this thread goes on to drive ops_loop.
  server.run();

  ops::run_until_stopped(ops_loop);
  log(ops::Level::info, "signal received: shutting down");
  // The endpoint goes first, so no operator request asks for figures while the rooms are shutting
  // down. The totals are read after the server has stopped, which lets them cover the whole run.
  endpoint.stop();
  server.stop();
  const auto s = server.stats();
  log(ops::Level::info, "served " + std::to_string(s.accepted) + " connections, " +
                            std::to_string(s.rooms.rounds_finished) + " rounds");
  return 0;
}
