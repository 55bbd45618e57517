#include "platform/timer.hpp"

namespace tambola {

void Timer::set(Ms period, int repeats) {
  stop();
  period_ = period;
  repeats_ = repeats;
  count_ = 0;
}

void Timer::start() {
  stop();
  count_ = 0;
  started_at_ = loop_.now();
  task_ = loop_.at(started_at_ + period_, [this] { fire(); });
}

void Timer::stop() {
  if (task_ != 0) loop_.cancel(task_);
  task_ = 0;
  ++generation_;
}

void Timer::fire() {
  task_ = 0;
  ++count_;
  const unsigned gen = ++generation_;
  const bool last = repeats_ > 0 && count_ >= repeats_;
  if (!last) {
    // Scheduled from the start time, so a long step delivers every tick on its own instant.
    task_ = loop_.at(started_at_ + period_ * (count_ + 1), [this] { fire(); });
  }
  if (auto tick = tick_) tick();
  // A tick that stopped, restarted or re-armed the timer ends this firing.
  if (gen != generation_) return;
  if (last) {
    if (auto done = complete_) done();
  }
}

}  // namespace tambola
