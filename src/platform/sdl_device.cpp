#include <SDL.h>

#include <string>

#if defined(__linux__) && !defined(__ANDROID__)
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;
#endif

#include "platform/sdl_render.hpp"

namespace tambola {

namespace {

#if defined(__linux__) && !defined(__ANDROID__)
// SDL_OpenURL says yes on Linux whatever xdg-open does, so the game runs xdg-open itself and
// reads its answer: missing, or ending in failure, is a no. A browser that xdg-open starts in
// the foreground keeps it running; after a short wait that counts as a yes, and it is reaped
// when it ends.
bool open_with_xdg(const std::string& address) {
  pid_t pid = 0;
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(address.c_str()), nullptr};
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
    SDL_Log("device: no xdg-open to open %s", address.c_str());
    return false;
  }
  for (int waited = 0; waited < 600; waited += 20) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      SDL_Log("device: xdg-open could not open %s (status %d)", address.c_str(),
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      return false;
    }
    SDL_Delay(20);
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return true;
}
#endif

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
#if defined(__linux__) && !defined(__ANDROID__)
    return open_with_xdg(std::string(address));
#else
    if (SDL_OpenURL(std::string(address).c_str()) == 0) return true;
    SDL_Log("device: cannot open %.*s: %s", static_cast<int>(address.size()), address.data(),
            SDL_GetError());
    return false;
#endif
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
