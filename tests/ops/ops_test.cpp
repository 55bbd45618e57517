#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>

#include "platform/loop.hpp"
#include "server/ops/log.hpp"
#include "server/ops/metrics.hpp"
#include "server/ops/settings.hpp"

namespace tambola::ops {
namespace {

namespace po = boost::program_options;

TEST(Metrics, RendersPrometheusText) {
  Metrics m;
  m.counter("x_total", "things", {{"reason", "a\"b"}}).inc(2);
  m.counter("x_total", "things", {{"reason", "c"}}).inc();
  m.gauge("y", "level").set(1.5);
  auto& h = m.histogram("z_seconds", "time", {0.01, 0.1});
  for (double v : {0.005, 0.01, 0.05, 3.0}) h.observe(v);
  EXPECT_EQ(m.render(),
            "# HELP x_total things\n# TYPE x_total counter\n"
            "x_total{reason=\"a\\\"b\"} 2\nx_total{reason=\"c\"} 1\n"
            "# HELP y level\n# TYPE y gauge\ny 1.5\n"
            "# HELP z_seconds time\n# TYPE z_seconds histogram\n"
            "z_seconds_bucket{le=\"0.01\"} 2\nz_seconds_bucket{le=\"0.1\"} 3\n"
            "z_seconds_bucket{le=\"+Inf\"} 4\nz_seconds_sum 3.065\nz_seconds_count 4\n");
}

TEST(LogLimiter, KeepsABurstPerKeyAndCountsTheRest) {
  Loop loop;
  std::vector<std::string> lines;
  Logger log([&](Level, const std::string& l) { lines.push_back(l); });
  LogLimiter limited(loop, log, 3, 60000);
  for (int i = 0; i < 100; ++i) limited.log(Level::warn, "flood", "bad " + std::to_string(i));
  limited.log(Level::warn, "other", "other");
  EXPECT_EQ(lines, (std::vector<std::string>{"bad 0", "bad 1", "bad 2", "other"}));
  loop.advance(60000);
  limited.flush();
  EXPECT_EQ(lines.back(), "97 more lines like this left out: flood");
  limited.log(Level::warn, "flood", "again");
  EXPECT_EQ(lines.back(), "again");
}

// The writer stands still (a disk that stalls): lines past the bound are counted, never waited
// for, and what was kept comes out in order with the count where the gap was.
TEST(LogQueue, AWriterThatBlocksHoldsNoOneAndLosesOnlyWhatItCounts) {
  std::promise<void> entered, release, second;
  auto released = release.get_future().share();
  std::string written;
  int writes = 0;
  {
    LogQueue q(
        [&](std::string_view text) {
          if (writes++ == 0) {
            entered.set_value();
            released.wait();
          }
          written += text;
          if (writes == 2) second.set_value();
          return true;
        },
        [](std::uint64_t n) { return std::to_string(n) + " left out\n"; }, 40);
    auto line = [](int i) { return "line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n"; };
    q.push(line(0));
    entered.get_future().wait();  // the writer holds line 0 and does not come back
    for (int i = 1; i <= 20; ++i) q.push(line(i));  // 5 of 8 bytes fit in 40
    EXPECT_EQ(q.left_out(), 15u);
    release.set_value();
    second.get_future().wait();  // lines 1-5 are out: there is room again
    q.push(line(21));
  }  // gone: everything queued is written first
  EXPECT_EQ(written,
            "line 00\nline 01\nline 02\nline 03\nline 04\nline 05\n15 left out\nline 21\n");
}

// A writer that never comes back (a journal gone still) does not hold the program's exit for
// longer than the queue was told.
TEST(LogQueue, AWriterThatNeverReturnsDoesNotHoldTheExit) {
  auto release = std::make_shared<std::promise<void>>();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::shared_future<void> released = release->get_future().share();
  {
    LogQueue q(
        [released, returned](std::string_view) {
          released.wait();
          returned->store(true);
          return true;
        },
        [](std::uint64_t) { return std::string(); }, 1024, std::chrono::milliseconds(0));
    q.push("stuck\n");
  }
  EXPECT_FALSE(returned->load());
  release->set_value();  // the writer may end now, on its own
}

// A writer that fails drops the rest; nothing waits on it.
TEST(LogQueue, AFailedWriterDropsTheRest) {
  int calls = 0;
  {
    LogQueue q([&](std::string_view) { return ++calls, false; },
               [](std::uint64_t) { return std::string("gap\n"); }, 64);
    for (int i = 0; i < 100; ++i) q.push("x\n");
  }
  EXPECT_GE(calls, 1);
}

TEST(Settings, FlagsOverEnvironmentOverTheFile) {
  const auto file = std::filesystem::temp_directory_path() /
                    ("tambola-settings-" + std::to_string(::getpid()) + ".conf");
  std::ofstream(file) << "# comment\nport = 1\nbind = 10.0.0.1\nstore = redis\n";
  int port = 0;
  std::string bind, store;
  po::options_description d;
  d.add_options()("port", po::value(&port)->default_value(7))(
      "bind", po::value(&bind)->default_value("127.0.0.1"))(
      "store", po::value(&store)->default_value("sqlite"));
  std::map<std::string, std::string> env = {
      {"T_BIND", "192.0.2.1"}, {"T_PORT", "2"}, {"T_CONFIG", file.string()}};
  auto getenv = [&](const char* n) -> const char* {
    auto it = env.find(n);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  const char* argv[] = {"prog", "--port", "3"};
  po::variables_map vm;
  const auto r = load_settings(d, 3, argv, "T_", vm, getenv);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(port, 3);
  EXPECT_EQ(bind, "192.0.2.1");
  EXPECT_EQ(store, "redis");

  const char* bad[] = {"prog", "--port", "many"};
  po::variables_map vm2;
  EXPECT_FALSE(load_settings(d, 3, bad, "T_", vm2, getenv).ok);
  env["T_CONFIG"] = file.string() + ".missing";
  po::variables_map vm3;
  EXPECT_FALSE(load_settings(d, 1, argv, "T_", vm3, getenv).ok);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace tambola::ops
