#pragma once
#include <SDL.h>
#include <SDL_ttf.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/clip.hpp"
#include "platform/host.hpp"
#include "platform/layout.hpp"

namespace tambola {

constexpr float design_width = 1920, design_height = 1080;

// Where the design area sits in an output of w x h pixels: scaled to fit, centred, with black
// bars on the two other sides.
struct Letterbox {
  float scale = 1, x = 0, y = 0;
  Point to_design(float px, float py) const { return {(px - x) / scale, (py - y) / scale}; }
};
Letterbox letterbox(int out_w, int out_h);

// Scales snap to steps of about 9%: a clip that an animation scales has its textures made at
// the snapped scale, a few sizes rather than one per frame.
float snap_scale(float s);

struct TextureDeleter {
  void operator()(SDL_Texture* t) const {
    if (t) SDL_DestroyTexture(t);
  }
};
using TexturePtr = std::unique_ptr<SDL_Texture, TextureDeleter>;

struct CachedTexture {
  TexturePtr texture;
  int w = 0, h = 0;
  bool opaque = false;  // every pixel solid: copied without blending unless faded
  // Solid but for corners of `corner` pixels and edges `edge` thick (a rounded rectangle and
  // its outline): the inside is copied without blending, so only corners and edges are blended.
  int corner = 0, edge = 0;
  // Large art that is mostly transparent (a layer of a few ornaments over the whole screen) is
  // kept as the pieces that show instead of `texture`: rectangles of the w x h picture.
  struct Piece {
    SDL_Rect at;
    TexturePtr texture;
  };
  std::vector<Piece> pieces;
  bool made() const { return texture || !pieces.empty(); }
  std::size_t bytes() const {
    const auto area = [](int a, int b) {
      return a > 0 && b > 0 ? static_cast<std::size_t>(a) * static_cast<std::size_t>(b) * 4 : 0;
    };
    std::size_t n = texture ? area(w, h) : 0;
    for (const Piece& p : pieces) n += area(p.at.w, p.at.h);
    return n;
  }
};

// Near sizes, where art is made on the event thread (the page): a rendering up to about 9%
// larger stands for a size not made yet (the steps scales snap to, and a pixel for positions that
// round each way), and one growing past its last rendering is made that much larger.
inline bool within_near_size(int big, int small) { return big * 100 <= small * 109 + 100; }
inline int grown_size(int px) { return static_cast<int>(std::lround(px * 1.09)); }

// Textures by key within a budget of bytes, the least recently used going first. A texture is
// used right after it is handed out, so making the next one may evict it. What the frame being
// drawn (at `now`) has used is never evicted for it: a frame needing more than the budget keeps
// what fits and makes the rest each time, rather than evicting all of it in turn. Failed makes
// are kept too (no texture, no bytes), so they are not retried every frame; an entry count
// bounds them.
template <class Key>
class TextureCache {
 public:
  explicit TextureCache(std::size_t budget_bytes, std::size_t max_entries = 4096)
      : budget_(budget_bytes), max_entries_(max_entries) {}
  CachedTexture* find(const Key& k, Ms now) {
    auto it = map_.find(k);
    if (it == map_.end()) return nullptr;
    it->second.used = now;
    order_.splice(order_.begin(), order_, it->second.place);
    return &it->second.texture;
  }
  // A texture that does not fit is handed out for its drawing and not kept.
  CachedTexture& put(const Key& k, CachedTexture t, Ms now) {
    if (auto it = map_.find(k); it != map_.end()) drop(it);
    const std::size_t need = t.bytes();
    // Whether dropping what this frame has not used makes room, before dropping any of it.
    std::size_t bytes = bytes_, entries = map_.size();
    for (auto k = order_.rbegin();
         k != order_.rend() && (bytes + need > budget_ || entries >= max_entries_); ++k) {
      const Entry& e = map_.find(*k)->second;
      if (e.used >= now) break;
      bytes -= e.texture.bytes();
      --entries;
    }
    if (bytes + need > budget_ || entries >= max_entries_) {
      oversize_ = std::move(t);
      return oversize_;
    }
    while (bytes_ + need > budget_ || map_.size() >= max_entries_) drop(map_.find(order_.back()));
    order_.push_front(k);
    bytes_ += need;
    auto& e = map_[k];
    e = Entry{std::move(t), now, order_.begin()};
    return e.texture;
  }
  // Drops what has not been drawn for idle ms, except what was drawn at keep_since or later
  // (the last frame's, which a still screen needs again), least recently used first, keeping
  // the most recently used keep_bytes of it.
  void release_unused(Ms now, Ms idle, Ms keep_since, std::size_t keep_bytes = 0) {
    const auto unused = [&](const Entry& e) { return e.used + idle <= now && e.used < keep_since; };
    std::size_t spare = 0;
    for (auto k = order_.rbegin(); k != order_.rend(); ++k) {
      const Entry& e = map_.find(*k)->second;
      if (!unused(e)) break;
      spare += e.texture.bytes();
    }
    while (!order_.empty() && spare > keep_bytes) {
      auto it = map_.find(order_.back());
      spare -= it->second.texture.bytes();
      drop(it);
    }
    oversize_ = {};
  }
  // Calls f(key, texture) for the entries from k on, in key order, while it returns true.
  template <class F>
  void each_from(const Key& k, F f) const {
    for (auto it = map_.lower_bound(k); it != map_.end() && f(it->first, it->second.texture); ++it) {
    }
  }
  std::size_t size() const { return map_.size(); }
  std::size_t bytes() const { return bytes_; }
  std::size_t budget() const { return budget_; }

