/*
 * Keeps the player's name and avatar in the saved state and runs the page that edits them. That
 * page exists once under the home screen and once under the game screen; the same code resolves
 * and wires both, and current() picks the copy by whether the game screen is visible. An avatar
 * click changes just the picture, the ring and the pending choice in select_var, which both copies
 * share, and Save stores that choice together with the name.
 */
#include "lobby/profile.hpp"

#include <algorithm>
#include <cmath>

#include "core/pages.hpp"
#include "core/saved_state.hpp"
#include "core/services.hpp"
#include "core/sound.hpp"
#include "lobby/leaderboard.hpp"
#include "lobby/lobby_parts.hpp"
#include "lobby/settings.hpp"
#include "platform/calendar.hpp"
#include "platform/clip.hpp"
#include "platform/layout.hpp"
#include "rules/names.hpp"

namespace tambola {
namespace {
// Both bounds are inclusive: 31 - 2 + 1 = 30 avatars, the size of Page::avatars. Avatar n sits at
// index n - 2, so a change here needs the array changed too.
constexpr int kFirstAvatar = 2, kLastAvatar = 31;
// A finger that moved the strip further than this was scrolling, not choosing.
constexpr float kPickSlop = 12;

// Reads the digits after the first underscore, so "char_17" gives 17. With no underscore or no
// digit there the result is 0, which select_who_avathar_fun turns away as out of range.
int avatar_of(const Clip& button) {
  const std::string& n = button.name();
  const auto at = n.find('_');
  int v = 0;
  for (std::size_t i = at == std::string::npos ? n.size() : at + 1; i < n.size(); ++i) {
    if (n[i] < '0' || n[i] > '9') break;
    v = v * 10 + (n[i] - '0');
  }
  return v;
}
}  // namespace

// The handlers wired here keep this and the addresses of home_ and game_, so the object must stay
// where it was built.
Profile::Profile(LobbyParts& parts)
    : p_(parts),
      home_(resolve(need(parts.home_screen, "select_profile_page"))),
      game_(resolve(need(parts.screen, "select_profile_page"))),
      panel_picture_(need(parts.screen, "settings_box.prof_pic")),
      panel_name_(need(parts.screen, "settings_box.prof_txt")) {
  p_.pages.own_page(*game_.page, Pages::at_game_setup | Pages::at_round_start);
  wire(home_);
  wire(game_);
}

// The strip's rest position is taken from its current place, so this has to run before anything
// scrolls it.
Profile::Page Profile::resolve(Clip& page) {
  Page p{};
  p.page = &page;
  p.name = &page.at("user_name");
  p.error = &page.at("name_error_txt");
  p.picture = &page.at("prof_pic");
  Clip& mask = page.at("avathar_masking");
  p.strip = &mask.at("avathars_slab");
  p.ring = &p.strip->at("picked_ring");
  p.rest_x = p.strip->x;
  p.rest_y = p.strip->y;
  for (int n = kFirstAvatar; n <= kLastAvatar; ++n)
    p.avatars[static_cast<std::size_t>(n - kFirstAvatar)] =
        &p.strip->at("char_" + std::to_string(n));
  // The strip moves up until its last row shows at the mask's bottom edge, never sideways.
  const float range = std::max(0.f, p.strip->height - mask.height);
  // With a strip 900 high in a mask 400 high, range is 500 and y may run from rest_y - 500 to
  // rest_y. A strip shorter than the mask gets range 0 and stays put.
  p.strip->drag_bounds = Rect{p.rest_x, p.rest_y - range, 0, range};
  p.view = mask.height;
  p.bar.emplace(page.at("strip_bar"), p.rest_y, range, mask.height);
  return p;
}

void Profile::wire(Page& p) {
  Page* page = &p;
  p.strip->on_moved([page] { page->bar->follow(page->strip->y); });
  p.strip->on_press([this, page] { avathars_drag_slab_fun(*page); });
  for (Clip* button : p.avatars) {
    // The press is the strip's too: the finger may be starting a drag.
    button->on_press([this, page] { avathars_drag_slab_fun(*page); });
    // A strip at y 100 on the press and 85 on the click has moved 15, more than 12, so nothing is
    // picked; a move of exactly 12 still picks.
    button->on_click([this, page, button] {
      if (std::abs(page->strip->y - press_y_) > kPickSlop) return;
      select_who_avathar_fun(avatar_of(*button));
    });
  }
  p.page->at("save__1").on_press([this] { leader_board_save_fun(); });
  if (p.name->input) p.name->input->edited = [this, page](Clip&) { name_typed(*page); };
  p.page->at("close_select_page").on_press([this] { close_select_page_fun(); });
}

Profile::Page& Profile::current() {
  return p_.screen.visible ? game_ : home_;
}

void Profile::strip_back(Page& p) {
  p.strip->x = p.rest_x;
  p.strip->y = p.rest_y;
  p.bar->follow(p.strip->y);
}

// Works in the strip's coordinates, taking a.y as the avatar's centre. With a view of 400, the
// strip at 0, an avatar at 450 and half 50, the bottom shows at 500, so the strip moves to -100.
void Profile::reveal_avatar(Page& p, int avatar) {
  const Clip& a = *p.avatars[static_cast<std::size_t>(
      std::clamp(avatar, kFirstAvatar, kLastAvatar) - kFirstAvatar)];
  // The ring is the wider of the two: it must show whole.
  const Clip& r = *p.ring;
  const float half = std::max(a.height * a.scale_y, r.height * r.scale_y) / 2;
  const float top = a.y - half, bottom = a.y + half;
  // Where the avatar sits in the mask's window now; move only when part of it is outside.
  const float shown_top = top + p.strip->y, shown_bottom = bottom + p.strip->y;
  float y = p.strip->y;
  if (shown_bottom > p.view) y -= shown_bottom - p.view;
  // Tested after the bottom edge and against the y already corrected, so the top edge wins if the
  // avatar is taller than the window.
  if (shown_top + (y - p.strip->y) < 0) y -= shown_top + (y - p.strip->y);
  const Rect& b = *p.strip->drag_bounds;
  // The first and last rows could ask for more than the strip may travel; the clamp keeps it
  // within the bounds a drag obeys.
  p.strip->y = std::clamp(y, b.y, b.y + b.h);
  p.bar->follow(p.strip->y);
}

// Ring and avatars are both looked up inside the strip, so the coordinates carry over unchanged
// and the ring scrolls along.
void Profile::ring_avatar(Page& p, int avatar) {
  const Clip& a = *p.avatars[static_cast<std::size_t>(
      std::clamp(avatar, kFirstAvatar, kLastAvatar) - kFirstAvatar)];
  p.ring->x = a.x;
  p.ring->y = a.y;
}

// A stored number outside the range still gives a usable avatar: 0 reads as 2, and 40 as 31.
int Profile::saved_avatar() const {
  return std::clamp(p_.saved.whole("foto_number"), kFirstAvatar, kLastAvatar);
}

// The order matters: guest_profile may show the page and scroll the strip, so the hiding and the
// reset come first, and select_var is read after it because it may store a new avatar.
void Profile::setup_home() {
  strip_back(home_);
  strip_back(game_);
  home_.page->visible = false;
  guest_profile();
  select_var = saved_avatar();
  ring_avatar(home_, select_var);
}

void Profile::setup_game() {
  strip_back(home_);
  strip_back(game_);
  game_.page->visible = false;
  profile_pic_fun();
}

int Profile::adding_string_fun(std::string_view digits) {
  int sum = 0;
  for (char c : digits)
    if (c >= '0' && c <= '9') sum += c - '0';
  return sum;
}

// For 14:00 on 15 March 2024 with 42 drawn: 8 + 14 + 14 + 15 = 51, giving "Guest 5142". That is 10
// characters, exactly kLongest.
std::string Profile::guest_name(const LocalTime& t, int drawn) {
  // January counts 0; the other months their position from 0 plus 12.
  const int month_term = t.month == 1 ? 0 : (t.month - 1) + 12;
  const int date_number = adding_string_fun(std::to_string(t.year)) + t.hour + month_term + t.day;
  return "Guest " + std::to_string(date_number) + std::to_string(drawn);
}

// A stored name is the sign of a known player and ends this at once. The new avatar goes to the
// store but not to select_var, which setup_home sets afterwards.
void Profile::guest_profile() {
  auto& s = p_.saved;
  if (s.has("leader_board_name")) return;
  const int drawn = p_.sv.random.below(90) + 10;
  const std::string name = guest_name(p_.sv.calendar.local_time(), drawn);
  home_.page->visible = true;
  home_.page->bring_to_front();
  home_.name->text = name;
  s.set("leader_board_name", name);
  s.write_out();
  home_.error->text.clear();
  const int avatar = p_.sv.random.between(kFirstAvatar, kLastAvatar);
  s.set("foto_number", static_cast<double>(avatar));
  home_.picture->set_look(avatar);
  s.write_out();
  ring_avatar(home_, avatar);
  reveal_avatar(home_, avatar);
}

void Profile::name_typed(Page& p) {
  const names::Cleaned kept = names::typed(p.name->text, kLongest);
  p.name->text = kept.text;
  // A refused character is reported ahead of a cut when both happened; with neither, the old
  // message clears.
  p.error->text = kept.dropped ? std::string(kRefused) : kept.cut ? std::string(kTooLong) : "";
}

// Lengths 3 and 10 are both accepted. A refusal leaves the page open with its message and the
// stored profile untouched.
void Profile::leader_board_save_fun() {
  p_.sound.effect("click_sound");
  Page& p = current();
  // One past the bound, so a name too long is told so rather than cut unseen.
  const names::Cleaned name = names::clean(p.name->text, kLongest + 1);
  const std::size_t length = names::characters(name.text);
  if (length < kShortest) {
    p.error->text = std::string(kTooShort);
  } else if (length > kLongest) {
    p.error->text = std::string(kTooLong);
  } else {
    p.name->text = name.text;
    p_.saved.set("leader_board_name", name.text);
    // The avatar goes out with the name: a kill after Save keeps both.
    p_.saved.set("foto_number", static_cast<double>(select_var));
    p_.saved.write_out();
    p.page->visible = false;
    p.picture->set_look(select_var);
    // Must follow the writes to the store, since the panel is filled from there and not from the
    // page.
    if (p_.screen.visible) profile_pic_fun();
  }
  // Refused or not, the board hears the profile as it is now stored.
  p_.leaderboard->post_score();
}

void Profile::close_select_page_fun() {
  p_.sound.effect("click_sound");
  current().page->visible = false;
}

// Records the strip's place for the click test in wire. The avatar buttons call it too, or their
// clicks would be measured from an earlier press.
void Profile::avathars_drag_slab_fun(Page& p) {
  p_.sound.effect("click_sound");
  press_y_ = p.strip->y;
}

void Profile::select_who_avathar_fun(int avatar) {
  p_.sound.effect("click_sound");
  if (avatar < kFirstAvatar || avatar > kLastAvatar) return;
  current().picture->set_look(avatar);
  ring_avatar(current(), avatar);
  select_var = avatar;
}

// Name, picture and ring are filled from the store, replacing what an earlier visit left on the
// page, and the strip is scrolled so that the saved avatar shows.
void Profile::edit_profil_fun() {
  p_.sound.effect("click_sound");
  if (p_.screen.visible) p_.settings->closing_set_fun();
  Page& p = current();
  p.picture->set_look(saved_avatar());
  ring_avatar(p, saved_avatar());
  reveal_avatar(p, saved_avatar());
  p.page->visible = true;
  p.page->bring_to_front();
  profile_pic_fun();
  p.name->text = p_.saved.text("leader_board_name");
  p.error->text.clear();
}

void Profile::profile_pic_fun() {
  panel_picture_.set_look(saved_avatar());
  panel_name_.text = p_.saved.text("leader_board_name");
}

}  // namespace tambola
