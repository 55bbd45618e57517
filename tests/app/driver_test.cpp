// The scenario driver as a program: its flags, its output and its exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
  int exit_code = -1;
  std::vector<std::string> lines;
};

Run drive(const std::string& script, const std::string& flags = "") {
  const fs::path dir = fs::temp_directory_path() / ("tambola-driver-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "script.txt";
  std::ofstream(file) << script;
  const std::string cmd = "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " TAMBOLA_BINARY_DIR
                          "/src/tambola --headless --script " +
                          file.string() + " --data-dir " + (dir / "data").string() + " " + flags +
                          " 2>/dev/null";
  Run run;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return run;
  char buf[65536];
  std::string out;
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  fs::remove_all(dir);
  return run;
}

TEST(Driver, QueriesPrintOneJsonLineEachAndErrorsSetTheExitCode) {
  const auto ok = drive("# a comment\n\nadvance 3499\nscreen\nadvance 1\nscreen   # trailing\n",
                        "--seed 3 --now 2026-12-23T10:00:00Z");
  EXPECT_EQ(ok.exit_code, 0);
  ASSERT_EQ(ok.lines.size(), 2u);
  EXPECT_EQ(ok.lines[0], R"({"screen":1})");
  EXPECT_EQ(ok.lines[1], R"({"screen":2})");

  const auto bad = drive("frobnicate\nscreen\n");
  EXPECT_EQ(bad.exit_code, 1);
  ASSERT_EQ(bad.lines.size(), 2u);
  EXPECT_TRUE(nlohmann::json::parse(bad.lines[0]).contains("error"));
  EXPECT_EQ(bad.lines[1], R"({"screen":1})");
}

TEST(Driver, TheClockStartsAtNowAndMovesWithTheManualClock) {
  // The room id is the wall clock in ms plus 100..999, made on the first game screen.
  const auto run = drive("advance 3500\ntap thambola_icon_1\nstore thambola uniqueid_of_player\n",
                         "--seed 1 --now 2026-12-23T10:00:00Z");
  ASSERT_EQ(run.lines.size(), 1u);
  const auto id = nlohmann::json::parse(run.lines[0])["value"].get<long long>();
  const long long start = 1798020000000LL + 3500;  // 2026-12-23T10:00:00Z, 3.5 s later
  EXPECT_GE(id, start + 100);
  EXPECT_LE(id, start + 999);
}

TEST(Driver, BadFlagsAreRefused) {
  EXPECT_EQ(drive("screen\n", "--now yesterday").exit_code, 2);
  EXPECT_EQ(drive("screen\n", "--seed x").exit_code, 2);
}

TEST(Driver, TypingGoesToTheFocusedFieldWithinItsRules) {
  const auto run = drive(
      "advance 3500\ntap thambola_icon_1\n"
      "tap chat_btn\ntap display_send_txt.send_txt\ntype Hello\ttab~ world\n"
      "dump display_send_txt.send_txt\n",
      "--seed 2");
  // Only the field's allowed characters arrive: the tab and the tilde do not.
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(run.lines[0])["text"], "Hellotab world");
}

}  // namespace
