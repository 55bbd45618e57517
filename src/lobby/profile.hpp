#pragma once
#include <string>

namespace tambola {

class Game;
class Clip;
struct LocalTime;

// The player's display name and avatar.
class Profile {
 public:
  explicit Profile(Game& game);

  // The home screen's profile page stays hidden until the profile page is built.
  void hide_home_page();

  // On a new device: a guest name and a random avatar, stored and written out.
  void guest_profile();
  // "Guest " + the date number + a drawn 10..99.
  static std::string guest_name(const LocalTime& t, int drawn);

 private:
  Game& g_;
  Clip& home_page_;  // select_profile_page of the home screen
};

}  // namespace tambola
