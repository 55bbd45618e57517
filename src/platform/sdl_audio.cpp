#include <SDL.h>
#include <SDL_mixer.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/host.hpp"

namespace tambola {

namespace {

// SDL2_mixer and the dozens of codec and synthesiser libraries it needs on a desktop are loaded
// when the first sound plays, not before the game's first frame.
struct Mixer {
  int (*Init)(int);
  void (*Quit)();
  int (*OpenAudio)(int, Uint16, int, int);
  void (*CloseAudio)();
  int (*QuerySpec)(int*, Uint16*, int*);
  int (*AllocateChannels)(int);
  int (*PlayChannelTimed)(int, Mix_Chunk*, int, int);
  int (*HaltChannel)(int);
  int (*Playing)(int);
  void (*FreeChunk)(Mix_Chunk*);
  Mix_Chunk* (*QuickLoad_RAW)(Uint8*, Uint32);
  Mix_Music* (*LoadMUS_RW)(SDL_RWops*, int);
  int (*PlayMusic)(Mix_Music*, int);
  int (*HaltMusic)();
  void (*FreeMusic)(Mix_Music*);
};

// Null, logged once, when the library or one of its functions is missing. It stays loaded.
const Mixer* mixer() {
  static const std::optional<Mixer> loaded = []() -> std::optional<Mixer> {
    Mixer m{};
    bool ok = true;
#ifdef TAMBOLA_MIXER_LIBRARY
    void* lib = SDL_LoadObject(TAMBOLA_MIXER_LIBRARY);
    if (!lib) {
      SDL_Log("sound: no %s (%s); playing nothing", TAMBOLA_MIXER_LIBRARY, SDL_GetError());
      return std::nullopt;
    }
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(SDL_LoadFunction(lib, name));
      ok = ok && fn;
    };
#define TAMBOLA_MIXER_FUNCTION(f) get(m.f, "Mix_" #f)
#else
#define TAMBOLA_MIXER_FUNCTION(f) (m.f = &Mix_##f)
#endif
    TAMBOLA_MIXER_FUNCTION(Init);
    TAMBOLA_MIXER_FUNCTION(Quit);
    TAMBOLA_MIXER_FUNCTION(OpenAudio);
    TAMBOLA_MIXER_FUNCTION(CloseAudio);
    TAMBOLA_MIXER_FUNCTION(QuerySpec);
    TAMBOLA_MIXER_FUNCTION(AllocateChannels);
    TAMBOLA_MIXER_FUNCTION(PlayChannelTimed);
    TAMBOLA_MIXER_FUNCTION(HaltChannel);
    TAMBOLA_MIXER_FUNCTION(Playing);
    TAMBOLA_MIXER_FUNCTION(FreeChunk);
    TAMBOLA_MIXER_FUNCTION(QuickLoad_RAW);
    TAMBOLA_MIXER_FUNCTION(LoadMUS_RW);
    TAMBOLA_MIXER_FUNCTION(PlayMusic);
    TAMBOLA_MIXER_FUNCTION(HaltMusic);
    TAMBOLA_MIXER_FUNCTION(FreeMusic);
#undef TAMBOLA_MIXER_FUNCTION
    if (!ok) {
      SDL_Log("sound: the sound library lacks a function (%s); playing nothing", SDL_GetError());
      return std::nullopt;
    }
    return m;
  }();
  return loaded ? &*loaded : nullptr;
}

// Overlapping instances each take a channel; more are added when all are busy, up to a bound.
constexpr int first_channels = 32, most_channels = 128;
// Longer clips (the music loops) are streamed from their file's bytes instead of decoded whole.
constexpr double stream_from_seconds = 10;

// Vorbis reads from the file's bytes in memory.
struct MemoryFile {
  const std::string* bytes;
  std::size_t at = 0;
};
std::size_t mem_read(void* out, std::size_t size, std::size_t n, void* src) {
  auto& f = *static_cast<MemoryFile*>(src);
  const std::size_t want = size * n, left = f.bytes->size() - f.at, got = std::min(want, left);
  std::memcpy(out, f.bytes->data() + f.at, got);
  f.at += got;
  return size ? got / size : 0;
}
int mem_seek(void* src, ogg_int64_t offset, int whence) {
  auto& f = *static_cast<MemoryFile*>(src);
  const auto size = static_cast<ogg_int64_t>(f.bytes->size());
  const ogg_int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.at : size;
  if (base + offset < 0 || base + offset > size) return -1;
  f.at = static_cast<std::size_t>(base + offset);
  return 0;
}
long mem_tell(void* src) {
  return static_cast<long>(static_cast<MemoryFile*>(src)->at);
}
const ov_callbacks memory_callbacks{mem_read, mem_seek, nullptr, mem_tell};

// A clip as it is kept: samples at its own rate and channels, or its file for streaming.
struct Sound {
  SDL_AudioFormat format = AUDIO_S16SYS;
  int channels = 1, rate = 22050;
  std::vector<Uint8> samples;
  std::string file;  // streamed clips only
  Mix_Music* music = nullptr;
  // Clips decoded ahead are also kept converted to the device's format, once, and every play
  // shares this chunk.
  Mix_Chunk* chunk = nullptr;
  Uint8* device_samples = nullptr;
  bool streamed() const { return !file.empty(); }
};

class MixerAudio final : public Audio {
 public:
  MixerAudio(std::string root, bool ahead)
      : assets_(make_sdl_assets(std::move(root))), ahead_(ahead) {}

