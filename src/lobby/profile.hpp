#pragma once
#include <string>

namespace tambola {

class Game;
struct LocalTime;

// The player's display name and avatar.
class Profile {
 public:
  explicit Profile(Game& game) : g_(game) {}

  // On a new device: a guest name and a random avatar, stored and written out.
  void guest_profile();
  // "Guest " + the date number + a drawn 10..99.
  static std::string guest_name(const LocalTime& t, int drawn);

 private:
  Game& g_;
};

}  // namespace tambola
