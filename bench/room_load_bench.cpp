// The room server under load: one server process (forked, its loops pinned to the first cores, on
// real time) and a load process holding N game connections on loopback from a few threads of
// its own. Each connection joins, plays the round with the timeline compressed by the
// benchmark-only time scale, claims a prize, and joins again when the round ends; with --chat-ms
// every player also sends a chat line that often. Prints connections held, the server's resident
// memory per connection, messages per second, deliveries per server CPU-second, the time from a
// claim sent to the last announcement of it received and from a chat line sent to each copy of
// it received, each goal beside its figure, and a summary of the server's log.
//
//   room_load_bench [--connections 10000] [--time-scale 0.01] [--seconds 20] [--loops 1]
//                   [--chat-ms 0] [--load-threads N/2250, at least 4] [--ramp-ms one round]
//                   [--pin-load 1] [--first-core 0]
//                   [--per-second 0] [--websocket 0] [--nginx PORT] [--nginx-workers 2*LOOPS]
//                   [--nginx-tls 0] [--read-set 1]
//
// With --websocket 1 the load's connections are WebSocket ones (an upgrade, then each text one
// masked frame, as a browser sends them) to the server's WebSocket port, the same rooms. With
// --nginx PORT as well they go through nginx on that port (HTTP, the /ws location of the
// deployed config, its config and logs in a temporary folder), whose workers' CPU and memory
// are printed beside the server's; the server then trusts 127.0.0.1 as the proxy, as deployed.
// With --nginx-tls 1 that nginx answers with TLS, as deployed, and a second nginx on PORT+1 is
// the load's TLS client (its CPU printed apart).
// With --read-set 0 the server waits on each connection apart, as it did before its read set
// (the load's own connections do not change), for runs paired against the same load.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_cpu.hpp"
#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "platform/random.hpp"
#include "rules/ticket.hpp"
#include "server/room/room_cores.hpp"
#include "server/room/room_server.hpp"
#include "server/room/tickets.hpp"
#include "tests/server/ws_client_frame.hpp"

namespace {

using nlohmann::json;
using tambola::Loop;
using tambola::Ms;
using namespace tambola::server;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stop = 0;
// One instant for every thread of the load process, so a chat line's stamp reads alike anywhere.
const Clock::time_point g_t0 = Clock::now();

double real_ms() {
  return std::chrono::duration<double, std::milli>(Clock::now() - g_t0).count();
}

// Moves the loop with real time until done() or the deadline.
template <typename F>
void drive(Loop& loop, double until_ms, F done) {
  loop.run_real_time([] { return static_cast<Ms>(real_ms()); },
                     [&] { return g_stop || real_ms() >= until_ms || done(); }, 5);
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 16, '\n');
  }
  return -1;
}

// The server's log lines, grouped by their words before the first address, number or colon.
struct LogSummary {
  std::mutex mutex;
  std::map<std::string, std::pair<std::uint64_t, std::string>> kinds;  // count, first line
  std::uint64_t lines = 0;

  void add(const std::string& line) {
    std::string kind;
    for (char ch : line) {
      if (ch == ':' || (ch >= '0' && ch <= '9') || ch == '(') break;
      kind.push_back(ch);
    }
    while (!kind.empty() && kind.back() == ' ') kind.pop_back();
    std::lock_guard lock(mutex);
    ++lines;
    auto& k = kinds[kind];
    if (k.first++ == 0) k.second = line;
  }
  void print() {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::uint64_t, std::string>> order;
    for (auto& [kind, v] : kinds) order.emplace_back(v.first, kind);
    std::sort(order.rbegin(), order.rend());
    std::fprintf(stderr, "server log: %llu lines\n", static_cast<unsigned long long>(lines));
    for (std::size_t i = 0; i < order.size() && i < 12; ++i)
      std::fprintf(stderr, "  %8llu  %s\n", static_cast<unsigned long long>(order[i].first),
                   kinds[order[i].second].second.c_str());
  }
};

std::vector<int> cpus(int from, int count) {
  std::vector<int> out;
  for (int c = from; c < from + count; ++c) out.push_back(c);
  return out;
}

void pin_to(const std::vector<int>& list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : list) CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);
}

