// tambola-leaderboard: the weekly leaderboard web service as a program of its own.
#include <sodium.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "platform/calendar.hpp"
#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "server/leaderboard/service.hpp"
#include "server/leaderboard/store.hpp"
#include "server/ops/log.hpp"
#include "server/ops/metrics.hpp"
#include "server/ops/ops_endpoint.hpp"
#include "server/ops/run.hpp"
#include "server/ops/settings.hpp"

namespace {

namespace po = boost::program_options;
using namespace tambola;

// What the options are parsed into. Times in seconds and comma-separated lists stay here as typed;
// main() converts them into the service's own configuration once they are checked.
struct Settings {
  leaderboard::ServiceConfig service;
  ops::OpsConfig ops;
  std::string store = "sqlite";
  std::string state_dir;
  std::string database;
  leaderboard::RedisConfig redis;
  std::string log_level = "info";
  int request_deadline_s = 10;
  int idle_s = 30;
  std::string cors_origins;
  std::string trusted_proxies;
  std::string trusted_proxy;
};

// Each option keeps a pointer into `s`, so `s` must stay where it is until the settings are
// loaded. A text option without a default stays empty when not given, and main() tests for that.
po::options_description describe(Settings& s) {
  auto& h = s.service.http;
  po::options_description d("settings (flag, TAMBOLA_LEADERBOARD_<NAME> or settings file)");
  d.add_options()("port", po::value(&h.port)->default_value(7186),
                  "HTTP port of the service (0 picks one)")(
      "bind", po::value(&h.bind)->default_value("127.0.0.1"), "address to listen on")(
      "ops-port", po::value(&s.ops.port)->default_value(7187), "port of /healthz and /metrics")(
      "ops-bind", po::value(&s.ops.bind)->default_value("127.0.0.1"),
      "address of the operator port")("store", po::value(&s.store)->default_value("sqlite"),
                                      "sqlite or redis")(
      "state-dir", po::value(&s.state_dir), "folder of the SQLite file ($STATE_DIRECTORY, else .)")(
      "database", po::value(&s.database), "the SQLite file (STATE-DIR/leaderboard.db)")(
      "redis-host", po::value(&s.redis.host)->default_value("127.0.0.1"), "Redis host")(
      "redis-port", po::value(&s.redis.port)->default_value(6379), "Redis port")(
      "redis-password", po::value(&s.redis.password), "Redis AUTH password (never logged)")(
      "redis-prefix", po::value(&s.redis.prefix)->default_value("tambola:lb:"),
      "prefix of the keys")("redis-timeout-ms", po::value(&s.redis.timeout_ms)->default_value(500),
                            "Redis connect and command timeout")(
      "keep-weeks", po::value(&s.service.keep_weeks)->default_value(5),
      "weeks kept after they end")(
      "max-connections", po::value(&h.max_connections)->default_value(1024), "connections in all")(
      "max-per-address", po::value(&h.max_per_address)->default_value(64),
      "connections from one address")("rate", po::value(&h.rate_per_second)->default_value(5),
                                      "requests per second per address")(
      "burst", po::value(&h.rate_burst)->default_value(20), "requests an address may make at once")(
      "request-deadline", po::value(&s.request_deadline_s)->default_value(10),
      "seconds to send one request")("idle", po::value(&s.idle_s)->default_value(30),
                                     "seconds a kept-alive connection may idle")(
      "list-cache-ms", po::value(&s.service.list_cache_ms)->default_value(1000),
      "ms a list is served again")(
      "store-deadline-ms", po::value(&s.service.store_deadline_ms)->default_value(2000),
      "ms a request may wait for the store: 503, or 504 for a post that may be stored")("cors-origins", po::value(&s.cors_origins),
                                   "comma-separated origins of pages served elsewhere")(
      "trusted-proxies", po::value(&s.trusted_proxies),
      "comma-separated proxy addresses whose X-Forwarded-For / X-Real-IP name the client")(
      "trusted-proxy", po::value(&s.trusted_proxy), "old name of --trusted-proxies")(
      "log-level", po::value(&s.log_level)->default_value("info"), "debug, info, warn or error");
  return d;
}

// Connections past the file limit fail at accept, and the operator port's with them: the soft
// limit goes up to the hard one, and the cap stays under it with room for the store, the log
// and the operator port.
void keep_under_file_limit(std::size_t& max_connections, const ops::Logger& log) {
  constexpr rlim_t kReserve = 64;
  rlimit lim{};
  // When the limit cannot be read, the cap stays as configured.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  if (lim.rlim_cur < lim.rlim_max) {
    // Raising the soft limit may fail, so the limit is read back: the sums below need the one
    // really in force.
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur == RLIM_INFINITY || max_connections + kReserve <= lim.rlim_cur) return;
  // With a limit of 1024 and the default cap of 1024, 1024 + 64 is too many and the cap becomes
  // 960. With a limit of 65 or less the cap is 1, which also keeps the unsigned subtraction from
  // wrapping round.
  const std::size_t fits = lim.rlim_cur > kReserve + 1 ? lim.rlim_cur - kReserve : 1;
  log(ops::Level::warn, "max-connections " + std::to_string(max_connections) +
                            " is over what the file limit of " + std::to_string(lim.rlim_cur) +
                            " allows: " + std::to_string(fits) + " it is");
  max_connections = fits;
}

}  // namespace

