// tambola-room-server: the room server as a program of its own.
#include <sodium.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "server/room/room_cores.hpp"
#include "server/room/room_server.hpp"

namespace {

using tambola::Ms;
using namespace tambola::server;

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) {
  g_stop = 1;
}

void log_line(const std::string& line) {
  using clock = std::chrono::system_clock;
  const auto now = clock::now();
  const std::time_t secs = clock::to_time_t(now);
  const int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::fprintf(stderr, "%s.%03dZ room-server: %s\n", stamp, millis, line.c_str());
}

struct Setting {
  const char* flag;  // --flag VALUE
  const char* env;   // TAMBOLA_ROOM_...
  const char* help;
  std::function<bool(const std::string&)> set;
};

bool to_long(const std::string& text, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || end == text.c_str() || *end || v < lo || v > hi) return false;
  out = v;
  return true;
}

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

std::vector<Setting> settings(RoomServerConfig& c, std::string& seed, int& loops) {
  const long long big = 1LL << 40;
  return {
      {"--port", "TAMBOLA_ROOM_PORT", "TCP port (7179; 0 picks one)", whole(c.port, 0, 65535)},
      {"--bind", "TAMBOLA_ROOM_BIND", "address to listen on (127.0.0.1)",
       [&c](const std::string& v) { return !v.empty() && (c.bind = v, true); }},
      {"--loops", "TAMBOLA_ROOM_LOOPS", "event loops (threads) rooms spread over (0: one per core)",
       whole(loops, 0, 1024)},
      {"--wait", "TAMBOLA_ROOM_WAIT", "seconds a room waits for players (20)",
       whole(c.room.wait_ms, 1, 3600, 1000)},
      {"--seat-keep", "TAMBOLA_ROOM_SEAT_KEEP", "seconds a dropped seat is kept (30)",
       whole(c.room.seat_keep_ms, 1, 3600, 1000)},
      {"--max-connections", "TAMBOLA_ROOM_MAX_CONNECTIONS", "connections in all (12000)",
       whole(c.max_connections, 1, 1000000)},
      {"--max-seatless", "TAMBOLA_ROOM_MAX_SEATLESS", "connections holding no seat (1000)",
       whole(c.max_seatless, 1, 1000000)},
      {"--max-seatless-per-address", "TAMBOLA_ROOM_MAX_SEATLESS_PER_ADDRESS",
       "connections holding no seat from one address (8)",
       whole(c.max_seatless_per_address, 1, 1000000)},
      // The name of the per-address cap before seats stopped counting in it; deployments that
      // still pass it keep starting.
      {"--max-per-address", "TAMBOLA_ROOM_MAX_PER_ADDRESS",
       "old name of --max-seatless-per-address", whole(c.max_seatless_per_address, 1, 1000000)},
      {"--max-rooms", "TAMBOLA_ROOM_MAX_ROOMS", "rooms open at once (2400)",
       whole(c.room.max_rooms, 1, 1000000)},
      {"--max-malformed", "TAMBOLA_ROOM_MAX_MALFORMED",
       "unreadable messages a connection may send before it is closed (3)",
       whole(c.max_malformed, 0, 1000000)},
      {"--heartbeat", "TAMBOLA_ROOM_HEARTBEAT", "seconds between heartbeats to seated games (5)",
       whole(c.heartbeat_ms, 1, 3600, 1000)},
      {"--max-frame", "TAMBOLA_ROOM_MAX_FRAME", "bytes in one frame (16384)",
       whole(c.parse.max_text, 256, 1 << 20)},
      {"--max-depth", "TAMBOLA_ROOM_MAX_DEPTH", "JSON nesting depth (8)",
       whole(c.parse.max_depth, 1, 64)},
      {"--send-queue", "TAMBOLA_ROOM_SEND_QUEUE", "bytes queued to one slow reader (65536)",
       whole(c.max_send_queue, 1024, 1 << 26)},
      {"--join-deadline", "TAMBOLA_ROOM_JOIN_DEADLINE", "seconds to the first message (10)",
       whole(c.join_deadline_ms, 1, 3600, 1000)},
      {"--frame-deadline", "TAMBOLA_ROOM_FRAME_DEADLINE", "seconds to finish a frame (10)",
       whole(c.frame_deadline_ms, 1, 3600, 1000)},
      {"--idle", "TAMBOLA_ROOM_IDLE", "seconds without a message before closing (1200)",
       whole(c.idle_ms, 1, big, 1000)},
      {"--max-chat", "TAMBOLA_ROOM_MAX_CHAT", "bytes in one chat line (200)",
       whole(c.room.max_chat, 1, 4096)},
      {"--chat-burst", "TAMBOLA_ROOM_CHAT_BURST", "chat lines a seat may send at once (5)",
       whole(c.room.chat_burst, 1, 1000)},
      {"--chat-refill", "TAMBOLA_ROOM_CHAT_REFILL", "ms until a seat may send one more line (2000)",
       whole(c.room.chat_refill_ms, 1, big)},
      {"--time-scale", "TAMBOLA_ROOM_TIME_SCALE", "benchmarks only: timeline factor (1)",
       [&c](const std::string& v) {
         char* end = nullptr;
         const double d = std::strtod(v.c_str(), &end);
         if (end == v.c_str() || *end || !(d > 0.0) || d > 1.0) return false;
         c.room.time_scale = d;
         return true;
       }},
      {"--seed", "TAMBOLA_ROOM_SEED", "scripted runs only: seed of the call order and players",
       [&seed](const std::string& v) {
         long long n = 0;
         return to_long(v, 0, big, n) && (seed = v, true);
       }},
  };
}