struct Options {
  std::size_t connections = 10000;
  double scale = 0.01, seconds = 20;
  int loops = 1;
  double chat_ms = 0;
  int load_threads = 0;  // 0: one per 2,250 connections, at least 4
  bool per_second = false;
  bool read_set = true;
  double ramp_ms = -1;  // first joins spread over this; -1: one round on the compressed timeline
  bool pin_load = true;
  bool websocket = false;
  int nginx = 0;  // its port; 0: none
  bool nginx_tls = false;
  int nginx_workers = 0;  // 0: two per loop
  int first_core = 0;  // the server's loops on this core and the next ones
};

// What the server refused of the load, by reason. A refused claim or chat line measures
// nothing; only a prize another seat (or a computer player) took first is the load's own race.
std::map<std::string, std::uint64_t> refused_of_load(const RoomServerStats& s) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& [reason, n] : s.rooms.refused)
    if (n > 0 && reason != "claim_taken" && reason != "claim_round_over") out[reason] = n;
  return out;
}

int run_server(int port_pipe, int result_pipe, const Options& o) {
  pin_to(cpus(o.first_core, o.loops));
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  RoomServerConfig config;
  config.port = 0;
  if (o.websocket) config.ws_port = 0;
  if (o.nginx > 0) config.trusted_proxies = {"127.0.0.1"};
  config.max_connections = o.connections + 1000;
  config.max_seatless = o.connections + 1000;
  config.max_seatless_per_address = o.connections + 1000;
  config.max_seats_per_address = o.connections + 1000;  // the whole load comes from one address
  config.room.max_rooms = o.connections;
  config.room.time_scale = o.scale;
  if (o.chat_ms > 0) {
    // The workload's rate must pass the flood bound, which is not what is measured.
    config.room.chat_refill_ms = std::max<Ms>(1, static_cast<Ms>(o.chat_ms / 2));
  }
  LogSummary summary;
  config.log = [&](const std::string& line) { summary.add(line); };
  tambola::NetLimits limits;
  limits.read_set = o.read_set;
  RoomCores server(config, o.loops, limits,
                   [](int) { return std::make_unique<SodiumRoomRandom>(); });
  if (!server.start()) return 1;
  const int port = o.websocket ? server.ws_port() : server.port();
  if (write(port_pipe, &port, sizeof port) != sizeof port) return 1;
  close(port_pipe);
  server.run(cpus(o.first_core, o.loops));
  while (!g_stop) usleep(20000);
  server.stop();
  const auto s = server.stats();
  std::fprintf(
      stderr,
      "server: %d loops, %llu rounds, %llu announcements, %llu chat lines, %llu texts in, %llu "
      "out\n",
      o.loops, static_cast<unsigned long long>(s.rooms.rounds_finished),
      static_cast<unsigned long long>(s.rooms.announcements),
      static_cast<unsigned long long>(s.rooms.chat_lines),
      static_cast<unsigned long long>(s.texts_in), static_cast<unsigned long long>(s.texts_out));
  summary.print();
  std::string refused = std::to_string(s.texts_in) + "\n";
  for (const auto& [reason, n] : refused_of_load(s))
    refused += reason + " " + std::to_string(n) + "\n";
  if (write(result_pipe, refused.data(), refused.size()) < 0) return 1;
  close(result_pipe);
  return 0;
}

struct Load;

// One game connection playing rounds.
struct Player {
  long long id = 0;
  std::unique_ptr<tambola::FramedSocket> socket;
  TicketCells ticket{};  // the one card it plays, sent with each join
  int room = 0, seat = 0;
  bool open = false;
  bool seated = false;
  tambola::Loop::TaskId chat_task = 0;
  double chat_due = 0;    // real time the next chat line is due
  std::string in;         // WebSocket: bytes not yet a whole frame
  bool upgraded = false;  // WebSocket: the server's 101 read
};

std::string ws_frame(const std::string& payload) {
  return tambola::ws_client::frame(tambola::ws_client::kText, payload);
}

// The server's frames out of `in` (never masked, never fragmented by this server), each text
// handed to `text`; false when what came is not a WebSocket answer.
template <class F>
bool ws_frames(std::string& in, bool& upgraded, F&& text) {
  if (!upgraded) {
    const auto end = in.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    if (in.compare(0, 12, "HTTP/1.1 101") != 0) return false;
    in.erase(0, end + 4);
    upgraded = true;
    text(std::string());  // the upgrade: the connection is open
  }
  std::size_t at = 0;
  while (in.size() - at >= 2) {
    const auto op = static_cast<unsigned char>(in[at]) & 0x0f;
    std::size_t n = static_cast<unsigned char>(in[at + 1]) & 0x7f, head = 2;
    if (n == 126) {
      if (in.size() - at < 4) break;
      n = static_cast<std::size_t>(static_cast<unsigned char>(in[at + 2]) << 8 |
                                   static_cast<unsigned char>(in[at + 3]));
      head = 4;
    } else if (n == 127) {
      return false;
    }
    if (in.size() - at < head + n) break;
    if (op == 1) text(in.substr(at + head, n));
    at += head + n;
  }
  in.erase(0, at);
  return true;
}

