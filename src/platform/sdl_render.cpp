#include "platform/sdl_render.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tambola {

Letterbox letterbox(int out_w, int out_h) {
  Letterbox lb;
  if (out_w <= 0 || out_h <= 0) return lb;
  lb.scale = std::min(out_w / design_width, out_h / design_height);
  lb.x = (out_w - design_width * lb.scale) / 2;
  lb.y = (out_h - design_height * lb.scale) / 2;
  return lb;
}

float snap_scale(float s) {
  if (!(s > 0)) return 1;
  s = std::clamp(s, 1.f / 64, 16.f);
  return std::exp2(std::round(std::log2(s) * 8) / 8);
}

namespace {

constexpr double pi = 3.14159265358979323846;

bool axis_aligned(const Affine& m) {
  return std::fabs(m.b) < 1e-4f && std::fabs(m.c) < 1e-4f && m.a > 0 && m.d > 0;
}

float drawn_scale(const Affine& m) {
  return std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d));
}

// The output pixels a local rectangle covers, as whole pixels around it.
SDL_Rect bounds(Rect r, const Affine& m) {
  const Point p[4] = {m.apply({r.x, r.y}), m.apply({r.x + r.w, r.y}), m.apply({r.x, r.y + r.h}),
                      m.apply({r.x + r.w, r.y + r.h})};
  float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const auto& q : p) {
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  const int ix = static_cast<int>(std::floor(x0)), iy = static_cast<int>(std::floor(y0));
  return {ix, iy, static_cast<int>(std::ceil(x1)) - ix, static_cast<int>(std::ceil(y1)) - iy};
}

}  // namespace

Renderer::Renderer(SDL_Renderer* renderer, const Assets& assets, const FontFiles& fonts,
                   const CacheBudgets& budgets)
    : renderer_(renderer),
      budgets_(budgets),
      text_(renderer, assets, fonts, budgets.text),
      images_(renderer, assets, budgets) {
  // The software renderer draws into a surface that keeps its pixels between frames; a GPU's
  // back buffer does not.
  SDL_RendererInfo info{};
  keeps_pixels_ =
      SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
}

Renderer::~Renderer() = default;

Letterbox Renderer::current_letterbox() const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  return letterbox(w, h);
}