  ~MixerAudio() override {
    if (!open_) return;
    mix_->HaltMusic();
    mix_->HaltChannel(-1);
    sweep();
    for (auto& [name, s] : sounds_) {
      if (!s) continue;
      if (s->music) mix_->FreeMusic(s->music);
      if (s->chunk) mix_->FreeChunk(s->chunk);
      SDL_free(s->device_samples);
    }
    mix_->CloseAudio();
    mix_->Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  // Clips are read and decoded when first played, or ahead in prepare_some(): start-up opens no
  // file and no device.
  void load(std::string_view name) override {
    if (ahead_ && !sounds_.count(name)) ahead_of_play_.emplace_back(name);
  }

  // Each clip is decoded, then converted to the device's format, in steps of its own when the
  // budget is spent between the two: each alone costs a few ms on the page's one thread.
  bool prepare_some(double budget_ms) override {
    const Uint64 start = SDL_GetPerformanceCounter();
    const double per_ms = static_cast<double>(SDL_GetPerformanceFrequency()) / 1000;
    const auto spent = [&] {
      return static_cast<double>(SDL_GetPerformanceCounter() - start) >= budget_ms * per_ms;
    };
    while (!ahead_of_play_.empty()) {
      Sound* s = sound(ahead_of_play_.front(), /*quiet=*/true);
      if (s && !s->streamed() && !s->chunk) {
        if (spent()) break;
        if (open()) keep_converted(*s);
      } else if (!s && !sounds_.count(ahead_of_play_.front())) {
        not_found_ahead_.push_back(ahead_of_play_.front());
      }
      ahead_of_play_.pop_front();
      if (spent()) break;
    }
    return !ahead_of_play_.empty();
  }

  void files_arrived() override {
    for (auto& name : not_found_ahead_) ahead_of_play_.push_back(std::move(name));
    not_found_ahead_.clear();
  }

  void play(std::string_view name, int repeats) override {
    if (repeats < 1 || !open()) return;
    Sound* s = sound(name);
    if (!s) return;
    if (s->streamed()) {
      // One stream at a time: a new music replaces the one playing.
      if (!s->music) {
        s->music = mix_->LoadMUS_RW(
            SDL_RWFromConstMem(s->file.data(), static_cast<int>(s->file.size())), 1);
        if (!s->music) {
          SDL_Log("sound: cannot stream %.*s: %s", static_cast<int>(name.size()), name.data(),
                  SDL_GetError());
          return;
        }
      }
      mix_->PlayMusic(s->music, repeats);
      return;
    }
    sweep();
    if (ahead_) {
      // Converted once and kept: no conversion in the step that plays it.
      if (!s->chunk) keep_converted(*s);
      if (!s->chunk) return;
      if (play_on_channel(s->chunk, repeats) < 0)
        SDL_Log("sound: no free channel for %.*s", static_cast<int>(name.size()), name.data());
      return;
    }
    Playing p = converted(*s);
    if (!p.chunk) return;
    const int ch = play_on_channel(p.chunk, repeats);
    if (ch < 0) {
      SDL_Log("sound: no free channel for %.*s", static_cast<int>(name.size()), name.data());
      release(p);
      return;
    }
    playing_[ch] = p;
  }

  void stop_all() override {
    if (!open_) return;
    mix_->HaltChannel(-1);
    mix_->HaltMusic();
    sweep();
  }

 private:
  // The device's samples of one playing instance, freed once its channel is done.
  struct Playing {
    Mix_Chunk* chunk = nullptr;
    Uint8* samples = nullptr;
  };

  // The channel it plays on; -1 when every channel, up to the bound, is busy.
  int play_on_channel(Mix_Chunk* chunk, int repeats) {
    int ch = mix_->PlayChannelTimed(-1, chunk, repeats - 1, -1);
    if (ch < 0 && channels_ < most_channels) {
      channels_ = mix_->AllocateChannels(std::min(most_channels, channels_ + first_channels));
      ch = mix_->PlayChannelTimed(-1, chunk, repeats - 1, -1);
    }
    return ch;
  }

  // The clip's chunk at the device's format, its own samples freed either way: a clip that
  // cannot be converted stays silent (logged by converted()) instead of being tried each play.
  void keep_converted(Sound& s) {
    if (s.chunk || s.streamed()) return;
    Playing p = converted(s);
    s.chunk = p.chunk;
    s.device_samples = p.samples;
    std::vector<Uint8>().swap(s.samples);
  }

  void release(Playing& p) {
    if (p.chunk) mix_->FreeChunk(p.chunk);
    SDL_free(p.samples);
    p = {};
  }

  void sweep() {
    for (auto it = playing_.begin(); it != playing_.end();) {
      if (mix_->Playing(it->first)) {
        ++it;
        continue;
      }
      release(it->second);
      it = playing_.erase(it);
    }
  }

  // Opened on the first play, so nothing of the device slows the first frame.
  bool open() {
    if (open_ || tried_) return open_;
    tried_ = true;
    mix_ = mixer();
    if (!mix_) return false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      SDL_Log("sound: no audio (%s); playing nothing", SDL_GetError());
      return false;
    }
    mix_->Init(MIX_INIT_OGG);
    if (mix_->OpenAudio(44100, MIX_DEFAULT_FORMAT, 2, 1024) != 0) {
      SDL_Log("sound: no sound device (%s); playing nothing", SDL_GetError());
      mix_->Quit();
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    int channels = 0;
    mix_->QuerySpec(&device_rate_, &device_format_, &channels);
    device_channels_ = channels;
    channels_ = mix_->AllocateChannels(first_channels);
    open_ = true;
    return true;
  }

  Playing converted(const Sound& s) {
    Playing p;
    if (s.samples.empty()) return p;
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, s.format, static_cast<Uint8>(s.channels), s.rate, device_format_,
                          static_cast<Uint8>(device_channels_), device_rate_) < 0) {
      SDL_Log("sound: cannot convert: %s", SDL_GetError());
      return p;
    }
    cvt.len = static_cast<int>(s.samples.size());
    p.samples = static_cast<Uint8*>(SDL_malloc(static_cast<std::size_t>(cvt.len) * cvt.len_mult));
    if (!p.samples) return p;
    std::memcpy(p.samples, s.samples.data(), s.samples.size());
    cvt.buf = p.samples;
    if (cvt.needed && SDL_ConvertAudio(&cvt) != 0) {
      release(p);
      return p;
    }
    const int len = cvt.needed ? cvt.len_cvt : cvt.len;
    // The conversion's room is several times what it leaves; a kept clip keeps only that.
    if (ahead_)
      if (auto* fit = static_cast<Uint8*>(SDL_realloc(p.samples, static_cast<std::size_t>(len))))
        p.samples = fit;
    p.chunk = mix_->QuickLoad_RAW(p.samples, static_cast<Uint32>(len));
    if (!p.chunk) release(p);
    return p;
  }