// The calls (1-based) after which the prize is complete on the ticket; 0 when never.
int completing_call(const TicketCells& t, int prize, const std::vector<int>& order) {
  Called called;
  for (std::size_t k = 0; k < order.size(); ++k) {
    called[order[k]] = true;
    if (pattern_complete(t, prize, called)) return static_cast<int>(k) + 1;
  }
  return 0;
}

// The numbers of "send_array", read without parsing the rest of the order.
std::vector<int> send_array(const std::string& text) {
  std::vector<int> out;
  auto at = text.find("\"send_array\":[");
  if (at == std::string::npos) return out;
  int n = 0;
  bool in = false;
  for (std::size_t i = at + 14; i < text.size() && text[i] != ']'; ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + (text[i] - '0');
      in = true;
    } else if (in) {
      out.push_back(n);
      n = 0;
      in = false;
    }
  }
  if (in) out.push_back(n);
  return out;
}

struct Pending {
  double sent_at = 0;
  int expected = 0;  // players in the room
  int got = 0;
  double last = 0;
  long long claimant = 0;
};

// What the load threads share: claims are rare, so one lock is enough for them.
struct Shared {
  int port = 0;
  double scale = 0.01;
  double chat_ms = 0;
  bool websocket = false;
  std::atomic<bool> measuring{false};
  std::atomic<long> open{0};
  std::mutex mutex;
  std::map<std::pair<int, int>, Pending> pending;  // (room, prize)
  std::vector<double> claim_latencies;
};

// The connections of one load thread, on its own loop.
struct Load {
  explicit Load(Shared& shared) : shared(shared) {}
  Shared& shared;
  Loop loop;
  std::unique_ptr<tambola::Network> net = tambola::make_asio_network(loop);
  std::vector<std::unique_ptr<Player>> players;
  std::vector<double> chat_latencies;
  std::vector<double> chat_at;  // when each of chat_latencies was received
  std::vector<double> heartbeat_at;
  std::vector<double> joined_at;
  std::vector<double> timer_lag;
  std::uint64_t texts = 0, received = 0;
  std::uint64_t chat_counter = 0;

  Ms scaled(double ms) const { return std::max<Ms>(1, static_cast<Ms>(ms * shared.scale)); }