 private:
  struct Entry {
    CachedTexture texture;
    Ms used = 0;
    typename std::list<Key>::iterator place;
  };
  void drop(typename std::map<Key, Entry>::iterator it) {
    bytes_ -= it->second.texture.bytes();
    order_.erase(it->second.place);
    map_.erase(it);
  }
  std::size_t budget_, max_entries_;
  std::size_t bytes_ = 0;
  std::list<Key> order_;  // most recently used first
  std::map<Key, Entry> map_;
  CachedTexture oversize_;
};

// Budgets of the renderer's caches in bytes of pixels: a 1080p screen's art (a full-screen
// picture and a full-screen layer over it are 8 MB each), shapes and texts with room to spare,
// well inside a phone's share of memory.
struct CacheBudgets {
  std::size_t text = 4u << 20, images = 32u << 20, shapes = 12u << 20;
  // What each cache keeps of the textures no longer drawn, the most recently drawn first: a
  // page closed a while ago (its panel's shape, its icons and texts) opens again without
  // waiting for its art, while another screen's full-screen pictures go. Within the memory goal
  // on every screen.
  std::size_t kept_text = 1u << 20, kept_images = 1u << 20, kept_shapes = 4u << 20;
};

// Text through SDL2_ttf, cached per (text, font, size, wrap width, alignment, colour). The
// colour is baked in: tinting when drawing would take the software renderer's slow path.
class TextCache {
 public:
  TextCache(SDL_Renderer* renderer, const Assets& assets, const FontFiles& fonts,
            std::size_t budget);
  ~TextCache();
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;

  // Null when the text is empty or its font is missing. made_px: the size the text handed out
  // was made at (px, unless drawn from a near size).
  const CachedTexture* get(const std::string& text, const std::string& font, int px, int wrap_px,
                           Align align, Color color, Ms now, int* made_px = nullptr);
  // On: a line (not wrapped) at a size not made yet is drawn from one made up to about 9%
  // larger, and one growing past its last size is made that much larger, as ImageCache does.
  void draw_near_sizes(bool on) { near_sizes_ = on; }
  std::size_t size() const { return cache_.size(); }
  std::size_t bytes() const { return cache_.bytes(); }
  void release_unused(Ms now, Ms idle, Ms keep, std::size_t keep_bytes = 0) {
    cache_.release_unused(now, idle, keep, keep_bytes);
  }
  // Set: a text not cached is made only before `until`; after it get() gives null for one and
  // held() says so, until the limit is lifted (an unset time point).
  void make_new_until(std::chrono::steady_clock::time_point until) {
    until_ = until;
    held_ = false;
  }
  bool held() const { return held_; }
  // Texts made so far.
  std::size_t made() const { return made_; }

