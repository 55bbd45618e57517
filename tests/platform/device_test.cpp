#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/sdl_render.hpp"

namespace tambola {
namespace {

#if defined(__linux__) && !defined(__ANDROID__)
// xdg-open missing, failing (exit 4: no handler) or working: only the last opens the page. The
// answer comes as an event, never from inside the call, so the event thread never waits on it.
TEST(SdlDevice, OpeningAnAddressSaysWhetherXdgOpenCould) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  const std::filesystem::path bin =
      std::filesystem::temp_directory_path() / ("tambola-xdg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(bin);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  auto device = make_sdl_device(nullptr, true);
  auto with_xdg_open = [&](const char* body) {
    std::filesystem::remove(bin / "xdg-open");
    if (body) {
      std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << body << "\n";
      std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    }
    setenv("PATH", bin.c_str(), 1);
    std::optional<bool> opened;
    device->open_address("https://store.example.com/apps/tambola",
                         [&](bool yes) { opened = yes; });
    setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(opened) << "answered inside the call";
    SDL_Event e;
    for (int i = 0; i < 100 && !opened; ++i)
      if (SDL_WaitEventTimeout(&e, 100)) device->handle(e);
    EXPECT_TRUE(opened) << "no answer";
    return opened.value_or(false);
  };
  EXPECT_FALSE(with_xdg_open(nullptr));
  EXPECT_FALSE(with_xdg_open("exit 4"));
  EXPECT_TRUE(with_xdg_open("exit 0"));
  EXPECT_TRUE(with_xdg_open("exec /bin/sleep 1")) << "a browser still running counts as opened";
  std::filesystem::remove_all(bin);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}
#endif

}  // namespace
}  // namespace tambola
