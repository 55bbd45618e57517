/*
 * Turns theme and screen JSON into clip trees. A theme is read first, because screens refer to its
 * colours, styles and looks by name; parsing a screen then copies that theme, builds each template
 * once and finally the root, all through one Builder. The finished trees are kept as read-only
 * prototypes, and build() and make() hand out clones of them. Input that breaks a rule ends the
 * parse with a std::runtime_error, so no half-built theme or layout is returned.
 */
#include "platform/layout.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace tambola {

using nlohmann::json;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("layout: " + what);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes #rrggbb or #rrggbbaa; alpha starts at 255, so the short form is opaque. "#ff8000" gives
// 255, 128, 0, 255.
std::optional<Color> parse_hex(std::string_view s) {
  if (s.empty() || s[0] != '#' || (s.size() != 7 && s.size() != 9)) return std::nullopt;
  std::uint8_t v[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    v[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Color{v[0], v[1], v[2], v[3]};
}

// The palette is asked first, so a palette entry wins even if its name also reads as a hex colour.
Color color_of(const json& j, const Theme& theme) {
  if (!j.is_string()) fail("a colour must be a text: " + j.dump());
  const auto s = j.get<std::string>();
  if (auto it = theme.palette.find(s); it != theme.palette.end()) return it->second;
  if (auto c = parse_hex(s)) return *c;
  fail("unknown colour '" + s + "'");
}

Align align_of(const std::string& s) {
  if (s == "left") return Align::left;
  if (s == "right") return Align::right;
  if (s == "center") return Align::center;
  fail("unknown alignment '" + s + "'");
}

// A named base replaces the passed-in style whole; the keys present then override it one by one.
// The base must already be in theme.styles, which is why Theme::parse defers styles whose base is
// not there yet.
TextStyle style_from(const json& j, const Theme& theme, TextStyle base = {}) {
  if (!j.is_object()) fail("a style must be an object: " + j.dump());
  if (j.contains("base")) {
    const auto name = j["base"].get<std::string>();
    auto it = theme.styles.find(name);
    if (it == theme.styles.end()) fail("unknown base style '" + name + "'");
    base = *it->second;
  }
  if (j.contains("font")) base.font = j["font"].get<std::string>();
  if (j.contains("size")) base.size = j["size"].get<float>();
  if (j.contains("color")) base.color = color_of(j["color"], theme);
  if (j.contains("align")) base.align = align_of(j["align"].get<std::string>());
  if (j.contains("wrap")) base.wrap = j["wrap"].get<bool>();
  if (j.contains("shadow")) base.shadow = j["shadow"].get<bool>();
  return base;
}

Look look_from(const json& j, const Theme& theme) {
  if (j.is_string()) {
    const auto name = j.get<std::string>();
    auto it = theme.looks.find(name);
    if (it == theme.looks.end()) fail("unknown look '" + name + "'");
    return it->second;
  }
  if (!j.is_object()) fail("a look must be a name or an object: " + j.dump());
  Look look;
  // The base may itself be an object with a base, so this recurses; the keys below then override
  // the copy.
  if (j.contains("base")) look = look_from(j["base"], theme);
  if (j.contains("shape")) {
    const auto s = j["shape"].get<std::string>();
    if (s == "rect")
      look.shape = Look::Shape::rect;
    else if (s == "ellipse")
      look.shape = Look::Shape::ellipse;
    else
      fail("unknown shape '" + s + "'");
  }
  if (j.contains("fill")) look.fill = color_of(j["fill"], theme);
  if (j.contains("fill2")) look.fill2 = color_of(j["fill2"], theme);
  if (j.contains("outline")) look.outline = color_of(j["outline"], theme);
  if (j.contains("outline_width")) look.outline_width = j["outline_width"].get<float>();
  if (j.contains("radius")) look.radius = j["radius"].get<float>();
  if (j.contains("image")) look.image = j["image"].get<std::string>();
  if (j.contains("text_color")) look.text_color = color_of(j["text_color"], theme);
  return look;
}

std::pair<float, float> pair_of(const json& j) {
  // One number stands for both halves: a scale of 2 becomes {2, 2}.
  if (j.is_number()) return {j.get<float>(), j.get<float>()};
  if (j.is_array() && j.size() == 2) return {j[0].get<float>(), j[1].get<float>()};
  fail("expected a number or a pair: " + j.dump());
}

}  // namespace

Theme Theme::parse(std::string_view json_text) {
  Theme theme;
  json j;
  try {
    j = json::parse(json_text);
  } catch (const json::exception& e) {
    fail(std::string("theme is not valid JSON: ") + e.what());
  }
  try {
    const json palette = j.value("palette", json::object());
    for (auto& [name, value] : palette.items()) {
      auto c = parse_hex(value.get<std::string>());
      if (!c) fail("palette colour '" + name + "' is not #rrggbb[aa]");
      theme.palette[name] = *c;
    }
    // Styles and looks may name a base defined earlier or later: resolve in passes.
    auto styles = j.value("styles", json::object());
    auto looks = j.value("looks", json::object());
    // Names come in sorted order, so a style whose base sorts later waits a pass: with a based on
    // b and b on c, pass 0 defines c, pass 1 b, pass 2 a. The limit of eight ends the loop when
    // bases form a cycle.
    for (int pass = 0; pass < 8; ++pass) {
      bool pending = false;
      for (auto& [name, value] : styles.items()) {
        if (theme.styles.count(name)) continue;
        if (value.contains("base") && !theme.styles.count(value["base"].get<std::string>())) {
          pending = true;
          continue;
        }
        theme.styles[name] = std::make_shared<const TextStyle>(style_from(value, theme));
      }
      for (auto& [name, value] : looks.items()) {
        if (theme.looks.count(name)) continue;
        // Only a base given by name has to wait; look_from resolves one written as an object in
        // place.
        if (value.contains("base") && value["base"].is_string() &&
            !theme.looks.count(value["base"].get<std::string>())) {
          pending = true;
          continue;
        }
        theme.looks[name] = look_from(value, theme);
      }
      if (!pending) break;
    }
    // What is still undefined names a base that does not exist, hangs on a cycle, or needs more
    // than eight passes.
    for (auto& [name, value] : styles.items())
      if (!theme.styles.count(name)) fail("style '" + name + "' has an unknown base");
    for (auto& [name, value] : looks.items())
      if (!theme.looks.count(name)) fail("look '" + name + "' has an unknown base");
  } catch (const json::exception& e) {
    // Wrong value types end up here. The errors from fail() are not json::exception, so they pass
    // this handler with their own message.
    fail(std::string("theme: ") + e.what());
  }
  return theme;
}

// Filled by Layout::parse and const from then on; copies of a Layout share one Data through their
// shared_ptr.
struct Layout::Data {
  Theme theme;
  std::map<std::string, std::unique_ptr<Clip>, std::less<>> templates;
  std::unique_ptr<Clip> root;
};

namespace {

// depth counts nested nodes together with the templates built on their behalf.
struct Builder {
  const Theme& theme;
  std::map<std::string, std::unique_ptr<Clip>, std::less<>>& templates;
  const json* template_json;
  int depth = 0;

  const Clip& template_clip(const std::string& name) {
    if (auto it = templates.find(name); it != templates.end()) return *it->second;
    if (!template_json || !template_json->contains(name)) fail("unknown template '" + name + "'");
    // Templates may use each other; build on first use.
    auto clip = build((*template_json)[name]);
    // The entry is made only after the build returns; made earlier, a template that uses itself
    // would find a null pointer here. Map nodes stay put, so the returned reference survives later
    // insertions.
    auto& slot = templates[name];
    slot = std::move(clip);
    return *slot;
  }

  // Changes only what j mentions, which lets the same code fill a new clip, adjust a clone of a
  // template and apply the partial objects of 'set'.
  void apply(Clip& c, const json& j) {
    if (j.contains("x")) c.x = j["x"].get<float>();
    if (j.contains("y")) c.y = j["y"].get<float>();
    if (j.contains("w")) c.width = j["w"].get<float>();
    if (j.contains("h")) c.height = j["h"].get<float>();
    if (j.contains("pivot")) std::tie(c.pivot_x, c.pivot_y) = pair_of(j["pivot"]);
    if (j.contains("scale")) std::tie(c.scale_x, c.scale_y) = pair_of(j["scale"]);
    if (j.contains("rotation")) c.rotation = j["rotation"].get<float>();
    if (j.contains("alpha")) c.alpha = j["alpha"].get<float>();
    if (j.contains("visible")) c.visible = j["visible"].get<bool>();
    if (j.contains("mouse")) c.mouse_enabled = j["mouse"].get<bool>();
    if (j.contains("mouse_children")) c.mouse_children = j["mouse_children"].get<bool>();
    if (j.contains("clip")) c.clip_children = j["clip"].get<bool>();
    if (j.contains("looks")) {
      auto looks = std::make_shared<std::vector<Look>>();
      for (const auto& l : j["looks"]) looks->push_back(look_from(l, theme));
      c.set_looks(std::move(looks));
    }
    if (j.contains("look")) c.set_look(j["look"].get<int>());
    if (j.contains("text")) c.text = j["text"].get<std::string>();
    if (j.contains("style")) {
      const auto& s = j["style"];
      if (s.is_string()) {
        auto it = theme.styles.find(s.get<std::string>());
        if (it == theme.styles.end()) fail("unknown style '" + s.get<std::string>() + "'");
        c.text_style = it->second;
      } else {
        c.text_style = std::make_shared<const TextStyle>(style_from(s, theme));
      }
    }
    if (j.contains("input")) {
      // Starts from defaults and not from c.input: a 'set' that gives only max also resets allowed
      // to empty, and one without max gets 32.
      TextInput in;
      const auto& i = j["input"];
      in.allowed = i.value("allowed", std::string{});
      in.max_length = i.value("max", std::size_t{32});
      c.input = in;
    }
    if (j.contains("anim")) c.anim = j["anim"].get<std::string>();
  }

  // Order matters: the node's own keys go on first, then 'set', then the children. 'set' can thus
  // reach clips that came from the template, but not the ones listed under 'children' of this
  // node.
  std::unique_ptr<Clip> build(const json& j) {
    if (!j.is_object()) fail("a node must be an object: " + j.dump().substr(0, 80));
    // Also ends templates that use each other in a circle. A throw leaves depth raised, which does
    // not matter since the Builder goes away with the failed parse.
    if (++depth > 64) fail("nodes nested too deeply");
    std::unique_ptr<Clip> c;
    const std::string name = j.value("name", std::string{});
    if (j.contains("use")) {
      c = template_clip(j["use"].get<std::string>()).clone(name);
    } else {
      if (name.empty()) fail("a node without a name: " + j.dump().substr(0, 80));
      c = std::make_unique<Clip>(name);
    }
    apply(*c, j);
    if (j.contains("set")) {
      for (auto& [path, partial] : j["set"].items()) {
        Clip* target = c->find(path);
        if (!target) fail("'set' names no clip '" + path + "' in '" + name + "'");
        apply(*target, partial);
      }
    }
    if (j.contains("children")) {
      for (const auto& child : j["children"]) c->add(build(child));
    }
    --depth;
    return c;
  }
};

}  // namespace

Layout Layout::parse(std::string_view json_text, const Theme& theme) {
  json j;
  try {
    j = json::parse(json_text);
  } catch (const json::exception& e) {
    fail(std::string("screen is not valid JSON: ") + e.what());
  }
  auto data = std::make_shared<Data>();
  // Copied before the Builder takes a reference to it, so the layout does not depend on the
  // caller's Theme staying alive.
  data->theme = theme;
  try {
    const json templates = j.value("templates", json::object());
    Builder b{data->theme, data->templates, &templates};
    // Builds the templates root never uses as well, so a mistake in one shows up here and make()
    // can find it.
    for (auto& [name, value] : templates.items()) b.template_clip(name);
    if (!j.contains("root")) fail("screen has no root");
    data->root = b.build(j["root"]);
  } catch (const json::exception& e) {
    fail(std::string("screen: ") + e.what());
  }
  Layout layout;
  layout.data_ = std::move(data);
  return layout;
}

// Needs a Layout that came from parse(); a default-constructed one has no data_.
std::unique_ptr<Clip> Layout::build() const {
  return data_->root->clone();
}

std::unique_ptr<Clip> Layout::make(std::string_view template_name) const {
  auto it = data_->templates.find(template_name);
  if (it == data_->templates.end()) fail("unknown template '" + std::string(template_name) + "'");
  return it->second->clone();
}

// The reference points into data_, so it is valid while some copy of this Layout lives.
const Clip& Layout::prototype(std::string_view template_name) const {
  auto it = data_->templates.find(template_name);
  if (it == data_->templates.end()) fail("unknown template '" + std::string(template_name) + "'");
  return *it->second;
}

bool Layout::has_template(std::string_view name) const {
  return data_->templates.find(name) != data_->templates.end();
}

namespace {

class FolderAssets final : public Assets {
 public:
  explicit FolderAssets(std::string root) : root_(std::move(root)) {}
  std::optional<std::string> read(std::string_view path) const override {
    std::ifstream in(root_ + "/" + std::string(path), std::ios::binary);
    // A file that cannot be opened gives nullopt, an empty one an empty string.
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<Assets> make_folder_assets(std::string root) {
  return std::make_unique<FolderAssets>(std::move(root));
}

}  // namespace tambola
