#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/sdl_render.hpp"
#include "platform/tween.hpp"

namespace tambola {

namespace {

constexpr Ms frame_ms = 16;
constexpr Ms kArtPoll = 2;

std::optional<Key> key_of(SDL_Keycode k) {
  switch (k) {
    case SDLK_ESCAPE:
    case SDLK_AC_BACK:
      return Key::back;
    case SDLK_F1:
    case SDLK_MENU:
    case SDLK_APPLICATION:
      return Key::menu;
    default:
      return std::nullopt;
  }
}

// Ctrl+V, or Shift+Insert.
bool pasting(const SDL_Keysym& k) {
  return (k.sym == SDLK_v && (k.mod & KMOD_CTRL)) || (k.sym == SDLK_INSERT && (k.mod & KMOD_SHIFT));
}

// Desktop Linux without a GPU device node: GL would be Mesa's rasteriser on the CPU, whose
// libraries alone hold tens of MB once loaded, even after the renderer is destroyed.
bool has_gpu() {
#if defined(__linux__) && !defined(__ANDROID__)
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/dev/dri", ec))
    if (e.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
#else
  return true;
#endif
}

// A GL renderer whose driver rasterises on the CPU (Mesa's llvmpipe, softpipe, swrast).
bool gl_on_the_cpu(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name ||
      SDL_strncmp(info.name, "opengl", 6) != 0)
    return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  constexpr unsigned int gl_renderer = 0x1F01;
  const auto* name = get ? reinterpret_cast<const char*>(get(gl_renderer)) : nullptr;
  if (!name) return false;
  for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "SwiftShader"})
    if (SDL_strstr(name, cpu)) return true;
  return false;
}

// Whether the window will draw with the software renderer, as the host chooses it.
bool drawing_in_software(const HostOptions& options) {
  if (options.software) return true;
  const char* named = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  return named ? SDL_strcmp(named, "software") == 0 : !has_gpu();
}

// The first stage drawn into a picture of w x h by a software renderer of its own, with the
// warm-up's art; null when it cannot be. Runs on any thread.
SDL_Surface* draw_apart(const Assets& assets, const HostOptions& options,
                        std::unique_ptr<ArtWarmup> warm) {
  std::unique_ptr<Clip> stage;
  try {
    stage = options.first_stage();
  } catch (const std::exception&) {
    // The game's own construction reports what is missing.
  }
  if (!stage) return nullptr;
  // In the format of an X window's framebuffer: handed over as a plain copy.
  SDL_Surface* target = SDL_CreateRGBSurfaceWithFormat(0, options.width, options.height, 32,
                                                       SDL_PIXELFORMAT_RGB888);
  SDL_Renderer* r = target ? SDL_CreateSoftwareRenderer(target) : nullptr;
  if (!r) {
    SDL_FreeSurface(target);
    return nullptr;
  }
  bool drawn = false;
  try {
    Renderer draw(r, assets, options.fonts);
    draw.use_warmed_art(std::move(warm));
    draw.draw(*stage, 0);
    drawn = SDL_RenderFlush(r) == 0;
  } catch (const std::exception&) {
    // Drawn by the window's renderer instead.
  }
  SDL_DestroyRenderer(r);
  if (!drawn) {
    SDL_FreeSurface(target);
    return nullptr;
  }
  return target;
}

