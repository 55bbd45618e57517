#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sdl_render.hpp"

namespace tambola {
namespace {

#if defined(__linux__) && !defined(__ANDROID__)
// xdg-open missing, failing (exit 4: no handler) or working: only the last opens the page.
TEST(SdlDevice, OpeningAnAddressSaysWhetherXdgOpenCould) {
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
    const bool opened = device->open_address("https://store.example.com/apps/tambola");
    setenv("PATH", path.c_str(), 1);
    return opened;
  };
  EXPECT_FALSE(with_xdg_open(nullptr));
  EXPECT_FALSE(with_xdg_open("exit 4"));
  EXPECT_TRUE(with_xdg_open("exit 0"));
  std::filesystem::remove_all(bin);
}
#endif

}  // namespace
}  // namespace tambola
