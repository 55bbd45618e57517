/*
 * Runs the leaderboard service within the game's process. The constructor opens the SQLite store
 * in the data folder, wraps it when the owner wants to hear of writes, and starts the service over
 * it on a loopback port. Impl owns the store, metrics and log that the service is handed. A store
 * that does not open, or a service that does not start, leaves the object usable, with port()
 * giving 0.
 */
#include "app/embedded_leaderboard.hpp"

#include <cstdio>
#include <filesystem>

#include "server/leaderboard/service.hpp"
#include "server/leaderboard/store.hpp"

namespace tambola {

namespace {

// The store, telling its owner after each write.
class TellingStore final : public leaderboard::ScoreStore {
 public:
  // Takes over the inner store. The callback is called without a test, and an empty std::function
  // would throw, so the wrapper is made only when there is a callback.
  TellingStore(std::unique_ptr<leaderboard::ScoreStore> inner, std::function<void()> stored)
      : inner_(std::move(inner)), stored_(std::move(stored)) {}
  leaderboard::PostOutcome post(const std::string& week, const leaderboard::Score& score,
                                std::int64_t now_ms) override {
    const auto out = inner_->post(week, score, now_ms);
    // Runs once the inner store has returned, whatever outcome it reports; if the inner call
    // throws, the callback is skipped.
    stored_();
    return out;
  }
  std::vector<leaderboard::PostOutcome> post_many(const std::string& week,
                                                  const std::vector<leaderboard::Score>& scores,
                                                  std::int64_t now_ms) override {
    auto out = inner_->post_many(week, scores, now_ms);
    // One call for the whole batch, not one per score.
    stored_();
    return out;
  }
  std::optional<std::vector<leaderboard::Entry>> top(const std::string& week, int limit) override {
    return inner_->top(week, limit);
  }
  void prune(const std::string& oldest_kept) override {
    inner_->prune(oldest_kept);
    stored_();
  }
  bool healthy() override { return inner_->healthy(); }
  const char* kind() const override { return inner_->kind(); }
  leaderboard::StoreReport report() const override { return inner_->report(); }

 private:
  std::unique_ptr<leaderboard::ScoreStore> inner_;
  std::function<void()> stored_;
};

}  // namespace

struct EmbeddedLeaderboard::Impl {
  ops::Logger log{[](ops::Level, const std::string& line) {
    std::fprintf(stderr, "leaderboard: %s\n", line.c_str());
  }};
  ops::Metrics metrics;
  std::unique_ptr<leaderboard::ScoreStore> store;
  // Declared after the store, metrics and log: members are destroyed in reverse order, so the
  // service goes before the things it was given.
  std::unique_ptr<leaderboard::LeaderboardService> service;
  bool started = false;
};

EmbeddedLeaderboard::EmbeddedLeaderboard(Loop& loop, Network& network, const Calendar& calendar,
                                         const std::string& data_dir, std::function<void()> stored)
    : impl_(std::make_unique<Impl>()) {
  std::error_code ec;
  // The error_code overload reports a filesystem error without throwing; whether the folder is
  // usable is judged by the store opening below.
  std::filesystem::create_directories(data_dir, ec);
  std::string why;
  const std::string path = (std::filesystem::path(data_dir) / "leaderboard.db").string();
  leaderboard::SqliteConfig sqlite;
#ifdef __EMSCRIPTEN__
  sqlite.checkpoint_thread = false;  // the page has no threads
#endif
  impl_->store = leaderboard::open_sqlite_store(path, why, sqlite);
  if (!impl_->store) {
    impl_->log(ops::Level::error, "cannot open " + path + ": " + why);
    // Leaves service null and started false, which is why the destructor tests the pointer and
    // port() tests the flag first.
    return;
  }
  if (stored) impl_->store = std::make_unique<TellingStore>(std::move(impl_->store), std::move(stored));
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