class SdlHost final : public Host {
 public:
  SdlHost(const HostOptions& options, const Assets& assets) : io_wait_ms_(options.io_wait_ms) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // The back key arrives as a key instead of ending the activity.
    SDL_SetHint(SDL_HINT_ANDROID_TRAP_BACK_BUTTON, "1");
    // Opening the window is mostly waiting on the display server: the first frame's art decodes
    // meanwhile, and, where the window's size is known already (windowed), is scaled to it too.
    auto warm = warm_first_frame_art(
        assets, options.windowed ? letterbox(options.width, options.height).scale : 0);
    const bool accelerated =
        !options.software && (has_gpu() || SDL_GetHint(SDL_HINT_RENDER_DRIVER));
    // Set before any thread draws: SDL's hints are not guarded.
    if (!accelerated) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Where the window's size and renderer are known before it opens, its whole first frame is
    // drawn meanwhile, into a picture of that size.
    if (draws_first_frame_apart(options)) {
      drawn_apart_ =
          std::async(std::launch::async, [&assets, options, warm = std::move(warm)]() mutable {
            return draw_apart(assets, options, std::move(warm));
          });
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
      throw std::runtime_error(std::string("no video: ") + SDL_GetError());
    // Made full screen at once unless windowed: the game asks for it at its splash set-up,
    // after the first frame, which would otherwise be drawn at a size shown only briefly.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED, w = options.width,
        h = options.height;
    SDL_Rect screen{};
    if (!options.windowed && SDL_GetDisplayBounds(0, &screen) == 0) {
      // Without a window manager nobody honours the full-screen request: a borderless window
      // over the whole screen is full screen by itself, and the same under a window manager.
      flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
      x = screen.x, y = screen.y, w = screen.w, h = screen.h;
    } else if (!options.windowed) {
      flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
    window_ = SDL_CreateWindow(options.title.c_str(), x, y, w, h, flags);
    if (!window_) {
      const std::string why = SDL_GetError();
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      throw std::runtime_error("no window: " + why);
    }
    if (accelerated)
      renderer_ =
          SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ && gl_on_the_cpu(renderer_) && !SDL_GetHint(SDL_HINT_RENDER_DRIVER)) {
      // GL emulated on the CPU costs memory and time over the software renderer, which draws
      // straight into the window.
      SDL_Log("renderer: GL runs on the CPU here; drawing with the software renderer");
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    }
    if (!renderer_) {
      // Presented through the window's own framebuffer, not through a GL texture.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!renderer_) {
      const std::string why = SDL_GetError();
      SDL_DestroyWindow(window_);
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
      throw std::runtime_error("no renderer: " + why);
    }
    // Done with the fonts' and decoders' set-up before this renderer starts its own.
    if (drawn_apart_.valid()) drawn_apart_.wait();
    draw_ = std::make_unique<Renderer>(renderer_, assets, options.fonts);
    draw_->use_warmed_art(std::move(warm));
    draw_->defer_new_art(true);
    SDL_RendererInfo info{};
    software_ =
        SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    device_ = make_sdl_device(window_, options.windowed);
    // Desktop SDL starts with text input on; it belongs only to a focused field.
    SDL_StopTextInput();
    start_ = SDL_GetTicks64();
    // Drivers without real events (dummy, offscreen) would make SDL poll for them every 1 ms.
    const char* driver = SDL_GetCurrentVideoDriver();
    sleep_only_ =
        driver && (SDL_strcmp(driver, "dummy") == 0 || SDL_strcmp(driver, "offscreen") == 0);
    // Benchmarks outside the process learn how the window draws and when frames are shown: one
    // line per frame, when it was shown and when its work began (the step that drew it, events
    // and tasks included), in the monotonic clock's nanoseconds, which they read as well.
    if (const char* log = std::getenv("TAMBOLA_FRAME_LOG"); log && *log)
      frame_log_ = std::fopen(log, "a");
    if (frame_log_) std::fprintf(frame_log_, "renderer %s\n", info.name ? info.name : "?");
  }

  ~SdlHost() override {
    if (drawn_apart_.valid()) SDL_FreeSurface(drawn_apart_.get());
    if (frame_log_) std::fclose(frame_log_);
    draw_.reset();
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  }

  Device& device() override { return *device_; }

  void run(Scene scene) override {
    while (step(scene)) wait(scene.loop);
  }

  bool step(Scene scene) override {
    step_began_ = monotonic_ns();
    if (hooked_ != &scene.input) {
      hooked_ = &scene.input;
      scene.input.set_focus_hook([](bool on) { on ? SDL_StartTextInput() : SDL_StopTextInput(); });
    }
    SDL_Event e;
    while (!quit_ && SDL_PollEvent(&e)) handle(e, scene);
    if (quit_) return false;
    scene.loop.advance_to(std::max(scene.loop.now(), real_ms()));
    const std::uint64_t shown = presented_;
    if (!background_) {
      const bool changed = watch_.changed(scene.root, scene.loop.now());
      if (changed || draw_->waiting_for_art()) draw(scene.root, scene.loop.now());
      // Paced from the last look, drawn or not: a tween or animation that changes nothing shown
      // this step is looked at again a frame later, not at once.
      last_look_ = real_ms();
    }
    moving_ = scene.loop.tweens().moving();
    draw_->release_unused(scene.loop.now());
    // A step that showed nothing and waits for nothing does some of the idle work.
    idle_left_ = false;
    if (scene.idle_work && !background_ && presented_ == shown && !draw_->waiting_for_art())
      idle_left_ = scene.idle_work();
    return !quit_;
  }

