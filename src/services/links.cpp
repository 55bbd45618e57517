#include "services/links.hpp"

#include <memory>
#include <string>
#include <vector>

#include "core/pages.hpp"
#include "core/services.hpp"
#include "core/sound.hpp"
#include "platform/clip.hpp"
#include "platform/device.hpp"
#include "platform/layout.hpp"
#include "platform/tween.hpp"
#include "services/services_parts.hpp"

namespace tambola {
namespace {
// Long enough to read a short line, short enough not to hide the next one.
constexpr double kNoteShown = 2.5;

// The first character of UTF-8 text, whole; a Latin letter in capitals.
std::string first_letter(const std::string& text) {
  if (text.empty()) return {};
  std::size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  std::string letter = text.substr(0, n);
  if (letter[0] >= 'a' && letter[0] <= 'z') letter[0] = static_cast<char>(letter[0] - 'a' + 'A');
  return letter;
}
}  // namespace

Links::Links(ServicesParts& parts, LinkSettings settings)
    : p_(parts),
      settings_(std::move(settings)),
      games_page_(need(parts.home_screen, "games_page")),
      more_button_(need(parts.home_screen, "more_game_btn")),
      like_button_(need(parts.home_screen, "fb_like_btn")),
      share_button_(need(parts.home_screen, "shareGame_playstore")),
      home_note_(need(parts.home_screen, "link_note")),
      game_note_(need(parts.screen, "link_note")) {
  for (int k = 0; k < 5; ++k)
    game_buttons_[static_cast<std::size_t>(k)] = &games_page_.at("game_" + std::to_string(k + 1));
  p_.pages.own_page(game_note_, Pages::at_game_setup);
  dress_tiles();
}

void Links::dress_tiles() {
  for (std::size_t k = 0; k < game_buttons_.size(); ++k) {
    Clip& tile = *game_buttons_[k];
    const std::string& name = settings_.more_game_names[k];
    tile.at("label").text = name;
    Clip& pic = tile.at("pic");
    if (settings_.more_game_pictures[k].empty()) {
      pic.text = first_letter(name);
      continue;
    }
    Look look;
    look.image = settings_.more_game_pictures[k];
    pic.set_looks(std::make_shared<const std::vector<Look>>(std::vector<Look>{look}));
    pic.set_look(1);
    pic.text.clear();
  }
}

void Links::setup_home() {
  games_page_.visible = false;
  home_note_.visible = false;
  more_button_.on_press([this] { more_game_page_fun(); });
  games_page_.at("close_game_page").on_press([this] { close_game_page_fun(); });
  for (int k = 0; k < 5; ++k)
    game_buttons_[static_cast<std::size_t>(k)]->on_press(
        [this, k] { open_more_game_page_fun(k + 1); });
  like_button_.on_press([this] { fb_like_btn_fun(); });
  // On press, before the finger is lifted.
  share_button_.on_press([this] { shareYourGamefN_playstore(); });
}

void Links::more_game_page_fun() {
  p_.sound.effect("click_sound");
  games_page_.visible = true;
  games_page_.bring_to_front();
}

void Links::close_game_page_fun() {
  p_.sound.effect("click_sound");
  games_page_.visible = false;
}

void Links::open_more_game_page_fun(int game) {
  p_.sound.effect("click_sound");
  if (game < 1 || game > 5) return;
  // The page stays open: the player comes back to it from the store.
  open_address(settings_.more_games[static_cast<std::size_t>(game - 1)]);
}

void Links::fb_like_btn_fun() {
  p_.sound.effect("click_sound");
  open_address(settings_.social_page);
}

void Links::shareYourGamefN_playstore() {
  p_.sound.effect("click_sound");
  // The desktop has no share sheet: the device puts the address on the clipboard.
  const Shared how = p_.sv.device.share(settings_.game_store);
  if (how != Shared::shown) note(how == Shared::copied ? kCopied : kCannotShare);
}

void Links::open_address(std::string_view address) {
  // Links lives as long as the game, and the device answers on the event thread.
  p_.sv.device.open_address(address, [this](bool opened) {
    if (!opened) note(kCannotOpen);
  });
}

void Links::note(std::string_view text) {
  Clip& n = p_.screen.visible ? game_note_ : home_note_;
  n.text = std::string(text);
  n.visible = true;
  n.bring_to_front();
  auto& tweens = p_.loop.tweens();
  tweens.stop_of(n);
  n.alpha = 1;
  Clip* shown = &n;
  tweens.to(n, kNoteShown, {}, Ease::linear, [shown] { shown->visible = false; });
}

}  // namespace tambola
