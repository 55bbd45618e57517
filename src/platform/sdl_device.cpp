#include <SDL.h>

#include <string>

#include "platform/sdl_render.hpp"

namespace tambola {

namespace {

class SdlDevice final : public Device {
 public:
  SdlDevice(SDL_Window* window, bool windowed) : window_(window), windowed_(windowed) {}

  void keep_awake() override { SDL_DisableScreenSaver(); }

  void full_screen() override {
    // Desktop full screen keeps the keyboard and the window manager's key handling.
    if (windowed_ || !window_) return;
    if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
      SDL_Log("device: no full screen: %s", SDL_GetError());
  }

  void quit() override {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
  }

  bool open_address(std::string_view address) override {
    if (SDL_OpenURL(std::string(address).c_str()) == 0) return true;
    SDL_Log("device: cannot open %.*s: %s", static_cast<int>(address.size()), address.data(),
            SDL_GetError());
    return false;
  }

  bool share(std::string_view text) override {
    if (SDL_SetClipboardText(std::string(text).c_str()) == 0) return true;
    SDL_Log("device: no clipboard: %s", SDL_GetError());
    return false;
  }

 private:
  SDL_Window* window_;
  bool windowed_;
};

}  // namespace

std::unique_ptr<Device> make_sdl_device(SDL_Window* window, bool windowed) {
  return std::make_unique<SdlDevice>(window, windowed);
}

}  // namespace tambola
