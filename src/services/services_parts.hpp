#pragma once
#include <functional>

namespace tambola {

struct Services;
class Loop;
class Sound;
class Pages;
struct GameTimers;
class Clip;

// What the services' features are built from: the outside services handed to the game, the
// sounds, the registry, the shared timers, the two screens they draw on, and what they ask of the
// round (set by the game).
struct ServicesParts {
  const Services& sv;
  Loop& loop;
  Sound& sound;
  Pages& pages;
  GameTimers& timers;
  Clip& home_screen;  // the home screen's root
  Clip& screen;       // the game screen's root
  // The lobby page at rest: no round, no card chosen, no countdown.
  std::function<bool()> lobby_at_rest;
};

}  // namespace tambola
