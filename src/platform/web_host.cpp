#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/web.hpp"

namespace tambola {

namespace {

constexpr Ms frame_ms = 16;

struct BrowserLoop {
  Host& host;
  Scene scene;
  bool frame_asked = false;
  long timer = 0;  // a pending emscripten timeout, 0 when none
  bool done = false;
  std::uintptr_t asked = 0;  // the frame (or hidden turn) asked for last: only it steps
};

std::optional<BrowserLoop> running;

void schedule();

EM_BOOL on_frame(double, void* token) {
  if (reinterpret_cast<std::uintptr_t>(token) != running->asked) return EM_FALSE;  // superseded
  running->frame_asked = false;
  if (running->done) return EM_FALSE;
  const double began = emscripten_get_now();
  const bool more = running->host.step(running->scene);
  // Benchmarks read each step's cost and how often the page asks for frames.
  // With a step log, each step's start and cost and what the page noted during it.
  EM_ASM(
      {
        if (Module.tambolaSteps) Module.tambolaSteps.push($1);
        if (Module.tambolaStepLog) {
          Module.tambolaStepLog.push([ $0, $1, Module.tambolaNotes || [] ]);
          Module.tambolaNotes = [];
        }
      },
      began, emscripten_get_now() - began);
  if (!more) {
    running->done = true;
    EM_ASM({ if (Module.tambolaQuit) Module.tambolaQuit(); });
    return EM_FALSE;
  }
  schedule();
  return EM_FALSE;
}

void step_hidden(void* token) { on_frame(0, token); }

// A frame, or in a tab the browser hides (which gives it no frames) a timer's turn, so that a room
// server's messages are still read in the background, at the pace the browser allows its timers.
void ask_frame() {
  running->frame_asked = true;
  void* token = reinterpret_cast<void*>(++running->asked);
  if (EM_ASM_INT({ return document.hidden ? 1 : 0; }))
    emscripten_set_timeout(step_hidden, 0, token);
  else
    emscripten_request_animation_frame(on_frame, token);
}

void on_timer(void*) {
  running->timer = 0;
  if (!running->frame_asked && !running->done) ask_frame();
}

void schedule() {
  const Ms until = running->host.idle_for(running->scene.loop);
  if (until <= frame_ms) {
    if (!running->frame_asked) ask_frame();
    return;
  }
  // Nothing moves: no frames are asked for until the next due moment or an input event.
  if (running->timer) emscripten_clear_timeout(running->timer);
  running->timer = emscripten_set_timeout(on_timer, static_cast<double>(until - frame_ms), nullptr);
}

void wake_now() {
  if (!running || running->done || running->frame_asked) return;
  if (running->timer) {
    emscripten_clear_timeout(running->timer);
    running->timer = 0;
  }
  ask_frame();
}

// SDL queues the page's input events as they come; a sleeping loop is woken for them.
int wake(void*, SDL_Event* e) {
  if (e->type != SDL_POLLSENTINEL) wake_now();
  return 1;
}

}  // namespace

void wake_browser_loop() { wake_now(); }

void run_in_browser(Host& host, Scene scene) {
  running.emplace(BrowserLoop{host, scene});
  SDL_AddEventWatch(wake, nullptr);
  ask_frame();
  // A frame asked for just before the tab was hidden would not come until it shows again.
  EM_ASM({
    document.addEventListener("visibilitychange", function() {
      if (document.hidden) Module._tambola_web_hidden();
    });
  });
}

}  // namespace tambola

extern "C" EMSCRIPTEN_KEEPALIVE void tambola_web_hidden() {
  using namespace tambola;
  if (running && !running->done && running->frame_asked) ask_frame();
}

// The browser's back button and a phone's back gesture, from the page: the device's back key.
extern "C" EMSCRIPTEN_KEEPALIVE void tambola_web_back() {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_AC_BACK;
  e.key.state = SDL_PRESSED;
  SDL_PushEvent(&e);
}