  void joined_network(Player& p) {
    p.open = true;
    ++shared.open;
    send(p, {{"msg", "Join_request"},
             {"Player_name", "Load"},
             {"unique_id", p.id},
             {"foto_number", 2},
             {"tickets", json::array({p.ticket})}});
  }
  void connect(Player& p) {
    tambola::SocketHandlers h;
    h.io_error = [this, &p](std::string) { ended(p); };
    h.closed = [this, &p] { ended(p); };
    h.security_error = [this, &p] { ended(p); };
    if (!shared.websocket) {
      h.connected = [this, &p] { joined_network(p); };
      h.text = [this, &p](std::string t) { on_text(p, t); };
      p.socket = net->connect("127.0.0.1", shared.port, std::move(h));
      return;
    }
    p.in.clear();
    p.upgraded = false;
    h.connected = [this, &p] {
      p.socket->send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(shared.port) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n");
    };
    h.text = [this, &p](std::string bytes) {
      p.in += bytes;
      const bool ok = ws_frames(p.in, p.upgraded, [this, &p](std::string t) {
        if (t.empty()) return joined_network(p);
        on_text(p, t);
      });
      if (!ok) p.socket->close();
    };
    p.socket = net->connect_stream("127.0.0.1", shared.port, std::move(h));
  }
  void ended(Player& p) {
    if (p.open) --shared.open;
    p.open = false;
    p.seated = false;
    loop.cancel(p.chat_task);
    // Joins again, as a game does for its next round.
    loop.after(scaled(500), [this, &p] {
      p.socket.reset();
      connect(p);
    });
  }
  void send(Player& p, const json& j) {
    if (shared.measuring) ++texts;
    p.socket->send(shared.websocket ? ws_frame(j.dump()) : j.dump());
  }
  // Every seated player says something every chat_ms, each on its own phase.
  void chat(Player& p) {
    if (!p.seated || !p.open) return;
    // How late this thread gets to its timers: its lag, which the latencies measured here carry.
    if (shared.measuring) timer_lag.push_back(real_ms() - p.chat_due);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "t%.3f", real_ms());
    send(p, {{"msg", "chat_request"},
             {"Player_name", "Load"},
             {"chat_msg", stamp},
             {"unique_id", p.id},
             {"room_no", p.room},
             {"seat_no", p.seat}});
    schedule_chat(p, static_cast<Ms>(shared.chat_ms));
  }
  void schedule_chat(Player& p, Ms in) {
    // The loop's clock is whole milliseconds of the same real time, so the due time is exact.
    p.chat_due = static_cast<double>(loop.now() + in);
    p.chat_task = loop.after(in, [this, &p] { chat(p); });
  }
  void order(Player& p, int humans, const std::vector<int>& calls) {
    // Seat k claims prize k-1 a little after it is complete on its card; seat 5 the Full House.
    const int prize = p.seat == 5 ? kFullHouse : p.seat - 1;
    const int k = completing_call(p.ticket, prize, calls);
    if (k == 0) return;
    // Half a call after the completing one: on the compressed timeline a server a few
    // milliseconds late with its call would otherwise see the claim before the number.
    const double at = 2100 + 8000.0 * (k - 1) + 4000 + 300 * p.seat;
    loop.after(scaled(at), [this, &p, prize, humans, room = p.room] {
      if (!p.open || p.room != room) return;
      {
        std::lock_guard lock(shared.mutex);
        shared.pending[{room, prize}] = {real_ms(), humans, 0, 0, p.id};
      }
      send(p, {{"msg", std::string(claim_msg(prize))},
               {"Player_name", "Load"},
               {"unique_id", p.id},
               {"room_no", p.room},
               {"seat_no", p.seat},
               {"card_count", 1}});
    });
  }
  void on_text(Player& p, const std::string& text) {
    const bool measuring = shared.measuring;
    if (measuring) {
      ++texts;
      ++received;
    }
    // The load reads what it needs without parsing every message in full, so its own work
    // stays small beside the server's.
    const auto at = text.find("\"msg\":\"");
    if (at == std::string::npos) return;
    const auto end = text.find('"', at + 7);
    const std::string_view kind(text.data() + at + 7, end - at - 7);
    if (kind == "chat_replay") {
      const auto t = text.find("\"t");
      if (measuring && t != std::string::npos) {
        const double now = real_ms();
        chat_latencies.push_back(now - std::strtod(text.c_str() + t + 2, nullptr));
        chat_at.push_back(now);
      }
      return;
    }
    if (kind == "heartbeat") {
      if (measuring) heartbeat_at.push_back(real_ms());
      return;
    }
    if (kind == "sending_array_order") {
      int bots = 0;
      for (auto b = text.find("\"bot\""); b != std::string::npos; b = text.find("\"bot\"", b + 1))
        ++bots;
      order(p, 5 - bots, send_array(text));
      return;
    }
    const json m = json::parse(text, nullptr, false);
    if (!m.is_object()) return;
    if (kind == "Joined") {
      if (measuring) joined_at.push_back(real_ms());
      p.room = m["your_room"];
      p.seat = m["your_seat"];
      p.seated = true;
      if (shared.chat_ms > 0) {
        const Ms phase =
            static_cast<Ms>(shared.chat_ms * static_cast<double>(chat_counter++ % 97) / 97);
        schedule_chat(p, phase);
      }
    } else if (kind == "claim_refused") {
      // Another seat's Full House ended the round first.
      std::lock_guard lock(shared.mutex);
      for (int k = 0; k < kPrizes; ++k)
        if (m["prize"] == announcement_msg(k)) shared.pending.erase({p.room, k});
    } else if (kind == "gamefinishd") {
      p.seated = false;
      loop.cancel(p.chat_task);
      send(p, {{"msg", "close_request"}, {"unique_id", p.id}, {"dec_var", 0}});
    } else {
      for (int k = 0; k < kPrizes; ++k) {
        if (kind != announcement_msg(k)) continue;
        std::lock_guard lock(shared.mutex);
        auto it = shared.pending.find({p.room, k});
        if (it == shared.pending.end() || m["player_id"] != it->second.claimant) return;
        it->second.last = real_ms();
        if (++it->second.got == it->second.expected) {
          if (measuring) shared.claim_latencies.push_back(it->second.last - it->second.sent_at);
          shared.pending.erase(it);
        }
      }
    }
  }
};

