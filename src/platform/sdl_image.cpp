#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sdl_render.hpp"

namespace tambola {

namespace {

bool is_svg(const std::string& path) {
  return path.size() > 4 && SDL_strcasecmp(path.c_str() + path.size() - 4, ".svg") == 0;
}

std::string svg_color(const char* attr, Color c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, " %s=\"#%02x%02x%02x\" %s-opacity=\"%.3f\"", attr, c.r, c.g, c.b,
                attr, c.a / 255.0);
  return buf;
}

// The look's shape as an SVG document of w x h pixels; the outline lies inside the box.
std::string shape_svg(const Look& look, int w, int h, float px_per_unit) {
  const float sw = look.outline && look.outline_width > 0 ? look.outline_width * px_per_unit : 0;
  const float r = std::min({look.radius * px_per_unit, w / 2.f, h / 2.f});
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) +
                    "\" height=\"" + std::to_string(h) + "\" viewBox=\"0 0 " + std::to_string(w) +
                    " " + std::to_string(h) + "\">";
  std::string paint = " fill=\"none\"";
  if (look.fill && look.fill2) {
    auto stop = [](float at, Color c) {
      char buf[128];
      std::snprintf(buf, sizeof buf,
                    "<stop offset=\"%.0f\" stop-color=\"#%02x%02x%02x\" stop-opacity=\"%.3f\"/>",
                    at, c.r, c.g, c.b, c.a / 255.0);
      return std::string(buf);
    };
    svg += "<defs><linearGradient id=\"g\" x1=\"0%\" y1=\"0%\" x2=\"0%\" y2=\"100%\">" +
           stop(0, *look.fill) + stop(1, *look.fill2) + "</linearGradient></defs>";
    paint = " fill=\"url(#g)\"";
  } else if (look.fill) {
    paint = svg_color("fill", *look.fill);
  }
  if (sw > 0)
    paint += svg_color("stroke", *look.outline) + " stroke-width=\"" + std::to_string(sw) + "\"";
  char geo[256];
  if (look.shape == Look::Shape::ellipse) {
    std::snprintf(geo, sizeof geo, "<ellipse cx=\"%.2f\" cy=\"%.2f\" rx=\"%.2f\" ry=\"%.2f\"",
                  w / 2.0, h / 2.0, std::max(0.0, (w - sw) / 2.0), std::max(0.0, (h - sw) / 2.0));
  } else {
    const double rr = std::max(0.0, r - sw / 2.0);
    std::snprintf(
        geo, sizeof geo,
        "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" rx=\"%.2f\" ry=\"%.2f\"",
        sw / 2.0, sw / 2.0, std::max(0.0, w - sw * 1.0), std::max(0.0, h - sw * 1.0), rr, rr);
  }
  svg += geo + paint + "/></svg>";
  return svg;
}

// The surface in the display's channel order, and whether every pixel is solid (opaque when
// already known). Touches no renderer, so it runs on any thread.
SDL_Surface* prepare(SDL_Surface* s, bool& opaque) {
  if (!s) return s;
  // The rasterisers give RGBA bytes; in the display's channel order a copy needs no swizzle.
  if (s->format->format != SDL_PIXELFORMAT_ARGB8888) {
    if (SDL_Surface* converted = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0)) {
      SDL_FreeSurface(s);
      s = converted;
    }
  }
  if (!opaque && SDL_LockSurface(s) == 0) {
    // Art without a single translucent pixel is copied without blending too.
    opaque = true;
    for (int y = 0; y < s->h && opaque; ++y) {
      const auto* row =
          reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
      for (int x = 0; x < s->w; ++x)
        if ((row[x] >> 24) != 0xFF) {
          opaque = false;
          break;
        }
    }
    SDL_UnlockSurface(s);
  }
  return s;
}

