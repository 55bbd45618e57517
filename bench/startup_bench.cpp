// Start-up of the real game binary: from the process's start to its first presented frame (the
// splash), timed by the frame log the game writes when asked, on a new device (a fresh data
// folder) and for a returning player (the folder a first start left). Goal: under 100 ms
// without GL.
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

void run(const Mode& mode, int runs, const char* goal) {
  // A returning player's data folder, as the first start left it.
  const auto saved = std::filesystem::temp_directory_path() /
                     ("tambola-startup-saved-" + std::to_string(getpid()));
  {
    GameProcess first(mode);
    if (first.first_frame_ms() < 0) {
      std::fprintf(stderr, "%s: no frame within 5 s\n%s", mode.name.c_str(),
                   first.output().c_str());
      return;
    }
    sleep_ms(1000);
    std::filesystem::remove_all(saved);
    std::filesystem::copy(first.data_dir(), saved, std::filesystem::copy_options::recursive);
  }
  for (const bool returning : {false, true}) {
    std::vector<double> ms;
    for (int r = 0; r < runs; ++r) {
      GameProcess g(mode, returning ? saved : std::filesystem::path{});
      const double t = g.first_frame_ms();
      if (t < 0) {
        std::fprintf(stderr, "%s: no frame within 5 s\n%s", mode.name.c_str(), g.output().c_str());
        break;
      }
      ms.push_back(t);
    }
    if (ms.empty()) continue;
    std::printf(
        "%-30s %-16s process start to first frame: median %6.1f ms of %d (min %.1f, max %.1f) "
        "%s\n",
        mode.name.c_str(), returning ? "returning player" : "new device", median(ms),
        static_cast<int>(ms.size()), *std::min_element(ms.begin(), ms.end()),
        *std::max_element(ms.begin(), ms.end()), goal);
    std::fflush(stdout);
  }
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
  run(modes[1], runs, "(no goal with GL)");
  return 0;
}
