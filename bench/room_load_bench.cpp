// The room server under load: one server process (forked, pinned to one core, on real time) and
// one load process holding N game connections on loopback. Each connection joins, plays the round
// with the timeline compressed by the benchmark-only time scale, claims a prize, and joins again
// when the round ends. Prints connections held, the server's resident memory per connection,
// messages per second, and the time from a claim sent to the last announcement of it received.
//
//   room_load_bench [--connections 10000] [--time-scale 0.01] [--seconds 20]
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "platform/random.hpp"
#include "round/ticket.hpp"
#include "server/room/room_server.hpp"
#include "server/room/tickets.hpp"

namespace {

using nlohmann::json;
using tambola::Loop;
using tambola::Ms;
using namespace tambola::server;
using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stop = 0;

double real_ms(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Moves the loop with real time until done() or the deadline.
template <typename F>
void drive(Loop& loop, Clock::time_point t0, double until_ms, F done) {
  while (!g_stop && real_ms(t0) < until_ms && !done()) {
    loop.advance_to(static_cast<Ms>(real_ms(t0)));
    const Ms due = loop.next_due();
    Ms wait = due < 0 ? 5 : due - static_cast<Ms>(real_ms(t0));
    wait = std::clamp<Ms>(wait, 0, 5);
    if (wait > 0) loop.wait_io(wait);
  }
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

// User and system CPU seconds of a process.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

int run_server(int port_pipe, std::size_t connections, double time_scale) {
  pin_to(0);
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  Loop loop;
  auto network = tambola::make_asio_network(loop);
  SodiumRoomRandom random;
  RoomServerConfig config;
  config.port = 0;
  config.max_connections = connections + 1000;
  config.max_seatless = connections + 1000;
  config.max_seatless_per_address = connections + 1000;
  config.room.max_rooms = connections;
  config.room.time_scale = time_scale;
  std::uint64_t log_lines = 0;
  config.log = [&](const std::string&) { ++log_lines; };
  RoomServer server(loop, *network, random, config);
  if (!server.start()) return 1;
  const int port = server.port();
  if (write(port_pipe, &port, sizeof port) != sizeof port) return 1;
  close(port_pipe);
  const auto t0 = Clock::now();
  drive(loop, t0, 1e12, [] { return false; });
  const auto s = server.stats();
  std::fprintf(
      stderr, "server: %llu rounds, %llu announcements, %llu texts in, %llu out, %llu log lines\n",
      static_cast<unsigned long long>(s.rooms.rounds_finished),
      static_cast<unsigned long long>(s.rooms.announcements),
      static_cast<unsigned long long>(s.texts_in), static_cast<unsigned long long>(s.texts_out),
      static_cast<unsigned long long>(log_lines));
  return 0;
}

struct Load;

// One game connection playing rounds.
struct Player {
  Load* load = nullptr;
  long long id = 0;
  std::unique_ptr<tambola::FramedSocket> socket;
  TicketCells ticket{};  // the one card it plays, sent with each join
  int room = 0, seat = 0;
  bool open = false;
};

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

struct Load {
  Loop loop;
  std::unique_ptr<tambola::Network> net = tambola::make_asio_network(loop);
  Clock::time_point t0 = Clock::now();
  int port = 0;
  double scale = 0.01;
  std::vector<std::unique_ptr<Player>> players;
  std::map<std::pair<int, int>, Pending> pending;  // (room, prize)
  std::vector<double> latencies;
  std::uint64_t texts = 0;
  std::size_t open = 0;
  bool measuring = false;

  Ms scaled(double ms) const { return std::max<Ms>(1, static_cast<Ms>(ms * scale)); }

  void connect(Player& p) {
    tambola::SocketHandlers h;
    h.connected = [this, &p] {
      p.open = true;
      ++open;
      send(p, {{"msg", "Join_request"},
               {"Player_name", "Load"},
               {"unique_id", p.id},
               {"foto_number", 2},
               {"tickets", json::array({p.ticket})}});
    };
    h.text = [this, &p](std::string t) { on_text(p, t); };
    h.io_error = [this, &p](std::string) { ended(p); };
    h.closed = [this, &p] { ended(p); };
    h.security_error = [this, &p] { ended(p); };
    p.socket = net->connect("127.0.0.1", port, std::move(h));
  }
  void ended(Player& p) {
    if (p.open) --open;
    p.open = false;
    // Joins again, as a game does for its next round.
    loop.after(scaled(500), [this, &p] {
      p.socket.reset();
      connect(p);
    });
  }
  void send(Player& p, const json& j) {
    if (measuring) ++texts;
    p.socket->send(j.dump());
  }
  void order(Player& p, int humans, const std::vector<int>& calls) {
    // Seat k claims prize k-1 a little after it is complete on its card; seat 5 the Full House.
    const int prize = p.seat == 5 ? kFullHouse : p.seat - 1;
    const int k = completing_call(p.ticket, prize, calls);
    if (k == 0) return;
    const double at = 2100 + 8000.0 * (k - 1) + 1000 + 300 * p.seat;
    loop.after(scaled(at), [this, &p, prize, humans, room = p.room] {
      if (!p.open || p.room != room) return;
      pending[{room, prize}] = {real_ms(t0), humans, 0, 0, p.id};
      send(p, {{"msg", std::string(claim_msg(prize))},
               {"Player_name", "Load"},
               {"unique_id", p.id},
               {"room_no", p.room},
               {"seat_no", p.seat},
               {"card_count", 1}});
    });
  }
  void on_text(Player& p, const std::string& text) {
    if (measuring) ++texts;
    // The load process reads what it needs without parsing every order in full, so its own
    // work stays small beside the server's.
    const auto at = text.find("\"msg\":\"");
    if (at == std::string::npos) return;
    const auto end = text.find('"', at + 7);
    const std::string kind = text.substr(at + 7, end - at - 7);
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
      p.room = m["your_room"];
      p.seat = m["your_seat"];
    } else if (kind == "claim_refused") {
      // Another seat's Full House ended the round first.
      for (int k = 0; k < kPrizes; ++k)
        if (m["prize"] == announcement_msg(k)) pending.erase({p.room, k});
    } else if (kind == "gamefinishd") {
      send(p, {{"msg", "close_request"}, {"unique_id", p.id}, {"dec_var", 0}});
    } else {
      for (int k = 0; k < kPrizes; ++k) {
        if (kind != announcement_msg(k)) continue;
        auto it = pending.find({p.room, k});
        if (it == pending.end() || m["player_id"] != it->second.claimant) return;
        it->second.last = real_ms(t0);
        if (++it->second.got == it->second.expected) {
          if (measuring) latencies.push_back(it->second.last - it->second.sent_at);
          pending.erase(it);
        }
      }
    }
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t connections = 10000;
  double scale = 0.01, seconds = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--connections")) connections = std::stoul(argv[i + 1]);
    if (!std::strcmp(argv[i], "--time-scale")) scale = std::stod(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::stod(argv[i + 1]);
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < connections + 100) {
    std::fprintf(stderr, "only %llu files may be open\n",
                 static_cast<unsigned long long>(files.rlim_cur));
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);

  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    _exit(run_server(fds[1], connections, scale));
  }
  close(fds[1]);
  Load load;
  load.scale = scale;
  if (read(fds[0], &load.port, sizeof load.port) != sizeof load.port) return 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c = 1; c < CPU_SETSIZE && c < static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); ++c)
    CPU_SET(c, &set);
  sched_setaffinity(0, sizeof set, &set);

