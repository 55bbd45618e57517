#include "platform/loop.hpp"

#include <chrono>

#include "platform/tween.hpp"

namespace tambola {

Loop::Loop() : tweens_(std::make_unique<Tweens>(*this)) {}

Loop::~Loop() {
  // Tweens cancel their tasks while they go; the map must still be there.
  tweens_.reset();
}

Loop::TaskId Loop::at(Ms when, std::function<void()> fn) {
  if (when < now_) when = now_;
  TaskId id = next_seq_++;
  tasks_.emplace(Key{when, id}, std::move(fn));
  when_of_.emplace(id, when);
  return id;
}

void Loop::cancel(TaskId id) {
  auto it = when_of_.find(id);
  if (it == when_of_.end()) return;
  tasks_.erase(Key{it->second, id});
  when_of_.erase(it);
}

Ms Loop::next_due() const {
  return tasks_.empty() ? -1 : tasks_.begin()->first.when;
}

void Loop::advance_to(Ms t) {
  settle();
  // One task at a time: a task may add, cancel or reschedule any other, itself included.
  while (!tasks_.empty() && tasks_.begin()->first.when <= t) {
    auto it = tasks_.begin();
    now_ = it->first.when;
    auto fn = std::move(it->second);
    when_of_.erase(it->first.seq);
    tasks_.erase(it);
    tweens_->update();
    fn();
    settle();
  }
  if (t > now_) now_ = t;
  tweens_->update();
}

void Loop::settle() {
  if (!io_) return;
  // In-process traffic normally settles within microseconds; the bound keeps a wedged peer
  // from hanging the clock.
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::seconds(2);
  int idle_polls = 0;
  while (clock::now() < deadline) {
    bool ran = io_->poll();
    if (ran) {
      idle_polls = 0;
      continue;
    }
    if (io_->quiet()) {
      if (++idle_polls >= 2) return;
      continue;
    }
    io_->wait(1);
  }
}

void Loop::wait_io(Ms ms) {
  if (!io_) return;
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::milliseconds(ms);
  while (true) {
    // Rounded up: cut down to whole milliseconds, the last one would end the wait at once, and a
    // driver that waits one millisecond at a time would spin instead of sleeping.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) break;
    io_->wait(left.count());
  }
  settle();
}

}  // namespace tambola