namespace {

std::uint64_t mix(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
template <class T>
std::uint64_t mix(std::uint64_t h, const T& v) {
  return mix(h, &v, sizeof v);
}

}  // namespace

void Renderer::draw(const Clip& root, Ms now) {
  now_ = now;
  const Letterbox lb = lb_ = current_letterbox();
  SDL_RenderSetClipRect(renderer_, nullptr);
  const Affine base{lb.scale, 0, 0, lb.scale, lb.x, lb.y};
  // The design area; what lies outside it would draw over the bars.
  const SDL_Rect area = bounds({0, 0, design_width, design_height}, base);
  // A first walk finds the last clip that hides the whole screen (a full-screen page over the
  // round's area), before which nothing is drawn, and what every clip after it draws.
  area_ = area;
  // Art the walk misses is made side by side, then the walk is made again with it.
  const bool may_wait = defer_ && drawn_once_ && (!waiting_ || now - waiting_since_ < kMostWait);
  const auto began = std::chrono::steady_clock::now();
  const auto until = began + std::chrono::milliseconds(images_.threadless() ? kThreadlessWaitingWork
                                                                            : kWaitingWork);
  const std::size_t made_before = text_.made() + images_.cached_count();
  if (may_wait) text_.make_new_until(until);
  if (images_.threadless()) text_.draw_near_sizes(true);
  images_.gather(true);
  scan(root, base, area);
  images_.gather(false);
  const bool texts_held = text_.held();
  text_.make_new_until({});
  const bool was_waiting = waiting_;
  waiting_ = may_wait && (!images_.cache_gathered(now, until) || images_.gathered_making() ||
                          texts_held);
  if (may_wait && !waiting_ && text_.made() + images_.cached_count() != made_before &&
      std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(kMadeEnough))
    waiting_ = true;
  if (waiting_) {
    if (!was_waiting) waiting_since_ = now;
    // Nothing drawn: the last frame's record stays what the next frame is compared with.
    whole_ = false;
    parts_.clear();
    redrawn_ = 0;
    return;
  }
  last_draw_ = now;
  if (images_.make_gathered(now)) scan(root, base, area);

  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  const bool full = full_ || !keeps_pixels_;
  whole_ = full;
  parts_ = full ? std::vector<SDL_Rect>{area} : damage(drawn_, last_drawn_);
  const std::vector<SDL_Rect>& parts = parts_;
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  if (full) {
    const SDL_Rect bars[4] = {{0, 0, w, area.y},
                              {0, area.y + area.h, w, h - area.y - area.h},
                              {0, area.y, area.x, area.h},
                              {area.x + area.w, area.y, w - area.x - area.w, area.h}};
    for (const SDL_Rect& b : bars)
      if (b.w > 0 && b.h > 0) SDL_RenderFillRect(renderer_, &b);
  }
  redrawn_ = 0;
  long damaged = 0;
  for (const SDL_Rect& part : parts) damaged += static_cast<long>(part.w) * part.h;
  const long area_px = static_cast<long>(area.w) * area.h;
  Under under = parts.empty() ? Under::none : pick_under(damaged * 2 >= area_px);
  // The picture is read back from the screen, so all of the design area is drawn.
  if (under == Under::make && (parts.size() != 1 || !SDL_RectEquals(&parts.front(), &area)))
    parts_ = {area};
  if (under == Under::make && !full) {
    // The screen shows the last frame: where what lies under the veil differs from it is drawn
    // again, and the rest of the picture is there already.
    std::vector<Drawn> below;
    for (const Drawn& d : drawn_)
      if (d.seq < under_seq_) below.push_back(d);
    const std::vector<SDL_Rect> fix = damage(below, last_drawn_);
    long fixed = 0;
    for (const SDL_Rect& r : fix) fixed += static_cast<long>(r.w) * r.h;
    if (fixed * 2 < area_px) {
      for (const SDL_Rect& r : fix) draw_below_veil(root, base, r);
      keep_under();
      under = Under::drawn;
    }
  }
  use_under_ = under == Under::use;
  const auto px_of = [](const SDL_Rect& r) { return static_cast<long>(r.w) * r.h; };
  // The largest rectangle of opaque pixels drawn after where drawing starts hides everything
  // drawn before it there (a page's panel over the veil and the screen beneath): there, drawing
  // starts at its clip. Not while the picture under a veil is made: it needs all of that.
  const int from = under != Under::none ? under_seq_ : cover_;
  const Drawn* occluder = nullptr;
  if (under != Under::make)
    for (const Drawn& d : drawn_)
      if (d.seq > from && px_of(d.solid) >= kOccluderPx &&
          (!occluder || px_of(d.solid) > px_of(occluder->solid)))
        occluder = &d;
  const auto draw_part = [&](const SDL_Rect& part) {
    SDL_RenderSetClipRect(renderer_, &part);
    if (under == Under::use) {
      SDL_SetTextureBlendMode(under_.texture.get(), SDL_BLENDMODE_NONE);
      SDL_RenderCopy(renderer_, under_.texture.get(), &part, &part);
    } else if (!cover_clip_ && under != Under::drawn) {
      // The cover paints all it covers; without one the part starts black.
      SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderFillRect(renderer_, &part);
    }
    if (under == Under::make) {
      // What lies under the veil, drawn as any frame draws it, is the picture; the veil and
      // what lies over it follow.
      draw_below_veil(root, base, part);
      keep_under();
    }
    resume_at_ = under != Under::none ? under_.veil : cover_clip_;
    past_cover_ = resume_at_ == nullptr;
    draw_clip(root, base, 1, 1, part);
  };
  for (const SDL_Rect& part : parts_) {
    SDL_Rect hidden{};
    if (occluder && SDL_IntersectRect(&part, &occluder->solid, &hidden) &&
        px_of(hidden) >= kOccluderPx) {
      const int right = part.x + part.w, bottom = part.y + part.h;
      const int hr = hidden.x + hidden.w, hb = hidden.y + hidden.h;
      const SDL_Rect around[4] = {{part.x, part.y, part.w, hidden.y - part.y},
                                  {part.x, hb, part.w, bottom - hb},
                                  {part.x, hidden.y, hidden.x - part.x, hidden.h},
                                  {hr, hidden.y, right - hr, hidden.h}};
      for (const SDL_Rect& a : around)
        if (a.w > 0 && a.h > 0) draw_part(a);
      SDL_RenderSetClipRect(renderer_, &hidden);
      resume_at_ = occluder->clip;
      past_cover_ = false;
      draw_clip(root, base, 1, 1, hidden);
    } else {
      draw_part(part);
    }
    redrawn_ += static_cast<std::size_t>(part.w) * static_cast<std::size_t>(part.h);
  }
  if (under != Under::none) under_.used = now;
  std::swap(veils_, last_veils_);
  SDL_RenderSetClipRect(renderer_, nullptr);
  std::swap(drawn_, last_drawn_);
  full_ = false;
  drawn_once_ = true;
}

Renderer::Under Renderer::pick_under(bool most) {
  if (!keeps_pixels_) return Under::none;
  // The topmost veil whose under-layer has its picture, or stayed as it was since the last
  // frame (a picture that would be made again at once is not worth making). A veil that was
  // not there (a page opening over a still screen) counts as stable: its first frame draws
  // what lies under it anyway.
  for (auto v = veils_.rbegin(); v != veils_.rend(); ++v) {
    if (under_.ready && under_.veil == v->clip && under_.under == v->under) {
      under_seq_ = v->seq;
      return Under::use;
    }
    const bool stable =
        std::none_of(last_veils_.begin(), last_veils_.end(),
                     [&](const Veil& l) { return l.clip == v->clip; }) ||
        std::any_of(last_veils_.begin(), last_veils_.end(),
                    [&](const Veil& l) { return l.clip == v->clip && l.under == v->under; });
    if (!stable || !most) continue;
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    if (!under_.texture || under_.w != w || under_.h != h) {
      under_ = {};
      // In the window's own format, so that reading the screen and copying it back are plain
      // copies.
      Uint32 format = SDL_PIXELFORMAT_ARGB8888;
      if (SDL_Window* window = SDL_RenderGetWindow(renderer_))
        if (const Uint32 f = SDL_GetWindowPixelFormat(window);
            f == SDL_PIXELFORMAT_RGB888 || f == SDL_PIXELFORMAT_ARGB8888)
          format = f;
      under_.texture.reset(
          SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, w, h));
      if (!under_.texture) return Under::none;
      under_.w = w, under_.h = h;
    }
    under_.veil = v->clip;
    under_.under = v->under;
    under_.ready = false;
    under_seq_ = v->seq;
    return Under::make;
  }
  return Under::none;
}

