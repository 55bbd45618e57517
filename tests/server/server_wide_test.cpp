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

// Ten wrong codes a minute: the address is spent once ten lie within the last minute, and free
// again as the oldest leaves it; addresses count apart.
TEST(ServerWide, RatesCountOverTheLastWindow) {
  ServerWide wide;
  const ServerWide::RateLimit minute{10, 60000};
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(wide.spent(Rate::wrong_code, "10.0.0.1", 1000 * i, minute)) << i;
    wide.count(Rate::wrong_code, "10.0.0.1", 1000 * i, minute);
  }
  EXPECT_TRUE(wide.spent(Rate::wrong_code, "10.0.0.1", 9000, minute));
  EXPECT_FALSE(wide.spent(Rate::wrong_code, "10.0.0.2", 9000, minute));
  EXPECT_TRUE(wide.spent(Rate::wrong_code, "10.0.0.1", 59999, minute));
  EXPECT_FALSE(wide.spent(Rate::wrong_code, "10.0.0.1", 60000, minute)) << "the first has left";
  wide.count(Rate::wrong_code, "10.0.0.1", 60000, minute);
  EXPECT_TRUE(wide.spent(Rate::wrong_code, "10.0.0.1", 60000, minute));
  EXPECT_FALSE(wide.spent(Rate::wrong_code, "10.0.0.1", 200000, minute));
  // Counts and seats of one address live side by side.
  EXPECT_TRUE(wide.take(Held::seats, "10.0.0.1", 16));
  EXPECT_EQ(wide.held(Held::seats, "10.0.0.1"), 1u);
}

// Past its bound of addresses, the one whose last event is oldest is forgotten: memory is held
// however many addresses guess, and the newest guessers are still counted.
TEST(ServerWide, RatesOfTooManyAddressesForgetTheStalest) {
  ServerWide wide(16);  // one address a stripe
  const ServerWide::RateLimit limit{2, 60000};
  for (int i = 0; i < 400; ++i) {
    const std::string address = "10.1." + std::to_string(i);
    wide.count(Rate::wrong_code, address, i, limit);
    wide.count(Rate::wrong_code, address, i, limit);
    EXPECT_TRUE(wide.spent(Rate::wrong_code, address, i, limit)) << i;
  }
  EXPECT_FALSE(wide.spent(Rate::wrong_code, "10.1.0", 400, limit)) << "forgotten";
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
