// Start-up to the first frame: the window and renderer made, a first screen's layout read and
// built, and its first frame drawn and shown. Goal: under 200 ms.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/host.hpp"
#include "platform/layout.hpp"

namespace tambola {
namespace {

// A splash-like screen for when the game's own layouts are not in the build tree yet.
constexpr const char* theme_json = R"({
  "palette": {"night": "#142a6eff", "dusk": "#46145aff", "gold": "#ffc828ff"},
  "styles": {"title": {"font": "bold", "size": 120, "color": "gold", "shadow": true},
             "small": {"font": "regular", "size": 36, "color": "#ffffffff"}},
  "looks": {"sky": {"fill": "night", "fill2": "dusk"},
            "ball": {"shape": "ellipse", "fill": "#ff5a28ff", "fill2": "#c82814ff",
                     "outline": "#ffffffff", "outline_width": 6}}
})";
constexpr const char* splash_json = R"({
  "root": {"name": "splash", "children": [
    {"name": "bg", "w": 1920, "h": 1080, "looks": ["sky"]},
    {"name": "logo", "x": 960, "y": 420, "w": 1200, "h": 200, "pivot": 0.5,
     "text": "Tambola", "style": "title"},
    {"name": "ball", "x": 960, "y": 700, "w": 180, "h": 180, "pivot": 0.5, "looks": ["ball"],
     "text": "90", "style": {"base": "title", "size": 80, "color": "#ffffffff"}, "anim": "spin"},
    {"name": "loading", "x": 960, "y": 960, "w": 800, "h": 60, "pivot": 0.5,
     "text": "Loading...", "style": "small"}
  ]}
})";

struct Source {
  std::unique_ptr<Assets> assets;
  FontFiles fonts{};
  std::string theme = theme_json, splash = splash_json;
};

// The build tree's assets when they are there (fonts, and the game's splash layout).
Source source() {
  Source s;
  const std::string dir = TAMBOLA_ASSETS_DIR;
  if (std::filesystem::exists(dir + "/fonts/regular.ttf")) {
    s.assets = make_sdl_assets(dir);
  } else {
    s.assets = make_sdl_assets("/usr/share/fonts/truetype/dejavu");
    s.fonts = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};
  }
  auto theme = s.assets->read("layouts/theme.json");
  auto splash = s.assets->read("layouts/splash.json");
  if (theme && splash) s.theme = *theme, s.splash = *splash;
  return s;
}

// What the game gives later: builds its first screen. The default reads the layout above.
using FirstScreen = std::function<std::unique_ptr<Clip>(const Source&)>;
std::unique_ptr<Clip> layout_screen(const Source& s) {
  const Theme theme = Theme::parse(s.theme);
  return Layout::parse(s.splash, theme).build();
}

void run_startup(benchmark::State& state, const FirstScreen& first_screen, bool software) {
  const Source s = source();
  HostOptions options;
  options.software = software;
  options.windowed = true;
  options.fonts = s.fonts;
  for (auto _ : state) {
    auto host = make_sdl_host(options, *s.assets);
    auto root = first_screen(s);
    host->draw(*root, 0);
    state.PauseTiming();
    root.reset();
    host.reset();
    state.ResumeTiming();
  }
}

void BM_StartupToFirstFrame(benchmark::State& state) {
  run_startup(state, layout_screen, state.range(0) != 0);
}
BENCHMARK(BM_StartupToFirstFrame)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("software")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace tambola

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
