#include "server/room/server_wide.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tambola::server {
namespace {

using Held = ServerWide::Held;
using Rate = ServerWide::Rate;

// Loops taking seats for one address at once never get more than the limit between them, and
// every seat given back can be taken again; addresses and kinds count apart.
TEST(ServerWide, HeldCountsNeverPassTheirLimitAcrossThreads) {
  ServerWide wide;
  std::atomic<int> taken{0};
  std::vector<std::thread> loops;
  for (int t = 0; t < 4; ++t)
    loops.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (wide.take(Held::seats, "10.0.0.1", 16)) ++taken;
    });
  for (auto& t : loops) t.join();
  EXPECT_EQ(taken.load(), 16);
  EXPECT_EQ(wide.held(Held::seats, "10.0.0.1"), 16u);
  EXPECT_EQ(wide.held(Held::seatless, "10.0.0.1"), 0u);
  EXPECT_EQ(wide.held(Held::seats, "10.0.0.2"), 0u);

  wide.give_back(Held::seats, "10.0.0.1");
  EXPECT_TRUE(wide.take(Held::seats, "10.0.0.1", 16));
  EXPECT_FALSE(wide.take(Held::seats, "10.0.0.1", 16));
  EXPECT_TRUE(wide.take(Held::seats, "10.0.0.2", 16));
  EXPECT_FALSE(wide.take(Held::seats, "10.0.0.3", 0));

  // Shedding takes one off only above the limit; giving back past zero changes nothing.
  EXPECT_FALSE(wide.shed(Held::seats, "10.0.0.1", 16));
  EXPECT_TRUE(wide.shed(Held::seats, "10.0.0.1", 15));
  EXPECT_EQ(wide.held(Held::seats, "10.0.0.1"), 15u);
  wide.give_back(Held::seatless, "10.0.0.9");
  EXPECT_EQ(wide.held(Held::seatless, "10.0.0.9"), 0u);
}

// Ten wrong codes a minute: the count runs within a window, the last window weighs in as far as
// it overlaps the minute before now, and two windows later nothing is left.
TEST(ServerWide, RatesCountOverTheLastWindow) {
  ServerWide wide;
  const Ms minute = 60000;
  const Ms t0 = 10 * minute;
  for (std::uint32_t i = 1; i <= 10; ++i)
    EXPECT_EQ(wide.count(Rate::wrong_code, "10.0.0.1", t0 + i * 1000, minute), i);
  EXPECT_EQ(wide.recent(Rate::wrong_code, "10.0.0.1", t0 + 20000, minute), 10u);
  EXPECT_EQ(wide.recent(Rate::wrong_code, "10.0.0.2", t0 + 20000, minute), 0u);
  // The next window, a quarter in: three quarters of the last one's ten still count.
  EXPECT_EQ(wide.recent(Rate::wrong_code, "10.0.0.1", t0 + minute + minute / 4, minute), 8u);
  EXPECT_EQ(wide.count(Rate::wrong_code, "10.0.0.1", t0 + minute + minute / 4, minute), 9u);
  EXPECT_EQ(wide.recent(Rate::wrong_code, "10.0.0.1", t0 + 3 * minute, minute), 0u);
  EXPECT_EQ(wide.count(Rate::wrong_code, "10.0.0.1", t0 + 3 * minute, minute), 1u);
  // A loop whose clock is a little behind still counts in the same window.
  EXPECT_EQ(wide.count(Rate::wrong_code, "10.0.0.1", t0 + 3 * minute - 5, minute), 2u);
}

// Past its bound of addresses, the newcomers share one count: a flood from many addresses is
// held in memory and still counted; once their windows pass, addresses get places of their own.
TEST(ServerWide, RatesOfTooManyAddressesShareOneCount) {
  ServerWide wide(16);  // one address a stripe
  const Ms minute = 60000;
  for (int i = 0; i < 400; ++i)
    wide.count(Rate::wrong_code, "10.1." + std::to_string(i), 1000, minute);
  std::uint32_t most = 0;
  for (int i = 0; i < 400; ++i)
    most = std::max(most, wide.recent(Rate::wrong_code, "10.1." + std::to_string(i), 1000, minute));
  EXPECT_GT(most, 10u);  // shared by the newcomers of a stripe
  EXPECT_EQ(wide.count(Rate::wrong_code, "10.2.0.1", 10 * minute, minute), 1u);
}

// The gates count for every loop together: four loops refusing at once write one burst.
TEST(ServerWide, OneGateForEveryLoop) {
  ServerWide wide;
  std::atomic<int> lines{0};
  std::vector<std::thread> loops;
  for (int t = 0; t < 4; ++t)
    loops.emplace_back([&] {
      for (int i = 0; i < 100; ++i)
        wide.write(ServerWide::Gate::refusals, "Join_request", "refused", 1000, {20, 1000},
                   [&](const std::string&) { ++lines; });
    });
  for (auto& t : loops) t.join();
  EXPECT_EQ(lines.load(), 20);
  std::vector<std::string> told;
  wide.flush(ServerWide::Gate::refusals, "every connection",
             [&](const std::string& l) { told.push_back(l); });
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("left out 380"), std::string::npos) << told[0];
  // Other gates keep their own allowance.
  EXPECT_TRUE(wide.write(ServerWide::Gate::server, "Join_request", "x", 1000, {20, 1000},
                         [](const std::string&) {}));
}

}  // namespace
}  // namespace tambola::server
