// Start-up of the real game binary: from the process's start to its first presented frame (the
// splash), timed by the frame log the game writes when asked, on a new device (a fresh data
// folder) and for a returning player (the folder a first start left), beside the floor: a bare
// SDL2 program (bench/bare_sdl_window.cpp) that opens the same window and presents one cleared
// frame, started in turn with the game in the same run. Goals: under 100 ms without GL, and
// within 1.2x of the bare SDL2 window.
//
//   build/bench/startup_bench [--runs N]        under SDL's dummy video driver
//   xvfb-run -s "-screen 0 1920x1080x24" build/bench/startup_bench   also in an X window,
//                                                without GL and with the default renderer
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/game_process.hpp"

namespace {

using namespace bench;

// Milliseconds to the first frame, negative when none came; renderer: what drew it.
double first_frame(const Mode& mode, const std::filesystem::path& saved, const std::string& program,
                   std::string* renderer = nullptr) {
  GameProcess g(mode, saved, program);
  const double t = g.first_frame_ms();
  if (t < 0)
    std::fprintf(stderr, "%s: no frame within 5 s\n%s", mode.name.c_str(), g.output().c_str());
  else if (renderer)
    *renderer = g.renderer();
  return t;
}

void print(const std::string& label, const char* who, const std::vector<double>& ms,
           const std::string& goal) {
  if (ms.empty()) return;
  std::printf(
      "%-40s %-18s process start to first frame: median %6.1f ms of %d (min %.1f, max %.1f) "
      "%s\n",
      label.c_str(), who, median(ms), static_cast<int>(ms.size()),
      *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
      goal.c_str());
}

void run(const Mode& mode, int runs, const char* goal) {
  // A returning player's data folder, as the first start left it.
  const auto saved = std::filesystem::temp_directory_path() /
                     ("tambola-startup-saved-" + std::to_string(getpid()));
  std::string renderer;
  {
    GameProcess first(mode);
    if (first.first_frame_ms() < 0) {
      std::fprintf(stderr, "%s: no frame within 5 s\n%s", mode.name.c_str(),
                   first.output().c_str());
      return;
    }
    sleep_ms(1000);
    renderer = first.renderer();
    std::filesystem::remove_all(saved);
    std::filesystem::copy(first.data_dir(), saved, std::filesystem::copy_options::recursive);
  }
  // Alternated, so that the machine's load falls on all three alike.
  std::vector<double> bare, fresh, returning;
  std::string bare_renderer;
  for (int r = 0; r < runs; ++r) {
    if (const double t = first_frame(mode, {}, TAMBOLA_BARE_BINARY, &bare_renderer); t >= 0)
      bare.push_back(t);
    if (const double t = first_frame(mode, {}, {}); t >= 0) fresh.push_back(t);
    if (const double t = first_frame(mode, saved, {}); t >= 0) returning.push_back(t);
  }
  const std::string label = mode.name + " (drawn by \"" + renderer + "\")";
  print(label, "bare SDL2 window", bare, "(the floor, drawn by \"" + bare_renderer + "\")");
  print(label, "new device", fresh, goal);
  print(label, "returning player", returning, goal);
  if (!bare.empty() && !fresh.empty() && !returning.empty())
    std::printf("%-40s %-18s new device %.2fx, returning player %.2fx the bare window (goal: "
                "within 1.20x)\n",
                label.c_str(), "against the floor", median(fresh) / median(bare),
                median(returning) / median(bare));
  std::fflush(stdout);
  std::filesystem::remove_all(saved);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  run(dummy_mode(), runs, "(goal: under 100 ms)");
  if (!have_display()) return 0;
  const auto modes = x_modes();
  run(modes[0], runs, "(goal: under 100 ms)");
  run(modes[1], runs, "(no goal of its own with GL)");
  return 0;
}
