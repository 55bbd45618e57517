/*
 * Drives the home screen's three theme icons and the notice about saved progress. reset_icons
 * locks everything, then lock_check_fun opens the icons the saved level allows and gives them
 * their handlers. A press marks an icon as loading, a release undoes that, and a click stops
 * sounds and tweens, closes the room connection and enters the game with the icon's theme. The
 * click also clears answering_release, so a release handled after it changes nothing until
 * reset_icons sets the flag again.
 */
#include "lobby/home.hpp"

#include <string>

#include "core/saved_state.hpp"
#include "core/sound.hpp"
#include "lobby/lobby_parts.hpp"
#include "platform/clip.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/tween.hpp"
#include "room/room_client.hpp"

namespace tambola {
namespace {
// The theme each icon gives.
constexpr int kThemeOf[3] = {3, 2, 1};
// The lowest level that opens each icon: at level 30 the first two open and the third keeps its
// badge.
constexpr int kOpenFrom[3] = {1, 25, 50};
}  // namespace

Home::Home(LobbyParts& parts)
    : p_(parts),
      store_notice_(need(parts.home_screen, "store_notice")),
      store_message_(store_notice_.at("message")) {
  store_notice_.at("ok").on_press([this] {
    p_.sound.effect("click_sound");
    store_notice_.visible = false;
  });
  for (int k = 0; k < 3; ++k) {
    icons_[k] = &need(p_.home_screen, "thambola_icon_" + std::to_string(k + 1));
    marks_[k] = &need(p_.home_screen, "lod_" + std::to_string(k + 1));
  }
  // The first icon has no badge, so badge index b stands for icon b + 2.
  badges_[0] = &need(p_.home_screen, "icon_2_lock");
  badges_[1] = &need(p_.home_screen, "icon_3_lock");
  icon_slab_ = &need(p_.home_screen, "icon_slab");
  icon_slab_picture_ = &icon_slab_->at("txt_png");
  for (int b = 0; b < 2; ++b) badges_[b]->on_press([this, b] { icon_lock_fun(b + 2); });
}

// An empty result means there is nothing to tell. When both kinds of news apply, a blank line
// parts them.
std::string Home::store_notice_text(const StoreStatus& status) {
  std::string text;
  if (status.opened == StoreOpened::kRestored)
    text = "Your saved progress could not be read, so it was restored from its last backup.";
  else if (status.opened == StoreOpened::kLost)
    text =
        "Your saved progress could not be read. You start again with new-player chips and "
        "gems; the old file has been kept.";
  if (!status.saving) {
    if (!text.empty()) text += "\n\n";
    text +=
        "Your progress can't be saved right now: the device's storage is full or can't be "
        "written. You can keep playing; free some space to keep what you win.";
  }
  return text;
}

void Home::store_notice_fun() {
  if (!p_.saved.is_open()) return;
  StoreStatus status = p_.saved.store().status();
  // Each kind of news once a start: a notice at every entry would nag.
  if (told_opening_) status.opened = StoreOpened::kAsSaved;
  // Only this local copy is changed: news already told is made to look like the good case, so
  // store_notice_text leaves it out.
  if (told_not_saving_) status.saving = true;
  const std::string text = store_notice_text(status);
  if (text.empty()) return;
  // Set after any notice: opening news, if there was any, was part of the text just shown.
  told_opening_ = true;
  if (!status.saving) told_not_saving_ = true;
  store_message_.text = text;
  store_notice_.visible = true;
  store_notice_.bring_to_front();
}

void Home::hide_lock_message() {
  icon_slab_->visible = false;
}

void Home::hide_loading_marks() {
  for (Clip* m : marks_) m->visible = false;
}

void Home::reset_icons() {
  for (Clip* icon : icons_) {
    icon->set_look(2);
    icon->detach_all();
  }
  for (Clip* badge : badges_) badge->visible = false;
  answering_release = true;
}

void Home::lock_check_fun() {
  const int level = p_.saved.whole("level_value");
  for (int k = 0; k < 3; ++k) {
    if (level < kOpenFrom[k]) {
      // Badges are only shown here, never hidden, so after a rise in level reset_icons has to run
      // first.
      if (k >= 1) badges_[k - 1]->visible = true;
      continue;
    }
    Clip* icon = icons_[k];
    icon->set_look(1);
    // Attaching again replaces the handler: running twice adds nothing.
    icon->on_press([this, k] { thambola_icon_Down_fun(k + 1); });
    icon->on_click([this, k] { thambola_icon_1_fun(k + 1); });
  }
}

void Home::thambola_icon_Down_fun(int icon) {
  p_.sound.effect("click_sound");
  icon_slab_->visible = false;
  marks_[icon - 1]->visible = true;
  icons_[icon - 1]->set_look(3);
}

void Home::thambola_icon_Up_fun() {
  // The icon pressed last still has look 3 and its loading mark; lock_check_fun puts look 1 back.
  if (!answering_release || !p_.home_screen.visible) return;
  hide_loading_marks();
  lock_check_fun();
}

void Home::thambola_icon_1_fun(int icon) {
  answering_release = false;
  p_.loop.tweens().stop_all();
  p_.sound.stop_all();
  p_.room->close_socket_fun();
  enter_game(kThemeOf[icon - 1]);
}

void Home::icon_lock_fun(int badge_icon) {
  p_.sound.effect("click_sound");
  icon_slab_->visible = true;
  icon_slab_->set_look(1);
  icon_slab_->play(p_.loop.now());
  if (icon_slab_picture_) icon_slab_picture_->set_look(badge_icon == 2 ? 1 : 2);
}

}  // namespace tambola