  static std::unique_ptr<Sound> from_ogg(std::string bytes, const std::string& path) {
    MemoryFile f{&bytes};
    OggVorbis_File vf;
    if (ov_open_callbacks(&f, &vf, nullptr, 0, memory_callbacks) != 0) {
      SDL_Log("sound: cannot read %s: not Ogg Vorbis", path.c_str());
      return nullptr;
    }
    auto s = std::make_unique<Sound>();
    const vorbis_info* info = ov_info(&vf, -1);
    s->rate = static_cast<int>(info->rate);
    s->channels = info->channels;
    const ogg_int64_t frames = ov_pcm_total(&vf, -1);
    if (frames > 0 && frames >= stream_from_seconds * s->rate) {
      ov_clear(&vf);
      s->file = std::move(bytes);
      return s;
    }
    if (frames > 0) s->samples.reserve(static_cast<std::size_t>(frames) * s->channels * 2);
    char buf[8192];
    int section = 0;
    const int big_endian = SDL_BYTEORDER == SDL_BIG_ENDIAN;
    while (true) {
      const long got = ov_read(&vf, buf, sizeof buf, big_endian, 2, 1, &section);
      if (got == OV_HOLE) continue;
      if (got <= 0) {
        if (got < 0) SDL_Log("sound: %s is damaged; playing what was read", path.c_str());
        break;
      }
      s->samples.insert(s->samples.end(), buf, buf + got);
    }
    ov_clear(&vf);
    return s;
  }

