// The floor under the game's start-up: a minimal SDL2 program, linked with SDL2 alone, that opens
// a window as the game does, clears it and presents one frame, logged as the game logs its frames
// (TAMBOLA_FRAME_LOG), then waits to be ended. startup_bench times it beside the game.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int, char**) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* window = SDL_CreateWindow("Tambola", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                        1280, 720, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) return 1;
  // Drawn in software into the window's own framebuffer, as the game draws without a GPU, unless
  // the environment names a driver.
  if (!SDL_GetHint(SDL_HINT_RENDER_DRIVER)) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_Renderer* renderer =
      SDL_CreateRenderer(window, -1, SDL_GetHint(SDL_HINT_RENDER_DRIVER) ? 0 : SDL_RENDERER_SOFTWARE);
  if (!renderer) return 1;
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
  if (const char* log = std::getenv("TAMBOLA_FRAME_LOG"); log && *log)
    if (std::FILE* f = std::fopen(log, "a")) {
      SDL_RendererInfo info{};
      SDL_GetRendererInfo(renderer, &info);
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
      std::fprintf(f, "renderer %s\nframe %lld\n", info.name ? info.name : "?",
                   static_cast<long long>(ns));
      std::fclose(f);
    }
  for (SDL_Event e; SDL_WaitEvent(&e) && e.type != SDL_QUIT;) {
  }
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
