// The real game's frames drawn by the software renderer at 1920x1080, as the host draws them: on
// each 16 ms tick the game steps, and a frame is drawn only when what shows changed (the host's
// ChangeWatch). Drawn frames are reported apart from the idle ticks that draw nothing (count,
// median, p99, worst). Goal: under 4 ms a drawn frame in the round; every frame of a page's
// opening under 8 ms and none over 16.7 ms, the first opening included.
//   BM_RoundFrame       a round (four tickets, balls on the rail, the players panel, the number
//                       board slid in) as it goes on
//   BM_RoundFrameWhole  the round's whole frame drawn again, as after the window was uncovered
//   BM_LobbyFrameWhole  the lobby page's whole frame drawn again, as its first frame is
//   BM_PageOpening/...  a page of the lobby opened and closed, then left closed for 4 s (the
//                       renderer drops what was not drawn for 3 s beyond what it keeps), again
//                       and again
// Start-up is measured on the real binary by startup_bench; the window's frames from outside by
// game_screens_bench.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/headless.hpp"
#include "platform/audio.hpp"
#include "platform/clip.hpp"
#include "platform/host.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/random.hpp"
#include "platform/sdl_render.hpp"
#include "platform/store.hpp"
#include "round/calling.hpp"
#include "shell/game.hpp"

namespace {

using namespace tambola;

// A new device's game on its lobby page: the profile page and the daily bonus closed.
struct Lobby {
  // to_lobby false: left on the home screen, the profile page closed.
  explicit Lobby(bool with_network, bool to_lobby = true) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tambola-frame-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    HeadlessOptions o;
    o.assets_dir = TAMBOLA_ASSETS_DIR;
    o.data_dir = dir.string();
    o.seed = 1;
    o.with_network = with_network;
    app = std::make_unique<HeadlessApp>(o);
    app->run("advance 3500\ntap select_profile_page.close_select_page\n");
    if (to_lobby) app->run("tap thambola_icon_1\ntap close_daily\nadvance 1000\n");
    surface = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_ARGB8888);
    renderer = SDL_CreateSoftwareRenderer(surface);
    assets = make_sdl_assets(TAMBOLA_ASSETS_DIR);
  }
  ~Lobby() {
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
  }
  std::unique_ptr<HeadlessApp> app;
  SDL_Surface* surface;
  SDL_Renderer* renderer;
  std::unique_ptr<Assets> assets;
};

// The ticks of a run: what each cost, drawn, idle, or waiting for art being decoded.
struct Ticks {
  std::vector<double> drawn, idle, waiting;
  double redrawn = 0;
};

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One tick as the host makes it: the game's step, a frame when what shows changed, the release
// of textures not drawn for a while.
void tick(Lobby& l, Renderer& renderer, ChangeWatch& watch, Ticks& out, Ms step = 16) {
  const auto t0 = std::chrono::steady_clock::now();
  Loop& loop = l.app->loop();
  loop.advance(step);
  bool drawn = false;
  const bool changed = watch.changed(l.app->game().stage(), loop.now());
  if (changed || renderer.waiting_for_art()) {
    renderer.draw(l.app->game().stage(), loop.now());
    SDL_RenderFlush(l.renderer);
    drawn = renderer.redrew_whole() || !renderer.redrawn_parts().empty();
    out.redrawn += static_cast<double>(renderer.redrawn_pixels());
  }
  renderer.release_unused(loop.now());
  const bool waiting = renderer.waiting_for_art();
  (drawn ? out.drawn : waiting ? out.waiting : out.idle).push_back(ms_since(t0));
  // The host's clock is real time: while worker threads make a frame's art, the tick's time
  // passes for them too, or the frame would soon give up waiting.
  if (waiting) SDL_Delay(static_cast<Uint32>(step));
}