void Renderer::draw_below_veil(const Clip& root, const Affine& base, const SDL_Rect& part) {
  SDL_RenderSetClipRect(renderer_, &part);
  if (!cover_clip_) {
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderFillRect(renderer_, &part);
  }
  resume_at_ = cover_clip_;
  past_cover_ = resume_at_ == nullptr;
  stop_at_ = under_.veil;
  stopped_ = false;
  draw_clip(root, base, 1, 1, part);
  stop_at_ = nullptr;
  stopped_ = false;
}

void Renderer::keep_under() {
  Uint32 format = 0;
  void* pixels = nullptr;
  int pitch = 0;
  under_.ready =
      SDL_QueryTexture(under_.texture.get(), &format, nullptr, nullptr, nullptr) == 0 &&
      SDL_LockTexture(under_.texture.get(), &area_, &pixels, &pitch) == 0 &&
      SDL_RenderReadPixels(renderer_, &area_, format, pixels, pitch) == 0;
  if (pixels) SDL_UnlockTexture(under_.texture.get());
}

void Renderer::scan(const Clip& root, const Affine& base, const SDL_Rect& area) {
  scanning_ = true;
  seq_ = 0;
  cover_ = 0;
  cover_clip_ = nullptr;
  drawn_.clear();
  seen_.clear();
  veils_.clear();
  draw_clip(root, base, 1, 1, area);
  scanning_ = false;
  // What each clip after the cover draws: where, and all that its pixels depend on.
  for (const Seen& v : seen_) {
    if (v.seq < cover_) continue;
    pulse_ = v.pulse;
    measuring_ = true;
    measured_ = measured_solid_ = {};
    if (v.has_look) draw_look(*v.clip, *v.look, v.m, v.alpha);
    if (v.has_text) draw_text(*v.clip, v.m, v.alpha, v.look);
    measuring_ = false;
    Drawn d{v.clip, v.seq, {}, 14695981039346656037ull, {}};
    SDL_IntersectRect(&measured_, &v.within, &d.px);
    if (!SDL_IntersectRect(&measured_solid_, &v.within, &d.solid)) d.solid = {};
    // The clip drawn just before: a change of order changes what shows on top.
    const Clip* before = drawn_.empty() ? nullptr : drawn_.back().clip;
    std::uint64_t h = d.sig;
    for (float f : {v.m.a, v.m.b, v.m.c, v.m.d, v.m.tx, v.m.ty, v.alpha, v.pulse}) h = mix(h, f);
    h = mix(h, v.look), h = mix(h, v.clip->text_style.get()), h = mix(h, before);
    h = mix(h, v.within), h = mix(h, v.clip->text.data(), v.clip->text.size());
    h = mix(h, v.clip->input && v.clip->input->focused);
    d.sig = mix(h, d.px);
    if (v.has_look && v.seq > cover_ && veil_look(*v.clip, *v.look, v.m, v.alpha, v.within)) {
      std::uint64_t under = mix(14695981039346656037ull, cover_clip_);
      for (const Drawn& b : drawn_) under = mix(mix(under, b.sig), b.clip);
      veils_.push_back({v.clip, v.seq, mix(under, area_)});
    }
    drawn_.push_back(d);
  }
}

