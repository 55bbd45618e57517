/*
 * Answers score posts and weekly-list reads that arrive as form-encoded POSTs to /index. A post
 * goes from handle() into queued_, then in a batch through send_posts() to the store, and its
 * outcome returns through on_posted(); reads gather in reads_waiting_ and share one send_top()
 * call, whose result on_listed() caches as a ready body. The store is called directly, with the
 * outcome handled before the call returns, or through a StoreWorker that hands it to a callback.
 * expire() answers what has waited past the deadline, and arm_deadline() sets the next check. A
 * new week or a stored post drops the cached list.
 */
#include "server/leaderboard/service.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "server/leaderboard/input.hpp"
#include "server/leaderboard/week.hpp"

namespace tambola::leaderboard {

using nlohmann::json;

namespace {

std::int64_t steady_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Compact output. Names and ids come from clients, and with the default error handler a string
// that is not valid UTF-8 would make dump() throw; here the bad bytes become U+FFFD.
std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string error_body(const std::string& text) {
  return dump(json{{"error", text}});
}

// Compares the media type alone, without parameters or case: "Application/X-WWW-Form-Urlencoded ;
// charset=utf-8" is cut at the semicolon, loses the trailing space, is lowered and matches. With
// no semicolon find() gives npos and the whole value is kept; an empty value does not match.
bool is_form(const std::string& content_type) {
  std::string media = content_type.substr(0, content_type.find(';'));
  media.erase(media.find_last_not_of(" \t") + 1);
  std::transform(media.begin(), media.end(), media.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return media == "application/x-www-form-urlencoded";
}

constexpr const char* kRefusals = "tambola_leaderboard_refusals_total";
constexpr const char* kRefusalsHelp = "requests and connections refused, by reason";

}  // namespace

LeaderboardService::LeaderboardService(Loop& loop, Network& network, const Calendar& calendar,
                                       ScoreStore& store, ops::Metrics& metrics,
                                       const ops::Logger& log, ServiceConfig config)
    : loop_(loop),
      calendar_(calendar),
      store_(store),
      metrics_(metrics),
      log_(log),
      config_(std::move(config)),
      limited_(loop, log),
      http_(
          loop, network, config_.http,
          ops::HttpServerHooks{
              {},
              [this](const ops::HttpRequest& r, ops::HttpRespond respond) {
                // monotonic_us may still be empty while the members are being built; the
                // constructor's body fills it in, before start() lets a request reach this hook.
                const std::int64_t t0 = config_.monotonic_us();
                // respond is wrapped, so the latency is taken when the answer is given, not when
                // handle() returns: a post's time includes its wait for the store.
                handle(r, [this, t0, respond = std::move(respond)](ops::HttpResponse res) {
                  latency_.observe(static_cast<double>(config_.monotonic_us() - t0) / 1e6);
                  respond(std::move(res));
                });
              },
              [this](ops::HttpRefusal why, const std::string& address, const std::string& detail) {
                const std::string reason = ops::refusal_name(why);
                // Refusals made by the HTTP layer do not reach refuse(), so they are added here to
                // the same total and the same metric.
                ++totals_.refused;
                metrics_.counter(kRefusals, kRefusalsHelp, {{"reason", reason}}).inc();
                limited_.log(ops::Level::warn, reason,
                             "refused " + address + " (" + reason + "): " + detail);
              }}),
      posts_(metrics.counter("tambola_leaderboard_posts_total", "score posts stored")),
      reads_(metrics.counter("tambola_leaderboard_reads_total", "weekly lists answered")),
      latency_(metrics.histogram("tambola_leaderboard_request_seconds",
                                 "time to answer a request, in seconds", ops::latency_buckets())),
      accepted_(metrics.counter("tambola_leaderboard_connections_accepted_total",
                                "connections accepted")),
      open_(metrics.gauge("tambola_leaderboard_connections", "connections open")),
      up_(metrics.gauge("tambola_leaderboard_up", "1 while the store answers")),
      waiting_(metrics.gauge("tambola_leaderboard_store_waiting",
                             "posts and list reads waiting for the store")) {
  if (!config_.monotonic_us) config_.monotonic_us = steady_us;
  if (config_.store_thread) worker_ = std::make_unique<StoreWorker>(store_, network);
  // Values kept elsewhere are copied into the metrics when these are collected. Counters can be
  // moved by inc(), so each gets the difference: 10 connections accepted with the counter at 7
  // adds 3.
  collector_ = metrics.on_collect([this] {
    open_.set(static_cast<double>(http_.connections()));
    accepted_.inc(static_cast<double>(http_.accepted()) - accepted_.value());
    up_.set(healthy() ? 1 : 0);
    // Posts in sent_ whose respond is empty were already answered 504, so they no longer count as
    // waiting.
    const auto at_store = std::count_if(sent_.begin(), sent_.end(),
                                        [](const Queued& q) { return static_cast<bool>(q.respond); });
    waiting_.set(static_cast<double>(queued_.size() + reads_waiting_.size()) +
                 static_cast<double>(at_store));
    const StoreReport disk = store_.report();
    if (disk.log_bytes < 0) return;  // a store without a log of its own
    metrics_.gauge("tambola_leaderboard_log_bytes", "the SQLite write-ahead log on disk")
        .set(static_cast<double>(disk.log_bytes));
    metrics_.gauge("tambola_leaderboard_unsynced_posts", "posts acknowledged, not yet synced")
        .set(static_cast<double>(disk.unsynced_posts));
    metrics_
        .gauge("tambola_leaderboard_unsynced_posts_max",
               "the most posts acknowledged and not yet synced at once since the start")
        .set(static_cast<double>(disk.most_unsynced_posts));
    metrics_
        .gauge("tambola_leaderboard_unsynced_seconds_max",
               "the longest an acknowledged post waited to be synced since the start")
        .set(disk.most_unsynced_ms / 1000.0);
    auto& checkpoints = metrics_.counter("tambola_leaderboard_checkpoints_total",
                                         "checkpoints that synced the whole log");
    checkpoints.inc(static_cast<double>(disk.checkpoints) - checkpoints.value());
    auto& cuts = metrics_.counter("tambola_leaderboard_log_truncations_total",
                                  "times the log was copied whole and started over past its bound");
    cuts.inc(static_cast<double>(disk.truncations) - cuts.value());
  });
}

LeaderboardService::~LeaderboardService() {
  // The collector's lambda uses this object, so it goes before anything it reads is torn down.
  metrics_.drop_collector(collector_);
  stop();
  loop_.cancel(flush_task_);
  loop_.cancel(deadline_task_);
}

bool LeaderboardService::start() {
  if (!http_.start()) {
    log_(ops::Level::error,
         "cannot listen on " + config_.http.bind + " port " + std::to_string(config_.http.port));
    return false;
  }
  // Sets week_ and prunes the store before the first request. week_ is still empty here, so no
  // "new week" line is logged.
  on_week(iso_week(calendar_.unix_ms()));
  reported_at_ = loop_.now();
  log_(ops::Level::info, "listening on " + config_.http.bind + " port " +
                             std::to_string(http_.port()) + ", " + store_.kind() + " store, week " +
                             week_);
  schedule_report();
  return true;
}

void LeaderboardService::drain() {
  http_.drain();
  // Posts waiting for a scheduled flush or a busy retry go to the store now, unless a batch is
  // already there.
  flush();
}

bool LeaderboardService::healthy() {
  // Without a store thread the store is asked directly. With one, a call that has been out for the
  // whole deadline counts as unhealthy, whatever the worker itself says.
  if (!worker_) return store_.healthy();
  const Ms now = loop_.now();
  const bool stalled = (posts_out_ && now - posts_sent_at_ >= config_.store_deadline_ms) ||
                       (top_out_ && now - top_sent_at_ >= config_.store_deadline_ms);
  return !stalled && worker_->healthy();
}

void LeaderboardService::stop() {
  // Posts already taken are written, though their answers may find no one; a busy store is
  // given a little while. What the store thread has runs to its end, the rest here.
  if (auto worker = std::move(worker_)) worker->stop();
  // worker_ is empty by now, so send_posts() calls the store directly on this thread.
  flush();
  // The loop does not run its tasks while this function holds the thread, so the busy retry that
  // on_posted() schedules would not fire; flush() cancels it and tries at once. 2000 tries with 1
  // ms sleeps give a busy store about two seconds or a little more.
  for (int i = 0; i < 2000 && !queued_.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    flush();
  }
  loop_.cancel(flush_task_);
  flush_task_ = 0;
  loop_.cancel(deadline_task_);
  deadline_task_ = 0;
  // What is still queued was not written, so it is answered 503. The list is emptied before the
  // answers run, so they do not act on a vector being walked.
  for (auto& q : std::exchange(queued_, {}))
    q.respond(reply_to_post(PostOutcome::failed, q.score, q.address));
  for (auto& r : std::exchange(reads_waiting_, {}))
    r.respond(refuse("store", 503, "the store is not answering", r.address));
  // With no report scheduled and no port there is no server to stop, and the closing report is
  // left out.
  if (!report_task_ && !http_.port()) return;
  loop_.cancel(report_task_);
  report_task_ = 0;
  http_.stop();
  limited_.flush_all();
  // Logs the counts since the last periodic report, which may be less than a full period ago; the
  // line after it gives the totals since the start.
  report();
  log_(ops::Level::info, "stopped: " + std::to_string(totals_.posts) + " posts, " +
                             std::to_string(totals_.reads) + " list reads, " +
                             std::to_string(totals_.refused) + " refused in all");
}

void LeaderboardService::handle(const ops::HttpRequest& r, ops::HttpRespond respond) {
  // The query is ignored: "/index?x=1" is taken as "/index".
  const std::string path = r.target.substr(0, r.target.find('?'));
  if (path != "/index") return respond(refuse("path", 404, "no such path", r.address));
  if (r.method != "POST") {
    auto res = refuse("method", 405, "POST only", r.address);
    res.headers.emplace_back("Allow", "POST");
    return respond(std::move(res));
  }
  if (!is_form(r.content_type))
    return respond(refuse("media_type", 415, "the body must be form-encoded", r.address));
  std::string reason;
  auto req = parse_request(r.body, reason);
  if (!req) return respond(refuse("invalid", 400, reason, r.address));
  // Must come before list(): the cached list is checked against week_, so a stale week_ would
  // serve last week's list.
  on_week(iso_week(calendar_.unix_ms()));
  if (req->kind == Request::Kind::list) return list(r.address, std::move(respond));
  // Counts queued_ alone; a batch already at the store, up to kMaxBatch posts, comes on top of
  // max_waiting.
  if (queued_.size() >= config_.max_waiting)
    return respond(refuse("store", 503, "too many posts waiting for the store", r.address));
  const ScorePost& p = req->post;
  Proof proof;
  proof.signed_post = p.signed_post;
  // The Score carries the hash of the secret, not the secret; when none was sent, proof.secret
  // keeps its default.
  if (!p.secret.empty()) proof.secret = hash_secret(p.secret);
  proof.key = p.key;
  proof.counter = p.counter;
  proof.text = p.text;
  proof.mac = p.mac;
  // Appending with the current time keeps queued_ ordered by arrival, which expire() and
  // arm_deadline() rely on.
  queued_.push_back({Score{p.id, p.name, p.image, p.points, std::move(proof)}, r.address,
                     std::move(respond), loop_.now()});
  // The posts of one turn of the loop are written together, and answered once written.
  if (!flush_task_) schedule_flush(0);
}

void LeaderboardService::schedule_flush(Ms delay) {
  // The task holds a weak reference to alive_, which dies with the service; a task that runs later
  // finds lock() empty and does not touch this object. The other callbacks use the same guard.
  std::weak_ptr<char> alive = alive_;
  flush_task_ = loop_.after(delay, [this, alive] {
    if (alive.lock()) flush();
  });
}

void LeaderboardService::flush() {
  loop_.cancel(flush_task_);
  // A nonzero flush_task_ stops the loop in send_posts(), so it has to be cleared before sending.
  flush_task_ = 0;
  send_posts();
}

void LeaderboardService::send_posts() {
  if (sending_) return;  // answered at once (no store thread): the loop below goes on
  sending_ = true;
  // Answers late posts first, so that they are not sent to the store after their clients were told
  // 503.
  expire();
  // One batch at the store at a time: the posts that arrive meanwhile go together in the next,
  // and a busy store's posts are asked again (flush_task_) before any later one.
  while (!posts_out_ && !queued_.empty() && !flush_task_) {
    // A post counts for the week in which its batch is sent, not the one in which it arrived:
    // queued just before the week turns and sent just after, it goes to the new week.
    on_week(iso_week(calendar_.unix_ms()));
    // Without a store thread the loop goes on until the queue is empty: 600 posts go as 256, 256
    // and 88. With one it ends after the first batch, as posts_out_ stays set.
    const std::size_t n = std::min(queued_.size(), kMaxBatch);
    sent_.assign(std::make_move_iterator(queued_.begin()),
                 std::make_move_iterator(queued_.begin() + static_cast<std::ptrdiff_t>(n)));
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<Score> scores;
    scores.reserve(n);
    // Copied, not moved: sent_ keeps the score for the reply and for sending again when the store
    // is busy.
    for (const auto& q : sent_) scores.push_back(q.score);
    // Set before the call, because without a store thread on_posted() clears it before the call
    // returns.
    posts_out_ = true;
    posts_sent_at_ = loop_.now();
    if (!worker_) {
      on_posted(store_.post_many(week_, scores, calendar_.unix_ms()));
      continue;
    }
    std::weak_ptr<char> alive = alive_;
    posts_call_ = worker_->post_many(week_, std::move(scores), calendar_.unix_ms(),
                                     [this, alive](std::vector<PostOutcome> outcomes) {
                                       if (alive.lock()) on_posted(std::move(outcomes));
                                     });
    // A call id of 0 means there is no call to wait for, so the batch is answered as failed at
    // once.
    if (!posts_call_) on_posted(std::vector<PostOutcome>(n, PostOutcome::failed));
  }
  sending_ = false;
  arm_deadline();
}

void LeaderboardService::on_posted(std::vector<PostOutcome> outcomes) {
  posts_out_ = false;
  posts_call_ = 0;
  // Comes after posts_out_ is cleared, so that a stall ended by this answer is logged as over.
  note_stall();
  auto batch = std::exchange(sent_, {});
  // Busy applies to the batch as a whole, so the first outcome is enough to tell.
  if (!outcomes.empty() && outcomes.front() == PostOutcome::busy) {
    // Nothing was written: these go first again, those not yet answered.
    std::erase_if(batch, [](const Queued& q) { return !q.respond; });
    // Back at the front, to keep the order of arrival: A and B returned with C queued gives A, B,
    // C.
    queued_.insert(queued_.begin(), std::make_move_iterator(batch.begin()),
                   std::make_move_iterator(batch.end()));
    // The pending task also holds back later posts, since send_posts() sends nothing while
    // flush_task_ is set.
    if (!flush_task_ && !queued_.empty()) schedule_flush(kBusyRetryMs);
    arm_deadline();
    return;
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    auto& q = batch[i];
    // Should the store return fewer outcomes than posts, the rest count as failed rather than
    // being left without an answer.
    const PostOutcome o = i < outcomes.size() ? outcomes[i] : PostOutcome::failed;
    if (q.respond) {
      q.respond(reply_to_post(o, q.score, q.address));
    } else if (o == PostOutcome::stored) {
      // Answered 504 when the deadline passed, and stored after all.
      ++totals_.posts;
      posts_.inc();
      cached_at_ = -1;
    }
  }
  // Within the loop of send_posts() this returns at once through sending_, and that loop takes the
  // next batch; after a worker's callback it starts the next batch itself.
  if (!queued_.empty() && !flush_task_) send_posts();
  arm_deadline();
}

// Logs the change between stalled and answering, not each check. With a deadline of 2000 ms, a
// batch sent at 1000 and checked at 3000 logs 2000 ms; answered at 4500, with no list call
// overdue, it logs 3500 ms. If both calls are overdue, the earlier one sets the start, and the
// stall lasts until neither is.
void LeaderboardService::note_stall() {
  const Ms now = loop_.now();
  const Ms deadline = config_.store_deadline_ms;
  Ms since = -1;
  if (posts_out_ && now - posts_sent_at_ >= deadline) since = posts_sent_at_;
  if (top_out_ && now - top_sent_at_ >= deadline && (since < 0 || top_sent_at_ < since))
    since = top_sent_at_;
  if (since >= 0 && stall_since_ < 0) {
    stall_since_ = since;
    log_(ops::Level::warn, std::string("the ") + store_.kind() + " store has not answered for " +
                               std::to_string(now - since) +
                               " ms: requests that need it are answered 503 (504: a post it has)");
  } else if (since < 0 && stall_since_ >= 0) {
    log_(ops::Level::info, std::string("the ") + store_.kind() + " store answers again, after " +
                               std::to_string(now - stall_since_) + " ms");
    stall_since_ = -1;
  }
}

void LeaderboardService::expire() {
  const Ms now = loop_.now();
  const Ms deadline = config_.store_deadline_ms;
  // Inclusive, because the deadline task is set for exactly since + deadline; with a strict
  // comparison a check at that moment would find nothing late.
  auto late = [&](Ms since) { return now - since >= deadline; };
  note_stall();
  // A batch the store has not begun is taken back: its posts go on waiting, or are answered 503.
  if (posts_out_ && worker_ && !sent_.empty() && late(sent_.front().since) &&
      worker_->cancel(posts_call_)) {
    // cancel() succeeded, so no outcome will come for this batch, and its state is cleared here
    // instead of in on_posted().
    posts_out_ = false;
    posts_call_ = 0;
    queued_.insert(queued_.begin(), std::make_move_iterator(sent_.begin()),
                   std::make_move_iterator(sent_.end()));
    sent_.clear();
    // Posts already answered 504 have no one to reply to, and the loops below would call an empty
    // respond.
    std::erase_if(queued_, [](const Queued& q) { return !q.respond; });
  }
  // A post still in sent_ could not be taken back and may yet be written, hence 504 and not 503.
  // Emptying respond marks it as answered, so on_posted() will count it if stored but not answer
  // twice.
  for (auto& q : sent_)
    if (q.respond && late(q.since))
      std::exchange(q.respond, {})(reply_to_post(PostOutcome::unknown, q.score, q.address));
  std::size_t n = 0;
  // The oldest come first, so the scan stops at the first post still in time. At 5000 with a
  // deadline of 2000, arrivals at 2500, 2900 and 3400 have waited 2500, 2100 and 1600: two are
  // answered, the third stays.
  while (n < queued_.size() && late(queued_[n].since)) {
    auto& q = queued_[n++];
    q.respond(reply_to_post(PostOutcome::failed, q.score, q.address));
  }
  queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
  if (top_out_ && worker_ && !reads_waiting_.empty() && late(reads_waiting_.front().since) &&
      worker_->cancel(top_call_)) {
    // The list call was taken back. Late reads are answered 503 below, and any younger ones get a
    // new call at the end.
    top_out_ = false;
    top_call_ = 0;
  }
  n = 0;
  while (n < reads_waiting_.size() && late(reads_waiting_[n].since)) {
    auto& r = reads_waiting_[n++];
    r.respond(refuse("store", 503, "the store is not answering", r.address));
  }
  reads_waiting_.erase(reads_waiting_.begin(),
                       reads_waiting_.begin() + static_cast<std::ptrdiff_t>(n));
  if (!top_out_ && !reads_waiting_.empty()) send_top();
}

// Sets one timer for the oldest request still unanswered. With the first arrival at 1200 and a
// deadline of 2000 it fires at 3200; with nothing waiting, no timer is left.
void LeaderboardService::arm_deadline() {
  Ms first = -1;
  auto consider = [&first](Ms since) {
    if (first < 0 || since < first) first = since;
  };
  // sent_ is in order of arrival too, so its first unanswered post is its oldest.
  for (const auto& q : sent_)
    if (q.respond) {
      consider(q.since);
      break;
    }
  if (!queued_.empty()) consider(queued_.front().since);
  if (!reads_waiting_.empty()) consider(reads_waiting_.front().since);
  const Ms at = first < 0 ? -1 : first + config_.store_deadline_ms;
  // The timer already stands at the right time, or none is needed and none was.
  if (at == deadline_at_ && (at < 0 || deadline_task_)) return;
  loop_.cancel(deadline_task_);
  deadline_task_ = 0;
  deadline_at_ = at;
  if (at < 0) return;
  std::weak_ptr<char> alive = alive_;
  deadline_task_ = loop_.at(at, [this, alive] {
    if (!alive.lock()) return;
    // This task has run, so its id and time are forgotten; otherwise arm_deadline() could take it
    // for a timer still pending.
    deadline_task_ = 0;
    deadline_at_ = -1;
    expire();
    // Sends posts that expire() took back and that still have time left, then arms the next
    // deadline.
    send_posts();
  });
}

ops::HttpResponse LeaderboardService::reply_to_post(PostOutcome outcome, const Score& score,
                                                    const std::string& address) {
  switch (outcome) {
    case PostOutcome::stored:
      ++totals_.posts;
      posts_.inc();
      // The next list read goes to the store and so can show this post.
      cached_at_ = -1;
      if (log_.enabled(ops::Level::debug))
        log_(ops::Level::debug, "post " + score.id + " " + std::to_string(score.points));
      return {200, "application/json", "{\"ok\":true}", {}};
    case PostOutcome::forbidden:
      return refuse("forbidden", 403, "this id belongs to another device", address);
    case PostOutcome::stale:
      return refuse("stale", 403, "a counter not past the last one taken", address);
    case PostOutcome::unknown:
      // The post may be in the store, so the cached list can no longer be relied on to match it.
      cached_at_ = -1;
      return refuse("store", 504, "the store did not answer in time: the post may be stored",
                    address);
    case PostOutcome::failed:
    case PostOutcome::busy:
      break;
  }
  // Nothing was written.
  return refuse("store", 503, "the store is not answering", address);
}

void LeaderboardService::list(const std::string& address, ops::HttpRespond respond) {
  const Ms now = loop_.now();
  // With list_cache_ms at 1000, a list cached at 5000 serves a read at 5999; one at 6000 asks the
  // store.
  if (cached_at_ >= 0 && cached_week_ == week_ && now - cached_at_ < config_.list_cache_ms) {
    ++totals_.reads;
    reads_.inc();
    return respond({200, "application/json", cached_body_, {}});
  }
  if (reads_waiting_.size() >= config_.max_waiting)
    return respond(refuse("store", 503, "too many reads waiting for the store", address));
  // Reads that come while the list is being fetched share its answer.
  reads_waiting_.push_back({address, std::move(respond), now});
  if (!top_out_) send_top();
  // Without a store thread the read is already answered here, and this finds nothing of it to
  // time.
  arm_deadline();
}

void LeaderboardService::send_top() {
  top_out_ = true;
  top_sent_at_ = loop_.now();
  // week_ may move on before a worker answers; the copy makes on_listed() file the rows under the
  // week they were asked for.
  const std::string week = week_;
  if (!worker_) return on_listed(week, store_.top(week, config_.list_size));
  std::weak_ptr<char> alive = alive_;
  top_call_ = worker_->top(week, config_.list_size,
                           [this, alive, week](std::optional<std::vector<Entry>> rows) {
                             if (alive.lock()) on_listed(week, std::move(rows));
                           });
  if (!top_call_) on_listed(week, std::nullopt);
}

void LeaderboardService::on_listed(const std::string& week,
                                   std::optional<std::vector<Entry>> rows) {
  top_out_ = false;
  top_call_ = 0;
  note_stall();
  // The store runs its calls in order, so a post answered before this list was asked for is in it.
  auto waiting = std::exchange(reads_waiting_, {});
  if (!rows) {
    // A failed fetch leaves the cached list and its time as they were.
    for (auto& r : waiting) r.respond(refuse("store", 503, "the store is not answering", r.address));
    arm_deadline();
    return;
  }
  json weekly = json::array();
  for (const auto& e : *rows)
    weekly.push_back({{"id", e.id}, {"name", e.name}, {"image", e.image}, {"points", e.points}});
  // The body is serialized once, for the waiting reads and for later ones answered from the cache.
  cached_body_ = dump(json{{"weekly", std::move(weekly)}});
  cached_week_ = week;
  cached_at_ = loop_.now();
  for (auto& r : waiting) {
    ++totals_.reads;
    reads_.inc();
    r.respond({200, "application/json", cached_body_, {}});
  }
  arm_deadline();
}

// Builds the refusal and records it, so each call must lead to one answer. reason is the metric's
// label and the log limiter's key and is kept to a few fixed words; variable text, such as why a
// body did not parse, belongs in text.
ops::HttpResponse LeaderboardService::refuse(const std::string& reason, int status,
                                             const std::string& text, const std::string& address) {
  ++totals_.refused;
  metrics_.counter(kRefusals, kRefusalsHelp, {{"reason", reason}}).inc();
  limited_.log(ops::Level::warn, reason,
               "refused " + address + " (" + reason + ", " + std::to_string(status) + "): " + text);
  return {status, "application/json", error_body(text), {}};
}

// Does its work when the week differs from week_, so callers may run it on each request or batch.
void LeaderboardService::on_week(const std::string& week) {
  if (week == week_) return;
  if (!week_.empty()) log_(ops::Level::info, "a new week: " + week);
  week_ = week;
  cached_at_ = -1;
  // The 64-bit factor is needed: 5 weeks are 5 * 7 * 86400000 = 3024000000 ms, more than a 32-bit
  // int holds.
  const std::int64_t kept_from =
      calendar_.unix_ms() - std::int64_t{config_.keep_weeks} * 7 * 86400000;
  if (worker_)
    worker_->prune(iso_week(kept_from));
  else
    store_.prune(iso_week(kept_from));
}

void LeaderboardService::report() {
  limited_.flush();
  const ServiceStats d{totals_.posts - reported_.posts, totals_.reads - reported_.reads,
                       totals_.refused - reported_.refused};
  // The span since the last report: a minute, or less at shutdown.
  const Ms span = reported_at_ < 0 ? config_.report_ms : loop_.now() - reported_at_;
  reported_at_ = loop_.now();
  if (d.posts || d.reads || d.refused) {
    // Rounded to the nearest second: a span of 59600 ms gives 60100 / 1000 = 60. A span with no
    // activity logs no line.
    log_(ops::Level::info, "last " + std::to_string((span + 500) / 1000) + " s: " +
                               std::to_string(d.posts) + " posts, " + std::to_string(d.reads) +
                               " list reads, " + std::to_string(d.refused) + " refused");
  }
  // Becomes the base for the next difference; totals_ itself is not reset, as stats() and the
  // closing line use it.
  reported_ = totals_;
}

void LeaderboardService::schedule_report() {
  std::weak_ptr<char> alive = alive_;
  // One task per report, each scheduling the next, so report_task_ holds the id that stop() has to
  // cancel.
  report_task_ = loop_.after(config_.report_ms, [this, alive] {
    if (!alive.lock()) return;
    report();
    schedule_report();
  });
}

}  // namespace tambola::leaderboard