// One nginx in `dir` listening on `port` for /ws, its location as packaging/nginx configures it,
// passing on to `upstream` (http://... or https://...); with `tls` it answers with TLS on a
// certificate made here: the master's process id, or -1.
pid_t start_nginx(const Options& o, const std::string& dir, int port, bool tls,
                  const std::string& upstream) {
  mkdir(dir.c_str(), 0755);  // the workers run as another user
  if (tls && std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench "
                          "-keyout " + dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null")
                             .c_str()) != 0) {
    std::fprintf(stderr, "openssl could not make a certificate\n");
    return -1;
  }
  const std::size_t fds = 2 * o.connections + 1000;  // each client and its upstream
  std::ofstream conf(dir + "/nginx.conf");
  conf << "daemon off;\nworker_processes " << o.nginx_workers << ";\nworker_rlimit_nofile " << fds
       << ";\npid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log warn;\n"
       << "events { worker_connections " << fds << "; }\n"
       << "http {\n  access_log " << dir << "/access.log;\n";
  for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    conf << "  " << t << "_temp_path " << dir << "/" << t << ";\n";
  conf << "  map $http_upgrade $tambola_connection { default upgrade; '' close; }\n"
       << "  server {\n    listen 127.0.0.1:" << port << (tls ? " ssl" : "") << " backlog=4096;\n";
  if (tls)
    conf << "    ssl_certificate " << dir << "/cert.pem;\n    ssl_certificate_key " << dir
         << "/key.pem;\n    ssl_protocols TLSv1.2 TLSv1.3;\n"
         << "    ssl_session_cache shared:bench_tls:10m;\n";
  conf << "    location = /ws {\n      proxy_pass " << upstream << ";\n";
  if (upstream.rfind("https:", 0) == 0)
    conf << "      proxy_ssl_verify off;\n      proxy_ssl_session_reuse on;\n";
  conf << "      proxy_http_version 1.1;\n"
          "      proxy_set_header Upgrade $http_upgrade;\n"
          "      proxy_set_header Connection $tambola_connection;\n"
          "      proxy_set_header Host $http_host;\n"
          "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
          "      proxy_set_header X-Real-IP $remote_addr;\n"
          "      proxy_read_timeout 120s;\n"
          "      proxy_send_timeout 120s;\n"
          "      proxy_buffering off;\n"
          "    }\n  }\n}\n";
  conf.close();
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("nginx", "nginx", "-q", "-e", (dir + "/error.log").c_str(), "-p", dir.c_str(), "-c",
           (dir + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Ready once it answers on its port.
  for (int i = 0; i < 200 && pid > 0; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    if (up) return pid;
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    usleep(25000);
  }
  std::fprintf(stderr, "nginx did not start on port %d; see %s/error.log\n", port, dir.c_str());
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  return -1;
}

// nginx's workers: the master's children.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(pid);
  }
  closedir(proc);
  return out;
}

