#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio.hpp"
#include "platform/clip.hpp"
#include "platform/device.hpp"
#include "platform/input.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"

namespace tambola {

// What the device tells the game, on the event thread, between two frames.
class AppEvents {
 public:
  virtual ~AppEvents() = default;
  // Called once each way: never twice in a row in the same direction.
  virtual void on_background() {}
  virtual void on_foreground() {}
  // True when the game consumed the key; an unconsumed key gets the platform's default.
  virtual bool on_key(Key) { return false; }
  virtual void on_quit() {}
};

// The fonts the renderer reads through the assets.
struct FontFiles {
  std::string regular = "fonts/regular.ttf";
  std::string bold = "fonts/bold.ttf";
  // Faces for what the two above lack, tried in order, each with the script HarfBuzz shapes it
  // as (ISO 15924) and its direction; bold text draws them emboldened.
  struct Fallback {
    std::string file, script;
    bool right_to_left = false;
  };
  std::vector<Fallback> fallbacks = {
      {"fonts/noto/NotoSans-Regular.ttf", "Zyyy"},
      {"fonts/noto/NotoSansDevanagari-Regular.ttf", "Deva"},
      {"fonts/noto/NotoSansBengali-Regular.ttf", "Beng"},
      {"fonts/noto/NotoSansTamil-Regular.ttf", "Taml"},
      {"fonts/noto/NotoSansArabic-Regular.ttf", "Arab", true},
      {"fonts/noto/NotoSansThai-Regular.ttf", "Thai"},
  };
};

struct HostOptions {
  std::string title = "Tambola";
  int width = 1280, height = 720;
  // A windowed run (--windowed) never goes full screen, whatever the game asks.
  bool windowed = false;
  // The software renderer, also when a GPU one is there (benchmarks, screenshots).
  bool software = false;
  FontFiles fonts{};
  // The longest sleep of a still screen: sockets are served between sleeps. A host whose network
  // delivers on its own steps (the page's in-process one), and which input wakes, sleeps longer.
  Ms io_wait_ms = 50;
  // The first screen as the first draw() will be given it, built from the assets alone. A window
  // whose size is known before it opens and that draws in software has its first frame drawn
  // from it on another thread while the display server sets the window up, and presents that.
  std::function<std::unique_ptr<Clip>()> first_stage = {};
};

// What the host drives each frame. All of it outlives the host's run().
struct Scene {
  const Clip& root;
  Loop& loop;
  Input& input;
  AppEvents& events;
  // Work to do a little of at a time in steps that drew nothing (a frame apart); true while
  // some is left.
  std::function<bool()> idle_work = {};
};

// A window showing the 1920x1080 design letterboxed, feeding the loop with real time.
class Host {
 public:
  virtual ~Host() = default;
  virtual Device& device() = 0;
  // Frames until the application quits: events, the loop brought to real time, a frame shown
  // while in front when anything on screen changed, then a sleep until the next event, due
  // task or animation step.
  virtual void run(Scene scene) = 0;
  // One pass of run() without the wait; false once the application quits.
  virtual bool step(Scene scene) = 0;
  // Draws and shows one frame of the tree now.
  virtual void draw(const Clip& root, Ms now) = 0;
  // Shows the first frame drawn apart from HostOptions::first_stage, when there is one, before
  // the game that draws the next frames is built; false when there is none.
  virtual bool show_first_frame() { return false; }
  // Frames shown so far.
  virtual std::uint64_t presented() const = 0;
  // After step(): how long run() would wait before the next one (the next due task, animation
  // step or I/O look); 0 or less when a step is due now. For hosts driven by someone else's
  // frames (a browser's), which wait between steps themselves.
  virtual Ms idle_for(const Loop& loop) = 0;
};

// Throws std::runtime_error when no window can be made.
std::unique_ptr<Host> make_sdl_host(const HostOptions& options, const Assets& assets);
// Whether a host made with these options draws its first frame while its window opens.
bool draws_first_frame_apart(const HostOptions& options);

// Sounds from assets/sounds/NAME.ogg (or .wav); silent when there is no sound device.
// ahead: clips named to load() are decoded ahead of their first play by prepare_some() (the
// page, whose one thread would otherwise decode a called number's voice in the step that calls
// it); else they decode when first played.
std::unique_ptr<Audio> make_sdl_audio(std::string assets_root, bool ahead = false);

// Asset files through SDL's file functions, which also reach packaged assets on phones.
std::unique_ptr<Assets> make_sdl_assets(std::string root);

// Renders the tree at width x height to a PNG file, without a window; false when it failed.
bool save_screenshot(const Clip& root, Ms now, const Assets& assets, const std::string& file,
                     int width = 1920, int height = 1080, const FontFiles& fonts = {});

}  // namespace tambola
