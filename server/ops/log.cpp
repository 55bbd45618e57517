#include "server/ops/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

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

LogSink stderr_sink(std::string program) {
  return [program = std::move(program)](Level level, const std::string& line) {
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
    std::fprintf(stderr, "%s.%03dZ %-5s %s: %s\n", stamp, millis, level_name(level),
                 program.c_str(), line.c_str());
  };
}

LogLimiter::LogLimiter(const Loop& loop, const Logger& log, int burst, Ms window_ms)
    : loop_(loop), log_(log), burst_(burst), window_ms_(window_ms) {}

void LogLimiter::log(Level level, const std::string& key, const std::string& line) {
  const Ms now = loop_.now();
  auto& w = windows_[key];
  if (now - w.start >= window_ms_) {
    report(key, w);
    w.start = now;
    w.lines = 0;
  }
  if (w.lines < burst_) {
    ++w.lines;
    log_(level, line);
    return;
  }
  ++w.dropped;
  ++left_out_;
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
