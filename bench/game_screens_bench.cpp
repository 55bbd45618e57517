// The real game binary, reached as a player goes (splash, home, a theme's lobby page, the settings
// panel, the leaderboard page, the shop, a round with four tickets and the number board slid in),
// in a 1920x1080 window under X, for the software renderer without GL and for the default
// renderer:
//   - the frames of every opening, first and again (goal: no frame over 16.7 ms of work; slides
//     and page openings under 8 ms a frame), from the frame log the game writes;
//   - resident memory on the home screen, the lobby page and mid-round (goal: under 80 MB) and
//     the CPU of those still screens (goal: under 2 % of a core).
//
//   xvfb-run -s "-screen 0 1920x1080x24" build/bench/game_screens_bench [--runs N] [--software]
//
// --software measures the software renderer without GL alone.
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
  // Openings in the order first met, each with its figures of every run.
  std::vector<std::string> order;
  std::map<std::string, std::vector<FrameStats>> openings;
  std::string renderer;
};

void measure(GameProcess& g, Screen s, Figures& out) {
  out.mb[s].push_back(g.resident_mb());
  const auto [cpu, frames] = g.cpu_over(5000);
  out.cpu[s].push_back(cpu);
  out.fps[s].push_back(frames / 5.0);
}

// The frames shown from frame `from` on.
void note(const GameProcess& g, std::size_t from, const std::string& name, Figures& out) {
  auto frames = g.frame_records();
  frames.erase(frames.begin(), frames.begin() + static_cast<long>(std::min(from, frames.size())));
  if (!out.openings.count(name)) out.order.push_back(name);
  out.openings[name].push_back(frame_stats(frames));
}

// A tap and the frames that follow it for settle_ms.
void opening(GameProcess& g, const std::string& name, const std::string& screen,
             const std::string& path, long settle_ms, Figures& out) {
  const std::size_t before = g.frame_records().size();
  g.click(screen, path);
  sleep_ms(settle_ms);
  note(g, before, name, out);
}

void print(const std::string& mode, const Figures& f) {
  std::printf("%s%s:\n", mode.c_str(),
              f.renderer.empty() ? "" : (" (drawn by \"" + f.renderer + "\")").c_str());
  for (const auto& [s, mb] : f.mb) {
    std::printf(
        "  %-46s resident %6.1f MB (goal: under 80 MB)   still CPU %5.1f %% of a core "
        "(goal: under 2 %%), %.1f frames/s\n",
        screen_name(s), median(mb), median(f.cpu.at(s)), median(f.fps.at(s)));
  }
  std::printf("  frames of each opening (work from the step's start to the frame shown; medians "
              "of the runs, worst of all runs; goal: none over 16.7 ms, slides under 8 ms):\n");
  for (const std::string& name : f.order) {
    const auto& runs = f.openings.at(name);
    std::vector<double> count, med, p99, over, gap;
    double worst = 0;
    for (const FrameStats& s : runs) {
      count.push_back(static_cast<double>(s.count));
      med.push_back(s.median_ms);
      p99.push_back(s.p99_ms);
      over.push_back(static_cast<double>(s.over_budget));
      gap.push_back(s.longest_gap_ms);
      worst = std::max(worst, s.worst_ms);
    }
    std::printf(
        "    %-40s %4.0f frames  median %5.1f ms  p99 %5.1f ms  worst %6.1f ms  over 16.7 ms: "
        "%3.0f   longest wait between frames %6.1f ms\n",
        name.c_str(), median(count), median(med), median(p99), worst, median(over), median(gap));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  bool software_only = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--software")) software_only = true;
  }
  std::printf("medians of %d run(s)\n", runs);
  if (!have_display()) {
    Figures f;
    for (int r = 0; r < runs; ++r) {
      GameProcess g(dummy_mode());
      sleep_ms(5000);
      measure(g, Screen::home, f);
      note(g, 0, "launch (splash, home, profile page)", f);
      f.renderer = g.renderer();
    }
    print(dummy_mode().name + " (no X server: home screen only)", f);
    return 0;
  }
  std::vector<Mode> modes = x_modes();
  if (software_only) modes.resize(1);
  for (const Mode& mode : modes) {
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
      note(g, 0, "launch (splash, home, profile page)", f);
      f.renderer = g.renderer();
      opening(g, "profile page closed", "home", "select_profile_page.close_select_page", 2000, f);
      measure(g, Screen::home, f);
      opening(g, "lobby page, first opening", "home", "thambola_icon_1", 1500, f);
      opening(g, "daily bonus closed", "game", "daily_bonus_page.close_daily", 2500, f);
      measure(g, Screen::lobby, f);
      opening(g, "settings panel, first opening", "game", "select_card_page.settings", 1200, f);
      opening(g, "settings panel closed", "game", "settings_box.close_settings", 1200, f);
      opening(g, "settings panel, again", "game", "select_card_page.settings", 1200, f);
      opening(g, "leaderboard page, first (from settings)", "game",
              "settings_box.show_leader_board", 2000, f);
      opening(g, "leaderboard page closed", "game", "leader_board_page.close_of", 1200, f);
      g.click("game", "select_card_page.settings");
      sleep_ms(800);
      opening(g, "leaderboard page, again", "game", "settings_box.show_leader_board", 2000, f);
      opening(g, "leaderboard page closed", "game", "leader_board_page.close_of", 1200, f);
      opening(g, "shop, first opening", "game", "select_card_page.buy_power", 1500, f);
      opening(g, "shop closed", "game", "buy_power_close.close_p", 1200, f);
      opening(g, "shop, again", "game", "select_card_page.buy_power", 1500, f);
      opening(g, "shop closed", "game", "buy_power_close.close_p", 1200, f);
      opening(g, "round entered (waiting, four tickets)", "game", "select_card_page.card_4", 25000,
              f);
      opening(g, "number board slid in", "game", "board_come", 2000, f);
      measure(g, Screen::round, f);
      if (!g.alive()) std::fprintf(stderr, "the game ended early\n%s", g.output().c_str());
    }
    print(mode.name, f);
  }
  return 0;
}