  const long base_kib = rss_kib(child);
  // Connects in batches so the listener's backlog is not overrun.
  for (std::size_t i = 0; i < connections; ++i) {
    load.players.push_back(std::make_unique<Player>());
    Player& p = *load.players.back();
    p.load = &load;
    p.id = 1700000000000LL + static_cast<long long>(i);
    tambola::SeededRandom deal(static_cast<std::uint64_t>(i) + 1);
    p.ticket = ticket_cells(tambola::deal_ticket(deal));
    load.connect(p);
    if (i % 250 == 249) drive(load.loop, load.t0, real_ms(load.t0) + 20, [] { return false; });
  }
  drive(load.loop, load.t0, real_ms(load.t0) + 30000, [&] { return load.open >= connections; });
  std::printf("connections held: %zu of %zu after %.1f s\n", load.open, connections,
              real_ms(load.t0) / 1000);

  // Warm-up so rounds are under way everywhere, then measure.
  drive(load.loop, load.t0, real_ms(load.t0) + 2000, [] { return false; });
  load.measuring = true;
  const double start = real_ms(load.t0);
  const double server_cpu0 = cpu_seconds(child), load_cpu0 = cpu_seconds(getpid());
  std::size_t least_open = load.open;
  long peak_kib = 0;
  while (!g_stop && real_ms(load.t0) < start + seconds * 1000) {
    drive(load.loop, load.t0, real_ms(load.t0) + 250, [] { return false; });
    least_open = std::min(least_open, load.open);
    peak_kib = std::max(peak_kib, rss_kib(child));
  }
  const double took = (real_ms(load.t0) - start) / 1000;
  load.measuring = false;
  const long now_kib = rss_kib(child);
  const double server_cpu = (cpu_seconds(child) - server_cpu0) / took;
  const double load_cpu = (cpu_seconds(getpid()) - load_cpu0) / took;

  std::printf("connections held during the run: at least %zu\n", least_open);
  std::printf("server resident memory: %ld KiB before, %ld KiB now, %ld KiB peak\n", base_kib,
              now_kib, peak_kib);
  std::printf("server memory per connection: %.2f KiB (peak %.2f KiB)\n",
              static_cast<double>(now_kib - base_kib) / static_cast<double>(connections),
              static_cast<double>(peak_kib - base_kib) / static_cast<double>(connections));
  std::printf("messages per second (both ways): %.0f\n", static_cast<double>(load.texts) / took);
  std::printf("claim to last announcement: p50 %.2f ms, p99 %.2f ms (%zu claims)\n",
              percentile(load.latencies, 0.50), percentile(load.latencies, 0.99),
              load.latencies.size());
  std::printf("CPU: server %.0f%% of its one core, load process %.0f%%\n", server_cpu * 100,
              load_cpu * 100);
  std::fflush(stdout);
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  return 0;
}