// The parts of a large translucent surface that hold any visible pixel: runs of 64-pixel
// tiles, band by band. Empty when they would cover more than half of it.
std::vector<SDL_Rect> visible_parts(SDL_Surface* s) {
  constexpr int tile = 64;
  std::vector<SDL_Rect> out;
  if (s->w * s->h < 512 * 512 || SDL_LockSurface(s) != 0) return out;
  const int columns = (s->w + tile - 1) / tile;
  long covered = 0;
  std::vector<char> shows(static_cast<std::size_t>(columns));
  for (int y0 = 0; y0 < s->h; y0 += tile) {
    const int y1 = std::min(s->h, y0 + tile);
    std::fill(shows.begin(), shows.end(), 0);
    for (int y = y0; y < y1; ++y) {
      const auto* row =
          reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
      for (int x = 0; x < s->w; ++x)
        if (row[x] >> 24) shows[static_cast<std::size_t>(x / tile)] = 1;
    }
    for (int c = 0; c < columns;) {
      int end = c;
      while (end < columns && shows[static_cast<std::size_t>(end)]) ++end;
      if (end == c) {
        ++c;
        continue;
      }
      const SDL_Rect r{c * tile, y0, std::min(s->w, end * tile) - c * tile, y1 - y0};
      out.push_back(r);
      covered += static_cast<long>(r.w) * r.h;
      c = end;
    }
  }
  SDL_UnlockSurface(s);
  if (covered * 2 > static_cast<long>(s->w) * s->h) out.clear();
  return out;
}

// The visible parts of s as pieces; none when a part cannot be made.
std::vector<CachedTexture::Piece> pieces_of(SDL_Renderer* renderer, SDL_Surface* s,
                                            const std::vector<SDL_Rect>& parts) {
  std::vector<CachedTexture::Piece> out;
  SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_NONE);
  for (SDL_Rect r : parts) {
    SDL_Surface* part = SDL_CreateRGBSurfaceWithFormat(0, r.w, r.h, 32, s->format->format);
    TexturePtr texture;
    if (part && SDL_BlitSurface(s, &r, part, nullptr) == 0)
      texture.reset(SDL_CreateTextureFromSurface(renderer, part));
    SDL_FreeSurface(part);
    if (!texture) return {};
    out.push_back({r, std::move(texture)});
  }
  return out;
}

// Whether a surface made ready by prepare() is kept in pieces: their rectangles (none: whole).
std::vector<SDL_Rect> parts_to_keep(SDL_Surface* s, bool opaque, int corner) {
  return s && !opaque && corner == 0 ? visible_parts(s) : std::vector<SDL_Rect>{};
}

// Takes the surface, made ready by prepare(); parts: what parts_to_keep() found, when known.
CachedTexture texture_of(SDL_Renderer* renderer, SDL_Surface* s, bool opaque, int corner = 0,
                         int edge = 0, const std::vector<SDL_Rect>* parts = nullptr) {
  CachedTexture t;
  if (!s) return t;
  t.opaque = opaque;
  if (!opaque && corner == 0) t.pieces = pieces_of(renderer, s, parts ? *parts : visible_parts(s));
  if (!t.pieces.empty()) {
    t.w = s->w;
    t.h = s->h;
    SDL_FreeSurface(s);
    return t;
  }
  t.texture.reset(SDL_CreateTextureFromSurface(renderer, s));
  // Worth it only where the solid inside is large: each copy has its cost too.
  if (!opaque && edge > 0 && corner >= edge && s->w > 2 * corner && s->h > 2 * corner &&
      (s->w - 2 * edge) * (s->h - 2 * edge) >= 4096) {
    t.corner = corner;
    t.edge = edge;
  }
  t.w = s->w;
  t.h = s->h;
  SDL_FreeSurface(s);
  return t;
}

CachedTexture to_texture(SDL_Renderer* renderer, SDL_Surface* s, bool opaque = false,
                         int corner = 0, int edge = 0) {
  s = prepare(s, opaque);
  return texture_of(renderer, s, opaque, corner, edge);
}

SDL_Surface* rasterise(const std::string& svg, int w, int h) {
  SDL_RWops* rw = SDL_RWFromConstMem(svg.data(), static_cast<int>(svg.size()));
  SDL_Surface* s = IMG_LoadSizedSVG_RW(rw, w, h);
  SDL_RWclose(rw);
  return s;
}

