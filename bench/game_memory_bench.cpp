// Resident memory of the game on its game screen with four dealt tickets, drawn for a second of
// frames by the software renderer at 1920x1080 under SDL's dummy video driver.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/headless.hpp"
#include "platform/host.hpp"
#include "platform/layout.hpp"
#include "shell/game.hpp"

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace

int main() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const auto dir = std::filesystem::temp_directory_path() / "tambola-memory-bench";
  std::filesystem::remove_all(dir);
  tambola::HeadlessOptions o;
  o.assets_dir = TAMBOLA_ASSETS_DIR;
  o.data_dir = dir.string();
  o.seed = 1;
  o.with_network = false;
  tambola::HeadlessApp app(o);
  app.run("advance 3500\ntap thambola_icon_1\ndeal 4\n");
  auto& game = app.game();
  game.game_clip("select_card_page").visible = false;

  auto assets = tambola::make_folder_assets(TAMBOLA_ASSETS_DIR);
  tambola::HostOptions ho;
  ho.windowed = true;
  ho.software = true;
  ho.width = 1920;
  ho.height = 1080;
  auto host = tambola::make_sdl_host(ho, *assets);
  for (int frame = 0; frame < 60; ++frame) {
    app.run("advance 16\n");
    host->draw(game.stage(), app.loop().now());
  }
  const long kib = resident_kib();
  std::printf("resident memory on the game screen: %.1f MB (goal: under 80 MB)\n", kib / 1024.0);
  std::filesystem::remove_all(dir);
  return 0;
}
