/*
 * Turns text into textures and keeps them in a cache keyed by text, font, size, wrap width,
 * alignment and colour. A request looks for an exact entry, then perhaps one of a near size, and
 * only then opens a face and renders. Unwrapped text that the main face cannot fully cover is
 * split into runs, each drawn in a face that has its glyphs, and joined into one surface. Opened
 * faces read from font bytes held by the same object, so those bytes must stay unchanged while a
 * face is open.
 */
#include <algorithm>

#include "platform/sdl_render.hpp"

namespace tambola {

TextCache::TextCache(SDL_Renderer* renderer, const Assets& assets, const FontFiles& fonts,
                     std::size_t budget)
    : renderer_(renderer), cache_(budget) {
  // TTF_Init counts its callers, so every cache may init and quit.
  ttf_ok_ = TTF_Init() == 0;
  if (!ttf_ok_) {
    SDL_Log("text: %s", TTF_GetError());
    return;
  }
  for (const auto& [name, path] : {std::pair{"regular", fonts.regular}, {"bold", fonts.bold}}) {
    if (auto bytes = assets.read(path))
      font_bytes_[name] = std::move(*bytes);
    else
      SDL_Log("text: no font file %s", path.c_str());
  }
  for (const auto& f : fonts.fallbacks) {
    auto bytes = assets.read(f.file);
    if (!bytes) {
      SDL_Log("text: no font file %s", f.file.c_str());
      continue;
    }
    // Both lists grow together and a missing file is skipped in both, so index i in fallbacks()
    // pairs a file's settings with its own bytes.
    fallback_files_.push_back(f);
    fallback_bytes_.push_back(std::move(*bytes));
  }
}

// Faces must be closed before TTF_Quit, and this body runs before the members holding their font
// bytes are destroyed. TTF_Quit is called only to match a TTF_Init that succeeded.
TextCache::~TextCache() {
  for (auto& [key, f] : fonts_) TTF_CloseFont(f);
  fonts_.clear();
  for (auto& [key, list] : fallback_fonts_)
    for (TTF_Font* f : list)
      if (f) TTF_CloseFont(f);
  if (ttf_ok_) TTF_Quit();
}

// Opens a face once per name and size. An unknown name borrows the regular bytes but is stored
// under the name asked for, and a failed open is stored as null so that it is not tried again.
TTF_Font* TextCache::font(const std::string& name, int px) {
  auto key = std::pair{name, px};
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  auto bytes = font_bytes_.find(name);
  if (bytes == font_bytes_.end()) bytes = font_bytes_.find("regular");
  TTF_Font* f = nullptr;
  if (bytes != font_bytes_.end()) {
    SDL_RWops* rw =
        SDL_RWFromConstMem(bytes->second.data(), static_cast<int>(bytes->second.size()));
    // The 1 lets SDL_ttf close the stream along with the face; the memory behind the stream still
    // belongs to font_bytes_.
    f = TTF_OpenFontRW(rw, 1, px);
    if (!f) SDL_Log("text: font %s at %d px: %s", name.c_str(), px, TTF_GetError());
  }
  if (!f && !missing_logged_) {
    SDL_Log("text: no usable font '%s'; its texts stay blank", name.c_str());
    missing_logged_ = true;
  }
  fonts_[key] = f;
  return f;
}

// Opens the whole fallback list on the first request for a size and weight; later calls return the
// same list. Its order is that of fallback_files_, which makes earlier files win in render_runs().
const std::vector<TTF_Font*>& TextCache::fallbacks(int px, bool bold) {
  auto [it, made] = fallback_fonts_.try_emplace({px, bold});
  if (!made) return it->second;
  for (std::size_t i = 0; i < fallback_files_.size(); ++i) {
    const std::string& bytes = fallback_bytes_[i];
    TTF_Font* f =
        TTF_OpenFontRW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1, px);
    if (f) {
      TTF_SetFontScriptName(f, fallback_files_[i].script.c_str());
      if (fallback_files_[i].right_to_left) TTF_SetFontDirection(f, TTF_DIRECTION_RTL);
      // Each fallback has a single file, so bold is a style applied to it, not a separate face.
      if (bold) TTF_SetFontStyle(f, TTF_STYLE_BOLD);
    }
    // A failed open is kept as null, which provides() treats as having no glyphs.
    it->second.push_back(f);
  }
  return it->second;
}