 private:
  TTF_Font* font(const std::string& name, int px);
  // The fallback faces at a size, bold or not; null where a file is missing.
  const std::vector<TTF_Font*>& fallbacks(int px, bool bold);
  // One line drawn in runs, each in the first face that has its characters.
  SDL_Surface* render_runs(TTF_Font* primary, const std::string& text, int px, bool bold,
                           SDL_Color fg);

  SDL_Renderer* renderer_;
  std::map<std::string, std::string> font_bytes_;  // kept alive while their fonts are open
  std::map<std::pair<std::string, int>, TTF_Font*> fonts_;
  std::vector<FontFiles::Fallback> fallback_files_;
  std::vector<std::string> fallback_bytes_;
  std::map<std::pair<int, bool>, std::vector<TTF_Font*>> fallback_fonts_;
  bool ttf_ok_ = false;
  bool missing_logged_ = false;
  std::chrono::steady_clock::time_point until_{};
  bool held_ = false;
  std::size_t made_ = 0;
  bool near_sizes_ = false;
  using Key = std::tuple<std::string, std::string, int, int, int, std::uint32_t>;
  TextureCache<Key> cache_;
};

// Maps x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  Affine operator*(const Affine& o) const {
    return {a * o.a + c * o.b, b * o.a + d * o.b,        a * o.c + c * o.d,
            b * o.c + d * o.d, a * o.tx + c * o.ty + tx, b * o.tx + d * o.ty + ty};
  }
};

// The pixel size a texture is made at for the local rectangle r drawn under m.
std::pair<int, int> pixel_size(Rect r, const Affine& m);

// Where the build puts an SVG's art rasterised at w x h, the size it is drawn at on a 1920x1080
// screen, without its extension ("art/bg/splash.svg" at 1920x1080:
// "prerendered/art/bg/splash@1920x1080"): JPEG when every pixel is opaque (it decodes several
// times faster), else PNG.
std::string prerendered_path(std::string_view svg_path, int w, int h);

// What the build made (prerendered/index.txt, by scripts/prerender_art.cpp): the sizes made of
// each SVG, and the asset paths of the first frame's pictures, the largest first, with the SVG
// each shows; in_window: those the build also made at the size a window of the default size
// (HostOptions) draws them, and the SVG each shows.
struct PrerenderedIndex {
  std::map<std::string, std::vector<std::pair<int, int>>> sizes;
  std::vector<std::string> first_frame;
  std::map<std::string, std::string> image_of;
  std::vector<std::pair<std::string, std::string>> in_window;
};
// The index's mark of a picture made for the first frame in a window of the default size.
constexpr int kFirstInWindow = 2;
// Null when the assets have no index.
std::shared_ptr<const PrerenderedIndex> read_prerendered_index(const Assets& assets);

// Build-time art decoded on worker threads before a renderer asks for it: the host starts it
// before it opens the window, so the first frame finds its pictures decoded while the window's
// set-up waits on the display server. Each picture is handed over once.
class ArtWarmup {
 public:
  // Decodes the index's first frame. scale: the window's expected pixels per design unit, when
  // known before it opens; each picture is also scaled by it, so the first frame finds it at the
  // size it draws it (a picture at a whole-pixel position, such as a full-screen background).
  ArtWarmup(const Assets& assets, std::shared_ptr<const PrerenderedIndex> index, float scale = 0);
  ~ArtWarmup();
  ArtWarmup(const ArtWarmup&) = delete;
  ArtWarmup& operator=(const ArtWarmup&) = delete;
  // A listed file decoded in the display's channel order (waited for while a worker decodes it,
  // decoded here when none has started it); null when it is not listed, was taken already or
  // cannot be read.
  // Asked at w x h: at that size when the warm-up made it so or decodes it here, else as decoded.
  SDL_Surface* take(const std::string& file, int w = 0, int h = 0);
  const std::shared_ptr<const PrerenderedIndex>& index() const { return index_; }