// How a shape's texture is copied: solid (no blending), or solid inside corners and edges.
struct ShapeForm {
  bool opaque = false;
  int corner = 0, edge = 0;
};
ShapeForm shape_form(const Look& look, float px_per_unit) {
  const auto solid = [](const std::optional<Color>& c) { return !c || c->a == 255; };
  ShapeForm f;
  f.opaque = look.shape == Look::Shape::rect && look.radius <= 0 && look.fill && solid(look.fill) &&
             solid(look.fill2) && solid(look.outline);
  // A rectangle with an opaque fill is solid inside its rounded corners and its outline, whatever
  // the outline's own alpha; an opaque outline leaves only the anti-aliased rim to blend.
  if (look.shape == Look::Shape::rect && look.fill && solid(look.fill) && solid(look.fill2)) {
    const float outline = look.outline ? look.outline_width : 0;
    f.edge = (solid(look.outline) ? 0 : static_cast<int>(std::ceil(outline * px_per_unit))) + 2;
    f.corner = std::max(f.edge, static_cast<int>(std::ceil(look.radius * px_per_unit)) + 2);
  }
  return f;
}

SDL_Surface* to_display_order(SDL_Surface* s) {
  if (!s || s->format->format == SDL_PIXELFORMAT_ARGB8888) return s;
  SDL_Surface* converted = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(s);
  return converted;
}

// A file's picture in the display's channel order; null, logged, when it cannot be read.
SDL_Surface* decode(const std::string& bytes, const std::string& file) {
  SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  SDL_Surface* s = IMG_Load_RW(rw, 1);
  if (!s) SDL_Log("art: cannot read %s: %s", file.c_str(), IMG_GetError());
  return to_display_order(s);
}

// A picture the build kept as bands (BANDS.K.png beside the list BANDS: "w h rows k..."), its
// bands decoded side by side where threads can be had, one after the other where not; null
// when the list or a band cannot be read.
SDL_Surface* decode_bands(const Assets& assets, const std::string& list_file,
                          const std::string& list) {
  std::istringstream in(list);
  int w = 0, h = 0, rows = 0;
  if (!(in >> w >> h >> rows) || w <= 0 || h <= 0 || rows <= 0 || w > 16384 || h > 16384)
    return nullptr;
  std::vector<int> bands;
  for (int k = 0; in >> k;)
    if (k >= 0 && k * rows < h) bands.push_back(k);
  std::vector<SDL_Surface*> decoded(bands.size(), nullptr);
  const auto decode_band = [&](std::size_t i) {
    const std::string file = list_file + "." + std::to_string(bands[i]) + ".png";
    if (auto bytes = assets.read(file)) decoded[i] = decode(*bytes, file);
  };
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < bands.size(); ++i) {
    try {
      helpers.emplace_back(decode_band, i);
    } catch (const std::system_error&) {
      decode_band(i);  // no thread to be had: here
    }
  }
  if (!bands.empty()) decode_band(0);
  for (auto& t : helpers) t.join();
  // Zeroed: the bands left out show nothing.
  SDL_Surface* whole = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  bool ok = whole != nullptr;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    SDL_Surface* b = decoded[i];
    ok = ok && b && b->w == w && b->h == std::min(rows, h - bands[i] * rows);
    if (ok) {
      SDL_SetSurfaceBlendMode(b, SDL_BLENDMODE_NONE);
      SDL_Rect at{0, bands[i] * rows, b->w, b->h};
      ok = SDL_BlitSurface(b, nullptr, whole, &at) == 0;
    }
    SDL_FreeSurface(b);
  }
  if (!ok) {
    SDL_Log("art: cannot read the bands of %s", list_file.c_str());
    SDL_FreeSurface(whole);
    return nullptr;
  }
  return whole;
}

// A new picture of s at w x h, or null.
SDL_Surface* scaled(SDL_Surface* s, int w, int h) {
  SDL_Surface* fit = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (fit && SDL_SoftStretchLinear(s, nullptr, fit, nullptr) != 0) {
    SDL_FreeSurface(fit);
    fit = nullptr;
  }
  return fit;
}

// s at w x h: itself when it is that size, else a scaled picture in its place (s freed), or null.
SDL_Surface* fitted_to(SDL_Surface* s, int w, int h) {
  if (!s || (s->w == w && s->h == h)) return s;
  SDL_Surface* fit = scaled(s, w, h);
  SDL_FreeSurface(s);
  return fit;
}

