#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loop.hpp"

namespace tambola {

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

struct Point {
  float x = 0, y = 0;
};

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool contains(Point p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
};

enum class Align { left, center, right };

struct TextStyle {
  std::string font = "regular";  // "regular" or "bold"
  float size = 32;
  Color color{255, 255, 255, 255};
  Align align = Align::center;
  bool wrap = false;
  bool shadow = false;
};

// What one look of a clip draws, back to front: fill (optionally a vertical gradient to fill2),
// outline, image; then the clip's text in its style (text_color overrides the style's colour).
struct Look {
  enum class Shape { rect, ellipse };
  Shape shape = Shape::rect;
  std::optional<Color> fill, fill2, outline;
  float outline_width = 0;
  float radius = 0;
  std::string image;  // asset path under assets/, SVG or PNG
  std::optional<Color> text_color;
};

// An editable text field's settings. allowed: the characters typing may add; empty = any.
class Clip;

struct TextInput {
  std::string allowed;
  std::size_t max_length = 32;
  // Heard after typing or a backspace changed the text; it may change the text again.
  std::function<void(Clip& field)> edited;
  // Set while the field has the focus: it is drawn with a caret after its text.
  bool focused = false;
};

// A node of the display tree. Every clip of a screen lives as long as the application; only a
// few kinds (balls, rows, flying copies) are made and removed at run time.
class Clip {
 public:
  using Handler = std::function<void()>;

  explicit Clip(std::string name) : name_(std::move(name)) {}
  ~Clip();
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;

  const std::string& name() const { return name_; }
  Clip* parent() const { return parent_; }
  // Dotted instance names from the root, for messages and the scenario driver.
  std::string path() const;

  Clip& add(std::unique_ptr<Clip> child);
  std::unique_ptr<Clip> remove(Clip& child);
  const std::vector<std::unique_ptr<Clip>>& children() const { return children_; }
  Clip* child(std::string_view name) const;
  // Exact dotted path below this clip, or null.
  Clip* find(std::string_view dotted) const;
  // As find(), but a missing clip is a programming error of the layout: throws.
  Clip& at(std::string_view dotted) const;
  // Moves this clip to the top of its parent's children.
  void bring_to_front();
  // Deep copy of this clip's tree (not its handlers), optionally under another name.
  std::unique_ptr<Clip> clone(std::string_view new_name = {}) const;

  // Placement: (x, y) is where the pivot sits in the parent; the box spans width x height
  // around the pivot (pivot 0,0 = top-left corner, 0.5,0.5 = centre). Scale and rotation
  // (degrees) act about the pivot.
  float x = 0, y = 0, scale_x = 1, scale_y = 1, rotation = 0, alpha = 1;
  float width = 0, height = 0, pivot_x = 0, pivot_y = 0;
  bool visible = true;
  // A clip that is not mouse-enabled lets presses through to what lies below; one whose
  // children are not mouse-enabled takes presses on its children itself.
  bool mouse_enabled = true;
  bool mouse_children = true;
  // Children outside the box are not drawn (scroll lists, masks).
  bool clip_children = false;

  // It and every parent are visible.
  bool shows() const;

  // Looks are numbered from 1.
  int look() const { return look_; }
  void set_look(int n);
  int look_count() const { return looks_ ? static_cast<int>(looks_->size()) : 0; }
  void set_looks(std::shared_ptr<const std::vector<Look>> looks) { looks_ = std::move(looks); }
  const Look* current_look() const;

  std::string text;
  std::shared_ptr<const TextStyle> text_style;  // null: the clip shows no text
  std::optional<TextInput> input;               // set: an editable text field

  // Press, release and click handlers; a clip with any of them attached answers presses.
  void on_press(Handler h) { press_ = std::move(h); }
  void on_release(Handler h) { release_ = std::move(h); }
  void on_click(Handler h) { click_ = std::move(h); }
  void detach_press() { press_ = nullptr; }
  void detach_release() { release_ = nullptr; }
  void detach_click() { click_ = nullptr; }
  void detach_all() { press_ = release_ = click_ = nullptr; }
  // A clip made unresponsive keeps its handlers but answers nothing until made responsive again.
  bool responsive = true;
  bool answers() const {
    return responsive && (press_ || release_ || click_ || input || drag_bounds);
  }
  // The handlers run on a copy, so a handler may detach or replace itself.
  void press() const;
  void release() const;
  void click() const;

  // Drag within bounds (in the parent's space, limits for x and y).
  std::optional<Rect> drag_bounds;
  // Heard after a drag or the wheel moved the clip, so what follows a scroll list keeps up.
  void on_moved(Handler h) { moved_ = std::move(h); }
  void moved() const {
    if (moved_) moved_();
  }

  // A clip's animation (the layout names its kind); play() restarts it from its start.
  std::string anim;
  Ms played_at = -1;
  void play(Ms now) { played_at = now; }
  void stop_anim() { played_at = -1; }

  // Transform helpers between this clip's local space and the root's (design) space.
  Point to_global(Point local) const;
  Point to_local(Point global) const;
  // The box in local coordinates.
  Rect box() const { return {-pivot_x * width, -pivot_y * height, width, height}; }

  // Set by the tweens that move this clip, so a clip removed at run time takes its tweens along.
  Tweens* tweened_by = nullptr;

 private:
  std::string name_;
  Clip* parent_ = nullptr;
  std::vector<std::unique_ptr<Clip>> children_;
  int look_ = 1;
  std::shared_ptr<const std::vector<Look>> looks_;
  Handler press_, release_, click_, moved_;
};

// A named animation's effect on the drawing at t seconds after the clip's play().
struct AnimEffect {
  float scale = 1, alpha = 1, rotation = 0, dy = 0;
  bool hidden = false;
};
AnimEffect anim_effect(std::string_view kind, double t);

// Tells a host whether a tree would draw anything else than at its last frame, so a still screen
// costs no drawing. It records, for every clip that shows, all that its drawing depends on.
class ChangeWatch {
 public:
  // True when the tree shows differently from the last call (always on the first call).
  bool changed(const Clip& root, Ms now);
  // After changed(): when the drawing next changes by itself through a running animation; -1:
  // never, the `now` given: on every frame.
  Ms next_change() const { return next_; }
  // The next changed() is true whatever the tree shows (a window uncovered or resized).
  void invalidate() { last_.clear(); }

 private:
  void record(const Clip& c, Ms now);
  std::string last_, current_;
  Ms next_ = -1;
};

// Finds the one clip under root whose path ends with the dotted names given (leading names may be
// left out: "board_2.n_14"). Null when none or several match; *why says which.
Clip* find_unique(const Clip& root, std::string_view dotted, std::string* why = nullptr);
// Every clip under root whose path ends with the dotted names given.
std::vector<Clip*> find_all(const Clip& root, std::string_view dotted);
// As find_unique(), but a missing or ambiguous clip is a layout error: throws.
Clip& need(const Clip& root, std::string_view dotted);

}  // namespace tambola
