#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/loop.hpp"

namespace tambola::ops {

enum class Level : std::uint8_t { debug, info, warn, error };

const char* level_name(Level level);
// "debug", "info", "warn" or "error".
bool parse_level(std::string_view text, Level& out);

using LogSink = std::function<void(Level level, const std::string& line)>;

// One line per event an operator follows; lines below the level are dropped.
class Logger {
 public:
  explicit Logger(LogSink sink = {}, Level min = Level::info);
  void operator()(Level level, const std::string& line) const;
  bool enabled(Level level) const { return level >= min_; }
  void set_level(Level level) { min_ = level; }

 private:
  LogSink sink_;
  Level min_;
};

// Lines with a UTC timestamp, the level and the program's name on stderr, for the journal.
// Written by a thread of its own (a LogQueue): a disk or journal that stalls never holds the
// event threads. What the queue had is written when the last copy of the sink goes.
LogSink stderr_sink(std::string program);

// Finished lines handed to a writer thread in order. The queue is bounded: past `max_bytes`
// a line is left out and counted, and the count is written (made by `notice`) in its place in
// the order once a line fits again, or at the end. The destructor writes what is queued, waiting
// at most `exit_wait` for a writer that does not come back (then the lines still queued go with
// the process).
class LogQueue {
 public:
  // write: the whole text, on the writer thread; false when it cannot (the rest is dropped).
  using Write = std::function<bool(std::string_view text)>;
  using Notice = std::function<std::string(std::uint64_t left_out)>;
  LogQueue(Write write, Notice notice, std::size_t max_bytes = 1 << 20,
           std::chrono::milliseconds exit_wait = std::chrono::seconds(5));
  ~LogQueue();
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Never waits for the writer.
  void push(std::string line);
  std::uint64_t left_out() const;  // lines dropped so far

 private:
  // Shared with the writer thread, which may outlive the queue when its writes never return.
  struct State {
    Write write;
    Notice notice;
    std::size_t max_bytes = 0;
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::deque<std::string> lines;
    std::size_t bytes = 0;
    std::uint64_t pending_left_out = 0;  // not yet told
    std::uint64_t left_out = 0;
    bool stopping = false;
    bool done = false;
    void note_left_out();  // under the lock
    void run();
  };
  std::shared_ptr<State> s_;
  std::chrono::milliseconds exit_wait_;
};

// Bounds the lines that outside input can cause: per key (a refusal's reason, say), at most
// `burst` lines per window of loop time. What is left out is counted and reported in one line
// when the window has passed.
class LogLimiter {
 public:
  LogLimiter(const Loop& loop, const Logger& log, int burst = 10, Ms window_ms = 60000);
  void log(Level level, const std::string& key, const std::string& line);
  // Reports the keys whose window has passed with lines left out.
  void flush();
  // The same for every kind, its minute over or not: at shutdown.
  void flush_all();
  std::uint64_t left_out() const { return left_out_; }

 private:
  struct Window {
    Ms start = 0;
    int lines = 0;
    std::uint64_t dropped = 0;
    Level level = Level::info;
  };
  void report(const std::string& key, Window& w);

  const Loop& loop_;
  const Logger& log_;
  int burst_;
  Ms window_ms_;
  std::map<std::string, Window> windows_;
  std::uint64_t left_out_ = 0;
};

}  // namespace tambola::ops