// The build's rasterised copy of an SVG (stem: its prerendered_path) at w x h in the display's
// channel order, or null when there is none; opaque is set for a JPEG, solid by its kind. Taken
// from the warm-up when it has the file. Reads and decodes only, so it runs on any thread.
SDL_Surface* load_prerendered(const Assets& assets, ArtWarmup* warm, const std::string& stem, int w,
                              int h, bool& opaque) {
  const std::string jpg = stem + ".jpg", png = stem + ".png";
  SDL_Surface* s = nullptr;
  if (warm) {
    if ((s = warm->take(jpg, w, h)))
      opaque = true;
    else if ((s = warm->take(png, w, h)))
      opaque = false;
  }
  // Not warmed, or asked for again (at another size): read as usual.
  if (!s) {
    auto bytes = assets.read(jpg);
    opaque = bytes.has_value();
    if (!bytes) bytes = assets.read(png);
    if (bytes) {
      s = decode(*bytes, opaque ? jpg : png);
    } else if (auto list = assets.read(stem + ".bands")) {
      s = decode_bands(assets, stem + ".bands", *list);
    }
  }
  // Scaled down once, here, so every frame copies it at its own size.
  return fitted_to(s, w, h);
}

}  // namespace

std::shared_ptr<const PrerenderedIndex> read_prerendered_index(const Assets& assets) {
  const auto text = assets.read("prerendered/index.txt");
  if (!text) return nullptr;
  auto index = std::make_shared<PrerenderedIndex>();
  // A line a picture: the SVG, the size made, the file, 1 when the first frame shows it (2 when
  // it does so in a window of the default size).
  std::istringstream lines(*text);
  std::vector<std::pair<long, std::string>> first;
  std::string image, file;
  int w = 0, h = 0, shown_first = 0;
  while (lines >> image >> w >> h >> file >> shown_first) {
    index->sizes[image].emplace_back(w, h);
    if (shown_first == kFirstInWindow) {
      index->in_window.emplace_back(image, file);
    } else if (shown_first) {
      first.emplace_back(-static_cast<long>(w) * h, file);
      index->image_of[file] = image;
    }
  }
  std::sort(first.begin(), first.end());
  for (auto& [area, f] : first) index->first_frame.push_back(std::move(f));
  return index;
}

ArtWarmup::ArtWarmup(const Assets& assets, std::shared_ptr<const PrerenderedIndex> index,
                     float scale)
    : assets_(assets), index_(std::move(index)), scale_(scale) {
  // Here, not racing on the workers: the decoders' set-up is not thread-safe.
  IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
  // In a window of the default size, the pictures the build made at its size replace theirs.
  const HostOptions default_window;
  const bool in_window =
      scale > 0 && std::abs(scale - letterbox(default_window.width, default_window.height).scale) <
                       1e-6f;
  std::set<std::string, std::less<>> replaced;
  if (in_window) {
    for (const auto& [image, file] : index_->in_window) {
      items_.push_back({file});
      items_.back().fit = false;
      replaced.insert(image);
    }
  }
  for (const auto& f : index_->first_frame) {
    const auto image = index_->image_of.find(f);
    if (image == index_->image_of.end() || !replaced.count(image->second)) items_.push_back({f});
  }
  const std::size_t most = std::min<std::size_t>(
      {3, items_.size(), std::max(1u, std::thread::hardware_concurrency() - 1)});
  for (std::size_t i = 0; i < most; ++i) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // what no thread decodes, the renderer decodes when it needs it
    }
  }
}

ArtWarmup::~ArtWarmup() {
  {
    std::lock_guard lock(m_);
    for (auto& item : items_)
      if (item.state == State::pending) item.state = State::taken;
  }
  for (auto& t : workers_) t.join();
  for (auto& item : items_) {
    SDL_FreeSurface(item.surface);
    SDL_FreeSurface(item.fitted);
  }
}

