/*
 * Turns stop signals into a flag that the loop polls, so shutdown runs as ordinary code outside
 * the handler.
 */
#include "server/ops/run.hpp"

#include <chrono>
#include <csignal>

namespace tambola::ops {
namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) {
  g_stop = 1;
}

}  // namespace

void install_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool stop_requested() {
  return g_stop != 0;
}

void run_until_stopped(Loop& loop) {
  using clock = std::chrono::steady_clock;
  // Loop time starts near 0 and follows the steady clock, so setting the system's clock does not
  // move its deadlines.
  const auto t0 = clock::now();
  auto real_ms = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t0).count();
  };
  loop.run_real_time(
      real_ms, [] { return g_stop != 0; }, 20);
}

}  // namespace tambola::ops