 private:
  void work();
  enum class State { pending, decoding, done, taken };
  struct Item {
    std::string file;
    State state = State::pending;
    SDL_Surface* surface = nullptr;
    SDL_Surface* fitted = nullptr;  // scaled by scale_, beside the picture as decoded
    bool fit = true;                // false: made at the window's size already
  };
  const Assets& assets_;
  std::shared_ptr<const PrerenderedIndex> index_;
  float scale_ = 0;
  std::mutex m_;
  std::condition_variable decoded_;
  std::vector<Item> items_;
  std::vector<std::thread> workers_;
};

// The warm-up of the art the build's index lists as the first screen's, started; null when the
// assets have no index or it lists none.
std::unique_ptr<ArtWarmup> warm_first_frame_art(const Assets& assets, float scale = 0);

// A look's shape (rectangle, rounded or not, or ellipse, with its fill, gradient and outline) at
// w x h pixels, px_per_unit pixels to a design unit; null when it cannot be made. A large
// rectangle is rasterised narrow and widened (widen: false rasterises it whole).
SDL_Surface* shape_surface(const Look& look, int w, int h, float px_per_unit, bool widen = true);

// SVG and PNG art from the assets (SVG rendered at the size drawn), and the rounded shapes of
// looks, rendered through SDL2_image's SVG rasteriser. SVG art that the build rasterised at its
// 1080p size (design_w x design_h) is read from that file instead, scaled down when drawn smaller:
// decoding it costs a fraction of rasterising.
class ImageCache {
 public:
  ImageCache(SDL_Renderer* renderer, const Assets& assets, const CacheBudgets& budgets);
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;
  const CachedTexture* image(const std::string& path, int w, int h, Ms now, int design_w = 0,
                             int design_h = 0);
  const CachedTexture* shape(const Look& look, int w, int h, float px_per_unit, Ms now);
  // While gathering, art that is not cached yet (build-time pictures to decode, SVG art and
  // shapes to rasterise) is noted instead of made (its lookups give null), so that worker
  // threads make all of it side by side.
  void gather(bool on) { gathering_ = on; }
  // Makes and caches the art noted while gathering, waiting for the workers; true when there
  // was any.
  bool make_gathered(Ms now);
  // Caches what the workers have made so far, until `until`; true when nothing noted is left
  // to cache. Only make_gathered() waits. Without workers, it makes some of it first.
  bool cache_gathered(Ms now, std::chrono::steady_clock::time_point until);
  // Art noted while gathering is not made yet.
  bool gathered_making();
  // Pieces of art made and cached so far.
  std::size_t cached_count() const { return cached_count_; }
  // On: SVG art rasterised at run time is drawn from a rendering of it up to about 9% larger
  // when one is cached, and one growing past its last rendering is rasterised that much larger,
  // so that an animation scaling it makes a few renderings instead of one a frame. For a cache
  // with no threads to make art (the page's, which then turns it on itself): there each
  // rendering costs the step that needs it.
  void draw_near_sizes(bool on) { near_sizes_ = on; }
  // Art is made on the calling thread: no worker would be or could be started.
  bool threadless() const { return batch_.threadless; }
  // Build-time art is taken from the warm-up while it lasts.
  void use_warmed(std::unique_ptr<ArtWarmup> warm) {
    warm_ = std::move(warm);
    batch_.warm = warm_.get();
    if (warm_ && !index_) index_ = warm_->index();
  }
  // What the warm-up holds that no frame took is freed, once no worker may be reading from it.
  void drop_warmed() {
    if (!warm_) return;
    {
      std::lock_guard lock(batch_.m);
      if (!batch_.workers.empty()) return;
    }
    batch_.warm = nullptr;
    warm_.reset();
  }
  std::size_t size() const { return images_.size() + shapes_.size(); }
  std::size_t image_bytes() const { return images_.bytes(); }
  std::size_t shape_bytes() const { return shapes_.bytes(); }
  void release_unused(Ms now, Ms idle, Ms keep, std::size_t keep_images = 0,
                      std::size_t keep_shapes = 0) {
    images_.release_unused(now, idle, keep, keep_images);
    shapes_.release_unused(now, idle, keep, keep_shapes);
  }