void ArtWarmup::work() {
  std::unique_lock lock(m_);
  for (auto& item : items_) {
    if (item.state != State::pending) continue;
    item.state = State::decoding;
    const std::string file = item.file;
    lock.unlock();
    auto bytes = assets_.read(file);
    SDL_Surface* s = bytes ? decode(*bytes, file) : nullptr;
    SDL_Surface* fitted = nullptr;
    if (s && scale_ > 0 && item.fit) {
      const int w = static_cast<int>(std::lround(s->w * scale_)),
                h = static_cast<int>(std::lround(s->h * scale_));
      if (w > 0 && h > 0 && (w != s->w || h != s->h)) fitted = scaled(s, w, h);
    }
    lock.lock();
    item.surface = s;
    item.fitted = fitted;
    item.state = State::done;
    decoded_.notify_all();
  }
}

SDL_Surface* ArtWarmup::take(const std::string& file, int w, int h) {
  std::unique_lock lock(m_);
  for (auto& item : items_) {
    if (item.file != file) continue;
    if (item.state == State::pending) {
      // Not started yet: decoded here rather than waited for.
      item.state = State::taken;
      lock.unlock();
      auto bytes = assets_.read(file);
      SDL_Surface* s = bytes ? decode(*bytes, file) : nullptr;
      return w > 0 && h > 0 ? fitted_to(s, w, h) : s;
    }
    decoded_.wait(lock, [&] { return item.state != State::decoding; });
    if (item.state != State::done) return nullptr;
    item.state = State::taken;
    SDL_Surface* s = std::exchange(item.surface, nullptr);
    SDL_Surface* fitted = std::exchange(item.fitted, nullptr);
    if (fitted && fitted->w == w && fitted->h == h) std::swap(s, fitted);
    SDL_FreeSurface(fitted);
    return s;
  }
  return nullptr;
}

std::unique_ptr<ArtWarmup> warm_first_frame_art(const Assets& assets, float scale) {
  auto index = read_prerendered_index(assets);
  if (!index || index->first_frame.empty()) return nullptr;
  return std::make_unique<ArtWarmup>(assets, std::move(index), scale);
}

ImageCache::ImageCache(SDL_Renderer* renderer, const Assets& assets, const CacheBudgets& budgets)
    : renderer_(renderer),
      assets_(assets),
      images_(budgets.images, 1024),
      shapes_(budgets.shapes, 2048) {
  IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG);
}

std::string ImageCache::prerendered_stem(const std::string& path, int w, int h, int design_w,
                                         int design_h) {
  if (!index_ && !index_read_) index_ = read_prerendered_index(assets_);
  index_read_ = true;
  const std::vector<std::pair<int, int>>* made = nullptr;
  if (index_)
    if (auto it = index_->sizes.find(path); it != index_->sizes.end()) made = &it->second;
  // Made at exactly the size drawn (the first frame's largest pictures, in a default window).
  if (made && std::count(made->begin(), made->end(), std::pair{w, h}))
    return prerendered_path(path, w, h);
  // Without an index, the picture made at the 1080p size is looked for.
  if (design_w > 0 && design_h > 0 && w <= design_w && h <= design_h &&
      (!index_ || (made && std::count(made->begin(), made->end(), std::pair{design_w, design_h}))))
    return prerendered_path(path, design_w, design_h);
  if (!made || w <= 0 || h <= 0) return {};
  // The same shape within a pixel or so, scaled down.
  const std::pair<int, int>* best = nullptr;
  for (const auto& size : *made) {
    const auto [sw, sh] = size;
    const bool fits = sw >= w && sh >= h && std::abs(sw * h - sh * w) <= std::max(sw, sh) * 2;
    if (fits && (!best || sw < best->first)) best = &size;
  }
  return best ? prerendered_path(path, best->first, best->second) : std::string{};
}

SDL_Surface* ImageCache::prerendered(const std::string& stem, int w, int h, bool& opaque) {
  if (stem.empty() || not_prerendered_.count(stem)) return nullptr;
  SDL_Surface* s = load_prerendered(assets_, warm_.get(), stem, w, h, opaque);
  if (!s) not_prerendered_.insert(stem);
  return s;
}

