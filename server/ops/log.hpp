#pragma once
#include <cstdint>
#include <functional>
#include <map>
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
LogSink stderr_sink(std::string program);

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
