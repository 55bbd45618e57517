#pragma once

#include <functional>
#include <string>

#include "platform/store.hpp"

namespace tambola {

struct LobbyParts;
class Clip;

// The home screen's three theme icons: the first always open, the second from level 25, the
// third from level 50; an open icon fixes the theme and opens the game screen.
class Home {
 public:
  explicit Home(LobbyParts& parts);
  // An open icon's theme, then the game screen (set by the game: the shell's way in).
  std::function<void(int theme)> enter_game;

  void hide_loading_marks();
  // All three icons locked (look 2, no handlers) and both badges hidden.
  void reset_icons();
  void lock_check_fun();
  void thambola_icon_Down_fun(int icon);
  void thambola_icon_Up_fun();
  void thambola_icon_1_fun(int icon);
  void icon_lock_fun(int badge_icon);
  // The locked theme's message hidden.
  void hide_lock_message();
  // Tells the player, once a start, when saved progress was restored or lost, and whenever the
  // store cannot be written; the game plays on either way.
  void store_notice_fun();
  static std::string store_notice_text(const StoreStatus& status);

  // Whether a press on the home screen was last on an icon: the release answers then.
  bool answering_release = true;

 private:
  LobbyParts& p_;
  Clip* icons_[3];
  Clip* marks_[3];
  Clip* badges_[2];
  Clip* icon_slab_;
  Clip* icon_slab_picture_ = nullptr;
  Clip& store_notice_;
  Clip& store_message_;
  bool told_opening_ = false;  // the restored or lost notice shows once a start
  bool told_not_saving_ = false;
};

}  // namespace tambola
