// One whole frame of a game-like screen (four cards of 27 cells, number board, ball rail,
// players) drawn by the software renderer at 1920x1080, everything drawn again each frame (the
// game redraws only what changed: game_frame_bench measures that). Goal: under 8 ms a frame.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/host.hpp"
#include "platform/sdl_render.hpp"

namespace tambola {
namespace {

using Looks = std::shared_ptr<const std::vector<Look>>;

// The list is const behind a shared pointer, so one list can serve many clips: the same cell list
// goes to the 90 board numbers and the 108 card cells.
Looks looks(std::vector<Look> v) {
  return std::make_shared<const std::vector<Look>>(std::move(v));
}

// The optional parts are positional, so a caller that wants an outline but no second fill passes
// {} for fill2, as the cell looks do.
Look box_look(Color fill, float radius = 0, std::optional<Color> fill2 = {},
              std::optional<Color> outline = {}, float outline_width = 0,
              Look::Shape shape = Look::Shape::rect) {
  Look l;
  l.fill = fill;
  l.fill2 = fill2;
  l.radius = radius;
  l.outline = outline;
  l.outline_width = outline_width;
  l.shape = shape;
  return l;
}

// Builds the child and hands it to the parent, which owns it; the returned reference is for
// setting text or adding children. The name matters, since the animated benchmark finds clips by
// dotted paths such as board_1.n_5. Without looks, set_looks is not called and the clip has none
// of its own, as with the player names.
Clip& add(Clip& parent, const std::string& name, float x, float y, float w, float h,
          Looks l = nullptr) {
  auto& c = parent.add(std::make_unique<Clip>(name));
  c.x = x, c.y = y, c.width = w, c.height = h;
  if (l) c.set_looks(std::move(l));
  return c;
}

std::shared_ptr<const TextStyle> style(float size, Color color, const char* font = "bold",
                                       bool shadow = false) {
  auto s = std::make_shared<TextStyle>();
  s->size = size, s->color = color, s->font = font, s->shadow = shadow;
  return s;
}

}  // namespace

// Builds the tree from fixed arithmetic, without random values, so each benchmark and the
// screenshot get the same screen. Children are placed relative to their parent: a cell at 14, 14
// belongs to its card's corner, not the screen's.
std::unique_ptr<Clip> game_screen() {
  auto root = std::make_unique<Clip>("game");
  add(*root, "change_bj", 0, 0, 1920, 1080,
      looks({box_look({20, 40, 110, 255}, 0, Color{70, 20, 90, 255})}));
  // Number board: 90 numbers in 9 rows of 10.
  Clip& board = add(*root, "number_board", 40, 120, 520, 470,
                    looks({box_look({0, 0, 0, 120}, 24, {}, Color{255, 255, 255, 200}, 3)}));
  const auto cell_looks = looks({box_look({255, 250, 235, 255}, 10, {}, Color{90, 60, 30, 255}, 2),
                                 box_look({255, 200, 40, 255}, 10, {}, Color{90, 60, 30, 255}, 2)});
  const auto daub = looks({box_look({230, 30, 80, 200}, 0, {}, {}, 0, Look::Shape::ellipse)});
  const auto number_style = style(30, {40, 30, 20, 255});
  for (int n = 1; n <= 90; ++n) {
    // Ten to a row, 50 apart: 90 lands in column 9, row 8, at 465, 415, and its 44-wide cell ends
    // at 509, 459, inside the 520 x 470 board.
    Clip& c = add(board, "b_" + std::to_string(n), 15 + ((n - 1) % 10) * 50,
                  15 + ((n - 1) / 10) * 50, 44, 44, cell_looks);
    // Looks are numbered from 1 here. Every seventh number takes the second, yellow one, which
    // gives 12 of the 90.
    c.set_look(n % 7 == 0 ? 2 : 1);
    c.text = std::to_string(n);
    c.text_style = style(22, {40, 30, 20, 255});
  }
  // Four cards of 27 cells in column-major order; 15 numbers, some daubed.
  const auto card_bg = looks(
      {box_look({250, 240, 220, 255}, 30, Color{230, 210, 180, 255}, Color{120, 70, 30, 255}, 4)});
  const auto btn_looks = looks({box_look({40, 160, 60, 255}, 20, Color{20, 110, 40, 255})});
  const auto btn_style = style(24, {255, 255, 255, 255}, "bold", true);
  for (int k = 0; k < 4; ++k) {
    // The cards stand two by two: k = 3 gives 1260, 540, so the last card ends at 1900, 940,
    // within the screen.
    Clip& card = add(*root, "board_" + std::to_string(k + 1), 600 + (k % 2) * 660,
                     120 + (k / 2) * 420, 640, 400, card_bg);
    for (int i = 1; i <= 27; ++i) {
      // Cells run down a column first: i = 5 gives row 1, column 1, and the number 12 if it has
      // one.
      const int row = (i - 1) % 3, col = (i - 1) / 3;
      Clip& cell =
          add(card, "n_" + std::to_string(i), 14 + col * 68, 14 + row * 78, 64, 74, cell_looks);
      // 7 and 9 share no factor, so over 27 cells each remainder comes up three times and five
      // accepted remainders give exactly 15 numbers. Adding k only shifts which cells they are, so
      // the cards differ.
      if ((i * 7 + k) % 9 < 5) {
        cell.text = std::to_string(col * 10 + row + 1);
        cell.text_style = number_style;
        if ((i + k) % 4 == 0) {
          // 32, 37 is the middle of the 64 x 74 cell, hence the pivot of one half on both axes.
          Clip& mark = add(cell, "daub", 32, 37, 56, 56, daub);
          mark.pivot_x = mark.pivot_y = 0.5f;
        }
      }
    }
    for (int b = 0; b < 6; ++b) {
      Clip& btn = add(card, "prize_" + std::to_string(b), 14 + b * 102, 262, 96, 120, btn_looks);
      btn.text = b == 0 ? "Early" : b == 5 ? "Full" : "Line";
      btn.text_style = btn_style;
    }
  }
  // Ball rail and players panel.
  const auto ball = looks({box_look({255, 90, 40, 255}, 0, Color{200, 40, 20, 255},
                                    Color{255, 255, 255, 255}, 4, Look::Shape::ellipse)});
  for (int b = 0; b < 5; ++b) {
    Clip& c = add(*root, "ball_" + std::to_string(b), 700 + b * 110, 20, 90, 90, ball);
    c.text = std::to_string(10 + b * 17);
    c.text_style = style(40, {255, 255, 255, 255}, "bold", true);
  }
  Clip& panel = add(*root, "player_slab", 40, 620, 520, 440, looks({box_look({0, 0, 0, 140}, 24)}));
  for (int p = 0; p < 5; ++p) {
    add(panel, "pic_" + std::to_string(p), 20, 20 + p * 84, 72, 72,
        looks({box_look({90, 140, 220, 255}, 0, {}, Color{255, 255, 255, 255}, 3,
                        Look::Shape::ellipse)}));
    Clip& name = add(panel, "nam_" + std::to_string(p), 110, 20 + p * 84, 380, 72);
    name.text = "Player " + std::to_string(p + 1);
    name.text_style = style(30, {255, 255, 255, 255}, "regular");
  }
  return root;
}

// The drawing surface, its renderer and the fonts that a benchmark needs. Declare it before any
// Renderer built on it, so that the Renderer is destroyed first.
struct Target {
  Target() {
    surface = SDL_CreateRGBSurfaceWithFormat(0, 1920, 1080, 32, SDL_PIXELFORMAT_ARGB8888);
    renderer = SDL_CreateSoftwareRenderer(surface);
    const std::string assets_dir = TAMBOLA_ASSETS_DIR;
    // Without the project's own fonts, the system's DejaVu folder serves as the assets and its
    // file names replace the default ones. Assets and fonts therefore go together: pass both from
    // the same Target.
    if (std::filesystem::exists(assets_dir + "/fonts/regular.ttf")) {
      assets = make_sdl_assets(assets_dir);
    } else {
      assets = make_sdl_assets("/usr/share/fonts/truetype/dejavu");
      fonts = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};
    }
  }
  ~Target() {
    // The software renderer draws into the surface without owning it, so it goes first and the
    // surface is freed separately.
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
  }
  SDL_Surface* surface;
  SDL_Renderer* renderer;
  std::unique_ptr<Assets> assets;
  FontFiles fonts{};
};

