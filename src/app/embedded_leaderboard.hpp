#pragma once
#include <functional>
#include <memory>
#include <string>

namespace tambola {

class Calendar;
class Loop;
class Network;

// The leaderboard service inside the game, on loopback and the game's own loop, beside the
// embedded room server: the leaderboard page works with no host configured, and the scenario
// driver reaches it on the manual clock. Its SQLite file lives in the game's data folder.
class EmbeddedLeaderboard {
 public:
  // `stored`: after each write to its file (the web page carries the folder to the browser's
  // storage then, as it does after the game's own write-outs).
  EmbeddedLeaderboard(Loop& loop, Network& network, const Calendar& calendar,
                      const std::string& data_dir, std::function<void()> stored = {});
  ~EmbeddedLeaderboard();
  // The loopback port it listens on; 0 when it could not start.
  int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tambola
