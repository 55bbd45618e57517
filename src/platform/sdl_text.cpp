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
}

TextCache::~TextCache() {
  for (auto& [key, f] : fonts_) TTF_CloseFont(f);
  fonts_.clear();
  if (ttf_ok_) TTF_Quit();
}

TTF_Font* TextCache::font(const std::string& name, int px) {
  auto key = std::pair{name, px};
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  auto bytes = font_bytes_.find(name);
  if (bytes == font_bytes_.end()) bytes = font_bytes_.find("regular");
  TTF_Font* f = nullptr;
  if (bytes != font_bytes_.end()) {
    SDL_RWops* rw =
        SDL_RWFromConstMem(bytes->second.data(), static_cast<int>(bytes->second.size()));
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

const CachedTexture* TextCache::get(const std::string& text, const std::string& font_name, int px,
                                    int wrap_px, Align align, Color color, Ms now) {
  if (!ttf_ok_ || text.empty() || px <= 0) return nullptr;
  // Huge sizes only come from extreme scale tweens; a glyph atlas past this helps nobody.
  px = std::min(px, 512);
  const std::uint32_t rgba = (std::uint32_t{color.r} << 24) | (std::uint32_t{color.g} << 16) |
                             (std::uint32_t{color.b} << 8) | color.a;
  Key key{text, font_name, px, wrap_px, static_cast<int>(align), rgba};
  if (auto* hit = cache_.find(key, now)) return hit->texture ? hit : nullptr;

  CachedTexture made;
  if (TTF_Font* f = font(font_name, px)) {
    const SDL_Color fg{color.r, color.g, color.b, color.a};
    SDL_Surface* s = nullptr;
    if (wrap_px > 0) {
      TTF_SetFontWrappedAlign(f, align == Align::left    ? TTF_WRAPPED_ALIGN_LEFT
                                 : align == Align::right ? TTF_WRAPPED_ALIGN_RIGHT
                                                         : TTF_WRAPPED_ALIGN_CENTER);
      s = TTF_RenderUTF8_Blended_Wrapped(f, text.c_str(), fg, static_cast<Uint32>(wrap_px));
    } else {
      s = TTF_RenderUTF8_Blended(f, text.c_str(), fg);
    }
    if (s) {
      made.texture.reset(SDL_CreateTextureFromSurface(renderer_, s));
      made.w = s->w;
      made.h = s->h;
      SDL_FreeSurface(s);
      if (made.texture) SDL_SetTextureBlendMode(made.texture.get(), SDL_BLENDMODE_BLEND);
    }
  }
  auto& stored = cache_.put(key, std::move(made), now);
  return stored.texture ? &stored : nullptr;
}

}  // namespace tambola