 private:
  SDL_Renderer* renderer_;
  const Assets& assets_;
  // The build's picture to draw path from at w x h pixels, its 1080p size design_w x design_h:
  // the one made at that size, else the smallest larger one the build made of it (a clip that
  // grows and shrinks at run time); empty when there is none.
  std::string prerendered_stem(const std::string& path, int w, int h, int design_w, int design_h);
  SDL_Surface* prerendered(const std::string& stem, int w, int h, bool& opaque);
  std::map<std::string, std::string> sources_;  // file text; empty when missing
  std::set<std::string> not_prerendered_;
  // The build's index, read when first needed; null when there is none.
  std::shared_ptr<const PrerenderedIndex> index_;
  bool index_read_ = false;
  // Shape, pixel size, radius and outline in 1/16 px, fill, fill2, outline (-1: none).
  using ShapeKey = std::tuple<int, int, int, int, int, std::int64_t, std::int64_t, std::int64_t>;
  // Art to be made off the event thread.
  struct Wanted {
    enum class Kind { prerendered, svg, shape } kind = Kind::prerendered;
    std::string path, stem;  // the art, and for build-time art its file without extension
    int w = 0, h = 0;
    const std::string* source = nullptr;  // an SVG's text, kept in sources_
    Look look;                            // a shape's
    float px_per_unit = 1;
    ShapeKey key{};
  };
  struct Made {
    SDL_Surface* surface = nullptr;
    bool opaque = false;
    std::vector<SDL_Rect> parts;  // where it shows, when kept in pieces
    bool ready = false, cached = false;
  };
  void add_wanted(Wanted w);
  void cache_made(const Wanted& a, Made& m, Ms now);
  // Art being made while the frame's walk goes on: up to three threads start as art is noted.
  struct Batch {
    void add(const Assets& assets, Wanted w);
    // Makes what is left on this thread too and waits for the rest; false when nothing was noted.
    bool finish(const Assets& assets);
    void work(const Assets& assets);
    Made make(const Assets& assets, const Wanted& a);
    // Makes the next piece not started, with m held by lock (let go meanwhile); false: none.
    bool make_next(const Assets& assets, std::unique_lock<std::mutex>& lock);
    std::mutex m;
    std::condition_variable ready;
    std::vector<Wanted> wanted;
    std::vector<Made> made;
    std::size_t next = 0, done = 0;
    bool closed = false;
    bool threadless = false;  // no worker would be or could be started
    std::vector<std::thread> workers;
    ArtWarmup* warm = nullptr;
  };
  // A cached rendering of path to draw it from at w x h, or else the size to rasterise it at.
  const CachedTexture* near_size(const std::string& path, int& w, int& h, Ms now);
  std::unique_ptr<ArtWarmup> warm_;
  std::size_t cached_count_ = 0;
  bool gathering_ = false;
  bool near_sizes_ = false;
  Batch batch_;
  TextureCache<std::tuple<std::string, int, int>> images_;
  TextureCache<ShapeKey> shapes_;
};

