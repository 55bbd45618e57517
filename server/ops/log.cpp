/*
 * Takes log lines from callers to a sink and bounds them on the way. Logger drops lines below its
 * level; the stderr sink stamps the rest on the caller's thread and pushes them to a LogQueue,
 * whose own thread writes them in batches. Queue and thread share one State, whose lines and
 * counts change under its mutex. LogLimiter stands before a Logger and caps the lines of each key
 * per window of loop time.
 */
#include "server/ops/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

namespace tambola::ops {

const char* level_name(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warn:
      return "warn";
    case Level::error:
      return "error";
  }
  return "info";
}

bool parse_level(std::string_view text, Level& out) {
  for (Level l : {Level::debug, Level::info, Level::warn, Level::error}) {
    if (text == level_name(l)) {
      out = l;
      return true;
    }
  }
  return false;
}

Logger::Logger(LogSink sink, Level min) : sink_(std::move(sink)), min_(min) {}

void Logger::operator()(Level level, const std::string& line) const {
  if (level < min_ || !sink_) return;
  sink_(level, line);
}

namespace {

std::string stamped(const std::string& program, Level level, const std::string& line) {
  using clock = std::chrono::system_clock;
  const auto now = clock::now();
  const std::time_t secs = clock::to_time_t(now);
  const int millis = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
      1000);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char head[64];
  std::snprintf(head, sizeof head, "%s.%03dZ %-5s ", stamp, millis, level_name(level));
  return head + program + ": " + line + "\n";
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    // A signal before any byte was written is no failure: try again. A short write goes round the
    // loop with what remains.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

LogSink stderr_sink(std::string program) {
  // Shared because a std::function must be copyable and a LogQueue is not: copies of the sink feed
  // one queue, and the last to go runs its destructor.
  auto queue = std::make_shared<LogQueue>(
      [](std::string_view text) { return write_all(STDERR_FILENO, text); },
      [program](std::uint64_t n) {
        return stamped(program, Level::warn,
                       std::to_string(n) + " log lines left out: the log could not keep up");
      });
  return [program = std::move(program), queue](Level level, const std::string& line) {
    queue->push(stamped(program, level, line));
  };
}

LogQueue::LogQueue(Write write, Notice notice, std::size_t max_bytes,
                   std::chrono::milliseconds exit_wait)
    : s_(std::make_shared<State>()), exit_wait_(exit_wait) {
  s_->write = std::move(write);
  s_->notice = std::move(notice);
  s_->max_bytes = max_bytes;
  // The thread holds its own reference to the State, so it can be detached and still run after the
  // queue is gone.
  std::thread([s = s_] { s->run(); }).detach();
}

LogQueue::~LogQueue() {
  std::unique_lock lock(s_->mutex);
  s_->stopping = true;
  s_->wake.notify_one();
  // Waiting releases the mutex, which the writer needs to take the last lines and set `done`.
  s_->finished.wait_for(lock, exit_wait_, [this] { return s_->done; });
}

void LogQueue::State::note_left_out() {
  if (pending_left_out == 0) return;
  std::string n = notice(pending_left_out);
  pending_left_out = 0;
  bytes += n.size();
  lines.push_back(std::move(n));
}

void LogQueue::push(std::string line) {
  {
    std::lock_guard lock(s_->mutex);
    // With a bound of 100 and 90 bytes queued, a line of 10 fits and one of 11 is left out. A line
    // longer than the bound never fits, even in an empty queue.
    if (s_->bytes + line.size() > s_->max_bytes) {
      ++s_->pending_left_out;
      ++s_->left_out;
      return;
    }
    // The count goes where the lines were left out, even if it takes the queue past its bound
    // by one short line.
    s_->note_left_out();
    s_->bytes += line.size();
    s_->lines.push_back(std::move(line));
  }
  s_->wake.notify_one();
}

std::uint64_t LogQueue::left_out() const {
  std::lock_guard lock(s_->mutex);
  return s_->left_out;
}

void LogQueue::State::run() {
  std::unique_lock lock(mutex);
  bool writable = true;
  std::string text;
  while (true) {
    wake.wait(lock, [this] { return stopping || !lines.empty() || pending_left_out > 0; });
    // Every line left out came after all that is queued: the count goes last, now it can.
    note_left_out();
    if (lines.empty()) break;  // stopping, and all written
    // One write for all that waits: a flood costs the writer few system calls.
    text.clear();
    for (auto& l : lines) text += l;
    lines.clear();
    // The batch stops counting against the bound before it is written, so a full batch and a full
    // queue can be in memory together.
    bytes = 0;
    lock.unlock();
    // Written without the lock, so push() does not wait for a slow write. After one failure later
    // batches are discarded, but still taken, so the queue empties and the destructor is not held
    // up.
    if (writable) writable = write(text);
    lock.lock();
  }
  done = true;
  finished.notify_all();
}

LogLimiter::LogLimiter(const Loop& loop, const Logger& log, int burst, Ms window_ms)
    : loop_(loop), log_(log), burst_(burst), window_ms_(window_ms) {}

void LogLimiter::log(Level level, const std::string& key, const std::string& line) {
  const Ms now = loop_.now();
  auto& w = windows_[key];
  // With a burst of 10, 25 lines in one window give 10 written and 15 counted. The first line
  // after the window reports the 15, then opens a new window and is written itself.
  if (now - w.start >= window_ms_) {
    report(key, w);
    w.start = now;
    w.lines = 0;
  }
  if (w.lines < burst_) {
    // Counted before the logger's own filter: a line below its level uses up the burst too.
    ++w.lines;
    log_(level, line);
    return;
  }
  ++w.dropped;
  ++left_out_;
  // The summary line takes the level of the last line dropped.
  w.level = level;
}

void LogLimiter::flush() {
  const Ms now = loop_.now();
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start < window_ms_) {
      ++it;
      continue;
    }
    report(it->first, it->second);
    // Keys come from a small fixed set, but a quiet one need not be kept.
    it = windows_.erase(it);
  }
}

void LogLimiter::flush_all() {
  for (auto& [key, w] : windows_) report(key, w);
  windows_.clear();
}

void LogLimiter::report(const std::string& key, Window& w) {
  if (w.dropped == 0) return;
  log_(w.level, std::to_string(w.dropped) + " more lines like this left out: " + key);
  w.dropped = 0;
}

}  // namespace tambola::ops
