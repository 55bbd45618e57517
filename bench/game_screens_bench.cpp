// The real game binary, reached screen by screen as a player does (splash, home, a theme's lobby
// page, a round with four tickets and the number board slid in), in a 1920x1080 window under X:
// resident memory on each screen (goal: under 80 MB) and the CPU of a still screen (goal: under
// 2 % of a core), for the software renderer without GL and for the default renderer.
//
//   xvfb-run -s "-screen 0 1920x1080x24" build/bench/game_screens_bench [--runs N]
//
// Without an X server (DISPLAY unset or no xdotool) only the home screen can be reached, under
// SDL's dummy video driver at the game's own window size.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/game_process.hpp"

namespace {

using namespace bench;

struct Figures {
  std::map<Screen, std::vector<double>> mb, cpu, fps;
};

void measure(GameProcess& g, Screen s, Figures& out) {
  out.mb[s].push_back(g.resident_mb());
  const auto [cpu, frames] = g.cpu_over(5000);
  out.cpu[s].push_back(cpu);
  out.fps[s].push_back(frames / 5.0);
}

void print(const std::string& mode, const Figures& f) {
  std::printf("%s:\n", mode.c_str());
  for (const auto& [s, mb] : f.mb) {
    std::printf(
        "  %-46s resident %6.1f MB (goal: under 80 MB)   still CPU %5.1f %% of a core "
        "(goal: under 2 %%), %.1f frames/s\n",
        screen_name(s), median(mb), median(f.cpu.at(s)), median(f.fps.at(s)));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
  std::printf("medians of %d run(s)\n", runs);
  if (!have_display()) {
    Figures f;
    for (int r = 0; r < runs; ++r) {
      GameProcess g(dummy_mode());
      sleep_ms(5000);
      measure(g, Screen::home, f);
    }
    print(dummy_mode().name + " (no X server: home screen only)", f);
    return 0;
  }
  for (const Mode& mode : x_modes()) {
    Figures f;
    for (int r = 0; r < runs; ++r) {
      GameProcess g(mode);
      if (!g.place_window()) {
        std::fprintf(stderr, "no game window appeared\n%s", g.output().c_str());
        return 1;
      }
      // Each stop is reached from the one before, as a player goes.
      g.wait_frame_after(3500);
      // A new device's first home screen opens the profile page, and its first lobby page the
      // daily bonus: a player closes both.
      sleep_ms(1000);
      g.click("home", "select_profile_page.close_select_page");
      sleep_ms(2000);
      measure(g, Screen::home, f);
      g.click("home", "thambola_icon_1");
      sleep_ms(1500);
      g.click("game", "daily_bonus_page.close_daily");
      sleep_ms(2500);
      measure(g, Screen::lobby, f);
      g.click("game", "select_card_page.card_4");
      sleep_ms(25000);
      g.click("game", "board_come");
      sleep_ms(2000);
      measure(g, Screen::round, f);
      if (!g.alive()) std::fprintf(stderr, "the game ended early\n%s", g.output().c_str());
    }
    print(mode.name, f);
  }
  return 0;
}