std::vector<SDL_Rect> Renderer::damage(const std::vector<Drawn>& drawn,
                                       const std::vector<Drawn>& last_drawn) {
  std::vector<SDL_Rect> rects;
  const auto add = [&](const SDL_Rect& r) {
    if (r.w > 0 && r.h > 0) rects.push_back(r);
  };
  std::unordered_map<const Clip*, const Drawn*> before;
  before.reserve(last_drawn.size());
  for (const Drawn& d : last_drawn) before.emplace(d.clip, &d);
  for (const Drawn& d : drawn) {
    auto it = before.find(d.clip);
    if (it == before.end()) {
      add(d.px);
      continue;
    }
    if (it->second->sig != d.sig) {
      add(d.px);
      add(it->second->px);
    }
    before.erase(it);
  }
  for (const auto& [clip, d] : before) add(d->px);
  // Overlapping or nearly touching parts become one; each part costs a walk of the tree.
  const auto area = [](const SDL_Rect& r) { return static_cast<long>(r.w) * r.h; };
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < rects.size() && !merged; ++i)
      for (std::size_t j = i + 1; j < rects.size() && !merged; ++j) {
        SDL_Rect u{};
        SDL_UnionRect(&rects[i], &rects[j], &u);
        if (area(u) <= area(rects[i]) + area(rects[j]) + 4096) {
          rects[i] = u;
          rects.erase(rects.begin() + static_cast<long>(j));
          merged = true;
        }
      }
  }
  if (rects.size() > 8) {
    SDL_Rect u = rects.front();
    for (const SDL_Rect& r : rects) SDL_UnionRect(&u, &r, &u);
    rects = {u};
  }
  return rects;
}

void Renderer::measure_solid(const SDL_Rect& r) {
  if (static_cast<long>(r.w) * r.h > static_cast<long>(measured_solid_.w) * measured_solid_.h &&
      r.w > 0 && r.h > 0)
    measured_solid_ = r;
}

bool Renderer::measure(const SDL_Rect& r) {
  if (!measuring_) return false;
  if (r.w > 0 && r.h > 0) {
    if (measured_.w > 0 && measured_.h > 0)
      SDL_UnionRect(&measured_, &r, &measured_);
    else
      measured_ = r;
  }
  return true;
}

void Renderer::draw_clip(const Clip& c, const Affine& parent, float parent_alpha,
                         float parent_pulse, SDL_Rect clip) {
  if (!c.visible || stopped_) return;
  if (&c == stop_at_ && !scanning_) {
    stopped_ = true;
    return;
  }
  float alpha = parent_alpha * std::clamp(c.alpha, 0.f, 1.f);
  float sx = c.scale_x, sy = c.scale_y, rot = c.rotation, y = c.y;
  float pulse = parent_pulse;
  if (!c.anim.empty() && c.played_at >= 0) {
    const AnimEffect e = anim_effect(c.anim, (now_ - c.played_at) / 1000.0);
    if (e.hidden) return;
    sx *= e.scale, sy *= e.scale, alpha *= e.alpha, rot += e.rotation, y += e.dy;
    pulse *= e.scale;
  }
  pulse_ = pulse;
  if (alpha < 0.002f) return;
  const double r = rot * pi / 180.0;
  const float cs = static_cast<float>(std::cos(r)), sn = static_cast<float>(std::sin(r));
  const Affine m = parent * Affine{sx * cs, sx * sn, -sy * sn, sy * cs, c.x, y};

  const Rect box = c.box();
  const bool sized = box.w > 0 && box.h > 0;
  SDL_Rect out{};
  const bool on_screen =
      !sized || (out = bounds(box, m), SDL_HasIntersection(&out, &clip) == SDL_TRUE);
  if (!scanning_ && &c == resume_at_) past_cover_ = true;
  if (on_screen) {
    const Look* look = c.current_look();
    const bool has_look = look && sized,
               has_text = c.text_style && (!c.text.empty() || (c.input && c.input->focused));
    ++seq_;
    if (scanning_) {
      if (has_look && alpha >= 1 && covers(c, *look, m, clip)) {
        cover_ = seq_;
        cover_clip_ = &c;
      }
      if (has_look || has_text)
        seen_.push_back({&c, seq_, m, alpha, pulse, clip, look, has_look, has_text});
    } else if (past_cover_) {
      if (has_look) draw_look(c, *look, m, alpha);
      if (has_text) draw_text(c, m, alpha, look);
    }
  }

  if (c.children().empty()) return;
  if (c.clip_children) {
    SDL_Rect inner{};
    if (!sized || !SDL_IntersectRect(&out, &clip, &inner)) return;
    if (!scanning_) SDL_RenderSetClipRect(renderer_, &inner);
    for (const auto& child : c.children()) draw_clip(*child, m, alpha, pulse, inner);
    if (!scanning_) SDL_RenderSetClipRect(renderer_, &clip);
    return;
  }
  for (const auto& child : c.children()) draw_clip(*child, m, alpha, pulse, clip);
}

