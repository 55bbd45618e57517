#pragma once
#include <cstddef>
#include <deque>
#include <functional>

namespace tambola {

// What a network without sockets of its own has to deliver, run on the loop's next I/O turn in the
// order it came. Only what is queued when the turn starts runs in it: what that work queues waits
// for the next turn, as a write to a socket would.
class TurnQueue {
 public:
  void push(std::function<void()> fn) { work_.push_back(std::move(fn)); }
  // False when there was nothing to run.
  bool run() {
    if (work_.empty()) return false;
    std::deque<std::function<void()>> now;
    now.swap(work_);
    for (auto& fn : now) fn();
    return true;
  }
  std::size_t size() const { return work_.size(); }

 private:
  std::deque<std::function<void()>> work_;
};

}  // namespace tambola