// A renderer as the host makes it: a frame whose new art is still being decoded waits for it.
struct HostRenderer : Renderer {
  HostRenderer(SDL_Renderer* r, const Assets& a) : Renderer(r, a) { defer_new_art(true); }
};

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void report(benchmark::State& state, const Ticks& t, const char* prefix = "") {
  const std::string p = prefix;
  state.counters[p + "drawn_frames"] = static_cast<double>(t.drawn.size());
  state.counters[p + "drawn_median_ms"] = quantile(t.drawn, 0.5);
  state.counters[p + "drawn_p99_ms"] = quantile(t.drawn, 0.99);
  state.counters[p + "drawn_worst_ms"] = quantile(t.drawn, 1);
  if (!t.waiting.empty()) {
    state.counters[p + "waiting_ticks"] = static_cast<double>(t.waiting.size());
    state.counters[p + "waiting_worst_ms"] = quantile(t.waiting, 1);
  }
  if (p.empty()) {
    state.counters["idle_ticks"] = static_cast<double>(t.idle.size());
    state.counters["idle_median_ms"] = quantile(t.idle, 0.5);
  }
}

void counters(benchmark::State& state, const Renderer& renderer) {
  state.counters["text_MB"] = renderer.text_bytes() / 1048576.0;
  state.counters["art_MB"] = renderer.image_bytes() / 1048576.0;
  state.counters["shapes_MB"] = renderer.shape_bytes() / 1048576.0;
}

// Four tickets in a round whose five first balls rest on the rail, the number board slid in.
void enter_round_with_board(Lobby& r) {
  r.app->run("deal 4\n");
  Game& g = r.app->game();
  g.game_clip("select_card_page").visible = false;
  g.calling->set_order({7, 23, 38, 52, 66, 81, 12, 45});
  g.calling->game_start_timer_comp_fun();
  r.app->run("advance 40000\n");                 // five balls rest on the rail
  r.app->run("tap board_come\nadvance 1000\n");  // the number board has slid in
}

// The round's frames: the game's clock moves 16 ms a tick through the calls (a ball rolls onto
// the rail every 8 s, the board marks it, power-up cells pulse). Each iteration is a tick.
void BM_RoundFrame(benchmark::State& state) {
  Lobby r(false);
  enter_round_with_board(r);
  Game& g = r.app->game();
  Renderer renderer(r.renderer, *r.assets);
  ChangeWatch watch;
  Clip& stage = g.stage();
  watch.changed(stage, r.app->loop().now());
  renderer.draw(stage, r.app->loop().now());
  Ticks t;
  for (auto _ : state) tick(r, renderer, watch, t);
  report(state, t);
  state.counters["redrawn_share_of_drawn"] =
      t.drawn.empty() ? 0 : t.redrawn / static_cast<double>(t.drawn.size()) / (1920.0 * 1080.0);
  counters(state, renderer);
  // GAME_FRAME_PNG=file writes the measured frame out, to see what is drawn.
  if (const char* png = std::getenv("GAME_FRAME_PNG"))
    save_screenshot(stage, r.app->loop().now(), *r.assets, png, 1920, 1080);
}
// 1500 ticks: 24 s of the round, three calls.
BENCHMARK(BM_RoundFrame)->Unit(benchmark::kMillisecond)->Iterations(1500);

// The whole frame drawn again, as after the window was uncovered or resized.
void BM_RoundFrameWhole(benchmark::State& state) {
  Lobby r(false);
  enter_round_with_board(r);
  Game& g = r.app->game();
  Renderer renderer(r.renderer, *r.assets);
  Clip& stage = g.stage();
  Ms now = r.app->loop().now();
  renderer.draw(stage, now);
  for (auto _ : state) {
    renderer.invalidate();
    renderer.draw(stage, now += 16);
    SDL_RenderFlush(r.renderer);
  }
  counters(state, renderer);
}
BENCHMARK(BM_RoundFrameWhole)->Unit(benchmark::kMillisecond);