namespace {

// The whole pixels an axis-aligned local rectangle covers; shared by sizing and copying so a
// texture made at this size is copied without scaling.
SDL_Rect pixel_rect(Rect r, const Affine& m) {
  const int x0 = static_cast<int>(std::lround(m.a * r.x + m.tx));
  const int y0 = static_cast<int>(std::lround(m.d * r.y + m.ty));
  const int x1 = static_cast<int>(std::lround(m.a * (r.x + r.w) + m.tx));
  const int y1 = static_cast<int>(std::lround(m.d * (r.y + r.h) + m.ty));
  return {x0, y0, x1 - x0, y1 - y0};
}

Uint8 alpha8(float alpha) {
  return static_cast<Uint8>(std::lround(255 * std::clamp(alpha, 0.f, 1.f)));
}

}  // namespace

std::pair<int, int> pixel_size(Rect r, const Affine& m) {
  if (axis_aligned(m)) {
    const SDL_Rect p = pixel_rect(r, m);
    return {p.w, p.h};
  }
  const float sx = std::hypot(m.a, m.b), sy = std::hypot(m.c, m.d);
  return {static_cast<int>(std::lround(r.w * sx)), static_cast<int>(std::lround(r.h * sy))};
}

std::string prerendered_path(std::string_view svg_path, int w, int h) {
  std::string_view stem = svg_path;
  if (stem.size() > 4 && stem.substr(stem.size() - 4) == ".svg") stem.remove_suffix(4);
  return "prerendered/" + std::string(stem) + "@" + std::to_string(w) + "x" + std::to_string(h);
}

float Renderer::texture_factor() const {
  return pulse_ == 1 ? 1 : snap_scale(pulse_) / pulse_;
}

std::pair<int, int> Renderer::texture_size(Rect r, const Affine& m) const {
  if (pulse_ == 1) return pixel_size(r, m);
  // Not from the pixels the box covers: those move with the pulse and would vary by one.
  const float k = texture_factor();
  const float sx = std::hypot(m.a, m.b) * k, sy = std::hypot(m.c, m.d) * k;
  return {static_cast<int>(std::lround(r.w * sx)), static_cast<int>(std::lround(r.h * sy))};
}

std::pair<int, int> Renderer::design_size(Rect r, const Affine& m) const {
  if (!(lb_.scale > 0)) return {0, 0};
  const float k = 1 / (lb_.scale * pulse_);
  const float t = 1 / lb_.scale;
  const Affine unboxed{m.a * k, m.b * k, m.c * k, m.d * k, (m.tx - lb_.x) * t, (m.ty - lb_.y) * t};
  return pixel_size(r, unboxed);
}

