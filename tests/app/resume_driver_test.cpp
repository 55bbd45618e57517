// A seat kept through a restart, end to end: the scenario driver's game against the real room
// server program, killed mid-round and started again on the same data folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/secure_store.hpp"
#include "server/program_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tambola::testing_support::Program;

struct DriverRun {
  std::vector<json> lines;
  std::string out, errors;
  // The first printed object with this member (and, when given, this value of it).
  json first(const std::string& member, const json& value = nullptr) const {
    for (const json& j : lines)
      if (j.contains(member) && (value.is_null() || j[member] == value)) return j;
    return nullptr;
  }
  std::vector<json> all(const std::string& member, const json& value) const {
    std::vector<json> out;
    for (const json& j : lines)
      if (j.contains(member) && j[member] == value) out.push_back(j);
    return out;
  }
};

class ResumeDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tambola-resume-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    start_server(0);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A room that starts a second after its first player and a round 50 times as fast as a real
  // one (about 15 s): a kill can outlast it. Four loops: a seat asked back reaches the loop its
  // room lives on, and so does a late one.
  void start_server(int on_port) {
    server = std::make_unique<Program>(TAMBOLA_BINARY_DIR "/server/tambola-room-server");
    server->start({"--port", std::to_string(on_port), "--ops-port", "0", "--wait", "1",
                   "--time-scale", "0.02", "--loops", "4"},
                  {});
    port = std::stoi(server->await(R"(listening on 127\.0\.0\.1 port (\d+))"));
    ASSERT_GT(port, 0);
  }

  DriverRun drive(const std::string& script) {
    const fs::path file = dir / "script.txt", err = dir / "stderr.txt";
    std::ofstream(file) << script;
    const std::string cmd =
        "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 " TAMBOLA_BINARY_DIR
        "/src/tambola --headless --script " +
        file.string() + " --data-dir " + (dir / "data").string() +
        " --server 127.0.0.1:" + std::to_string(port) + " 2>" + err.string();
    DriverRun run;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return run;
    char buf[65536];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) run.out.append(buf, n);
    pclose(pipe);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) run.lines.push_back(json::parse(line));
    std::ifstream in(err);
    run.errors.assign(std::istreambuf_iterator<char>(in), {});
    return run;
  }

  fs::path dir;
  std::unique_ptr<Program> server;
  int port = 0;
};

// Into a round of one card: seated, the order taken, its price paid, the first numbers called.
const char* kIntoARound = R"(advance 3600
tap thambola_icon_1
tap card_1
net 1500
net 1500
advance 2200
advance 8000
store thambola coins
)";

// After a kill, the home screen with its offer.
const char* kBackAtHome = R"(kill
advance 3600
screen
dump back_to_round
)";

long long coins_of(const json& j) {
  return j.is_null() ? -1 : j["value"].get<long long>();
}

TEST_F(ResumeDriver, AKilledGameTakesItsSeatBackWithTheDaubsAndPlaysToTheReckoning) {
  std::string script = std::string(kIntoARound) + kBackAtHome + R"(tap-at 800 660
net 1000
screen
card 1
)";
  for (int n = 1; n <= 90; ++n) script += "dump number_board.num_" + std::to_string(n) + "\n";
  script += R"(store thambola coins
