#include <emscripten.h>

#include <string>

#include "platform/web.hpp"

namespace tambola {

namespace {

EM_JS(int, web_open_address, (const char* address), {
  const url = UTF8ToString(address);
  if (!url.startsWith("https:") && !url.startsWith("http:")) return 0;
  window.open(url, "_blank", "noopener");
  return 1;
});

// 0: not offered, 1: the page tells the player itself (the share sheet, or its word once the
// clipboard answers).
EM_JS(int, web_share, (const char* text), {
  const t = UTF8ToString(text);
  if (Module.tambolaShare) return Module.tambolaShare(t) ? 1 : 0;
  return 0;
});

EM_JS(void, web_keep_awake, (), {
  if (Module.tambolaKeepAwake) Module.tambolaKeepAwake();
});

EM_JS(void, web_full_screen, (), {
  if (Module.tambolaFullScreen) Module.tambolaFullScreen();
});

class WebDevice final : public Device {
 public:
  void keep_awake() override { web_keep_awake(); }
  void full_screen() override { web_full_screen(); }
  // A page cannot close its own tab; it goes back to where the player came from.
  void quit() override {
    EM_ASM({ if (Module.tambolaQuit) Module.tambolaQuit(); });
  }
  void open_address(std::string_view address, std::function<void(bool)> answered) override {
    answered(web_open_address(std::string(address).c_str()) != 0);
  }
  Shared share(std::string_view text) override {
    return web_share(std::string(text).c_str()) != 0 ? Shared::shown : Shared::no;
  }
};

}  // namespace

std::unique_ptr<Device> make_web_device() {
  return std::make_unique<WebDevice>();
}

}  // namespace tambola
