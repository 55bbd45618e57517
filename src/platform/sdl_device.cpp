#include <SDL.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#if defined(__linux__) && !defined(__ANDROID__)
#include <spawn.h>
#include <sys/wait.h>

#include <system_error>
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
// when it ends. The wait is a helper thread's, which sends the answer back as an event.
void open_with_xdg(const std::string& address, std::uint32_t event, std::intptr_t id) {
  const auto answer = [event, id](bool opened) {
    SDL_Event e{};
    e.type = event;
    e.user.code = opened ? 1 : 0;
    e.user.data1 = reinterpret_cast<void*>(id);
    if (SDL_PushEvent(&e) < 0) SDL_Log("device: answer of a link lost: %s", SDL_GetError());
  };
  pid_t pid = 0;
  char program[] = "xdg-open";
  char* argv[] = {program, const_cast<char*>(address.c_str()), nullptr};
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) {
    SDL_Log("device: no xdg-open to open %s", address.c_str());
    answer(false);
    return;
  }
  try {
    std::thread([pid, address, answer] {
    for (int waited = 0; waited < 600; waited += 20) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        const bool opened = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!opened)
          SDL_Log("device: xdg-open could not open %s (status %d)", address.c_str(),
                  WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        answer(opened);
        return;
      }
      SDL_Delay(20);
    }
    answer(true);
    waitpid(pid, nullptr, 0);
    }).detach();
  } catch (const std::system_error&) {
    answer(true);  // started; left unreaped
  }
}
#endif

class WindowDevice final : public SdlDevice {
 public:
  WindowDevice(SDL_Window* window, bool windowed)
      : window_(window), windowed_(windowed), answer_event_(SDL_RegisterEvents(1)) {}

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

  void open_address(std::string_view address, std::function<void(bool)> answered) override {
#if defined(__linux__) && !defined(__ANDROID__)
    if (answer_event_ == static_cast<std::uint32_t>(-1)) {
      SDL_Log("device: no event left for a link's answer");
      answered(false);
      return;
    }
    const std::intptr_t id = next_id_++;
    waiting_.emplace(id, std::move(answered));
    open_with_xdg(std::string(address), answer_event_, id);
#else
    if (SDL_OpenURL(std::string(address).c_str()) == 0) return answered(true);
    SDL_Log("device: cannot open %.*s: %s", static_cast<int>(address.size()), address.data(),
            SDL_GetError());
    answered(false);
#endif
  }

  bool handle(const SDL_Event& e) override {
    if (e.type != answer_event_ || answer_event_ == static_cast<std::uint32_t>(-1)) return false;
    auto it = waiting_.find(reinterpret_cast<std::intptr_t>(e.user.data1));
    if (it == waiting_.end()) return true;
    auto answered = std::move(it->second);
    waiting_.erase(it);
    answered(e.user.code != 0);
    return true;
  }

  Shared share(std::string_view text) override {
    if (SDL_SetClipboardText(std::string(text).c_str()) == 0) return Shared::copied;
    SDL_Log("device: no clipboard: %s", SDL_GetError());
    return Shared::no;
  }

 private:
  SDL_Window* window_;
  bool windowed_;
  std::uint32_t answer_event_;
  std::intptr_t next_id_ = 1;
  std::map<std::intptr_t, std::function<void(bool)>> waiting_;
};

}  // namespace

std::unique_ptr<SdlDevice> make_sdl_device(SDL_Window* window, bool windowed) {
  return std::make_unique<WindowDevice>(window, windowed);
}

}  // namespace tambola