  bool show_first_frame() override {
    const long long began = monotonic_ns();
    if (!drawn_apart_.valid() || !show_drawn_apart()) return false;
    log_frame(began);
    return true;
  }

  void draw(const Clip& root, Ms now) override {
    const long long began = step_began_ ? std::exchange(step_began_, 0) : monotonic_ns();
    if (drawn_apart_.valid() && show_drawn_apart()) {
      log_frame(began);
      return;
    }
    draw_->draw(root, now);
    if (draw_->waiting_for_art()) return;
    if (!software_ || draw_->redrew_whole()) {
      SDL_RenderPresent(renderer_);
    } else {
      // Only the parts redrawn go to the screen; nothing redrawn, nothing shown.
      const auto& parts = draw_->redrawn_parts();
      if (parts.empty()) return;
      SDL_RenderFlush(renderer_);
      SDL_UpdateWindowSurfaceRects(window_, parts.data(), static_cast<int>(parts.size()));
    }
    log_frame(began);
  }

  std::uint64_t presented() const override { return presented_; }

 private:
  void log_frame(long long began) {
    if (frame_log_) {
      std::fprintf(frame_log_, "frame %lld %lld\n", monotonic_ns(), began);
      std::fflush(frame_log_);
    }
    ++presented_;
  }

  // The first frame drawn apart, presented when the window came out at its size.
  bool show_drawn_apart() {
    SDL_Surface* picture = drawn_apart_.get();
    // The software renderer draws into the window's own pixels: the picture is copied there.
    SDL_Surface* screen = software_ ? SDL_GetWindowSurface(window_) : nullptr;
    const bool copied = picture && screen && picture->w == screen->w && picture->h == screen->h &&
                        SDL_SetSurfaceBlendMode(picture, SDL_BLENDMODE_NONE) == 0 &&
                        SDL_BlitSurface(picture, nullptr, screen, nullptr) == 0 &&
                        SDL_UpdateWindowSurface(window_) == 0;
    SDL_FreeSurface(picture);
    if (copied) draw_->shown_elsewhere();
    return copied;
  }

  static long long monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  Ms real_ms() const { return static_cast<Ms>(SDL_GetTicks64() - start_); }

  Ms idle_for(const Loop& loop) override {
    const Ms now = real_ms();
    // Sockets are served on this thread between waits, so even a still screen wakes now and
    // then: an incoming text waits at most this long.
    Ms until = io_wait_ms_;
    if (!background_) {
      const Ms paced = last_look_ + frame_ms;
      if (moving_) until = std::min(until, paced - now);
      // Loop time is real time from the host's start.
      if (const Ms next = watch_.next_change(); next >= 0)
        until = std::min(until, std::max(next, paced) - now);
    }
    if (const Ms due = loop.next_due(); due >= 0) until = std::min(until, due - now);
    // Art being decoded for the next frame is looked for often: the frame shows when it is.
    if (!background_ && draw_->waiting_for_art()) until = std::min(until, kArtPoll);
    if (!background_ && idle_left_) until = std::min(until, frame_ms);
    return until;
  }

  // Until the next event, due task, tween or animation step, frame-paced while anything moves.
  void wait(Loop& loop) {
    const Ms until = idle_for(loop);
    if (until <= 0) return;
    if (sleep_only_)
      SDL_Delay(static_cast<Uint32>(until));
    else
      SDL_WaitEventTimeout(nullptr, static_cast<int>(until));
  }

  void to_background(AppEvents& events) {
    if (background_) return;
    watch_.invalidate();
    draw_->invalidate();
    background_ = true;
    events.on_background();
  }
  void to_foreground(AppEvents& events) {
    if (!background_) return;
    background_ = false;
    events.on_foreground();
  }

  // Window coordinates to design units, through the letterbox of the drawing's pixels.
  Point design_point(float wx, float wy) const {
    int ww = 0, wh = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GetRendererOutputSize(renderer_, &pw, &ph);
    const float kx = ww > 0 ? static_cast<float>(pw) / ww : 1,
                ky = wh > 0 ? static_cast<float>(ph) / wh : 1;
    return letterbox(pw, ph).to_design(wx * kx, wy * ky);
  }
  Point finger_point(float nx, float ny) const {
    int pw = 0, ph = 0;
    SDL_GetRendererOutputSize(renderer_, &pw, &ph);
    return letterbox(pw, ph).to_design(nx * pw, ny * ph);
  }

