#pragma once
#include <chrono>

#include "platform/calendar.hpp"
#include "platform/loop.hpp"

namespace tambola::ops {

// The wall clock of a server process, which keeps UTC only.
class SystemCalendar final : public Calendar {
 public:
  std::int64_t unix_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  LocalTime local_time() const override { return {}; }
};

// SIGTERM and SIGINT ask the process to stop; SIGPIPE is ignored, so a peer gone mid-write is an
// error of that write, not the end of the server.
void install_stop_signals();
bool stop_requested();

// Feeds the loop real time until a stop is asked for, waiting on I/O at most 20 ms at a time so
// that the request is seen promptly.
void run_until_stopped(Loop& loop);

}  // namespace tambola::ops
