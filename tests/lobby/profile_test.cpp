#include "lobby/profile.hpp"

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "platform/calendar.hpp"

namespace tambola {
namespace {

TEST(Profile, GuestNamesFromTheDateAndADraw) {
  LocalTime march{17, 0, 0, 2006, 3, 5};  // 8 + 17 + 14 + 5 = 44
  EXPECT_EQ(Profile::guest_name(march, 42), "Guest 4442");
  LocalTime new_year{0, 0, 0, 2007, 1, 1};  // 9 + 0 + 0 + 1 = 10
  EXPECT_EQ(Profile::guest_name(new_year, 10), "Guest 1010");
  LocalTime december{23, 59, 0, 2026, 12, 31};  // 10 + 23 + 23 + 31 = 87
  EXPECT_EQ(Profile::guest_name(december, 99), "Guest 8799");
}

TEST(Profile, ANewDeviceGetsAGuestOnceAndKeepsIt) {
  testing::TempDir dir;
  std::string name;
  {
    testing::Harness h(dir.str());
    h.run("advance 3500");
    name = h.stored("leader_board_name").get<std::string>();
    EXPECT_EQ(name.rfind("Guest ", 0), 0u);
    const int avatar = h.stored("foto_number").get<int>();
    EXPECT_GE(avatar, 2);
    EXPECT_LE(avatar, 31);
  }
  testing::Harness again(dir.str(), 99);
  again.run("advance 3500");
  EXPECT_EQ(again.stored("leader_board_name"), name);
}

}  // namespace
}  // namespace tambola
