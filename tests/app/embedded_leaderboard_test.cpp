/*
 * Runs the embedded leaderboard twice over one temporary data folder, with server and HTTP client
 * sharing a single loop that moves only when told to. The first instance accepts a score and is
 * destroyed. The second must list that score, which it can only have read back from the file the
 * first one left.
 */
#include "app/embedded_leaderboard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/manual_calendar.hpp"
#include "platform/http.hpp"
#include "platform/net.hpp"

namespace tambola {
namespace {

TEST(EmbeddedLeaderboard, AnswersOnTheManualClockAndKeepsItsFileInTheDataFolder) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tambola-embedded-lb-" + std::to_string(::getpid())) / "data";
  std::filesystem::remove_all(dir.parent_path());
  Loop loop;
  LoopCalendar calendar(loop, 1741780800000);  // 2025-03-12 12:00 UTC
  auto net = make_asio_network(loop);
  auto client = make_http_client(loop, *net);
  // Gives back the reply's body, the reason behind "failed: ", or "none" when neither handler ran
  // before advance(0) returned, so a mismatch shows which of the three happened.
  auto call = [&](int port, const std::string& values) {
    std::string body = "none";
    client->post_form("127.0.0.1", port, "/index", {{"values", values}},
                      {[&](HttpReply r) { body = r.body; },
                       [&](HttpFailure, std::string why) { body = "failed: " + why; }});
    loop.advance(0);
    return body;
  };
  {
    EmbeddedLeaderboard lb(loop, *net, calendar, dir.string());
    ASSERT_GT(lb.port(), 0);
    EXPECT_EQ(call(lb.port(), R"({"hello":"leaderboard_values","id":"me","name":"Me",)"
                              R"("image":2,"points":10000,"secret":"0123456789abcdef"})"),
              R"({"ok":true})");
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "leaderboard.db"));
  EmbeddedLeaderboard again(loop, *net, calendar, dir.string());
  EXPECT_EQ(call(again.port(), R"({"hello":"access_values"})"),
            R"({"weekly":[{"id":"me","image":2,"name":"Me","points":10000}]})");
  std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace tambola
