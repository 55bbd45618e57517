#pragma once
#include <functional>
#include <iosfwd>
#include <string>

namespace tambola {

class Game;
class Loop;
class Input;
class RecordingAudio;
class StoreFactory;
class AppEvents;

// The scripted driver: one command a line against the real game on the manual clock, each query
// printing exactly one JSON object on one line.
class Scenario {
 public:
  struct Hooks {
    // Renders the current screen to a PNG; false when it could not.
    std::function<bool(const std::string& file)> screenshot;
    // Ends the game as a kill does (nothing more written) and starts a new one on the same data
    // folder; the new game and its input, stores and events are handed to rebind().
    std::function<void()> kill;
  };

  // `events` receives the keys and the background and foreground moves, as the host's do.
  Scenario(Game& game, Loop& loop, Input& input, RecordingAudio& audio, StoreFactory& stores,
           AppEvents& events, Hooks hooks);

  // The game a kill started in place of the one before.
  void rebind(Game& game, Input& input, StoreFactory& stores, AppEvents& events);

  // Runs every line; true when every line could be run.
  bool run(std::istream& script, std::ostream& out);
  // One line; false when it could not be run (an error object naming line_number was printed).
  bool line(const std::string& text, std::ostream& out, int line_number = 0);

 private:
  // Pointers: a kill puts a new game in place.
  Game* game_;
  Loop& loop_;
  Input* input_;
  RecordingAudio& audio_;
  StoreFactory* stores_;
  AppEvents* events_;
  Hooks hooks_;
  std::size_t sounds_seen_ = 0;
  int stops_seen_ = 0;
};

}  // namespace tambola
