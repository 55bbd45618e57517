#include "app/embedded_leaderboard.hpp"

#include <cstdio>
#include <filesystem>

#include "server/leaderboard/service.hpp"
#include "server/leaderboard/store.hpp"

namespace tambola {

struct EmbeddedLeaderboard::Impl {
  ops::Logger log{[](ops::Level, const std::string& line) {
    std::fprintf(stderr, "leaderboard: %s\n", line.c_str());
  }};
  ops::Metrics metrics;
  std::unique_ptr<leaderboard::ScoreStore> store;
  std::unique_ptr<leaderboard::LeaderboardService> service;
  bool started = false;
};

EmbeddedLeaderboard::EmbeddedLeaderboard(Loop& loop, Network& network, const Calendar& calendar,
                                         const std::string& data_dir)
    : impl_(std::make_unique<Impl>()) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  std::string why;
  const std::string path = (std::filesystem::path(data_dir) / "leaderboard.db").string();
  impl_->store = leaderboard::open_sqlite_store(path, why);
  if (!impl_->store) {
    impl_->log(ops::Level::error, "cannot open " + path + ": " + why);
    return;
  }
  leaderboard::ServiceConfig config;
  config.http.bind = "127.0.0.1";
  config.http.port = 0;             // any free loopback port: only the game needs to know it
  config.http.rate_per_second = 0;  // the one player on this device
  impl_->service = std::make_unique<leaderboard::LeaderboardService>(
      loop, network, calendar, *impl_->store, impl_->metrics, impl_->log, config);
  impl_->started = impl_->service->start();
}

EmbeddedLeaderboard::~EmbeddedLeaderboard() {
  if (impl_->service) impl_->service->stop();
}

int EmbeddedLeaderboard::port() const {
  return impl_->started ? impl_->service->port() : 0;
}

}  // namespace tambola