namespace {

// UTF-8 text as (code point, byte offset, byte length); invalid bytes stand alone as U+FFFD.
struct CodePoint {
  char32_t cp;
  std::size_t at, len;
};
std::vector<CodePoint> code_points_of(const std::string& text) {
  std::vector<CodePoint> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    // A sequence cut off by the end of the text falls back to one byte and becomes U+FFFD, so the
    // loop below never reads past the end.
    if (i + len > text.size()) len = 1;
    // The mask keeps the payload bits of the lead byte. For C3 A9, len is 2 and the mask 0x1f,
    // leaving 3; the next byte adds 0x29, giving 3 * 64 + 41 = 233, U+00E9.
    char32_t cp = len == 1 ? (lead < 0x80 ? lead : 0xfffd) : lead & (0x7f >> len);
    for (std::size_t b = 1; b < len; ++b) cp = (cp << 6) | (text[i + b] & 0x3f);
    out.push_back({cp, i, len});
    i += len;
  }
  return out;
}

bool provides(TTF_Font* f, char32_t cp) {
  return f && TTF_GlyphIsProvided32(f, static_cast<Uint32>(cp));
}

bool latin_letter_or_digit(char32_t cp) {
  return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
}

}  // namespace

SDL_Surface* TextCache::render_runs(TTF_Font* primary, const std::string& text, int px, bool bold,
                                    SDL_Color fg) {
  const auto cps = code_points_of(text);
  bool all_primary = true;
  for (const auto& c : cps) all_primary = all_primary && provides(primary, c.cp);
  if (all_primary || fallback_files_.empty()) return TTF_RenderUTF8_Blended(primary, text.c_str(), fg);

  // Each code point stays in the face of the run it is in when that face has it (a script's
  // marks, spaces between its words); Latin letters and digits go back to the game's own face.
  const auto& faces = fallbacks(px, bold);
  struct Run {
    TTF_Font* font;
    std::size_t from, to;
  };
  // If the primary face has only Latin and spaces and a fallback has Bengali and spaces, "12 অ আ
  // 3" gives three runs: "12 ", "অ আ " and "3".
  std::vector<Run> runs;
  for (const auto& c : cps) {
    TTF_Font* cur = runs.empty() ? nullptr : runs.back().font;
    TTF_Font* pick = nullptr;
    if (cur && cur != primary && provides(cur, c.cp) && !latin_letter_or_digit(c.cp))
      pick = cur;
    else if (provides(primary, c.cp))
      pick = primary;
    else
      for (TTF_Font* f : faces)
        if (provides(f, c.cp)) {
          pick = f;
          break;
        }
    // When no face has the glyph, the current run goes on, so an unknown character does not split
    // it.
    if (!pick) pick = cur ? cur : primary;
    if (cur == pick)
      runs.back().to = c.at + c.len;
    else
      runs.push_back({pick, c.at, c.at + c.len});
  }
  std::vector<SDL_Surface*> parts;
  int width = 0, ascent = 0, descent = 0;
  for (const Run& r : runs) {
    const std::string piece = text.substr(r.from, r.to - r.from);
    SDL_Surface* part = TTF_RenderUTF8_Blended(r.font, piece.c_str(), fg);
    // Null parts are stored too, because the blit loop uses the same index for parts and runs.
    parts.push_back(part);
    if (!part) continue;
    width += part->w;
    ascent = std::max(ascent, TTF_FontAscent(r.font));
    // Ascent and descent are maximised separately so that all runs fit around one baseline, even
    // when the tallest part is not the one reaching lowest.
    descent = std::max(descent, part->h - TTF_FontAscent(r.font));
  }
  SDL_Surface* line = width > 0 && ascent + descent > 0
                          ? SDL_CreateRGBSurfaceWithFormat(0, width, ascent + descent, 32,
                                                           SDL_PIXELFORMAT_ARGB8888)
                          : nullptr;
  int x = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SDL_Surface* part = parts[i];
    if (!part) continue;
    if (line) {
      // Without blending, colour and alpha are copied as they are. Blending onto the transparent
      // line would darken soft edges, since alpha is applied again when the texture is drawn.
      SDL_SetSurfaceBlendMode(part, SDL_BLENDMODE_NONE);
      // The offset lines up baselines: with a line ascent of 30, a face with ascent 24 starts at y
      // = 6.
      SDL_Rect to{x, ascent - TTF_FontAscent(runs[i].font), part->w, part->h};
      SDL_BlitSurface(part, nullptr, line, &to);
    }
    x += part->w;
    SDL_FreeSurface(part);
  }
  return line;
}

