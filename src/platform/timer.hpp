#pragma once
#include <functional>

#include "platform/loop.hpp"

namespace tambola {

// A counted timer: period p and count n tick exactly n times, at p, 2p, ... np after start(),
// and complete once, in the same step as the last tick. A stopped timer does not complete.
// Handlers may stop, restart or re-arm the timer from inside a tick or the completion.
class Timer {
 public:
  Timer(Loop& loop, Ms period, int repeats) : loop_(loop), period_(period), repeats_(repeats) {}
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Changes period and count; a running timer is stopped first.
  void set(Ms period, int repeats);
  void on_tick(std::function<void()> fn) { tick_ = std::move(fn); }
  void on_complete(std::function<void()> fn) { complete_ = std::move(fn); }
  void detach() {
    tick_ = nullptr;
    complete_ = nullptr;
  }

  // Starts from a count of zero, also when running.
  void start();
  void stop();
  // Stops and detaches both handlers, as the ways back end the round's timers.
  void cancel() {
    stop();
    detach();
  }
  // Stops and sets the count back to zero.
  void reset() {
    stop();
    count_ = 0;
  }

  bool running() const { return task_ != 0; }
  int count() const { return count_; }
  int repeats() const { return repeats_; }
  Ms period() const { return period_; }

 private:
  void fire();

  Loop& loop_;
  Ms period_;
  int repeats_;
  int count_ = 0;
  Ms started_at_ = 0;
  Loop::TaskId task_ = 0;
  unsigned generation_ = 0;
  std::function<void()> tick_;
  std::function<void()> complete_;
};

}  // namespace tambola
