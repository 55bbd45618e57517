// The scenario driver as a program: its flags, its output and its exit code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::string errors;  // what it wrote to stderr
};

fs::path scratch() {
  return fs::temp_directory_path() / ("tambola-driver-" + std::to_string(::getpid()));
}

// The program with these arguments; a timeout stops a window that should not have opened.
Outcome tambola(const std::string& args) {
  const fs::path err = scratch() / "stderr.txt";
  fs::create_directories(scratch());
  const std::string cmd =
      "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 " TAMBOLA_BINARY_DIR "/src/tambola " +
      args + " 2>" + err.string();
  Outcome run;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return run;
  char buf[65536];
  std::string out;
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
  std::ifstream in(err);
  run.errors.assign(std::istreambuf_iterator<char>(in), {});
  return run;
}

Outcome drive(const std::string& script, const std::string& flags = "") {
  const fs::path dir = scratch();
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "script.txt";
  std::ofstream(file) << script;
  Outcome run = tambola("--headless --script " + file.string() + " --data-dir " +
                        (dir / "data").string() + " " + flags);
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

TEST(Driver, BadFlagsAreRefusedByName) {
  const struct {
    const char* args;
    const char* named;
  } cases[] = {
      {"--headless --script /dev/null --now yesterday", "--now"},
      // Days a month lacks, signed or spaced figures and offsets past a day were taken before.
      {"--headless --script /dev/null --now 2026-02-30T10:00:00Z", "--now"},
      {"--headless --script /dev/null --now 2026-04-31T10:00:00Z", "--now"},
      {"--headless --script /dev/null --now 2026-12-23T-1:00:00Z", "--now"},
      {"--headless --script /dev/null --now '2026-12-23T 9:00:00Z'", "--now"},
      {"--headless --script /dev/null --now 2026-12-23T10:00:00+99:00", "--now"},
      {"--headless --script /dev/null --seed x", "--seed"},
      {"--headless --script /dev/null --seed -1", "--seed"},
      {"--headless --script /dev/null --frobnicate", "'--frobnicate'"},
      {"--headless --script /dev/null --server host:abc", "--server needs HOST:PORT"},
      {"--headless --script /dev/null --server host:99999", "--server needs HOST:PORT"},
      {"--headless --script /dev/null --server host:0", "--server needs HOST:PORT"},
      {"--headless --script /dev/null --server :7179", "--server needs HOST:PORT"},
      {"--headless --script /dev/null --leaderboard host:7186x", "--leaderboard needs HOST:PORT"},
      {"--headless --script", "--script needs a value"},
      {"--headless", "--headless needs --script"},
      // The window would ignore them without a word.
      {"--script /dev/null", "--script works only with --headless"},
      {"--windowed --seed 3", "--seed works only with --headless"},
  };
  for (const auto& c : cases) {
    const Outcome run = tambola(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.args;
    EXPECT_NE(run.errors.find(c.named), std::string::npos) << c.args << ": " << run.errors;
  }
  const Outcome help = tambola("--help");
  EXPECT_EQ(help.exit_code, 0);
  ASSERT_FALSE(help.lines.empty());
  EXPECT_EQ(help.lines[0].rfind("usage: tambola", 0), 0u) << help.lines[0];
}

TEST(Driver, TapAtGoesToWhatLiesOnTopThereAsAFingerWould) {
  // Room 1's icon is at (500, 600) on the home screen; the exit dialog covers the whole screen.
  const auto run = drive(
      "advance 3500\n"
      "tap close_select_page\n"  // a new device's profile page
      "key back\n"
      "tap-at 500 600\n"  // the dialog takes it
      "screen\n"
      "tap-at 1120 660\n"  // its NO button
      "dump you_want\n"
      "press-at 500 600\n"
      "release-at 900 600\n"  // slid off before letting go: no click
      "screen\n"
      "press-at 500 600\n"
      "release-at 500 600\n"
      "screen\n",
      "--seed 1");
  EXPECT_EQ(run.exit_code, 0);
  ASSERT_EQ(run.lines.size(), 4u);
  EXPECT_EQ(run.lines[0], R"({"screen":2})");
  EXPECT_FALSE(nlohmann::json::parse(run.lines[1])["visible"].get<bool>());
  EXPECT_EQ(run.lines[2], R"({"screen":2})");
  EXPECT_EQ(run.lines[3], R"({"screen":3})");
}

TEST(Driver, EveryErrorNamesItsScriptLine) {
  const auto run = drive(
      "# line 1\n"
      "\n"
      "frobnicate\n"               // 3
      "tap-at 1921 5\n"            // 4
      "tap-at 10\n"                // 5
      "tap-at 10 20 30\n"          // 6
      "release-at 10 20\n"         // 7: nothing held
      "press-at 10 20\n"           // fine
      "press-at 10 20\n"           // 9: already held
      "release-at 10 20\n"         // fine
      "tap no_such_clip_at_all\n"  // 11
      "screen\n");
  EXPECT_EQ(run.exit_code, 1);
  std::vector<int> lines;
  for (const auto& line : run.lines) {
    const auto j = nlohmann::json::parse(line);
    if (j.contains("error")) lines.push_back(j["line"].get<int>());
  }
  EXPECT_EQ(lines, (std::vector<int>{3, 4, 5, 6, 7, 9, 11}));
  EXPECT_EQ(run.lines.back(), R"({"screen":1})");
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
