#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

namespace tambola {

using Ms = std::int64_t;

class Tweens;

// Work the loop hands to the I/O layer between timed events, so socket events are delivered on
// the event thread in between timer ticks. Implemented by the network layer.
class IoPump {
 public:
  virtual ~IoPump() = default;
  // Runs the I/O handlers that are ready now; true when any ran.
  virtual bool poll() = 0;
  // True when no bytes or connection attempts between two ends of this process are in flight,
  // so a poll() now would deliver nothing that is already on its way.
  virtual bool quiet() const = 0;
  // Waits up to ms of real time for I/O and runs what arrives.
  virtual void wait(Ms ms) = 0;
};

// The one event thread's scheduler and clock. Time moves only when the owner moves it: main()
// feeds real time through advance_to(), tests and the scenario driver call advance(). Every due
// task runs in time order; tasks of the same instant run in the order they were scheduled.
class Loop {
 public:
  using TaskId = std::uint64_t;

  Loop();
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  Ms now() const { return now_; }

  TaskId at(Ms when, std::function<void()> fn);
  TaskId after(Ms delay, std::function<void()> fn) { return at(now_ + delay, std::move(fn)); }
  // Cancelling a task that already ran or was cancelled does nothing.
  void cancel(TaskId id);

  // Moves the clock forward by ms, running every task that falls due, each at its own instant,
  // with I/O settled after each.
  void advance(Ms ms) { advance_to(now_ + ms); }
  void advance_to(Ms t);
  // Runs ready I/O until the in-process traffic is quiet (bounded in real time).
  void settle();
  // Waits up to ms of real time for I/O events without moving the clock.
  void wait_io(Ms ms);

  // Time of the earliest pending task, or -1 when none is pending.
  Ms next_due() const;
  std::size_t pending() const { return tasks_.size(); }

  void set_io(IoPump* io) { io_ = io; }
  Tweens& tweens() { return *tweens_; }

 private:
  struct Key {
    Ms when;
    TaskId seq;
    bool operator<(const Key& o) const { return when != o.when ? when < o.when : seq < o.seq; }
  };
  Ms now_ = 0;
  TaskId next_seq_ = 1;
  std::map<Key, std::function<void()>> tasks_;
  std::unordered_map<TaskId, Ms> when_of_;
  IoPump* io_ = nullptr;
  std::unique_ptr<Tweens> tweens_;
};

}  // namespace tambola