// Draws a clip tree with an SDL_Renderer, letterboxed into the renderer's output.
class Renderer {
 public:
  Renderer(SDL_Renderer* renderer, const Assets& assets, const FontFiles& fonts = {},
           const CacheBudgets& budgets = {});
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Draws the tree, black outside it; the caller presents. A renderer whose pixels stay from one
  // frame to the next (the software one) redraws only where what it draws changed.
  void draw(const Clip& root, Ms now);
  // The next draw() redraws everything (the output's pixels were lost or resized).
  void invalidate() { full_ = true; }
  // The window shows a first frame another renderer drew: the next frame is drawn whole and, like
  // every later frame, waits for art not made yet with that frame left on screen.
  void shown_elsewhere() {
    drawn_once_ = true;
    full_ = true;
  }
  // What the last draw() redrew: the whole output, or these parts of it (none: nothing changed).
  bool redrew_whole() const { return whole_; }
  const std::vector<SDL_Rect>& redrawn_parts() const { return parts_; }
  std::size_t redrawn_pixels() const { return redrawn_; }
  Letterbox current_letterbox() const;
  std::size_t cached() const { return text_.size() + images_.size(); }
  // Bytes of pixels held: texts, art, shapes.
  std::size_t text_bytes() const { return text_.bytes(); }
  std::size_t image_bytes() const { return images_.image_bytes(); }
  std::size_t shape_bytes() const { return images_.shape_bytes(); }
  // The first frame takes its art from this warm-up instead of decoding it.
  void use_warmed_art(std::unique_ptr<ArtWarmup> warm) { images_.use_warmed(std::move(warm)); }
  // See ImageCache::draw_near_sizes; texts too (also once the art turns out threadless).
  void draw_near_sizes(bool on) {
    images_.draw_near_sizes(on);
    text_.draw_near_sizes(on);
  }
  // On: after the first frame, a frame needing art not made yet is not drawn while worker
  // threads make it (without them, each call makes some of it); draw() returns soon and
  // waiting_for_art() says so, and the pixels of the
  // last frame stay (the pressed button that asked for the new screen). Each such call caches
  // what is made and new texts for a few ms; the frame is drawn once all of it is there. A
  // screen's first opening then costs the event thread no decoding and no long step, and waits
  // at most kMostWait for its art.
  void defer_new_art(bool on) { defer_ = on; }
  static constexpr Ms kMostWait = 1000;
  // What one call may spend caching made art and making new texts while it waits.
  static constexpr Ms kWaitingWork = 5;
  // A frame whose walk spent this long making texts and caching art is drawn at the next look,
  // with all of it at hand, so that making and drawing do not add up in one step.
  static constexpr Ms kMadeEnough = 2;
  bool waiting_for_art() const { return waiting_; }
  // Drops textures not drawn for idle ms that the last frame did not draw either: what screens
  // and pages no longer shown needed. The host calls it between frames; after the first frame
  // it also ends the art warm-up.
  void release_unused(Ms now, Ms idle = 3000) {
    text_.release_unused(now, idle, last_draw_, budgets_.kept_text);
    images_.release_unused(now, idle, last_draw_, budgets_.kept_images, budgets_.kept_shapes);
    if (drawn_once_) images_.drop_warmed();
    if (under_.texture && under_.used + idle <= now && under_.used < last_draw_) under_ = {};
  }
  // Whether the last draw() copied what lies under a veil from the picture kept of it.
  bool drew_under_veil_from_picture() const { return use_under_; }

 private:
  // The first walk: the cover, and what each clip after it draws and where.
  void scan(const Clip& root, const Affine& base, const SDL_Rect& area);
  // pulse: the scale that animations put on this clip and its parents.
  void draw_clip(const Clip& c, const Affine& parent, float parent_alpha, float parent_pulse,
                 SDL_Rect clip);
  void draw_look(const Clip& c, const Look& look, const Affine& m, float alpha);
  // The look hides everything of the design area drawn before it.
  bool covers(const Clip& c, const Look& look, const Affine& m, SDL_Rect clip);
  void draw_text(const Clip& c, const Affine& m, float alpha, const Look* look);
  // Copies a texture onto the local rectangle r under m.
  void copy(const CachedTexture& t, Rect r, const Affine& m, float alpha);
  // One texture over r, blended unless opaque.
  void copy_plain(SDL_Texture* tex, bool opaque, Rect r, const Affine& m, float alpha);
  // A translucent fill of px. The software renderer blends a fill pixel by pixel at three times
  // the cost of copying a colour without an alpha channel under a constant alpha, so a large
  // fill is copied from a band of its colour instead (the same blend, within a level).
  void blend_fill(const SDL_Rect& px, Color c);
  // Copies a texture at its own pixel size with its top-left corner at local point p.
  void copy_natural(const CachedTexture& t, Point p, float q, const Affine& m, float alpha);

  // The size to make a texture at for the rectangle r under m: the drawn size, but for a clip
  // that an animation scales, its size at the snapped scale (copied scaled to the drawn size).
  std::pair<int, int> texture_size(Rect r, const Affine& m) const;
  float texture_factor() const;
  // The size of the rectangle r under m on a 1920x1080 screen, without animations.
  std::pair<int, int> design_size(Rect r, const Affine& m) const;

