// The real game: one frame of its game screen in a round (four dealt tickets, balls on the rail,
// the players panel) drawn by the software renderer at 1920x1080, goal under 8 ms; and start-up
// to the first splash frame, goal under 200 ms.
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
    app->run("advance 40000\n");  // five balls rest on the rail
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
}
BENCHMARK(BM_RoundFrame)->Unit(benchmark::kMillisecond);

// From nothing to the first splash frame on screen: the window, the stores, the game object with
// its three screens, the splash set-up and one frame drawn and shown. Goal: under 200 ms.
void BM_StartupToFirstSplashFrame(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "tambola-startup-bench";
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    auto assets = make_sdl_assets(TAMBOLA_ASSETS_DIR);
    HostOptions ho;
    ho.windowed = true;
    ho.software = state.range(0) != 0;
    auto host = make_sdl_host(ho, *assets);
    Loop loop;
    SeededRandom random(1);
    struct Fixed final : Calendar {
      std::int64_t unix_ms() const override { return 1766484000000; }
      LocalTime local_time() const override { return {10, 0, 0, 2025, 12, 23}; }
    } calendar;
    RecordingAudio audio;
    auto stores = make_sqlite_stores(dir.string());
    Services services{loop, random, calendar, audio, *stores, *assets, host->device()};
    Game game(services);
    game.start();
    host->draw(game.stage(), loop.now());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StartupToFirstSplashFrame)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
