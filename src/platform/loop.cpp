#include "platform/loop.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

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

namespace {

// While the in-process traffic is quiet, a turn that handled something is followed by at most
// this many more: a peer outside that never stops sending cannot hold the loop.
constexpr int kQuietTurns = 4;
// Turns that still deliver in-process traffic before a settle gives up (each turn is bounded).
constexpr int kBusyTurns = 10000;
// Turns that deliver nothing while in-process traffic is in flight. Loopback hands bytes over
// within the sender's system call, so this only covers the kernel finishing it on another of
// its threads; a peer that never answers costs this once, then nothing.
constexpr int kIdleTurns = 256;

}  // namespace

void Loop::advance_to(Ms t) {
  settle();
  run_due(t);
  if (t > now_) now_ = t;
  tweens_->update();
}

void Loop::run_due(Ms t) {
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
}

void Loop::settle() {
  if (!io_) return;
  int quiet_busy = 0, idle = 0;
  for (int turn = 0; turn < kBusyTurns; ++turn) {
    const bool ran = io_->poll();
    const std::uint64_t flying = io_->in_flight();
    if (flying == 0) {
      stuck_ = 0;
      if (!ran || ++quiet_busy >= kQuietTurns) return;
      continue;
    }
    if (ran) {
      idle = 0;
      continue;
    }
    // Nothing moved: no more than what was already given up on is in flight, or it has had
    // its turns.
    if (flying <= stuck_ || ++idle >= kIdleTurns) {
      stuck_ = flying;
      return;
    }
    std::this_thread::yield();
  }
}

void Loop::wait_once(Ms ms) {
  ++io_waits_;
  io_->wait(ms);
  settle();
  // Work a handler made due now goes before the next wait.
  run_due(now_);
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
    wait_once(left.count());
  }
  settle();
}

void Loop::run_real_time(const std::function<Ms()>& now, const std::function<bool()>& stop,
                         Ms max_wait) {
  while (!stop()) {
    advance_to(std::max(now_, now()));
    const Ms due = next_due();
    Ms wait = max_wait;
    if (due >= 0) wait = std::min(wait, due - now());
    if (wait <= 0) continue;
    if (io_) {
      ++io_waits_;
      io_->wait(wait);  // the next advance_to() settles it and runs what it made due
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
  }
}

}  // namespace tambola
