// The real game: the frames of its game screen in a round (four dealt tickets, balls on the rail,
// the players panel, the number board slid in) drawn by the software renderer at 1920x1080, as
// the round goes on, and the whole frame drawn again. Goal: under 4 ms a frame. Start-up is
// measured on the real binary by startup_bench.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/headless.hpp"
#include "platform/audio.hpp"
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

struct Round {
  Round() {
    const auto dir = std::filesystem::temp_directory_path() / "tambola-frame-bench";
    std::filesystem::remove_all(dir);
    HeadlessOptions o;
    o.assets_dir = TAMBOLA_ASSETS_DIR;
    o.data_dir = dir.string();
    o.seed = 1;
    o.with_network = false;
    app = std::make_unique<HeadlessApp>(o);
    // A new device: the profile page and the daily bonus come first; a player closes both.
    app->run(
        "advance 3500\ntap select_profile_page.close_select_page\ntap thambola_icon_1\n"
        "tap close_daily\ndeal 4\n");
    Game& g = app->game();
    g.game_clip("select_card_page").visible = false;
    g.calling->set_order({7, 23, 38, 52, 66, 81, 12, 45});
    g.calling->game_start_timer_comp_fun();
    app->run("advance 40000\n");                 // five balls rest on the rail
    app->run("tap board_come\nadvance 1000\n");  // the number board has slid in
    surface = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_ARGB8888);
    renderer = SDL_CreateSoftwareRenderer(surface);
    assets = make_sdl_assets(TAMBOLA_ASSETS_DIR);
  }
  ~Round() {
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
  }
  std::unique_ptr<HeadlessApp> app;
  SDL_Surface* surface;
  SDL_Renderer* renderer;
  std::unique_ptr<Assets> assets;
};

void counters(benchmark::State& state, const Renderer& renderer) {
  state.counters["text_MB"] = renderer.text_bytes() / 1048576.0;
  state.counters["art_MB"] = renderer.image_bytes() / 1048576.0;
  state.counters["shapes_MB"] = renderer.shape_bytes() / 1048576.0;
}

// The round's frames as the game draws them: the game's clock moves 16 ms a frame through the
// calls (a ball rolls onto the rail every 8 s, the board marks it, power-up cells pulse), and the
// frame is drawn where it changed. The game's own step is part of each frame.
void BM_RoundFrame(benchmark::State& state) {
  Round r;
  Renderer renderer(r.renderer, *r.assets);
  Clip& stage = r.app->game().stage();
  Loop& loop = r.app->loop();
  renderer.draw(stage, loop.now());
  double redrawn = 0, worst = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    loop.advance(16);
    renderer.draw(stage, loop.now());
    SDL_RenderFlush(r.renderer);
    worst = std::max(
        worst,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    redrawn += renderer.redrawn_pixels();
  }
  state.counters["redrawn_share"] = redrawn / state.iterations() / (1920.0 * 1080.0);
  state.counters["worst_ms"] = worst;
  counters(state, renderer);
  // GAME_FRAME_PNG=file writes the measured frame out, to see what is drawn.
  if (const char* png = std::getenv("GAME_FRAME_PNG"))
    save_screenshot(stage, loop.now(), *r.assets, png, 1920, 1080);
}
// 1500 frames: 24 s of the round, three calls.
BENCHMARK(BM_RoundFrame)->Unit(benchmark::kMillisecond)->Iterations(1500);

// The whole frame drawn again, as after the window was uncovered or resized.
void BM_RoundFrameWhole(benchmark::State& state) {
  Round r;
  Renderer renderer(r.renderer, *r.assets);
  Clip& stage = r.app->game().stage();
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

void report_goal() {
  std::printf(
      "goal: BM_RoundFrame under 4 ms (BM_RoundFrameWhole: the whole frame, for comparison)\n");
}

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::Initialize(&argc, argv);
  report_goal();
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
