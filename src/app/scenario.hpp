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
  };

  // `events` receives the keys and the background and foreground moves, as the host's do.
  Scenario(Game& game, Loop& loop, Input& input, RecordingAudio& audio, StoreFactory& stores,
           AppEvents& events, Hooks hooks);

  // Runs every line; true when every line could be run.
  bool run(std::istream& script, std::ostream& out);
  // One line; false when it could not be run (an error object naming line_number was printed).
  bool line(const std::string& text, std::ostream& out, int line_number = 0);

 private:
  Game& game_;
  Loop& loop_;
  Input& input_;
  RecordingAudio& audio_;
  StoreFactory& stores_;
  AppEvents& events_;
  Hooks hooks_;
  std::size_t sounds_seen_ = 0;
  int stops_seen_ = 0;
};

}  // namespace tambola
