#pragma once
#include "platform/host.hpp"

namespace tambola {

class Game;

// The one place the device's events reach the game: the desktop host and the scenario driver
// both deliver through this.
class GameEvents final : public AppEvents {
 public:
  explicit GameEvents(Game& game) : g_(game) {}
  void on_background() override;
  void on_foreground() override;
  bool on_key(Key key) override;
  void on_quit() override;

 private:
  Game& g_;
};

}  // namespace tambola