void ImageCache::Batch::add(const Assets& assets, Wanted w) {
  std::lock_guard lock(m);
  const bool noted = std::any_of(wanted.begin(), wanted.end(), [&](const Wanted& a) {
    return a.kind == w.kind && (a.kind == Wanted::Kind::shape
                                    ? a.key == w.key
                                    : a.path == w.path && a.w == w.w && a.h == w.h);
  });
  if (noted) return;
  wanted.push_back(std::move(w));
  made.emplace_back();
  // A screen's first frame makes a handful of large pictures; more threads gain little.
  const std::size_t most = std::min(3u, std::max(1u, std::thread::hardware_concurrency()) - 1);
  if (most == 0) threadless = true;
  if (workers.size() < most && wanted.size() - next > workers.size()) {
    try {
      workers.emplace_back([this, &assets] { work(assets); });
    } catch (const std::system_error&) {
      // No thread to be had: finish() makes it on the event thread.
      threadless = true;
    }
  }
  ready.notify_one();
}

ImageCache::Made ImageCache::Batch::make(const Assets& assets, const Wanted& a) {
  Made out;
  int corner = 0;
  switch (a.kind) {
    case Wanted::Kind::prerendered:
      out.surface =
          prepare(load_prerendered(assets, warm, a.stem, a.w, a.h, out.opaque), out.opaque);
      break;
    case Wanted::Kind::svg:
      out.surface = prepare(rasterise(*a.source, a.w, a.h), out.opaque);
      break;
    case Wanted::Kind::shape: {
      const ShapeForm f = shape_form(a.look, a.px_per_unit);
      out.opaque = f.opaque;
      corner = f.corner;
      out.surface = prepare(shape_surface(a.look, a.w, a.h, a.px_per_unit), out.opaque);
      break;
    }
  }
  out.parts = parts_to_keep(out.surface, out.opaque, corner);
  out.ready = true;
  return out;
}

bool ImageCache::Batch::make_next(const Assets& assets, std::unique_lock<std::mutex>& lock) {
  if (next >= wanted.size()) return false;
  const std::size_t i = next++;
  const Wanted a = wanted[i];
  lock.unlock();
  Made out = make(assets, a);
  lock.lock();
  made[i] = std::move(out);
  ++done;
  return true;
}

void ImageCache::Batch::work(const Assets& assets) {
  std::unique_lock lock(m);
  for (;;) {
    ready.wait(lock, [&] { return next < wanted.size() || closed; });
    if (!make_next(assets, lock)) return;
  }
}

bool ImageCache::Batch::finish(const Assets& assets) {
  {
    std::lock_guard lock(m);
    if (wanted.empty()) return false;
    closed = true;
  }
  ready.notify_all();
  work(assets);
  for (auto& t : workers) t.join();
  workers.clear();
  return true;
}

ImageCache::~ImageCache() {
  batch_.finish(assets_);
  for (auto& m : batch_.made) SDL_FreeSurface(m.surface);
}

void ImageCache::add_wanted(Wanted w) { batch_.add(assets_, std::move(w)); }

void ImageCache::cache_made(const Wanted& a, Made& m, Ms now) {
  SDL_Surface* s = std::exchange(m.surface, nullptr);
  m.cached = true;
  ++cached_count_;
  switch (a.kind) {
    case Wanted::Kind::prerendered:
      // Rendered from the SVG itself when next asked.
      if (!s) not_prerendered_.insert(a.stem);
      else
        images_.put({a.path, a.w, a.h}, texture_of(renderer_, s, m.opaque, 0, 0, &m.parts), now);
      break;
    case Wanted::Kind::svg:
      if (!s) SDL_Log("art: cannot read %s: %s", a.path.c_str(), IMG_GetError());
      images_.put({a.path, a.w, a.h}, texture_of(renderer_, s, m.opaque, 0, 0, &m.parts), now);
      break;
    case Wanted::Kind::shape: {
      const ShapeForm f = shape_form(a.look, a.px_per_unit);
      shapes_.put(a.key, texture_of(renderer_, s, m.opaque, f.corner, f.edge, &m.parts), now);
      break;
    }
  }
}

bool ImageCache::gathered_making() {
  std::lock_guard lock(batch_.m);
  return batch_.done < batch_.wanted.size();
}

