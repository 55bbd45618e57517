#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.hpp"
#include "server/leaderboard/store.hpp"

namespace tambola::leaderboard {

// A store's calls made on a thread of its own, so that the event thread never waits for them:
// a store that stalls (a Redis not answering) holds only the requests that need it. Calls run
// one at a time in the order given, at most `max_calls` waiting; each answer comes back on the
// event thread through the network's post(). From then on the store is the worker's alone.
class StoreWorker {
 public:
  using CallId = std::uint64_t;
  using Posted = std::function<void(std::vector<PostOutcome>)>;
  using Listed = std::function<void(std::optional<std::vector<Entry>>)>;

  StoreWorker(ScoreStore& store, Network& network, std::size_t max_calls = 64);
  ~StoreWorker();  // stop()
  StoreWorker(const StoreWorker&) = delete;
  StoreWorker& operator=(const StoreWorker&) = delete;

  // 0, with nothing queued, when the queue is full or the worker stopped.
  CallId post_many(std::string week, std::vector<Score> scores, std::int64_t now_ms,
                   Posted done);
  CallId top(std::string week, int limit, Listed done);
  CallId prune(std::string oldest_kept);
  // Takes back a call the store has not begun: true, and its answer never comes. False once it
  // has begun (its answer will come) or was answered.
  bool cancel(CallId id);

  // As the store said after its last call; while no call comes, the store is asked again once
  // a second. Never waits.
  bool healthy() const;

  // Runs the calls still queued, ends the thread, then gives the answers not yet delivered on
  // the calling thread. Later calls are refused.
  void stop();

 private:
  struct Call {
    CallId id = 0;
    std::function<std::function<void()>()> run;  // on the worker; returns the answer to deliver
  };
  // What the thread and the posted deliveries share; a delivery outliving the worker finds it.
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Call> calls;
    std::deque<std::function<void()>> answers;
    bool stopping = false;
    bool healthy = true;
    void deliver();
  };

  CallId enqueue(std::function<std::function<void()>()> run);
  void run();

  ScoreStore& store_;
  Network& network_;
  std::size_t max_calls_;
  CallId next_id_ = 1;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

}  // namespace tambola::leaderboard
