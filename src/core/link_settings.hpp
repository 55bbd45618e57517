#pragma once
#include <array>
#include <string>

namespace tambola {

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

}  // namespace tambola
