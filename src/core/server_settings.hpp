#pragma once
#include <string>

namespace tambola {

// Where the servers are. An empty host means: start the room server in-process on loopback.
struct ServerSettings {
  std::string room_host;
  int room_port = 7179;
  // The room server runs inside the game: a seat in it does not outlive the game.
  bool room_embedded = false;
  // Empty: the leaderboard service runs in-process on loopback too.
  std::string leaderboard_host;
  int leaderboard_port = 7186;
};

}  // namespace tambola