// Fractional positions, scaling, tinting and alpha below 1 each send the software renderer
// down a path many times slower: textures are made at the pixel size they are drawn and put on
// whole pixels, and the alpha is changed only for clips that fade.
void Renderer::copy(const CachedTexture& t, Rect r, const Affine& m, float alpha) {
  if (measuring_) {
    SDL_Rect px = axis_aligned(m) ? pixel_rect(r, m) : bounds(r, m);
    if (!axis_aligned(m)) px = {px.x - 1, px.y - 1, px.w + 2, px.h + 2};
    measure(px);
    // What the copy below writes without blending.
    if (axis_aligned(m) && alpha >= 1 && t.pieces.empty() && t.texture) {
      if (t.corner > 0 && px.w == t.w && px.h == t.h && t.corner >= t.edge) {
        const int c = t.corner, e = t.edge;
        measure_solid({px.x + e, px.y + c, px.w - 2 * e, px.h - 2 * c});
        measure_solid({px.x + c, px.y + e, px.w - 2 * c, px.h - 2 * e});
      } else if (t.opaque) {
        measure_solid(px);
      }
    }
    return;
  }
  if (!t.pieces.empty()) {
    // Each piece where it lies in the whole picture, under the same transform.
    const float kx = r.w / static_cast<float>(t.w), ky = r.h / static_cast<float>(t.h);
    for (const CachedTexture::Piece& p : t.pieces)
      copy_plain(p.texture.get(), false,
                 {r.x + p.at.x * kx, r.y + p.at.y * ky, p.at.w * kx, p.at.h * ky}, m, alpha);
    return;
  }
  SDL_Texture* tex = t.texture.get();
  if (axis_aligned(m) && t.corner > 0 && alpha >= 1) {
    const SDL_Rect dst = pixel_rect(r, m);
    if (dst.w == t.w && dst.h == t.h) {
      SDL_SetTextureAlphaMod(tex, 255);
      SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
      // Blend corners and edges; the solid rest is a plain copy. The blend mode is taken with
      // each copy, so one texture serves both.
      const int c = t.corner, e = t.edge, w = t.w, h = t.h;
      const SDL_Rect blended[8] = {{0, 0, c, c},         {w - c, 0, c, c},
                                   {0, h - c, c, c},     {w - c, h - c, c, c},
                                   {c, 0, w - 2 * c, e}, {c, h - e, w - 2 * c, e},
                                   {0, c, e, h - 2 * c}, {w - e, c, e, h - 2 * c}};
      for (const SDL_Rect& p : blended) {
        const SDL_Rect to{dst.x + p.x, dst.y + p.y, p.w, p.h};
        SDL_RenderCopy(renderer_, tex, &p, &to);
      }
      SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_NONE);
      const SDL_Rect solid[3] = {
          {c, e, w - 2 * c, c - e}, {e, c, w - 2 * e, h - 2 * c}, {c, h - c, w - 2 * c, c - e}};
      for (const SDL_Rect& p : solid) {
        if (p.w <= 0 || p.h <= 0) continue;
        const SDL_Rect to{dst.x + p.x, dst.y + p.y, p.w, p.h};
        SDL_RenderCopy(renderer_, tex, &p, &to);
      }
      return;
    }
  }
  copy_plain(tex, t.opaque, r, m, alpha);
}

void Renderer::copy_plain(SDL_Texture* tex, bool opaque, Rect r, const Affine& m, float alpha) {
  SDL_SetTextureAlphaMod(tex, alpha8(alpha));
  // An opaque texture is copied without blending, the fastest path of all.
  SDL_SetTextureBlendMode(tex, opaque && alpha >= 1 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
  if (axis_aligned(m)) {
    const SDL_Rect dst = pixel_rect(r, m);
    SDL_RenderCopy(renderer_, tex, nullptr, &dst);
    return;
  }
  // Undo the rotation: what is left is a scale, flipped when the transform mirrors.
  const float sxo = std::hypot(m.a, m.b);
  if (sxo <= 0) return;
  const float syo = (m.a * m.d - m.b * m.c) / sxo;
  const double angle = std::atan2(m.b, m.a) * 180.0 / pi;
  const float y_a = r.y * syo, y_b = (r.y + r.h) * syo;
  const SDL_FRect dst{m.tx + r.x * sxo, m.ty + std::min(y_a, y_b), r.w * sxo, std::fabs(r.h * syo)};
  const SDL_FPoint centre{m.tx - dst.x, m.ty - dst.y};
  SDL_RenderCopyExF(renderer_, tex, nullptr, &dst, angle, &centre,
                    syo < 0 ? SDL_FLIP_VERTICAL : SDL_FLIP_NONE);
}

void Renderer::blend_fill(const SDL_Rect& px, Color c) {
  // A band is as wide as the design area, a few rows high: a veil over the whole screen is a
  // column of copies of it.
  constexpr int band_rows = 32, bands_kept = 4;
  if (px.w <= 0 || px.h <= 0 || c.a == 0) return;
  const std::uint32_t rgb = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
  auto it = std::find_if(bands_.begin(), bands_.end(), [&](const Band& b) { return b.rgb == rgb; });
  int band_w = 0;
  if (it != bands_.end()) SDL_QueryTexture(it->texture.get(), nullptr, nullptr, &band_w, nullptr);
  if (it == bands_.end() || band_w < px.w) {
    if (it != bands_.end()) bands_.erase(it);
    if (bands_.size() >= bands_kept) bands_.pop_back();
    TexturePtr t(SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                   std::max(px.w, area_.w), band_rows));
    void* pixels = nullptr;
    int pitch = 0;
    if (!t || SDL_LockTexture(t.get(), nullptr, &pixels, &pitch) != 0) {
      SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
      SDL_SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
      SDL_RenderFillRect(renderer_, &px);
      return;
    }
    SDL_QueryTexture(t.get(), nullptr, nullptr, &band_w, nullptr);
    for (int y = 0; y < band_rows; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<Uint8*>(pixels) + y * pitch);
      std::fill(row, row + band_w, rgb);
    }
    SDL_UnlockTexture(t.get());
    SDL_SetTextureBlendMode(t.get(), SDL_BLENDMODE_BLEND);
    bands_.insert(bands_.begin(), {rgb, std::move(t)});
  } else {
    std::rotate(bands_.begin(), it, std::next(it));
  }
  SDL_Texture* band = bands_.front().texture.get();
  SDL_SetTextureAlphaMod(band, c.a);
  for (int y = px.y; y < px.y + px.h; y += band_rows) {
    const SDL_Rect src{0, 0, px.w, std::min(band_rows, px.y + px.h - y)};
    const SDL_Rect dst{px.x, y, src.w, src.h};
    SDL_RenderCopy(renderer_, band, &src, &dst);
  }
}