// Returns an entry owned by the cache, or null when there is nothing to draw. When made_px is
// given, it can come back different from px if a near size is used, so the caller must read it to
// scale the result.
const CachedTexture* TextCache::get(const std::string& text, const std::string& font_name, int px,
                                    int wrap_px, Align align, Color color, Ms now, int* made_px) {
  if (!ttf_ok_ || text.empty() || px <= 0) return nullptr;
  if (made_px) *made_px = px;
  // Huge sizes only come from extreme scale tweens; a glyph atlas past this helps nobody.
  px = std::min(px, 512);
  // Packs the colour into one comparable number: 255, 128, 0 with alpha 255 becomes 0xff8000ff.
  const std::uint32_t rgba = (std::uint32_t{color.r} << 24) | (std::uint32_t{color.g} << 16) |
                             (std::uint32_t{color.b} << 8) | color.a;
  Key key{text, font_name, px, wrap_px, static_cast<int>(align), rgba};
  if (auto* hit = cache_.find(key, now)) return hit->texture ? hit : nullptr;
  if (near_sizes_ && wrap_px == 0 && made_px) {
    // Each size is a face opened and a line shaped: an animation scaling a text passes many.
    std::optional<Key> larger;
    bool smaller = false;
    // The key begins with text and font, so the walk starts at this pair's lowest possible key and
    // ends at the first entry with another text or font.
    cache_.each_from({text, font_name, 0, 0, 0, 0}, [&](const Key& k, const CachedTexture& t) {
      const auto& [kt, kf, kpx, kwrap, kalign, krgba] = k;
      if (kt != text || kf != font_name) return false;
      if (!t.texture || kwrap != 0 || kalign != static_cast<int>(align) || krgba != rgba)
        return true;
      // The closest larger size wins: for px 36, with 40 and 48 both near enough, 40 is taken.
      if (kpx > px && within_near_size(kpx, px) && (!larger || kpx < std::get<2>(*larger)))
        larger = k;
      if (kpx < px && within_near_size(px, kpx)) smaller = true;
      return true;
    });
    if (larger) {
      *made_px = std::get<2>(*larger);
      return cache_.find(*larger, now);
    }
    if (smaller) {
      *made_px = px = std::min(512, grown_size(px));
      // The key must follow px, so the texture is stored under the size it is really rendered at.
      // That size may already be cached, hence the second lookup.
      std::get<2>(key) = px;
      if (auto* hit = cache_.find(key, now)) return hit->texture ? hit : nullptr;
    }
  }
  // A default until_ means no time limit. Cached texts are still served after the deadline,
  // because the lookups come first; a text held back here is not stored, so a later call can
  // render it.
  if (until_ != std::chrono::steady_clock::time_point{} &&
      std::chrono::steady_clock::now() >= until_) {
    held_ = true;
    return nullptr;
  }

  CachedTexture made;
  ++made_;
  if (TTF_Font* f = font(font_name, px)) {
    const SDL_Color fg{color.r, color.g, color.b, color.a};
    SDL_Surface* s = nullptr;
    if (wrap_px > 0) {
      TTF_SetFontWrappedAlign(f, align == Align::left    ? TTF_WRAPPED_ALIGN_LEFT
                                 : align == Align::right ? TTF_WRAPPED_ALIGN_RIGHT
                                                         : TTF_WRAPPED_ALIGN_CENTER);
      s = TTF_RenderUTF8_Blended_Wrapped(f, text.c_str(), fg, static_cast<Uint32>(wrap_px));
    } else {
      s = render_runs(f, text, px, font_name == "bold", fg);
    }
    if (s) {
      made.texture.reset(SDL_CreateTextureFromSurface(renderer_, s));
      made.w = s->w;
      made.h = s->h;
      SDL_FreeSurface(s);
      if (made.texture) SDL_SetTextureBlendMode(made.texture.get(), SDL_BLENDMODE_BLEND);
    }
  }
  // A failed render is stored without a texture, so the next request for the same key returns null
  // at the lookup instead of rendering again.
  auto& stored = cache_.put(key, std::move(made), now);
  return stored.texture ? &stored : nullptr;
}

}  // namespace tambola
