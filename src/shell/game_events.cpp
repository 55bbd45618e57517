/*
 * Forwards each device event straight to the shell, which must therefore be built before the first
 * one arrives.
 */
#include "shell/game_events.hpp"

#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {

void GameEvents::on_background() {
  g_.shell->handleApplicationDeactivated();
}

void GameEvents::on_foreground() {
  g_.shell->handleApplicationActivated();
}

bool GameEvents::on_key(Key key) {
  return g_.shell->exit_frm_game(key);
}

void GameEvents::on_quit() {
  // Only writes out the saved state; it does not ask the device to quit.
  g_.shell->application_quit();
}

}  // namespace tambola