// The lobby page's whole frame drawn again, as its first frame is.
void BM_LobbyFrameWhole(benchmark::State& state) {
  Lobby l(false);
  Renderer renderer(l.renderer, *l.assets);
  Clip& stage = l.app->game().stage();
  Ms now = l.app->loop().now();
  renderer.draw(stage, now);
  for (auto _ : state) {
    renderer.invalidate();
    renderer.draw(stage, now += 16);
    SDL_RenderFlush(l.renderer);
  }
  counters(state, renderer);
}
BENCHMARK(BM_LobbyFrameWhole)->Unit(benchmark::kMillisecond);

// A page opened from the lobby page and closed again; each iteration is one opening and closing
// with a second of ticks after each, then 4 s closed. The first opening is reported apart.
struct Page {
  const char* open;
  const char* close;
};
void page_opening(benchmark::State& state, Page page) {
  Lobby l(true);
  HostRenderer renderer(l.renderer, *l.assets);
  ChangeWatch watch;
  Ticks first, all;
  tick(l, renderer, watch, all);
  all = {};
  bool first_run = true;
  for (auto _ : state) {
    Ticks t;
    l.app->run(page.open);
    for (int i = 0; i < 60; ++i) tick(l, renderer, watch, t);
    l.app->run(page.close);
    for (int i = 0; i < 60; ++i) tick(l, renderer, watch, t);
    state.PauseTiming();
    Ticks closed;
    for (int i = 0; i < 250; ++i) tick(l, renderer, watch, closed);
    state.ResumeTiming();
    (first_run ? first : all)
        .drawn.insert((first_run ? first : all).drawn.end(), t.drawn.begin(), t.drawn.end());
    first_run = false;
  }
  report(state, all);
  report(state, first, "first_");
  counters(state, renderer);
}
BENCHMARK_CAPTURE(page_opening, settings,
                  Page{"tap select_card_page.settings\n", "tap settings_box.close_settings\n"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK_CAPTURE(page_opening, leaderboard,
                  Page{"tap select_card_page.settings\nadvance 600\n"
                       "tap settings_box.show_leader_board\nnet 300\n",
                       "tap leader_board_page.close_of\n"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK_CAPTURE(page_opening, shop,
                  Page{"tap select_card_page.buy_power\n", "tap buy_power_close.close_p\n"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// The lobby page's first opening from the home screen, on a new renderer each time: the tap's
// handling (the game screen's set-up) and the ticks until the page is drawn, whose art is all
// new. The host's renderer does not draw while that art is decoded off the event thread, so the
// ticks meanwhile are short; shown_after_ms is how long the player waits for the page.
void BM_LobbyFirstOpening(benchmark::State& state) {
  Ticks t;
  std::vector<double> tap, shown;
  for (auto _ : state) {
    state.PauseTiming();
    Lobby l(false, /*to_lobby=*/false);
    HostRenderer renderer(l.renderer, *l.assets);
    ChangeWatch watch;
    Ticks home;
    tick(l, renderer, watch, home);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    l.app->run("tap thambola_icon_1\n");
    const std::size_t before = t.drawn.size();
    tick(l, renderer, watch, t, 0);
    tap.push_back(ms_since(t0));
    // As the host polls while it waits: every 2 ms.
    while (t.drawn.size() == before && ms_since(t0) < 5000) tick(l, renderer, watch, t, 2);
    shown.push_back(ms_since(t0));
  }
  report(state, t);
  state.counters["tap_and_first_tick_worst_ms"] = quantile(tap, 1);
  state.counters["shown_after_median_ms"] = quantile(shown, 0.5);
}
BENCHMARK(BM_LobbyFirstOpening)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::Initialize(&argc, argv);
  // In the context, not on stdout, so that --benchmark_format=json prints JSON alone.
  benchmark::AddCustomContext(
      "goal", "drawn frames: the round under 4 ms; page openings under 8 ms, none over 16.7 ms");
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