bool ImageCache::cache_gathered(Ms now, std::chrono::steady_clock::time_point until) {
  {
    // No thread to make art (the page's single thread): it is made here, at least one piece a
    // call, so that a screen's first opening is spread over its steps.
    std::unique_lock lock(batch_.m);
    if (batch_.workers.empty())
      while (batch_.make_next(assets_, lock) && std::chrono::steady_clock::now() < until) {
      }
  }
  for (std::size_t i = 0;; ++i) {
    {
      std::lock_guard lock(batch_.m);
      if (i >= batch_.wanted.size()) break;
      if (!batch_.made[i].ready || batch_.made[i].cached) continue;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    // Only this thread changes a made item once it is ready, and adds to the lists.
    cache_made(batch_.wanted[i], batch_.made[i], now);
  }
  std::lock_guard lock(batch_.m);
  return std::all_of(batch_.made.begin(), batch_.made.end(),
                     [](const Made& m) { return m.cached; });
}

bool ImageCache::make_gathered(Ms now) {
  if (!batch_.finish(assets_)) return false;
  for (std::size_t i = 0; i < batch_.wanted.size(); ++i)
    if (!batch_.made[i].cached) cache_made(batch_.wanted[i], batch_.made[i], now);
  batch_.wanted.clear();
  batch_.made.clear();
  batch_.next = batch_.done = 0;
  batch_.closed = false;
  return true;
}

const CachedTexture* ImageCache::near_size(const std::string& path, int& w, int& h, Ms now) {
  std::optional<std::tuple<std::string, int, int>> from;
  bool smaller = false;
  images_.each_from({path, 0, 0}, [&](const auto& k, const CachedTexture& t) {
    const auto& [p, sw, sh] = k;
    if (p != path) return false;
    // The same shape within a pixel or so.
    if (!t.made() || std::abs(sw * h - sh * w) > std::max(sw, sh) * 2) return true;
    // A pixel smaller is as good: positions that round each way vary a size by one.
    if (sw >= w - 1 && sh >= h - 1 && within_near_size(sw, w) && within_near_size(sh, h)) {
      if (!from || sw < std::get<1>(*from)) from = k;
    } else if (sw < w && within_near_size(w, sw)) {
      smaller = true;
    }
    return true;
  });
  if (from) return images_.find(*from, now);
  if (smaller) {
    h = grown_size(h);
    w = grown_size(w);
  }
  return nullptr;
}

const CachedTexture* ImageCache::image(const std::string& path, int w, int h, Ms now, int design_w,
                                       int design_h) {
  const bool svg = is_svg(path);
  // Raster art is scaled when drawn; SVG is rendered at the drawn size so it stays crisp.
  if (!svg) w = h = 0;
  if (svg && (w <= 0 || h <= 0)) return nullptr;
  std::tuple<std::string, int, int> key{path, w, h};
  if (auto* hit = images_.find(key, now)) return hit->made() ? hit : nullptr;
  if (svg && (near_sizes_ || batch_.threadless)) {
    if (auto* near = near_size(path, w, h, now)) return near;
    key = {path, w, h};
  }

  if (svg) {
    const std::string stem = prerendered_stem(path, w, h, design_w, design_h);
    if (gathering_ && !stem.empty() && !not_prerendered_.count(stem)) {
      Wanted want;
      want.path = path, want.stem = stem, want.w = w, want.h = h;
      add_wanted(std::move(want));
      return nullptr;
    }
    bool opaque = false;
    if (SDL_Surface* s = prerendered(stem, w, h, opaque)) {
      auto& stored = images_.put(key, to_texture(renderer_, s, opaque), now);
      return stored.made() ? &stored : nullptr;
    }
  }
  auto src = sources_.find(path);
  if (src == sources_.end()) {
    auto bytes = assets_.read(path);
    if (!bytes) SDL_Log("art: no file %s", path.c_str());
    src = sources_.emplace(path, bytes ? std::move(*bytes) : std::string{}).first;
  }
  if (svg && gathering_ && !src->second.empty()) {
    Wanted want;
    want.kind = Wanted::Kind::svg;
    want.path = path, want.w = w, want.h = h, want.source = &src->second;
    add_wanted(std::move(want));
    return nullptr;
  }
  CachedTexture made;
  if (!src->second.empty()) {
    SDL_RWops* rw = SDL_RWFromConstMem(src->second.data(), static_cast<int>(src->second.size()));
    SDL_Surface* s = svg ? IMG_LoadSizedSVG_RW(rw, w, h) : IMG_Load_RW(rw, 0);
    SDL_RWclose(rw);
    if (!s) SDL_Log("art: cannot read %s: %s", path.c_str(), IMG_GetError());
    made = to_texture(renderer_, s);
    // Raster files are decoded once; their bytes are not needed again.
    if (!svg) src->second.clear();
  }
  auto& stored = images_.put(key, std::move(made), now);
  return stored.made() ? &stored : nullptr;
}

namespace {

// A rounded rectangle is the same in every column between its corners, and, without a gradient,
// in every row between them too: it is rasterised that narrow (corner + one column + corner) and
// widened here, which costs a copy instead of rasterising a large panel pixel by pixel.
SDL_Surface* widened(SDL_Surface* narrow, int w, int h, int corner) {
  if (!narrow) return nullptr;
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!out || SDL_LockSurface(narrow) != 0) {
    SDL_FreeSurface(out);
    SDL_FreeSurface(narrow);
    return nullptr;
  }
  const int nw = narrow->w, nh = narrow->h;
  for (int y = 0; y < h; ++y) {
    const int sy = nh == h ? y : y < corner ? y : y >= h - corner ? nh - (h - y) : corner;
    const auto* from = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(narrow->pixels) +
                                                       sy * narrow->pitch);
    auto* to = reinterpret_cast<Uint32*>(static_cast<Uint8*>(out->pixels) + y * out->pitch);
    std::copy(from, from + corner, to);
    std::fill(to + corner, to + w - corner, from[corner]);
    std::copy(from + nw - corner, from + nw, to + w - corner);
  }
  SDL_UnlockSurface(narrow);
  SDL_FreeSurface(narrow);
  return out;
}

}  // namespace

