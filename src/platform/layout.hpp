#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clip.hpp"

namespace tambola {

// Reads asset files (layouts, art, sounds, fonts) by path under assets/.
class Assets {
 public:
  virtual ~Assets() = default;
  virtual std::optional<std::string> read(std::string_view path) const = 0;
};

// Plain files under a folder; the SDL build reads through SDL's file functions instead.
std::unique_ptr<Assets> make_folder_assets(std::string root);

// The visual language shared by every screen: named colours, text styles and looks.
struct Theme {
  std::map<std::string, Color, std::less<>> palette;
  std::map<std::string, std::shared_ptr<const TextStyle>, std::less<>> styles;
  std::map<std::string, Look, std::less<>> looks;

  // Throws std::runtime_error naming what is wrong.
  static Theme parse(std::string_view json_text);
};

// One screen's clip tree as data, with templates that code instantiates at run time.
class Layout {
 public:
  // Throws std::runtime_error naming what is wrong.
  static Layout parse(std::string_view json_text, const Theme& theme);

  std::unique_ptr<Clip> build() const;
  // A fresh tree of a template (a ball, a leaderboard row); throws when unknown.
  std::unique_ptr<Clip> make(std::string_view template_name) const;
  bool has_template(std::string_view name) const;
  // A template's own tree, for checking at start-up that it holds every child code looks up in
  // its copies; throws when unknown.
  const Clip& prototype(std::string_view template_name) const;

  struct Data;

 private:
  std::shared_ptr<const Data> data_;
};

}  // namespace tambola