// CPU seconds and resident KiB of nginx, master and workers together.
struct NginxUse {
  double cpu = 0;
  long kib = 0;
};
NginxUse nginx_use(pid_t master) {
  NginxUse u;
  if (master <= 0) return u;
  auto all = children_of(master);
  all.push_back(master);
  for (pid_t p : all) {
    const auto [user, sys] = bench::process_cpu(p);
    u.cpu += user + sys;
    u.kib += std::max(0L, rss_kib(p));
  }
  return u;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--connections")) o.connections = std::stoul(argv[i + 1]);
    if (!std::strcmp(argv[i], "--time-scale")) o.scale = std::stod(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seconds")) o.seconds = std::stod(argv[i + 1]);
    if (!std::strcmp(argv[i], "--loops")) o.loops = std::max(1, std::stoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--chat-ms")) o.chat_ms = std::stod(argv[i + 1]);
    if (!std::strcmp(argv[i], "--ramp-ms")) o.ramp_ms = std::stod(argv[i + 1]);
    if (!std::strcmp(argv[i], "--pin-load")) o.pin_load = std::stoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--per-second")) o.per_second = std::stoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--read-set")) o.read_set = std::stoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--websocket")) o.websocket = std::stoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--nginx")) o.nginx = std::stoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--nginx-tls")) o.nginx_tls = std::stoi(argv[i + 1]) != 0;
    if (!std::strcmp(argv[i], "--first-core")) o.first_core = std::max(0, std::stoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--nginx-workers")) o.nginx_workers = std::stoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--load-threads"))
      o.load_threads = std::max(1, std::stoi(argv[i + 1]));
  }
  if (o.nginx > 0 && !o.websocket) {
    std::fprintf(stderr, "--nginx needs --websocket 1\n");
    return 1;
  }
  // One worker carries fewer pages than one loop does.
  if (o.nginx_workers <= 0) o.nginx_workers = 2 * o.loops;
  // Enough threads that none of them lags behind what it reads and sends.
  if (o.load_threads == 0) o.load_threads = std::max(4, static_cast<int>(o.connections / 2250));
  // A round of ten minutes, the usual length up to its Full House.
  if (o.ramp_ms < 0) o.ramp_ms = 600000 * o.scale;
  // Both ends of every connection live on this machine: twice the connections, and some more.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  // nginx, started from here, holds two for each: the client's and the server's.
  const rlim_t need = (o.nginx > 0 ? 3 : 2) * o.connections + 1000;
  if (files.rlim_max < need) files.rlim_max = need;  // allowed to root
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, need);
  if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < o.connections + 100) {
    std::fprintf(stderr, "only %llu files may be open\n",
                 static_cast<unsigned long long>(files.rlim_cur));
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);

  int fds[2], results[2];
  if (pipe(fds) != 0 || pipe(results) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    close(results[0]);
    _exit(run_server(fds[1], results[1], o));
  }
  close(fds[1]);
  close(results[1]);
  Shared shared;
  shared.scale = o.scale;
  shared.chat_ms = o.chat_ms;
  shared.websocket = o.websocket;
  if (read(fds[0], &shared.port, sizeof shared.port) != sizeof shared.port) return 1;
  const int cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  // The load on every other core.
  std::vector<int> load_cores;
  for (int c = 0; c < cores; ++c)
    if (c < o.first_core || c >= o.first_core + o.loops) load_cores.push_back(c);
  if (load_cores.empty()) load_cores.push_back(0);
  pin_to(load_cores);
  // On the load's cores, as they inherit them. With TLS a second nginx, the load's own, is the
  // TLS client on the next port: the load itself speaks plain HTTP.
  pid_t nginx = -1, tls_client = -1;
  std::string nginx_dir;
  if (o.nginx > 0) {
    char dir[] = "/tmp/room-load-nginx.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    nginx_dir = dir;
    chmod(dir, 0755);  // the workers run as another user
    nginx = start_nginx(o, nginx_dir + "/front", o.nginx, o.nginx_tls,
                        "http://127.0.0.1:" + std::to_string(shared.port));
    if (nginx > 0 && o.nginx_tls)
      tls_client = start_nginx(o, nginx_dir + "/client", o.nginx + 1, false,
                               "https://127.0.0.1:" + std::to_string(o.nginx));
    if (nginx < 0 || (o.nginx_tls && tls_client < 0)) {
      if (nginx > 0) kill(nginx, SIGTERM);
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
      return 1;
    }
    shared.port = o.nginx_tls ? o.nginx + 1 : o.nginx;
  }
  const long nginx_base_kib = nginx_use(nginx).kib;

  const long base_kib = rss_kib(child);
  std::vector<std::unique_ptr<Load>> loads;
  for (int t = 0; t < o.load_threads; ++t) loads.push_back(std::make_unique<Load>(shared));
  for (std::size_t i = 0; i < o.connections; ++i) {
    auto p = std::make_unique<Player>();
    p->id = 1700000000000LL + static_cast<long long>(i);
    tambola::SeededRandom deal(static_cast<std::uint64_t>(i) + 1);
    p->ticket = ticket_cells(tambola::deal_ticket(deal));
    loads[i % loads.size()]->players.push_back(std::move(p));
  }
  const double connect_from = real_ms();
  std::atomic<int> phase{0};  // 0 connecting, 1 warming up, 2 measuring, 3 done
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < loads.size(); ++t) {
    threads.emplace_back([&, t, load = loads[t].get()] {
      // Each load thread on a core of its own, beside the server's, so that neither waits for
      // the other's threads.
      if (o.pin_load) pin_to({load_cores[t % load_cores.size()]});
      const std::size_t n = load->players.size();
      if (o.ramp_ms > 0) {
        // First joins spread over one round, as a server's players arrive: all at once, every
        // round would start and end together, and the whole population would rejoin in one
        // burst each round.
        for (std::size_t i = 0; i < n; ++i) {
          const Ms at =
              static_cast<Ms>(o.ramp_ms * static_cast<double>(i) / static_cast<double>(n));
          load->loop.after(at, [load, i] { load->connect(*load->players[i]); });
        }
      } else {
        // Connects in batches so the listener's backlog is not overrun.
        for (std::size_t i = 0; i < n; ++i) {
          load->connect(*load->players[i]);
          if (i % 100 == 99) drive(load->loop, real_ms() + 10, [] { return false; });
        }
      }
      drive(load->loop, 1e12, [&] { return phase.load() == 3; });
    });
  }
  // Once rounds are under way some players are always between two of them.
  const auto held_enough = [&] {
    return shared.open.load() >=
           static_cast<long>(o.ramp_ms > 0 ? o.connections * 98 / 100 : o.connections);
  };
  while (!g_stop && real_ms() < connect_from + o.ramp_ms) usleep(10000);
  while (!g_stop && real_ms() < connect_from + o.ramp_ms + 30000 && !held_enough()) usleep(10000);
  std::printf("connections held: %ld of %zu after %.1f s\n", shared.open.load(), o.connections,
              (real_ms() - connect_from) / 1000);

  // Warm-up so rounds are under way everywhere, then measure.
  usleep(2000 * 1000);
  shared.measuring = true;
  const double start = real_ms();
  const auto server0 = bench::process_cpu(child);
  const auto load0 = bench::process_cpu(getpid());
  const auto nginx0 = nginx_use(nginx);
  const auto client0 = nginx_use(tls_client);
  long least_open = shared.open.load();
  long peak_kib = 0;
  while (!g_stop && real_ms() < start + o.seconds * 1000) {
    usleep(250 * 1000);
    least_open = std::min(least_open, shared.open.load());
    peak_kib = std::max(peak_kib, rss_kib(child));
  }
  shared.measuring = false;
  const double took = (real_ms() - start) / 1000;
  const auto server1 = bench::process_cpu(child);
  const auto load1 = bench::process_cpu(getpid());
  const auto nginx1 = nginx_use(nginx);
  const auto client1 = nginx_use(tls_client);
  const long now_kib = rss_kib(child);
  phase = 3;
  for (auto& t : threads) t.join();

  std::uint64_t texts = 0, received = 0;
  std::vector<double> chat, lag, beats;
  const std::size_t seconds = static_cast<std::size_t>(took) + 1;
  std::vector<std::vector<double>> chat_by_second(seconds);
  std::vector<std::size_t> joins_by_second(seconds);
  for (auto& l : loads) {
    texts += l->texts;
    received += l->received;
    chat.insert(chat.end(), l->chat_latencies.begin(), l->chat_latencies.end());
    lag.insert(lag.end(), l->timer_lag.begin(), l->timer_lag.end());
    beats.insert(beats.end(), l->heartbeat_at.begin(), l->heartbeat_at.end());
    for (std::size_t k = 0; k < l->chat_at.size(); ++k) {
      const auto at = static_cast<std::size_t>(std::max(0.0, l->chat_at[k] - start) / 1000);
      if (at < seconds) chat_by_second[at].push_back(l->chat_latencies[k]);
    }
    for (double at : l->joined_at) {
      const auto sec = static_cast<std::size_t>(std::max(0.0, at - start) / 1000);
      if (sec < seconds) ++joins_by_second[sec];
    }
  }
  const double server_user = server1.first - server0.first;
  const double server_sys = server1.second - server0.second;
  const double server_cpu = server_user + server_sys;
  std::printf("connections held during the run: at least %ld\n", least_open);
  std::printf("server: %d loop%s on cores %d..%d; load: %d threads on the other cores\n", o.loops,
              o.loops == 1 ? "" : "s", o.first_core, o.first_core + o.loops - 1, o.load_threads);
  std::printf("server resident memory: %ld KiB before, %ld KiB now, %ld KiB peak\n", base_kib,
              now_kib, peak_kib);
  std::printf("server memory per connection: %.2f KiB (peak %.2f KiB)\n",
              static_cast<double>(now_kib - base_kib) / static_cast<double>(o.connections),
              static_cast<double>(peak_kib - base_kib) / static_cast<double>(o.connections));
  std::printf("messages per second (both ways): %.0f\n", static_cast<double>(texts) / took);
  std::printf(
      "deliveries per server CPU-second: %.0f (%.0f per second; one core's goal: 1.5 "
      "times the figure before the loops)\n",
      server_cpu > 0 ? static_cast<double>(received) / server_cpu : 0,
      static_cast<double>(received) / took);
  std::printf("claim to last announcement: p50 %.2f ms, p99 %.2f ms (%zu claims)\n",
              percentile(shared.claim_latencies, 0.50), percentile(shared.claim_latencies, 0.99),
              shared.claim_latencies.size());
  if (o.chat_ms > 0)
    std::printf(
        "chat line to each copy: p50 %.2f ms, p99 %.2f ms (%zu copies; goal p99 under "
        "10 ms at 18,000 connections on four cores)\n",
        percentile(chat, 0.50), percentile(chat, 0.99), chat.size());
  if (o.chat_ms > 0)
    std::printf(
        "load generator's own timer lag: p50 %.2f ms, p99 %.2f ms (its latencies carry it)\n",
        percentile(lag, 0.50), percentile(lag, 0.99));
  if (o.per_second) {
    std::printf("second  joins  chat p50 ms  chat p99 ms\n");
    for (std::size_t k = 0; k < seconds; ++k)
      std::printf("%6zu %6zu %12.2f %12.2f\n", k, joins_by_second[k],
                  percentile(chat_by_second[k], 0.50), percentile(chat_by_second[k], 0.99));
  }
  if (!beats.empty()) {
    // Heartbeats sent back to back hold up everything behind them: the largest bunch shows it.
    constexpr double kWindowMs = 10;
    std::map<long, std::size_t> per_window;
    for (double at : beats) ++per_window[static_cast<long>((at - start) / kWindowMs)];
    std::size_t most = 0;
    for (const auto& [w, n] : per_window) most = std::max(most, n);
    std::printf("heartbeats: %zu received, at most %zu in one 10 ms window (%.1f if even)\n",
                beats.size(), most, static_cast<double>(beats.size()) * kWindowMs / (took * 1000));
  }
  std::printf("CPU: server %.0f%% of a core (%.0f%% of it the kernel's), load process %.0f%%\n",
              server_cpu / took * 100, server_cpu > 0 ? server_sys / server_cpu * 100 : 0,
              (load1.first + load1.second - load0.first - load0.second) / took * 100);
  if (nginx > 0) {
    std::printf("nginx%s: %d workers, %.0f%% of a core; %.2f KiB resident per connection\n",
                o.nginx_tls ? " (TLS)" : "", o.nginx_workers, (nginx1.cpu - nginx0.cpu) / took * 100,
                static_cast<double>(nginx1.kib - nginx_base_kib) /
                    static_cast<double>(o.connections));
    std::printf("server and nginx: %.0f deliveries per CPU-second of both\n",
                static_cast<double>(received) / (server_cpu + nginx1.cpu - nginx0.cpu));
    if (tls_client > 0)
      std::printf("the load's TLS client (nginx): %.0f%% of a core\n",
                  (client1.cpu - client0.cpu) / took * 100);
  }
  std::fflush(stdout);
  for (pid_t p : {tls_client, nginx}) {
    if (p <= 0) continue;
    kill(p, SIGTERM);
    waitpid(p, nullptr, 0);
  }
  if (nginx > 0) std::filesystem::remove_all(nginx_dir);
  kill(child, SIGTERM);
  std::string refused;
  char buf[512];
  for (ssize_t n; (n = read(results[0], buf, sizeof buf)) > 0;) refused.append(buf, n);
  int status = 0;
  waitpid(child, &status, 0);
  // A line sent as its round ends crosses the end and is refused: a few in a thousand are the
  // load's own race; more, and the server fell behind the load it is measured at.
  std::uint64_t sent = 0, refused_n = 0;
  std::istringstream lines(refused);
  lines >> sent;
  std::string reasons, reason;
  for (std::uint64_t n; lines >> reason >> n;) {
    refused_n += n;
    reasons += "  " + reason + " " + std::to_string(n) + "\n";
  }
  if (refused_n > 0) {
    const bool valid = refused_n * 1000 <= sent;
    std::printf("%s: the server refused %llu of the load's %llu messages:\n%s",
                valid ? "refused, within the race at a round's end" : "NOT VALID",
                static_cast<unsigned long long>(refused_n), static_cast<unsigned long long>(sent),
                reasons.c_str());
    if (!valid) return 1;
  }
  return 0;
}