SDL_Surface* shape_surface(const Look& look, int w, int h, float px_per_unit, bool widen) {
  const float outline = look.outline ? std::max(0.f, look.outline_width) : 0;
  const int corner = static_cast<int>(std::ceil(std::max(look.radius, outline) * px_per_unit)) + 2;
  const int narrow_w = 2 * corner + 1;
  if (!widen || look.shape != Look::Shape::rect || w < 2 * narrow_w) {
    return rasterise(shape_svg(look, w, h, px_per_unit), w, h);
  }
  const int narrow_h = look.fill2 || h < 2 * narrow_w ? h : narrow_w;
  SDL_Surface* narrow = to_display_order(
      rasterise(shape_svg(look, narrow_w, narrow_h, px_per_unit), narrow_w, narrow_h));
  return widened(narrow, w, h, corner);
}

const CachedTexture* ImageCache::shape(const Look& look, int w, int h, float px_per_unit, Ms now) {
  if (w <= 0 || h <= 0) return nullptr;
  const auto rgba = [](const std::optional<Color>& c) -> std::int64_t {
    if (!c) return -1;
    return (std::int64_t{c->r} << 24) | (c->g << 16) | (c->b << 8) | c->a;
  };
  const ShapeKey key{static_cast<int>(look.shape),
                     w,
                     h,
                     static_cast<int>(std::lround(look.radius * px_per_unit * 16)),
                     static_cast<int>(std::lround(look.outline_width * px_per_unit * 16)),
                     rgba(look.fill),
                     rgba(look.fill2),
                     rgba(look.outline)};
  if (auto* hit = shapes_.find(key, now)) return hit->made() ? hit : nullptr;
  if (gathering_) {
    Wanted want;
    want.kind = Wanted::Kind::shape;
    want.w = w, want.h = h, want.look = look, want.px_per_unit = px_per_unit, want.key = key;
    add_wanted(std::move(want));
    return nullptr;
  }
  SDL_Surface* s = shape_surface(look, w, h, px_per_unit);
  const auto [opaque, corner, edge] = shape_form(look, px_per_unit);
  auto& stored = shapes_.put(key, to_texture(renderer_, s, opaque, corner, edge), now);
  return stored.made() ? &stored : nullptr;
}

}  // namespace tambola