  void handle(const SDL_Event& e, Scene& scene) {
    if (device_->handle(e)) return;
    Input& input = scene.input;
    switch (e.type) {
      case SDL_QUIT:
        quit_ = true;
        scene.events.on_quit();
        break;
      case SDL_APP_WILLENTERBACKGROUND:
        to_background(scene.events);
        break;
      case SDL_APP_DIDENTERFOREGROUND:
        to_foreground(scene.events);
        break;
      case SDL_WINDOWEVENT:
        // Uncovered, resized or moved: the window's pixels may be gone or stale.
        watch_.invalidate();
        draw_->invalidate();
        if (e.window.event == SDL_WINDOWEVENT_MINIMIZED || e.window.event == SDL_WINDOWEVENT_HIDDEN)
          to_background(scene.events);
        else if (e.window.event == SDL_WINDOWEVENT_RESTORED ||
                 e.window.event == SDL_WINDOWEVENT_SHOWN)
          to_foreground(scene.events);
        break;
      // Touch arrives as fingers; the mouse events SDL makes from them are left out.
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
          input.pointer_down(design_point(e.button.x, e.button.y));
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.which != SDL_TOUCH_MOUSEID && !finger_)
          input.pointer_move(design_point(e.motion.x, e.motion.y));
        break;
      case SDL_MOUSEWHEEL:
        if (e.wheel.which != SDL_TOUCH_MOUSEID) {
          int x = 0, y = 0;
          SDL_GetMouseState(&x, &y);
          const float notches =
              e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY;
          input.wheel(design_point(x, y), notches);
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT)
          input.pointer_up(design_point(e.button.x, e.button.y));
        break;
      case SDL_FINGERDOWN:
        if (!finger_ && !input.pointer_held()) {
          finger_ = e.tfinger.fingerId;
          input.pointer_down(finger_point(e.tfinger.x, e.tfinger.y));
        }
        break;
      case SDL_FINGERMOTION:
        if (finger_ == e.tfinger.fingerId)
          input.pointer_move(finger_point(e.tfinger.x, e.tfinger.y));
        break;
      case SDL_FINGERUP:
        if (finger_ == e.tfinger.fingerId) {
          finger_.reset();
          input.pointer_up(finger_point(e.tfinger.x, e.tfinger.y));
        }
        break;
      case SDL_TEXTINPUT:
        input.type(e.text.text);
        break;
      case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_BACKSPACE) {
          input.backspace();
        } else if (pasting(e.key.keysym)) {
          // A pasted text is typed into the focused field, as far as the field takes it.
          if (input.focused() && SDL_HasClipboardText()) {
            char* text = SDL_GetClipboardText();
            if (text) input.type(text);
            SDL_free(text);
          }
        } else if (auto key = key_of(e.key.keysym.sym); key && !e.key.repeat) {
          const bool consumed = scene.events.on_key(*key);
#ifdef __ANDROID__
          if (!consumed && *key == Key::back) SDL_AndroidBackButton();
#else
          // On the desktop an unconsumed back key has nothing to do.
          (void)consumed;
#endif
        }
        break;
      default:
        break;
    }
  }

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::unique_ptr<Renderer> draw_;
  std::unique_ptr<SdlDevice> device_;
  bool idle_left_ = false;
  Uint64 start_ = 0;
  Ms last_look_ = 0;
  bool background_ = false;
  bool quit_ = false;
  std::optional<SDL_FingerID> finger_;
  const Input* hooked_ = nullptr;
  std::FILE* frame_log_ = nullptr;
  std::future<SDL_Surface*> drawn_apart_;
  long long step_began_ = 0;  // of the step under way, for the frame log
  std::uint64_t presented_ = 0;
  ChangeWatch watch_;
  bool moving_ = false;
  bool sleep_only_ = false;
  bool software_ = false;  // drawing into the window's surface
  Ms io_wait_ms_;
};

}  // namespace

std::unique_ptr<Host> make_sdl_host(const HostOptions& options, const Assets& assets) {
  return std::make_unique<SdlHost>(options, assets);
}

bool draws_first_frame_apart(const HostOptions& options) {
  return options.windowed && options.first_stage && drawing_in_software(options);
}

}  // namespace tambola
