#include <SDL.h>
#include <SDL_mixer.h>

#include <map>

#include "platform/host.hpp"

namespace tambola {

namespace {

// Overlapping instances each take a channel; more are added when all are busy, up to a bound.
constexpr int first_channels = 32, most_channels = 128;

class MixerAudio final : public Audio {
 public:
  explicit MixerAudio(std::string root) : root_(std::move(root)) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      SDL_Log("sound: no audio (%s); playing nothing", SDL_GetError());
      return;
    }
    Mix_Init(MIX_INIT_OGG);
    if (Mix_OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
      SDL_Log("sound: no sound device (%s); playing nothing", Mix_GetError());
      Mix_Quit();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return;
    }
    channels_ = Mix_AllocateChannels(first_channels);
    open_ = true;
  }

  ~MixerAudio() override {
    if (!open_) return;
    Mix_HaltChannel(-1);
    for (auto& [name, chunk] : chunks_)
      if (chunk) Mix_FreeChunk(chunk);
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void load(std::string_view name) override { chunk(name); }

  void play(std::string_view name, int repeats) override {
    if (repeats < 1) return;
    Mix_Chunk* c = chunk(name);
    if (!c) return;
    int ch = Mix_PlayChannel(-1, c, repeats - 1);
    if (ch < 0 && channels_ < most_channels) {
      channels_ = Mix_AllocateChannels(std::min(most_channels, channels_ + first_channels));
      ch = Mix_PlayChannel(-1, c, repeats - 1);
    }
    if (ch < 0)
      SDL_Log("sound: no free channel for %.*s", static_cast<int>(name.size()), name.data());
  }

  void stop_all() override {
    if (open_) Mix_HaltChannel(-1);
  }

 private:
  // Null for a clip that could not be read; it is logged once and stays silent.
  Mix_Chunk* chunk(std::string_view name) {
    if (!open_) return nullptr;
    auto it = chunks_.find(name);
    if (it != chunks_.end()) return it->second;
    Mix_Chunk* c = nullptr;
    for (const char* ext : {".ogg", ".wav"}) {
      const std::string path = root_ + "/sounds/" + std::string(name) + ext;
      if (SDL_RWops* rw = SDL_RWFromFile(path.c_str(), "rb")) {
        c = Mix_LoadWAV_RW(rw, 1);
        if (!c) SDL_Log("sound: cannot read %s: %s", path.c_str(), Mix_GetError());
        break;
      }
    }
    if (!c) SDL_Log("sound: no clip '%.*s'", static_cast<int>(name.size()), name.data());
    chunks_.emplace(std::string(name), c);
    return c;
  }

  std::string root_;
  bool open_ = false;
  int channels_ = 0;
  std::map<std::string, Mix_Chunk*, std::less<>> chunks_;
};

}  // namespace

std::unique_ptr<Audio> make_sdl_audio(std::string assets_root) {
  return std::make_unique<MixerAudio>(std::move(assets_root));
}

}  // namespace tambola
