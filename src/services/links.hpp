#pragma once
#include <array>
#include <string>
#include <string_view>

namespace tambola {

class Game;
class Clip;

// Where the game's links lead: the one place these addresses are set (docs/settings.md).
struct LinkSettings {
  // The game's own store page: shared from the home screen, opened after a five-star rating.
  std::string game_store = "https://store.example.com/apps/tambola";
  // The five games of the more-games page, in the order of its buttons game_1..game_5.
  std::array<std::string, 5> more_games = {"https://store.example.com/apps/tambola-more-1",
                                           "https://store.example.com/apps/tambola-more-2",
                                           "https://store.example.com/apps/tambola-more-3",
                                           "https://store.example.com/apps/tambola-more-4",
                                           "https://store.example.com/apps/tambola-more-5"};
  // What those tiles show, in the same order: the game's name, and its picture (a path under
  // assets/, SVG or PNG); a tile without one draws a badge with the name's first letter.
  std::array<std::string, 5> more_game_names = {"Ludo Party", "Carrom Stars", "Snakes & Ladders",
                                                "Word Hunt", "Rummy Circle"};
  std::array<std::string, 5> more_game_pictures = {};
  // The maker's page on a social network.
  std::string social_page = "https://social.example.com/tambola";
  // The game's web page: a private room's invite links to it with ?room=CODE.
  std::string web_page = "https://play.example.com/tambola/";
};

// The home screen's ways out to the wider world: the more-games page, the social-network page
// and sharing the game's store address. Every address goes to the device; when it cannot take
// one, the player is told on screen.
class Links {
 public:
  Links(Game& game, LinkSettings settings);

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

  Game& g_;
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
