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
  // One turn: runs the I/O handlers that are ready now, each connection reading a bounded
  // amount, so a turn ends whatever the peers send; true when any ran.
  virtual bool poll() = 0;
  // Bytes, closes and connection attempts between two ends of this process not yet delivered:
  // a poll() soon delivers them. 0 when the in-process traffic is quiet.
  virtual std::uint64_t in_flight() const = 0;
  // Waits up to ms of real time for I/O and runs one turn of what is ready.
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
  // Runs ready I/O until the in-process traffic is quiet. Counted, never a wait on real time: a
  // peer that never answers costs a bounded number of turns, and fewer once it is known stuck.
  void settle();
  // Waits up to ms of real time for I/O without moving the clock; the tasks a handler makes due
  // now run before the next wait.
  void wait_io(Ms ms);
  // Follows real time until stop() (checked at least every max_wait ms): the clock brought to
  // now() and due tasks run, then I/O waited for until the next task is due; a wait ends with
  // the first turn that handled anything, so the tasks it scheduled run at once.
  void run_real_time(const std::function<Ms()>& now, const std::function<bool()>& stop,
                     Ms max_wait = 20);

  // Time of the earliest pending task, or -1 when none is pending.
  Ms next_due() const;
  std::size_t pending() const { return tasks_.size(); }

  void set_io(IoPump* io) { io_ = io; }
  // Times the loop has waited on real time for I/O (only wait_io() and run_real_time() do).
  std::uint64_t io_waits() const { return io_waits_; }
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
  void run_due(Ms t);
  void wait_once(Ms ms);

  IoPump* io_ = nullptr;
  std::uint64_t stuck_ = 0;  // in flight when the last settle gave up on it
  std::uint64_t io_waits_ = 0;
  std::unique_ptr<Tweens> tweens_;
};

}  // namespace tambola
