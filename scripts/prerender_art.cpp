// Build step: rasterises the SVG art of the screens' layouts at the size each clip draws it on a
// 1920x1080 screen, with the game's own rasteriser, into prerendered/ under the assets, so the
// game decodes a PNG where it would rasterise (the splash's first frame above all), and
// prerendered/index.txt listing each picture made: its SVG, size, file and whether the first
// frame shows it (at 1080p, or in a window of the default size).
//
//   prerender_art ASSETS_DIR
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/layout.hpp"
#include "platform/sdl_render.hpp"

namespace {

using namespace tambola;

using Wanted = std::set<std::tuple<std::string, int, int>>;

bool every_pixel_opaque(SDL_Surface* s) {
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  if (!argb) return false;
  bool opaque = true;
  for (int y = 0; y < argb->h && opaque; ++y) {
    const auto* row =
        reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + y * argb->pitch);
    for (int x = 0; x < argb->w && opaque; ++x) opaque = (row[x] >> 24) == 0xFF;
  }
  SDL_FreeSurface(argb);
  return opaque;
}

// The picture as bands of rows, BAND.K.png beside the list BAND (".bands"): its size, the rows
// of a band and the bands that show anything (docs/architecture.md, "Drawing and start-up").
bool save_bands(SDL_Surface* s, const std::filesystem::path& list) {
  constexpr int bands = 8;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  if (!argb) return false;
  const int rows = (argb->h + bands - 1) / bands;
  std::string text = std::to_string(argb->w) + " " + std::to_string(argb->h) + " " +
                     std::to_string(rows);
  bool ok = true;
  for (int k = 0; k * rows < argb->h && ok; ++k) {
    const SDL_Rect band{0, k * rows, argb->w, std::min(rows, argb->h - k * rows)};
    bool shows = false;
    for (int y = band.y; y < band.y + band.h && !shows; ++y) {
      const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) +
                                                        y * argb->pitch);
      for (int x = 0; x < argb->w && !shows; ++x) shows = (row[x] >> 24) != 0;
    }
    if (!shows) continue;
    SDL_Surface* part = SDL_CreateRGBSurfaceWithFormat(0, band.w, band.h, 32, argb->format->format);
    SDL_SetSurfaceBlendMode(argb, SDL_BLENDMODE_NONE);
    const std::string file = list.string() + "." + std::to_string(k) + ".png";
    ok = part && SDL_BlitSurface(argb, &band, part, nullptr) == 0 &&
         IMG_SavePNG(part, file.c_str()) == 0;
    SDL_FreeSurface(part);
    text += " " + std::to_string(k);
  }
  SDL_FreeSurface(argb);
  std::ofstream out(list);
  out << text << "\n";
  return ok && static_cast<bool>(out.flush());
}

