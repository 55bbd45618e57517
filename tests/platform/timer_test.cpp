/*
 * Tests the event loop, the repeating timer and the clip tweens on a clock that moves only when
 * told to, so that exact instants can be checked. Each test builds its own Loop, registers
 * callbacks that write to captured locals, then calls advance and compares the record. Timers and
 * tweens hang off the same loop, so one advance drives them alike. The I/O tests plug a fake pump
 * in with set_io and watch how the loop polls and waits on it.
 */
#include "platform/timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clip.hpp"
#include "platform/tween.hpp"

namespace tambola {
namespace {

TEST(Loop, RunsTasksInTimeOrderThenSchedulingOrder) {
  Loop loop;
  std::vector<int> seen;
  // Scheduled first but due last, so plain insertion order would fail the check; the two tasks at
  // 10 then test the tie.
  loop.at(20, [&] { seen.push_back(3); });
  loop.at(10, [&] { seen.push_back(1); });
  loop.at(10, [&] { seen.push_back(2); });
  // Due at 15, inside the advance to 19, so 99 would show up in seen if the cancel had no effect.
  auto cancelled = loop.at(15, [&] { seen.push_back(99); });
  loop.cancel(cancelled);
  loop.cancel(cancelled);  // twice is harmless
  loop.advance(19);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(loop.now(), 19);
  // Reaches 20 exactly: a task runs once the clock equals its due time, not only when it has
  // passed it.
  loop.advance(1);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(Loop, TaskSeesItsOwnInstantAndMaySchedulePastTheStep) {
  Loop loop;
  std::vector<Ms> at;
  loop.at(5, [&] {
    at.push_back(loop.now());
    // The delay counts from the task's own instant, 5 + 5 = 10. Had the clock jumped to 100 first,
    // the record would begin with 100.
    loop.after(5, [&] { at.push_back(loop.now()); });  // due inside the same advance
  });
  loop.advance(100);
  EXPECT_EQ(at, (std::vector<Ms>{5, 10}));
}

// Stands in for the network: waiting sleeps for the time asked, and nothing ever arrives.
class SleepingPump final : public IoPump {
 public:
  bool poll() override { return false; }
  std::uint64_t in_flight() const override { return 0; }
  void wait(Ms ms) override {
    waits.push_back(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  std::vector<Ms> waits;
};

TEST(Loop, WaitingForIoAsksForTheWholeTimeEvenForOneMillisecond) {
  for (const Ms ms : {1, 3}) {
    Loop loop;
    SleepingPump pump;
    loop.set_io(&pump);
    loop.wait_io(ms);
    Ms asked = 0;
    // Only the sum matters, so the loop is free to split the time into several waits.
    for (const Ms w : pump.waits) asked += w;
    // A wait cut short asks for less than the time, or for nothing at all.
    EXPECT_GE(asked, ms);
    // The spare millisecond leaves room for rounding up: for 3 the total may be 3 or 4.
    EXPECT_LE(asked, ms + 1);
    EXPECT_EQ(loop.now(), 0);  // the clock stays where it was
    // The pump is declared after the loop and so is destroyed first; detaching it keeps the loop
    // from holding a dangling pointer.
    loop.set_io(nullptr);
  }
}

// Stands in for a network that never settles: a peer that never answers (its bytes in flight
// for ever) or one that never stops sending (every turn handles something).
class CountingPump final : public IoPump {
 public:
  bool poll() override {
    ++polls;
    return busy;
  }
  std::uint64_t in_flight() const override { return flying; }
  void wait(Ms) override {
    // Counted before the callback runs, so on_wait sees 1 during the first wait.
    ++waits;
    // Calling an empty std::function throws, and tests that don't care about waits leave it unset.
    if (on_wait) on_wait();
  }
  bool busy = false;
  std::uint64_t flying = 0;
  int polls = 0, waits = 0;
  std::function<void()> on_wait;
};

TEST(Loop, SettlingNeverWaitsOnRealTimeAndTakesBoundedTurnsWhateverThePeers) {
  struct Case {
    const char* peer;
    bool busy;
    std::uint64_t flying;
    // Spread over twenty settles, 300 allows 15 polls each and 80 allows 4.
    int most_polls;  // for ten steps of one tick each: twenty settles
  };
  for (const Case& c : {Case{"never answers", false, 1, 300}, Case{"never stops", true, 0, 80}}) {
    SCOPED_TRACE(c.peer);
    Loop loop;
    CountingPump pump;
    pump.busy = c.busy;
    pump.flying = c.flying;
    loop.set_io(&pump);
    int ticks = 0;
    Timer t(loop, 100, 10);
    t.on_tick([&] { ++ticks; });
    t.start();
    for (int i = 0; i < 10; ++i) loop.advance(100);
    EXPECT_EQ(ticks, 10);
    EXPECT_EQ(pump.waits, 0);
    EXPECT_EQ(loop.io_waits(), 0u);
    EXPECT_LE(pump.polls, c.most_polls);
    loop.set_io(nullptr);
  }
}

TEST(Loop, WorkAHandlerMakesDueNowRunsBeforeTheNextWait) {
  for (const bool real_time : {false, true}) {
    SCOPED_TRACE(real_time ? "driver on real time" : "manual clock");
    Loop loop;
    CountingPump pump;
    loop.set_io(&pump);
    std::vector<std::string> seen;
    // The first wait makes a task due at once, so the expected record is wait, task, wait. If the
    // loop waited again before running it, seen[1] would be "wait". The size guard keeps a long
    // run of instant waits from filling the record.
    pump.on_wait = [&] {
      if (seen.size() < 3) seen.push_back("wait");
      if (pump.waits == 1) loop.after(0, [&] { seen.push_back("task"); });
    };
    if (real_time) {
      // The time source stays at 0, so only work due now can run, and the second wait ends the
      // loop.
      loop.run_real_time([] { return Ms{0}; }, [&] { return pump.waits == 2; });
    } else {
      loop.wait_io(20);  // this pump's waits return at once: many of them
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[1], "task");
    EXPECT_EQ(loop.now(), 0);
    loop.set_io(nullptr);
  }
}

TEST(Timer, TicksExactlyNTimesThenCompletesInTheSameStep) {
  Loop loop;
  Timer t(loop, 700, 3);
  std::vector<std::string> log;
  t.on_tick([&] { log.push_back("tick@" + std::to_string(loop.now())); });
  t.on_complete([&] { log.push_back("done@" + std::to_string(loop.now())); });
  t.start();
  loop.advance(5000);  // one long step delivers every tick on its own instant
  EXPECT_EQ(log, (std::vector<std::string>{"tick@700", "tick@1400", "tick@2100", "done@2100"}));
  EXPECT_FALSE(t.running());
  EXPECT_EQ(t.count(), 3);
}

TEST(Timer, StoppedTimerNeverCompletes) {
  Loop loop;
  Timer t(loop, 100, 2);
  int done = 0;
  t.on_complete([&] { ++done; });
  t.start();
  // Past the tick at 100 but short of the one at 200, which would have completed the timer.
  loop.advance(150);
  t.stop();
  loop.advance(1000);
  EXPECT_EQ(done, 0);
}

TEST(Timer, HandlersMayStopRestartOrReplaceFromInside) {
  Loop loop;
  Timer t(loop, 100, 5);
  int ticks = 0, done = 0;
  t.on_complete([&] { ++done; });
  t.on_tick([&] {
    if (++ticks == 2) t.stop();
  });
  t.start();
  loop.advance(1000);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(done, 0);

  // A completion that starts the next timer, as the start timer hands over to the calling timer.
  Timer next(loop, 50, 2);
  int next_ticks = 0;
  next.on_tick([&] { ++next_ticks; });
  // One tick after 10: started at 1000, it completes at 1010 and next then ticks at 1060 and 1110,
  // all within the same advance.
  t.set(10, 1);
  t.on_tick(nullptr);
  t.on_complete([&] { next.start(); });
  t.start();
  loop.advance(1000);
  EXPECT_EQ(next_ticks, 2);

  // A tick that detaches its own handler.
  Timer self(loop, 10, 3);
  int self_ticks = 0;
  self.on_tick([&] {
    ++self_ticks;
    // Detaches while the handler is still executing; the ticks due at 20 and 30 must not reach it.
    self.detach();
  });
  self.start();
  loop.advance(100);
  EXPECT_EQ(self_ticks, 1);
}

TEST(Timer, RestartFromTickBeginsAgainFromZero) {
  Loop loop;
  Timer t(loop, 100, 2);
  std::vector<Ms> ticks;
  int done = 0;
  bool restarted = false;
  t.on_tick([&] {
    ticks.push_back(loop.now());
    if (!restarted && ticks.size() == 2) {
      restarted = true;
      // The second tick is also the last, so this restart has to override the completion due at
      // 200. The new run ticks at 300 and 400 and completes once.
      t.start();
    }
  });
  t.on_complete([&] { ++done; });
  t.start();
  loop.advance(1000);
  EXPECT_EQ(ticks, (std::vector<Ms>{100, 200, 300, 400}));
  EXPECT_EQ(done, 1);
}

TEST(Tweens, ValuesFollowTheClockAndCompletionRunsOnceAtTheEnd) {
  Loop loop;
  Clip c("ball");
  c.y = 0;
  int done = 0;
  // Starts at a value the tween never produces; the later check for 144 shows the end value is
  // applied before the completion runs.
  float y_at_done = -1;
  // Durations here are in seconds while the loop counts milliseconds: 0.1 is 100, so advancing 50
  // gives half of 144.
  loop.tweens().to(c, 0.1, {.y = 144.f}, Ease::linear, [&] {
    ++done;
    y_at_done = c.y;
  });
  loop.advance(50);
  EXPECT_FLOAT_EQ(c.y, 72.f);
  EXPECT_EQ(done, 0);
  loop.advance(50);
  EXPECT_EQ(done, 1);
  EXPECT_FLOAT_EQ(y_at_done, 144.f);
  loop.advance(500);
  EXPECT_EQ(done, 1);
}

TEST(Tweens, StopAllCancelsPausesAndStopOfOneClipLeavesOthers) {
  Loop loop;
  Clip a("a"), b("b");
  int pauses = 0, a_done = 0, b_done = 0;
  loop.tweens().pause(1.0, [&] { ++pauses; });
  loop.tweens().to(a, 0.5, {.alpha = 0.f}, Ease::linear, [&] { ++a_done; });
  loop.tweens().to(b, 0.5, {.x = 10.f}, Ease::linear, [&] { ++b_done; });
  loop.tweens().stop_of(a);
  loop.advance(600);
  EXPECT_EQ(a_done, 0);
  EXPECT_EQ(b_done, 1);
  // The clock is at 600 and the pause is due at 1000, so it is still pending here; the next
  // advance goes well past it.
  loop.tweens().stop_all();
  loop.advance(1000);
  EXPECT_EQ(pauses, 0);
}

TEST(Tweens, CompletionMayStartTheNextTweenAndAClipTakesItsTweensAlong) {
  Loop loop;
  Clip c("c");
  loop.tweens().to(c, 0.1, {.scale_x = 1.2f, .scale_y = 1.2f}, Ease::linear,
                   [&] { loop.tweens().to(c, 0.1, {.scale_x = 1.f, .scale_y = 1.f}); });
  // The first tween ends at 100 and its completion starts the second there, not at 150. Half of
  // that one has passed, so the scale is midway from 1.2 to 1.
  loop.advance(150);
  EXPECT_NEAR(c.scale_x, 1.1f, 1e-4);
  loop.advance(100);
  EXPECT_FLOAT_EQ(c.scale_x, 1.f);

  auto temp = std::make_unique<Clip>("temp");
  int done = 0;
  loop.tweens().to(*temp, 1.0, {.x = 5.f}, Ease::linear, [&] { ++done; });
  // Destroying the clip mid-tween must drop the tween without running its completion, or the loop
  // would write to a dead object.
  temp.reset();
  loop.advance(2000);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(loop.tweens().count(), 0u);
}

}  // namespace
}  // namespace tambola
