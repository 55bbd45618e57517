/*
 * Draws one frame of a clip tree at a given time into an off-screen surface and writes it as a
 * PNG. Non-positive sizes and failures to create the surface, create the renderer or write the
 * file return false.
 */
#include <SDL_image.h>

#include "platform/sdl_render.hpp"

namespace tambola {

bool save_screenshot(const Clip& root, Ms now, const Assets& assets, const std::string& file,
                     int width, int height, const FontFiles& fonts) {
  if (width <= 0 || height <= 0) return false;
  // A surface of its own with the software renderer: no window or video driver needed.
  SDL_Surface* surface =
      SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) {
    SDL_Log("screenshot: %s", SDL_GetError());
    return false;
  }
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
  bool ok = false;
  if (renderer) {
    {
      // The inner scope ends this object before the SDL renderer it was given is destroyed.
      Renderer draw(renderer, assets, fonts);
      draw.draw(root, now);
      // SDL may queue draw calls, so the flush puts them into the surface's pixels before these
      // are saved.
      SDL_RenderFlush(renderer);
    }
    SDL_DestroyRenderer(renderer);
    ok = IMG_SavePNG(surface, file.c_str()) == 0;
    if (!ok) SDL_Log("screenshot: cannot write %s: %s", file.c_str(), IMG_GetError());
  } else {
    SDL_Log("screenshot: %s", SDL_GetError());
  }
  SDL_FreeSurface(surface);
  return ok;
}

}  // namespace tambola