// Every look of every clip, shown or not: pages and looks hidden at start show later. shown
// gets what the tree shows as it is built: its first frame's art.
void collect(Clip& c, const Affine& parent, Wanted& out, Wanted* shown = nullptr) {
  if (!c.visible) shown = nullptr;
  const double r = c.rotation * M_PI / 180.0;
  const float cs = static_cast<float>(std::cos(r)), sn = static_cast<float>(std::sin(r));
  const Affine m =
      parent * Affine{c.scale_x * cs, c.scale_x * sn, -c.scale_y * sn, c.scale_y * cs, c.x, c.y};
  const Rect box = c.box();
  if (box.w > 0 && box.h > 0) {
    const int look = c.look();
    for (int n = 1; n <= c.look_count(); ++n) {
      c.set_look(n);
      const std::string& image = c.current_look()->image;
      if (image.size() > 4 && image.substr(image.size() - 4) == ".svg") {
        const auto [w, h] = pixel_size(box, m);
        if (w > 0 && h > 0 && w <= 4096 && h <= 4096) {
          out.emplace(image, w, h);
          if (shown && n == look) shown->emplace(image, w, h);
        }
      }
    }
    c.set_look(look);
  }
  for (const auto& child : c.children()) collect(*child, m, out, shown);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: prerender_art ASSETS_DIR\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dir = argv[1];
  try {
    auto assets = make_folder_assets(dir.string());
    const auto theme = Theme::parse(*assets->read("layouts/theme.json"));
    Wanted wanted, first_frame, in_window;
    for (const char* screen : {"splash", "home", "game"}) {
      const auto text = assets->read(std::string("layouts/") + screen + ".json");
      if (!text) throw std::runtime_error(std::string("no layout ") + screen);
      auto root = Layout::parse(*text, theme).build();
      // The game starts on the splash.
      collect(*root, Affine{}, wanted, screen == std::string("splash") ? &first_frame : nullptr);
      if (screen != std::string("splash")) continue;
      // Its largest pictures (a megapixel or more) are also made at the size a window of the
      // default size draws them: the longest decodes before its first frame, made shorter.
      const HostOptions window;
      const Letterbox lb = letterbox(window.width, window.height);
      Wanted every, shown;
      collect(*root, Affine{lb.scale, 0, 0, lb.scale, lb.x, lb.y}, every, &shown);
      for (const auto& [image, w, h] : shown) {
        if (lb.scale >= 1 || w * h < lb.scale * lb.scale * (1 << 20)) continue;
        in_window.emplace(image, w, h);
        wanted.emplace(image, w, h);
      }
    }
    fs::remove_all(dir / "prerendered");
    fs::create_directories(dir / "prerendered");
    // What was made: each SVG's sizes, so the game can draw a clip that grows or shrinks at run
    // time from the nearest larger picture, and the first frame's files, which the game decodes
    // while its window opens.
    std::string index;
    int made = 0;
    for (const auto& [image, w, h] : wanted) {
      const auto svg = assets->read(image);
      if (!svg) {
        std::fprintf(stderr, "prerender_art: no file %s\n", image.c_str());
        continue;
      }
      SDL_RWops* rw = SDL_RWFromConstMem(svg->data(), static_cast<int>(svg->size()));
      SDL_Surface* s = IMG_LoadSizedSVG_RW(rw, w, h);
      SDL_RWclose(rw);
      if (!s) {
        std::fprintf(stderr, "prerender_art: cannot read %s: %s\n", image.c_str(), IMG_GetError());
        return 1;
      }
      const bool opaque = every_pixel_opaque(s);
      // A large translucent layer is one long decode on a screen's first frame: it is kept as
      // bands that decode side by side, those with nothing to show left out. Not the first
      // frame's, which the warm-up decodes whole.
      const bool banded = !opaque && static_cast<long>(w) * h >= 1 << 20 &&
                          !first_frame.count({image, w, h}) && !in_window.count({image, w, h});
      const fs::path out = dir / (prerendered_path(image, w, h) +
                                  (opaque ? ".jpg" : banded ? ".bands" : ".png"));
      fs::create_directories(out.parent_path());
      // Quality 95: no visible loss on the art's gradients.
      const bool ok = banded ? save_bands(s, out)
                             : (opaque ? IMG_SaveJPG(s, out.string().c_str(), 95)
                                       : IMG_SavePNG(s, out.string().c_str())) == 0;
      SDL_FreeSurface(s);
      if (!ok) {
        std::fprintf(stderr, "prerender_art: cannot write %s: %s\n", out.c_str(), IMG_GetError());
        return 1;
      }
      index += image + " " + std::to_string(w) + " " + std::to_string(h) + " " +
               fs::relative(out, dir).generic_string() + " " +
               (first_frame.count({image, w, h})  ? "1"
                : in_window.count({image, w, h}) ? std::to_string(kFirstInWindow)
                                                 : "0") +
               "\n";
      ++made;
    }
    std::ofstream index_file(dir / "prerendered" / "index.txt");
    index_file << index;
    if (!index_file.flush()) {
      std::fprintf(stderr, "prerender_art: cannot write the index\n");
      return 1;
    }
    std::printf("prerender_art: %d images\n", made);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "prerender_art: %s\n", e.what());
    return 1;
  }
  return 0;
}
