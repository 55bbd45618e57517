#pragma once
#include <array>
#include <string>
#include <string_view>

#include "core/link_settings.hpp"

namespace tambola {

struct ServicesParts;
class Clip;

// The home screen's ways out to the wider world: the more-games page, the social-network page
// and sharing the game's store address. Every address goes to the device; when it cannot take
// one, the player is told on screen.
class Links {
 public:
  Links(ServicesParts& parts, LinkSettings settings);

  // The home screen's set-up: the more-games page hidden, its buttons and the two links wired.
  void setup_home();

  void more_game_page_fun();
  void close_game_page_fun();
  void open_more_game_page_fun(int game);
  void fb_like_btn_fun();
  void shareYourGamefN_playstore();

  // Opens an address; when the device answers that it could not, a short note on the screen
  // shown then says so.
  void open_address(std::string_view address);

  const LinkSettings& settings() const { return settings_; }

  static constexpr std::string_view kCannotOpen = "Could not open the page";
  static constexpr std::string_view kCopied = "Link copied";
  static constexpr std::string_view kCannotShare = "Could not share the link";

 private:
  void note(std::string_view text);
  void dress_tiles();

  ServicesParts& p_;
  LinkSettings settings_;
  Clip& games_page_;
  Clip& more_button_;
  Clip& like_button_;
  Clip& share_button_;
  std::array<Clip*, 5> game_buttons_{};
  Clip& home_note_;  // link_note of the home screen
  Clip& game_note_;  // and of the game screen
};

}  // namespace tambola