  static std::unique_ptr<Sound> from_wav(const std::string& bytes, const std::string& path) {
    SDL_AudioSpec spec;
    Uint8* data = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV_RW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1, &spec,
                        &data, &len)) {
      SDL_Log("sound: cannot read %s: %s", path.c_str(), SDL_GetError());
      return nullptr;
    }
    auto s = std::make_unique<Sound>();
    s->format = spec.format;
    s->channels = spec.channels;
    s->rate = spec.freq;
    s->samples.assign(data, data + len);
    SDL_FreeWAV(data);
    return s;
  }

  // Null for a clip that could not be read; it is logged once and stays silent. One not found
  // is not kept: it plays once its file is there (the page's sounds arrive after its first
  // frame), and is skipped until then; quiet: not logged as missing (only a play is).
  Sound* sound(std::string_view name, bool quiet = false) {
    auto it = sounds_.find(name);
    if (it != sounds_.end()) return it->second.get();
    std::unique_ptr<Sound> s;
    bool found = false;
    for (const char* ext : {".ogg", ".wav"}) {
      const std::string path = "sounds/" + std::string(name) + ext;
      if (auto bytes = assets_->read(path)) {
        found = true;
        s = std::string_view(ext) == ".ogg" ? from_ogg(std::move(*bytes), path)
                                            : from_wav(*bytes, path);
        break;
      }
    }
    if (!found) {
      if (!quiet && not_found_.emplace(name).second)
        SDL_Log("sound: no clip '%.*s'", static_cast<int>(name.size()), name.data());
      return nullptr;
    }
    return sounds_.emplace(std::string(name), std::move(s)).first->second.get();
  }

  std::unique_ptr<Assets> assets_;
  bool ahead_;
  std::deque<std::string> ahead_of_play_;
  std::vector<std::string> not_found_ahead_;
  std::set<std::string, std::less<>> not_found_;  // logged
  const Mixer* mix_ = nullptr;  // set once open
  bool open_ = false, tried_ = false;
  int channels_ = 0;
  int device_rate_ = 44100, device_channels_ = 2;
  Uint16 device_format_ = AUDIO_S16SYS;
  std::map<std::string, std::unique_ptr<Sound>, std::less<>> sounds_;
  std::map<int, Playing> playing_;
};

}  // namespace

std::unique_ptr<Audio> make_sdl_audio(std::string assets_root, bool ahead) {
  return std::make_unique<MixerAudio>(std::move(assets_root), ahead);
}

}  // namespace tambola