namespace {

// A frame with every texture already cached: what the game pays each frame.
void BM_GameScreenFrame(benchmark::State& state) {
  Target t;
  auto root = game_screen();
  Renderer r(t.renderer, *t.assets, t.fonts);
  // This untimed draw fills the texture caches, so the loop measures drawing alone.
  r.draw(*root, 0);
  Ms now = 0;
  for (auto _ : state) {
    // Marks the whole screen for redrawing; without it an unchanged tree would leave little or
    // nothing to measure.
    r.invalidate();
    r.draw(*root, now += 16);
    // SDL may queue draw commands, and nothing is presented here, so the flush makes their
    // rasterising fall inside the timed iteration.
    SDL_RenderFlush(t.renderer);
  }
}
BENCHMARK(BM_GameScreenFrame)->Unit(benchmark::kMillisecond);

// The same with cells popping and balls spinning, as during calling.
void BM_GameScreenFrameAnimated(benchmark::State& state) {
  Target t;
  auto root = game_screen();
  for (int k = 1; k <= 4; ++k)
    for (int i = 1; i <= 27; i += 4) {
      // Steps of four pick cells 1, 5, 9 and so on to 25: seven a card, 28 in all, some of them
      // without a number.
      Clip& cell = root->at("board_" + std::to_string(k) + ".n_" + std::to_string(i));
      cell.anim = "pulse";
      // Started at time 0, the same clock that now counts from, so each 16 ms step shows a later
      // phase of the animation.
      cell.play(0);
    }
  for (int b = 0; b < 5; ++b) {
    Clip& ball = root->at("ball_" + std::to_string(b));
    ball.pivot_x = ball.pivot_y = 0.5f;
    ball.anim = "spin";
    ball.play(0);
  }
  Renderer r(t.renderer, *t.assets, t.fonts);
  Ms now = 0;
  for (auto _ : state) {
    r.invalidate();
    r.draw(*root, now += 16);
    SDL_RenderFlush(t.renderer);
  }
}
BENCHMARK(BM_GameScreenFrameAnimated)->Unit(benchmark::kMillisecond);

// The first frame, which renders every shape and text once.
void BM_GameScreenFirstFrame(benchmark::State& state) {
  Target t;
  auto root = game_screen();
  for (auto _ : state) {
    // A new Renderer each time starts with empty caches, while the target and its assets are kept.
    // Its construction and destruction are inside the loop and so count in the time.
    Renderer r(t.renderer, *t.assets, t.fonts);
    r.draw(*root, 0);
    SDL_RenderFlush(t.renderer);
  }
}
BENCHMARK(BM_GameScreenFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tambola

int main(int argc, char** argv) {
  // The last argument, 0, keeps a driver already set in the environment; dummy is only the
  // default, so no display is needed.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  // FRAME_BENCH_PNG=file writes the measured screen out, to see what is being drawn.
  if (const char* png = std::getenv("FRAME_BENCH_PNG")) {
    // The block ends this Target before the benchmarks make their own. A failed save ends the
    // program with status 1 and no benchmark runs.
    tambola::Target t;
    auto root = tambola::game_screen();
    if (!tambola::save_screenshot(*root, 0, *t.assets, png, 1920, 1080, t.fonts)) return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
