#pragma once

namespace tambola {

struct Services;
class Loop;
class Sound;
class Pages;
struct GameTimers;
class Clip;
class RoundStart;

// What the services' features are built from: the outside services handed to the game, the
// sounds, the registry, the shared timers, the two screens they draw on, and what they ask of the
// round.
struct ServicesParts {
  const Services& sv;
  Loop& loop;
  Sound& sound;
  Pages& pages;
  GameTimers& timers;
  Clip& home_screen;  // the home screen's root
  Clip& screen;       // the game screen's root
  const RoundStart& round_start;
};

}  // namespace tambola