void Renderer::copy_natural(const CachedTexture& t, Point p, float q, const Affine& m,
                            float alpha) {
  if (axis_aligned(m) && std::fabs(m.a - m.d) < 1e-3f) {
    const Point at = m.apply(p);
    const SDL_Rect dst{static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)),
                       t.w, t.h};
    if (measure(dst)) return;
    SDL_SetTextureAlphaMod(t.texture.get(), alpha8(alpha));
    SDL_RenderCopy(renderer_, t.texture.get(), nullptr, &dst);
    return;
  }
  copy(t, {p.x, p.y, t.w / q, t.h / q}, m, alpha);
}

bool Renderer::covers(const Clip& c, const Look& look, const Affine& m, SDL_Rect clip) {
  if (!axis_aligned(m) || !SDL_RectEquals(&clip, &area_)) return false;
  const Rect box = c.box();
  const SDL_Rect px = pixel_rect(box, m);
  SDL_Rect both{};
  if (!SDL_IntersectRect(&px, &area_, &both) || !SDL_RectEquals(&both, &area_)) return false;
  const auto solid = [](const std::optional<Color>& col) { return !col || col->a == 255; };
  if (look.shape == Look::Shape::rect && look.radius <= 0 && look.fill && solid(look.fill) &&
      solid(look.fill2))
    return true;
  if (look.image.empty()) return false;
  const auto [dw, dh] = design_size(box, m);
  const CachedTexture* t = images_.image(look.image, px.w, px.h, now_, dw, dh);
  return t && t->opaque;
}

