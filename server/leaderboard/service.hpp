#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/calendar.hpp"
#include "platform/loop.hpp"
#include "platform/net.hpp"
#include "server/leaderboard/input.hpp"
#include "server/leaderboard/store.hpp"
#include "server/leaderboard/store_worker.hpp"
#include "server/ops/http_server.hpp"
#include "server/ops/log.hpp"
#include "server/ops/metrics.hpp"

namespace tambola::leaderboard {

struct ServiceConfig {
  ops::HttpServerConfig http = default_http();
  int list_size = 50;
  // A list read is answered from the last one while no post came through this process and at
  // most this long: other processes on the same Redis are seen this late.
  Ms list_cache_ms = 1000;
  int keep_weeks = 5;    // older weeks are pruned from a store that does not expire them
  Ms report_ms = 60000;  // the counts of posts and reads are logged this often
  // Microseconds of a monotonic clock, for the latency histogram only; real time by default.
  std::function<std::int64_t()> monotonic_us;
  // The store's calls on a thread of their own (StoreWorker), so that a stalled store holds only
  // the requests that need it. Off: on the event thread (the game's own service, the page).
  bool store_thread = false;
  // A request that needs the store is answered within this long of its arrival: 503 (nothing
  // written) while it has not gone to the store, 504 for a post the store has begun and not
  // confirmed (it may be stored).
  Ms store_deadline_ms = 2000;
  // Posts and list reads waiting for the store; past this they are answered 503 at once.
  std::size_t max_waiting = 4096;

  static ops::HttpServerConfig default_http() {
    ops::HttpServerConfig h;
    h.port = 7186;
    h.rate_per_second = 5;
    h.rate_burst = 20;
    return h;
  }
};

struct ServiceStats {
  std::uint64_t posts = 0;  // stored
  std::uint64_t reads = 0;  // lists answered
  std::uint64_t refused = 0;
};

// The weekly leaderboard over HTTP: POST /index with the form variable `values`.
class LeaderboardService {
 public:
  LeaderboardService(Loop& loop, Network& network, const Calendar& calendar, ScoreStore& store,
                     ops::Metrics& metrics, const ops::Logger& log, ServiceConfig config);
  ~LeaderboardService();
  LeaderboardService(const LeaderboardService&) = delete;
  LeaderboardService& operator=(const LeaderboardService&) = delete;

  bool start();  // false when the address cannot be bound
  int port() const { return http_.port(); }
  void stop();
  // SIGTERM's first step: no new connections; the requests in hand are answered (the loop must
  // run for that) while drained() is false; then stop().
  void drain();
  bool drained() const { return http_.connections() == 0; }
  // Never waits for the store: a store thread's last word, false while a call has been on it for
  // longer than the deadline.
  bool healthy();
  ServiceStats stats() const { return totals_; }

  // One request, as the HTTP layer hands it over; a post is answered once it is written.
  void handle(const ops::HttpRequest& r, ops::HttpRespond respond);

 private:
  struct Queued {
    Score score;
    std::string address;
    ops::HttpRespond respond;  // empty once answered (504 past the deadline)
    Ms since = 0;
  };
  struct WaitingRead {
    std::string address;
    ops::HttpRespond respond;
    Ms since = 0;
  };
  // Posts written in one transaction or pipeline: enough to share the cost, few enough that
  // the first of them does not wait long for the last.
  static constexpr std::size_t kMaxBatch = 256;
  // A store that asks for its posts again (busy) is asked this often, and for at most this long
  // before the posts are answered 503.
  static constexpr Ms kBusyRetryMs = 1;

  void flush();
  void schedule_flush(Ms delay);
  void send_posts();  // the next batch to the store, unless one is there already
  void on_posted(std::vector<PostOutcome> outcomes);
  void send_top();
  void on_listed(const std::string& week, std::optional<std::vector<Entry>> rows);
  void expire();  // answers what waited past the deadline, and arms the next check
  void arm_deadline();
  void note_stall();  // a line when a call has been at the store past the deadline, one when answered
  ops::HttpResponse reply_to_post(PostOutcome outcome, const Score& score,
                                  const std::string& address);
  ops::HttpResponse refuse(const std::string& reason, int status, const std::string& text,
                           const std::string& address);
  void list(const std::string& address, ops::HttpRespond respond);
  void on_week(const std::string& week);
  void report();  // the counts since the last report, and the log lines left out
  void schedule_report();

  Loop& loop_;
  const Calendar& calendar_;
  ScoreStore& store_;
  ops::Metrics& metrics_;
  const ops::Logger& log_;
  ServiceConfig config_;
  ops::LogLimiter limited_;
  ops::HttpServer http_;
  ops::Counter& posts_;
  ops::Counter& reads_;
  ops::Histogram& latency_;
  ops::Counter& accepted_;
  ops::Gauge& open_;
  ops::Gauge& up_;
  ops::Gauge& waiting_;
  std::uint64_t collector_ = 0;
  std::string week_;
  std::string cached_week_;
  std::string cached_body_;
  Ms cached_at_ = -1;
  ServiceStats totals_;
  ServiceStats reported_;
  Loop::TaskId report_task_ = 0;
  Ms reported_at_ = -1;
  Loop::TaskId flush_task_ = 0;
  std::vector<Queued> queued_;  // not yet given to the store, oldest first
  std::vector<Queued> sent_;    // the batch the store has
  bool posts_out_ = false;
  bool sending_ = false;
  StoreWorker::CallId posts_call_ = 0;
  Ms posts_sent_at_ = 0;
  std::vector<WaitingRead> reads_waiting_;
  bool top_out_ = false;
  StoreWorker::CallId top_call_ = 0;
  Ms top_sent_at_ = 0;
  Loop::TaskId deadline_task_ = 0;
  Ms stall_since_ = -1;  // of the call logged as past the deadline
  Ms deadline_at_ = -1;
  std::unique_ptr<StoreWorker> worker_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace tambola::leaderboard
