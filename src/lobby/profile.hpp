#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/scroll_bar.hpp"

namespace tambola {

struct LobbyParts;
class Clip;
struct LocalTime;

// The player's display name and avatar, and the profile page that changes them: on the home
// screen (a new device's first start) and on the game screen (from the settings panel).
class Profile {
 public:
  explicit Profile(LobbyParts& parts);

  // The home screen's set-up: the page hidden, or shown with a guest on a new device; the pending
  // avatar back to the saved one.
  void setup_home();
  // The game screen's set-up: the page hidden and the settings panel showing the saved profile.
  void setup_game();

  // On a new device: a guest name and a random avatar, stored, written out and shown.
  void guest_profile();
  // "Guest " + the date number + a drawn 10..99.
  static std::string guest_name(const LocalTime& t, int drawn);
  // The sum of the decimal digits of a text of digits; other characters count nothing.
  static int adding_string_fun(std::string_view digits);

  void leader_board_save_fun();
  void close_select_page_fun();
  void select_who_avathar_fun(int avatar);
  void edit_profil_fun();
  // The settings panel's avatar and name from the store.
  void profile_pic_fun();

  int pending_avatar() const { return select_var; }

  static constexpr std::string_view kTooShort = "Your name needs at least 3 characters";
  static constexpr std::string_view kTooLong = "Your name can have at most 10 characters";
  static constexpr std::string_view kRefused = "That character can't be shown in a name";
  // Characters as a player counts them (the names rule's).
  static constexpr std::size_t kShortest = 3, kLongest = 10;

 private:
  // One screen's copy of the page.
  struct Page {
    Clip* page;
    Clip* name;   // user_name
    Clip* error;  // name_error_txt
    Clip* picture;
    Clip* strip;  // avathars_slab
    Clip* ring;   // picked_ring, around the avatar picked
    float rest_x, rest_y;
    float view;                    // the mask's height: how much of the strip shows
    std::optional<ScrollBar> bar;  // strip_bar
    std::array<Clip*, 30> avatars;
  };
  Page resolve(Clip& page);
  void wire(Page& p);
  void name_typed(Page& p);
  Page& current();
  void strip_back(Page& p);
  void ring_avatar(Page& p, int avatar);
  // Scrolls the strip, as little as it takes, so that avatar shows whole.
  void reveal_avatar(Page& p, int avatar);
  void avathars_drag_slab_fun(Page& p);
  int saved_avatar() const;

  LobbyParts& p_;
  Page home_, game_;
  Clip& panel_picture_;  // settings_box.prof_pic
  Clip& panel_name_;     // settings_box.prof_txt
  int select_var = 2;
  // Where the strip was when the finger went down: a drag is not a pick.
  float press_y_ = 0;
};

}  // namespace tambola
