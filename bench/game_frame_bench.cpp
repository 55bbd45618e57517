// The real game: one frame of its game screen in a round (four dealt tickets, balls on the rail,
// the players panel, the number board slid in) drawn by the software renderer at 1920x1080.
// Goal: under 4 ms. Start-up is measured on the real binary by startup_bench.
#include <SDL.h>
#include <benchmark/benchmark.h>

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
    app->run("advance 3500\ntap thambola_icon_1\ndeal 4\n");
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

void BM_RoundFrame(benchmark::State& state) {
  Round r;
  Renderer renderer(r.renderer, *r.assets);
  Clip& stage = r.app->game().stage();
  renderer.draw(stage, r.app->loop().now());
  Ms now = r.app->loop().now();
  for (auto _ : state) {
    renderer.draw(stage, now += 16);
    SDL_RenderFlush(r.renderer);
  }
  state.counters["text_MB"] = renderer.text_bytes() / 1048576.0;
  state.counters["art_MB"] = renderer.image_bytes() / 1048576.0;
  state.counters["shapes_MB"] = renderer.shape_bytes() / 1048576.0;
}
BENCHMARK(BM_RoundFrame)->Unit(benchmark::kMillisecond);

void report_goal() {
  std::printf("goal: BM_RoundFrame under 4 ms\n");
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