store thambola kept_seat
net 16000
advance 6000
advance 10000
store thambola kept_seat
store thambola coins
)";
  const DriverRun run = drive(script);
  const auto coins = run.all("key", "coins");
  ASSERT_EQ(coins.size(), 3u) << run.out << run.errors;
  EXPECT_EQ(coins_of(coins[0]), 9000) << "the price of one card";
  EXPECT_TRUE(run.first("path", "back_to_round")["visible"].get<bool>());
  const auto screens = run.all("screen", 3);
  EXPECT_FALSE(screens.empty()) << "back on the round screen";
  EXPECT_EQ(coins_of(coins[1]), 9000) << "the price is not taken again";

  const json card = run.first("card", 1);
  ASSERT_FALSE(card.is_null());
  int daubed = 0;
  for (int k = 1; k <= 27; ++k) {
    const int number = card["numbers"][k - 1];
    if (number == 0) continue;
    const json marker = run.first("path", "number_board.num_" + std::to_string(number));
    const bool called = !marker["visible"].get<bool>();
    const int covered = card["grid"][(k - 1) % 3][(k - 1) / 3];
    EXPECT_EQ(covered, called ? 1 : 0) << "number " << number;
    daubed += called;
  }
  EXPECT_GT(daubed, 0) << "the round had called some of the ticket's numbers";

  const auto kept = run.all("key", "kept_seat");
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_TRUE(kept[0]["value"].is_string()) << "kept while the round runs";
  EXPECT_EQ(kept[0]["value"].get<std::string>().find("token"), std::string::npos);
  EXPECT_TRUE(kept[1]["value"].is_null()) << "cleared at the reckoning";
  EXPECT_GE(coins_of(coins[2]), 9000) << "reckoned as any round";
}

// The other ways back: what the game says and what the balance holds. The player never claims,
// so its tickets win nothing; only a lost seat has its price back.
TEST_F(ResumeDriver, ASeatThatCannotBeTakenBackIsSettledWithTheRightChips) {
  struct Case {
    const char* what;
    const char* after_kill;  // before the offer is answered
    const char* answer;
    bool fresh_server;        // the server is replaced while the game is away
    const char* notice;       // part of the notice, "" for none
    const char* server_says;  // the server's last line about it
    long long coins;          // after it
  } cases[] = {
      {"the round ended while the game was away", "net 16000\n", "tap-at 800 660\nnet 1500\n",
       false, "Your tickets won nothing", "asked back after its round", 9000},
      {"a fresh server knows no seat: the price comes back", "", "tap-at 800 660\nnet 1500\n", true,
       "was lost", "refused re_connect", 10000},
      {"NO at the offer", "", "tap-at 1120 660\n", false, "", "lost its connection", 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir / "data");
    // The first game ends with its process, as a killed one does.
    const DriverRun first = drive(kIntoARound);
    ASSERT_EQ(coins_of(first.first("key", "coins")), 9000) << first.out << first.errors;
    const std::string token =
        tambola::make_sodium_store((dir / "data").string())->get("kept_seat_token").value_or("");
    EXPECT_EQ(token.size(), 32u) << "the seat token is kept, sealed";
    if (c.fresh_server) {
      const int was = port;
      server.reset();
      ASSERT_NO_FATAL_FAILURE(start_server(was));
    }
    const DriverRun second = drive(std::string(c.after_kill) + R"(advance 3600
dump back_to_round
)" + c.answer + R"(screen
dump seat_notice
dump seat_notice.message
store thambola coins
store thambola kept_seat
)");
    EXPECT_TRUE(second.first("path", "back_to_round")["visible"].get<bool>()) << second.out;
    const json notice = second.first("path", "seat_notice");
    if (*c.notice) {
      ASSERT_FALSE(notice.is_null()) << second.out;
      EXPECT_TRUE(notice["visible"].get<bool>());
      EXPECT_NE(
          second.first("path", "seat_notice.message")["text"].get<std::string>().find(c.notice),
          std::string::npos);
    } else {
      EXPECT_EQ(second.first("screen")["screen"], 2) << "home, the seat given up";
    }
    EXPECT_EQ(coins_of(second.first("key", "coins")), c.coins);
    EXPECT_TRUE(second.first("key", "kept_seat")["value"].is_null());
    // The secret never shows: not in what either game printed or logged, not in the server's
    // log, not in the saved state's file.
    ASSERT_FALSE(token.empty());
    for (const std::string* text : {&first.out, &first.errors, &second.out, &second.errors})
      EXPECT_EQ(text->find(token), std::string::npos);
    EXPECT_FALSE(server->await(c.server_says).empty());
    EXPECT_EQ(server->log.find(token), std::string::npos);
    for (const auto& entry : fs::directory_iterator(dir / "data")) {
      if (entry.path().filename().string().rfind("secure", 0) == 0) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      EXPECT_EQ(bytes.find(token), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