// Loads and checks the settings, opens the store, starts the service and then the operator port,
// runs until a stop signal, and lets requests in hand finish. Returns 2 for bad settings, 1 when
// something cannot start, and 0 after help or a normal stop.
int main(int argc, char** argv) {
  ops::Logger log(ops::stderr_sink("leaderboard"));
  Settings s;
  const auto options = describe(s);
  po::variables_map vm;
  const auto outcome = ops::load_settings(options, argc, argv, "TAMBOLA_LEADERBOARD_", vm);
  if (outcome.help) {
    std::cout << "usage: tambola-leaderboard [--config FILE] [flags]\n" << options;
    return 0;
  }
  // Logged before the settings can be refused, so a misspelled variable is seen even when the
  // start then fails.
  for (const auto& name : outcome.unknown_env)
    log(ops::Level::warn, name + " names no setting (see --help): ignored");
  if (!outcome.ok) {
    log(ops::Level::error, "bad settings: " + outcome.error);
    return 2;
  }
  ops::Level level;
  if (!ops::parse_level(s.log_level, level)) {
    log(ops::Level::error, "bad settings: log-level " + s.log_level);
    return 2;
  }
  log.set_level(level);
  auto& h = s.service.http;
  // Port 0 passes, as it asks for a free port, and so does a rate of 0. The limits that must allow
  // at least something start at 1.
  if (h.port < 0 || h.port > 65535 || s.ops.port < 0 || s.ops.port > 65535 ||
      s.service.keep_weeks < 1 || h.max_connections < 1 || h.max_per_address < 1 ||
      h.rate_per_second < 0 || s.request_deadline_s < 1 || s.idle_s < 1 || s.redis.timeout_ms < 1 ||
      s.service.store_deadline_ms < 1 ||
      (s.store != "sqlite" && s.store != "redis")) {
    log(ops::Level::error, "bad settings: a value out of range (see --help)");
    return 2;
  }
  // Runs after the range check and before the service copies or reads its configuration, as it may
  // lower the cap.
  keep_under_file_limit(h.max_connections, log);
  // Has to follow the line above: if the file limit brings the cap down to 50, the default of 64
  // per address comes down to 50 as well.
  if (h.max_per_address > h.max_connections) h.max_per_address = h.max_connections;
  // The long long factor makes the product 64 bits wide; as an int it would overflow from 2147484
  // seconds on.
  h.request_deadline_ms = s.request_deadline_s * 1000LL;
  h.idle_ms = s.idle_s * 1000LL;
  h.cors_origins = ops::split_list(s.cors_origins);
  // The old name counts only when the new one is empty; the two lists are never merged.
  h.trusted_proxies = ops::split_list(s.trusted_proxies.empty() ? s.trusted_proxy : s.trusted_proxies);
  // The Redis store sets its keys' expiry from this copy, so both must agree: 5 weeks adds 3024000
  // seconds after the week's end.
  s.redis.keep_weeks = s.service.keep_weeks;
  // Sodium returns 1 when it is already initialised, which is fine: the Redis store calls it
  // again. Only a negative result is a failure.
  if (sodium_init() < 0) {
    log(ops::Level::error, "libsodium cannot start");
    return 1;
  }

  std::string why;
  // Declared ahead of the service, which works on it by reference, so that it is destroyed after
  // the service.
  std::unique_ptr<leaderboard::ScoreStore> store;
  if (s.store == "redis") {
    s.service.store_thread = true;  // a Redis that stalls holds only the requests that need it
    store = leaderboard::open_redis_store(s.redis, why);
    // Null only when libsodium cannot start. A Redis that does not answer still gives a store,
    // with the cause in `why`.
    if (!store) {
      log(ops::Level::error, why);
      return 1;
    }
    // Redis may come up after the service: it is tried again, and /healthz says 503 meanwhile.
    if (!why.empty())
      log(ops::Level::warn, "Redis at " + s.redis.host + ":" + std::to_string(s.redis.port) +
                                " is not answering yet (" + why +
                                "): requests get 503 and /healthz 503 until it does");
  } else {
    // The flag or settings file wins, then systemd's folder, then the current one; a variable set
    // to nothing counts as unset.
    if (s.state_dir.empty()) {
      const char* state = std::getenv("STATE_DIRECTORY");  // systemd's StateDirectory=
      s.state_dir = state && *state ? state : ".";
    }
    // A database path given outright is used as it is, and the state folder then plays no part.
    if (s.database.empty()) s.database = s.state_dir + "/leaderboard.db";
    store = leaderboard::open_sqlite_store(s.database, why);
    if (!store) {
      log(ops::Level::error, "cannot open " + s.database + ": " + why);
      return 1;
    }
  }

  ops::install_stop_signals();

  // The order of these declarations matters: locals are destroyed in reverse, so the endpoint goes
  // before the service its callback asks, and the service before the metrics, calendar, network
  // and loop handed to it.
  Loop loop;
  auto network = make_asio_network(loop);
  ops::SystemCalendar calendar;
  ops::Metrics metrics;
  leaderboard::LeaderboardService service(loop, *network, calendar, *store, metrics, log,
                                          s.service);
  if (!service.start()) return 1;
  ops::OpsEndpoint endpoint(
      loop, *network, metrics, [&] { return service.healthy(); }, s.ops);
  if (!endpoint.start()) {
    log(ops::Level::error,
        "cannot listen on " + s.ops.bind + " port " + std::to_string(s.ops.port));
    return 1;
  }
  // Logs the port the endpoint reports, since a setting of 0 would not tell an operator where to
  // connect.
  log(ops::Level::info, "operator port " + s.ops.bind + " " + std::to_string(endpoint.port()));

  ops::run_until_stopped(loop);
  log(ops::Level::info, "signal received: shutting down");
  // The requests in hand are answered first, for a second at most.
  service.drain();
  // The second is measured on the steady clock, which a change of the system time does not move.
  const auto since = std::chrono::steady_clock::now();
  const Ms base = loop.now();
  // Nothing is waited for when the service is already drained. The header has no step because
  // `waited` is measured afresh in each turn.
  for (Ms waited = 0; !service.drained() && waited < 1000;) {
    loop.wait_io(5);
    waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - since)
                 .count();
    // Loop time is moved by hand here: once 12 ms have really passed, the loop is set to base +
    // 12, so its clock keeps pace while requests finish.
    loop.advance_to(base + waited);
  }
  // The operator port stays open through the drain and stops before the service, whose health it
  // reports.
  endpoint.stop();
  service.stop();
  return 0;
}