void Renderer::draw_look(const Clip& c, const Look& look, const Affine& m, float alpha) {
  const Rect box = c.box();
  const bool plain = look.shape == Look::Shape::rect && look.radius <= 0;
  const bool outlined = look.outline && look.outline_width > 0;
  const bool opaque =
      alpha >= 1 && (!look.fill || look.fill->a == 255) && (!outlined || look.outline->a == 255);
  if (plain && !look.fill2 && axis_aligned(m)) {
    // Rectangles are filled directly: no texture beats a fill (a dimming veil over the whole
    // screen would otherwise be a texture as big as the screen).
    SDL_SetRenderDrawBlendMode(renderer_, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    auto fill = [&](Rect r, Color col) {
      const SDL_Rect px = pixel_rect(r, m);
      if (measure(px)) {
        if (opaque) measure_solid(px);
        return;
      }
      const Uint8 a = opaque ? 255 : alpha8(alpha * col.a / 255.f);
      if (a < 255 && keeps_pixels_) return blend_fill(px, {col.r, col.g, col.b, a});
      SDL_SetRenderDrawColor(renderer_, col.r, col.g, col.b, a);
      SDL_RenderFillRect(renderer_, &px);
    };
    if (look.fill) fill(box, *look.fill);
    if (outlined) {
      const float w = std::min({look.outline_width, box.w / 2, box.h / 2});
      fill({box.x, box.y, box.w, w}, *look.outline);
      fill({box.x, box.y + box.h - w, box.w, w}, *look.outline);
      fill({box.x, box.y + w, w, box.h - 2 * w}, *look.outline);
      fill({box.x + box.w - w, box.y + w, w, box.h - 2 * w}, *look.outline);
    }
  } else if (look.fill || outlined) {
    // Everything else comes from a texture made once per pixel size and colours.
    const auto [w, h] = texture_size(box, m);
    const float q = box.w > 0 ? w / box.w : 1;
    if (const CachedTexture* t = images_.shape(look, w, h, q, now_)) copy(*t, box, m, alpha);
  }
  if (!look.image.empty()) {
    const auto [w, h] = texture_size(box, m);
    const auto [dw, dh] = design_size(box, m);
    if (const CachedTexture* t = images_.image(look.image, w, h, now_, dw, dh))
      copy(*t, box, m, alpha);
  }
}

void Renderer::draw_text(const Clip& c, const Affine& m, float alpha, const Look* look) {
  const TextStyle& style = *c.text_style;
  const Color color = look && look->text_color ? *look->text_color : style.color;
  const float q = drawn_scale(m);
  if (q <= 0) return;
  // Made at the pulse's snapped scale, so a pulsing text is not rendered again every frame.
  const float qt = q * texture_factor();
  const Rect box = c.box();
  const int px = static_cast<int>(std::lround(style.size * qt));
  const int wrap = style.wrap && box.w > 0 ? static_cast<int>(std::lround(box.w * qt)) : 0;
  // A focused field shows a caret where the next character goes.
  const std::string& text = c.input && c.input->focused ? c.text + "|" : c.text;
  int made = px;
  const CachedTexture* t = text_.get(text, style.font, px, wrap, style.align, color, now_, &made);
  if (!t) return;
  // A text made at a near size is drawn at this one.
  const auto scale_of = [&](int made_px) { return qt * static_cast<float>(made_px) / px; };
  float qm = scale_of(made);
  // A line wider than its box is drawn smaller to fit it, never over its neighbours.
  const float natural_w = t->w / qm;
  const float fit = !style.wrap && box.w > 0 && natural_w > box.w ? box.w / natural_w : 1.f;
  const float tw = natural_w * fit, th = t->h / qm * fit;
  const float x = style.align == Align::left    ? box.x
                  : style.align == Align::right ? box.x + box.w - tw
                                                : box.x + (box.w - tw) / 2;
  const Point at{x, box.y + (box.h - th) / 2};
  const auto put = [&](const CachedTexture& tex, Point p, float qs) {
    if (qs == q && fit == 1.f)
      copy_natural(tex, p, q, m, alpha);
    else
      copy(tex, {p.x, p.y, tex.w / qs * fit, tex.h / qs * fit}, m, alpha);
  };
  if (style.shadow) {
    // Two offset dark copies read as one soft shadow.
    const Color dark{0, 0, 0, static_cast<std::uint8_t>(color.a * 0.3f)};
    int shadow_made = px;
    if (const CachedTexture* s =
            text_.get(text, style.font, px, wrap, style.align, dark, now_, &shadow_made)) {
      const float d = std::max(1.f, style.size * 0.04f);
      put(*s, {at.x + d, at.y + d}, scale_of(shadow_made));
      put(*s, {at.x + 2 * d, at.y + 2 * d}, scale_of(shadow_made));
    }
    // Making the shadow may have evicted the text from its cache.
    t = text_.get(text, style.font, px, wrap, style.align, color, now_, &made);
    if (!t) return;
    qm = scale_of(made);
  }
  put(*t, at, qm);
}

bool Renderer::veil_look(const Clip& c, const Look& look, const Affine& m, float alpha,
                         SDL_Rect clip) {
  if (!look.fill || look.fill2 || !look.image.empty() || look.radius > 0 ||
      look.shape != Look::Shape::rect || (look.outline && look.outline_width > 0))
    return false;
  if (alpha >= 1 && look.fill->a == 255) return false;  // a cover, not a veil
  if (!axis_aligned(m) || !SDL_RectEquals(&clip, &area_)) return false;
  const SDL_Rect px = pixel_rect(c.box(), m);
  SDL_Rect both{};
  return SDL_IntersectRect(&px, &area_, &both) && SDL_RectEquals(&both, &area_);
}

}  // namespace tambola