  SDL_Renderer* renderer_;
  CacheBudgets budgets_;
  Letterbox lb_{};
  float pulse_ = 1;  // of the clip being drawn
  TextCache text_;
  ImageCache images_;
  Ms now_ = 0;
  Ms last_draw_ = 0;
  // While measuring, drawing only adds the pixels it would touch to measured_.
  bool measure(const SDL_Rect& r);

  SDL_Rect area_{};
  bool scanning_ = false;
  int seq_ = 0, cover_ = 0;  // clips with content, in drawing order; the last that covers all
  const Clip* cover_clip_ = nullptr;
  bool past_cover_ = false;
  bool measuring_ = false;
  SDL_Rect measured_{};
  // What each clip drew: its pixels and everything they depend on, in drawing order.
  struct Drawn {
    const Clip* clip;
    int seq;
    SDL_Rect px;
    std::uint64_t sig;
    SDL_Rect solid;  // of px, where it writes opaque pixels: nothing drawn before shows there
  };
  // While measuring, the largest rectangle the drawing writes opaque pixels over.
  SDL_Rect measured_solid_{};
  void measure_solid(const SDL_Rect& r);
  // An opaque rectangle smaller than this is not worth the walks of the tree it costs.
  static constexpr long kOccluderPx = 160 * 160;
  std::vector<Drawn> drawn_, last_drawn_;
  // Where a drawing differs from the one before.
  static std::vector<SDL_Rect> damage(const std::vector<Drawn>& drawn,
                                      const std::vector<Drawn>& last_drawn);
  // Clips with content that the first walk met, with how they are drawn.
  struct Seen {
    const Clip* clip;
    int seq;
    Affine m;
    float alpha, pulse;
    SDL_Rect within;
    const Look* look;
    bool has_look, has_text;
  };
  std::vector<Seen> seen_;
  // Bands of opaque colours for blend_fill(), the most recently used first.
  struct Band {
    std::uint32_t rgb;
    TexturePtr texture;
  };
  std::vector<Band> bands_;
  // A veil is a translucent fill over the whole design area (the dimming under a page). What
  // lies under it is drawn once into a picture and copied from it while it stays the same, so a
  // page over a still screen blends the veil alone, not every translucent layer beneath it.
  struct Veil {
    const Clip* clip;
    int seq;
    std::uint64_t under;  // everything drawn before it
  };
  std::vector<Veil> veils_, last_veils_;
  struct UnderVeil {
    TexturePtr texture;
    int w = 0, h = 0;
    const Clip* veil = nullptr;
    std::uint64_t under = 0;
    bool ready = false;
    Ms used = 0;
  };
  UnderVeil under_;
  bool use_under_ = false;
  const Clip* stop_at_ = nullptr;  // drawing the picture under a veil: the veil ends it
  bool stopped_ = false;
  const Clip* resume_at_ = nullptr;  // the clip drawing starts at: the cover, or the veil
  bool veil_look(const Clip& c, const Look& look, const Affine& m, float alpha, SDL_Rect clip);
  // Whether this frame draws what lies under a veil from its picture, or makes the picture
  // (most: the frame redraws at least half the design area).
  // drawn: made from the last frame's pixels before the parts are drawn.
  enum class Under { none, use, make, drawn };
  Under pick_under(bool most);
  int under_seq_ = 0;  // of the veil whose picture is being made
  // What lies under the picture's veil, drawn within part.
  void draw_below_veil(const Clip& root, const Affine& base, const SDL_Rect& part);
  // Reads the picture from the screen, where what lies under the veil was just drawn.
  void keep_under();
  bool keeps_pixels_ = false;
  bool drawn_once_ = false;
  bool defer_ = false, waiting_ = false;
  Ms waiting_since_ = 0;
  bool full_ = true;
  bool whole_ = true;
  std::vector<SDL_Rect> parts_;
  std::size_t redrawn_ = 0;
};

// The device services of a window (full screen needs it); null window: the rest still work.
class SdlDevice : public Device {
 public:
  // Answers that helper threads send back as SDL events are handed over here, on the event
  // thread; true when the event was one.
  virtual bool handle(const SDL_Event& e) = 0;
};
std::unique_ptr<SdlDevice> make_sdl_device(SDL_Window* window, bool windowed);

}  // namespace tambola
