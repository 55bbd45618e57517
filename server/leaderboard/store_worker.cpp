#include "server/leaderboard/store_worker.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tambola::leaderboard {

namespace {

// An idle worker asks the store how it is this often: a Redis that came back is noticed
// without a request having to fail first.
constexpr auto kHealthEvery = std::chrono::seconds(1);
// After a call the worker stays awake this long for the next one, giving its core away at every
// turn: posts that come in sequence then cost no sleep and wake-up each. An idle worker sleeps.
constexpr auto kAwakeFor = std::chrono::microseconds(300);

}  // namespace

StoreWorker::StoreWorker(ScoreStore& store, Network& network, std::size_t max_calls)
    : store_(store), network_(network), max_calls_(max_calls) {
  shared_->healthy = store_.healthy();
  thread_ = std::thread([this] { run(); });
}

StoreWorker::~StoreWorker() { stop(); }

StoreWorker::CallId StoreWorker::enqueue(std::function<std::function<void()>()> run) {
  CallId id = 0;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping || shared_->calls.size() >= max_calls_) return 0;
    id = next_id_++;
    shared_->calls.push_back({id, std::move(run)});
  }
  // Woken after the lock is let go: on a shared core a worker woken first would only find the
  // lock held and hand the core straight back.
  shared_->wake.notify_one();
  return id;
}

StoreWorker::CallId StoreWorker::post_many(std::string week, std::vector<Score> scores,
                                           std::int64_t now_ms, Posted done) {
  return enqueue([this, week = std::move(week), scores = std::move(scores), now_ms,
                  done = std::move(done)]() mutable -> std::function<void()> {
    auto outcomes = store_.post_many(week, scores, now_ms);
    const bool answered = std::none_of(outcomes.begin(), outcomes.end(), [](PostOutcome o) {
      return o == PostOutcome::failed || o == PostOutcome::unknown;
    });
    {
      std::lock_guard lock(shared_->mutex);
      shared_->healthy = answered;
    }
    return [done = std::move(done), outcomes = std::move(outcomes)]() mutable {
      done(std::move(outcomes));
    };
  });
}

StoreWorker::CallId StoreWorker::top(std::string week, int limit, Listed done) {
  return enqueue(
      [this, week = std::move(week), limit, done = std::move(done)]() -> std::function<void()> {
        auto rows = store_.top(week, limit);
        {
          std::lock_guard lock(shared_->mutex);
          shared_->healthy = rows.has_value();
        }
        return [done = std::move(done), rows = std::move(rows)]() mutable {
          done(std::move(rows));
        };
      });
}

StoreWorker::CallId StoreWorker::prune(std::string oldest_kept) {
  return enqueue([this, oldest_kept = std::move(oldest_kept)]() -> std::function<void()> {
    store_.prune(oldest_kept);
    return {};
  });
}

bool StoreWorker::cancel(CallId id) {
  std::lock_guard lock(shared_->mutex);
  auto& calls = shared_->calls;
  const auto it =
      std::find_if(calls.begin(), calls.end(), [id](const Call& c) { return c.id == id; });
  if (it == calls.end()) return false;
  calls.erase(it);
  return true;
}

bool StoreWorker::healthy() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->healthy;
}

void StoreWorker::run() {
  std::unique_lock lock(shared_->mutex);
  auto asked = std::chrono::steady_clock::now();
  while (true) {
    const bool woken = shared_->wake.wait_until(lock, asked + kHealthEvery, [this] {
      return shared_->stopping || !shared_->calls.empty();
    });
    if (!woken) {
      lock.unlock();
      const bool healthy = store_.healthy();
      lock.lock();
      shared_->healthy = healthy;
      asked = std::chrono::steady_clock::now();
      continue;
    }
    if (shared_->calls.empty()) break;  // stopping, and every call has run
    Call call = std::move(shared_->calls.front());
    shared_->calls.pop_front();
    lock.unlock();
    auto answer = call.run();
    lock.lock();
    asked = std::chrono::steady_clock::now();
    if (!answer) continue;
    shared_->answers.push_back(std::move(answer));
    if (shared_->answers.size() == 1 && !shared_->stopping) {
      // Posted without the lock, for the same reason as the wake in enqueue().
      lock.unlock();
      std::weak_ptr<Shared> weak = shared_;
      network_.post([weak] {
        if (auto s = weak.lock()) s->deliver();
      });
      lock.lock();
    }
    const auto awake_until = std::chrono::steady_clock::now() + kAwakeFor;
    while (shared_->calls.empty() && !shared_->stopping &&
           std::chrono::steady_clock::now() < awake_until) {
      lock.unlock();
      sched_yield();
      lock.lock();
    }
  }
}

void StoreWorker::Shared::deliver() {
  std::deque<std::function<void()>> ready;
  {
    std::lock_guard lock(mutex);
    ready.swap(answers);
  }
  // An answer may queue the next call: that only takes the lock again.
  for (auto& a : ready) a();
}

void StoreWorker::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
  shared_->deliver();
}

}  // namespace tambola::leaderboard
