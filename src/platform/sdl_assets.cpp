/*
 * Reads whole asset files through SDL into strings, with nullopt for one that cannot be opened or
 * loaded.
 */
#include <SDL.h>

#include "platform/host.hpp"

namespace tambola {

namespace {

class SdlAssets final : public Assets {
 public:
  explicit SdlAssets(std::string root) : root_(std::move(root)) {}

  std::optional<std::string> read(std::string_view path) const override {
    // With an empty root the path is used as given, without a leading slash.
    const std::string full = root_.empty() ? std::string(path) : root_ + "/" + std::string(path);
    SDL_RWops* rw = SDL_RWFromFile(full.c_str(), "rb");
    if (!rw) return std::nullopt;
    std::size_t size = 0;
    // The 1 makes SDL close rw, on failure too.
    void* data = SDL_LoadFile_RW(rw, &size, 1);
    if (!data) return std::nullopt;
    std::string bytes(static_cast<const char*>(data), size);
    SDL_free(data);
    return bytes;
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<Assets> make_sdl_assets(std::string root) {
  return std::make_unique<SdlAssets>(std::move(root));
}

}  // namespace tambola