void usage(const std::vector<Setting>& all) {
  std::fprintf(stderr, "usage: tambola-room-server [flags]\n");
  for (const auto& s : all) std::fprintf(stderr, "  %-18s %-30s %s\n", s.flag, s.env, s.help);
}

}  // namespace

int main(int argc, char** argv) {
  RoomServerConfig config;
  config.log = log_line;
  std::string seed;
  int loops = 0;
  auto all = settings(config, seed, loops);

  for (const auto& s : all) {
    if (const char* v = std::getenv(s.env); v && !s.set(v)) {
      log_line(std::string("bad value for ") + s.env + ": " + v);
      return 2;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage(all);
      return 0;
    }
    const Setting* found = nullptr;
    for (const auto& s : all)
      if (arg == s.flag) found = &s;
    if (!found || i + 1 >= argc) {
      log_line("unknown flag or missing value: " + arg);
      usage(all);
      return 2;
    }
    if (!found->set(argv[++i])) {
      log_line("bad value for " + arg + ": " + argv[i]);
      return 2;
    }
  }
  if (sodium_init() < 0) {
    log_line("libsodium cannot start");
    return 1;
  }

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  tambola::NetLimits limits;
  limits.max_frame = config.parse.max_text;
  // The server drops a slow reader at its own bound; the network's is only a backstop.
  limits.max_send_queue = config.max_send_queue * 2;
  if (loops == 0) loops = usable_cpus();
  RoomCores server(config, loops, limits, [&seed](int loop) -> std::unique_ptr<RoomRandom> {
    if (seed.empty()) return std::make_unique<SodiumRoomRandom>();
    // Each loop draws its own sequence, the same from run to run.
    return std::make_unique<SeededRoomRandom>(std::stoull(seed) + static_cast<std::uint64_t>(loop));
  });
  if (!server.start()) return 1;
  log_line("rooms spread over " + std::to_string(loops) + (loops == 1 ? " loop" : " loops"));
  server.run();
  while (!g_stop) {
    struct timespec pause {
      0, 20 * 1000 * 1000
    };
    nanosleep(&pause, nullptr);
  }
  log_line("signal received: shutting down");
  server.stop();
  const auto s = server.stats();
  log_line("served " + std::to_string(s.accepted) + " connections, " +
           std::to_string(s.rooms.rounds_finished) + " rounds");
  return 0;
}
