#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clip.hpp"

namespace tambola {

// The keys the game handles; the host maps the device's keys onto these.
enum class Key { back, menu };

// Pointer, text and key input over one clip tree, in design units. The host translates device
// events into these calls once; tests and the scenario driver call them directly.
//
// A press goes to the deepest, topmost visible clip under the point and bubbles up to the first
// clip that answers; a clip that is hit but answers nothing (nor do its ancestors) swallows it.
// A clip with drag bounds follows the pointer from its press; a control inside one takes the
// press, and the clip around it is dragged instead once the pointer moves past kDragSlop.
class Input {
 public:
  using ListenerId = std::uint64_t;

  static constexpr float kDragSlop = 16;  // design units

  explicit Input(Clip& root) : root_(root) {}
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // Only one pointer at a time: a second press while one is held is ignored.
  void pointer_down(Point p);
  void pointer_move(Point p);
  void pointer_up(Point p);
  bool pointer_held() const { return held_; }

  // The deepest, topmost clip whose box contains p, after the mouse_enabled and mouse_children
  // rules; null when none.
  Clip* hit(Point p) const;
  // The clip a press on c is delivered to, or null when it reaches none.
  Clip* handler_of(Clip& c) const;
  bool reaches_handler(Clip& c) const { return handler_of(c) != nullptr; }

  // As a finger on the clip would, when the clip shows and a press on it reaches a handler.
  void tap(Clip& c);
  void press(Clip& c);
  void release(Clip& c);
  // A press at the clip's centre, the finger moved by `by` and lifted there.
  void drag(Clip& c, Point by);
  // The mouse wheel turned by `notches` (positive: away from the user) over p: the nearest clip
  // there that drags up and down (a scroll list) moves by kWheelStep a notch, within its bounds.
  // False when nothing there scrolls.
  static constexpr float kWheelStep = 120;  // design units
  bool wheel(Point p, float notches);

  // Listeners for every release, wherever it lands; they may add or remove listeners
  // (themselves included) while called.
  ListenerId add_release_listener(std::function<void()> fn);
  void remove_release_listener(ListenerId id);

  // The focused text field, or null. The hook hears focus come and go, so the host starts the
  // device's text input only while a field is focused.
  Clip* focused() const;
  void set_focus_hook(std::function<void(bool focused)> hook) { focus_hook_ = std::move(hook); }
  void blur() { focus(nullptr); }
  // Adds the allowed characters of UTF-8 text to the focused field, up to its max length.
  void type(std::string_view utf8);
  void backspace();

 private:
  Clip* hit_in(Clip& c, Point p) const;
  bool in_tree(const Clip* c) const;
  void deliver_press(Clip* target, Point global);
  void deliver_release(bool over);
  void focus(Clip* c);

  Clip& root_;
  bool held_ = false;
  Clip* pressed_ = nullptr;
  Clip* focused_ = nullptr;
  // Dragging: where the pointer took the clip, relative to the clip's position in its parent.
  Clip* dragged_ = nullptr;
  Point drag_offset_{};
  // A press on a control inside a draggable clip (a button of a scroll list) drags that clip
  // only once the finger has moved past a slop; from then on the press is a drag, not a click.
  Clip* drag_candidate_ = nullptr;
  Point press_at_{};
  bool click_cancelled_ = false;
  struct Listener {
    ListenerId id;
    std::function<void()> fn;
  };
  std::vector<Listener> listeners_;
  ListenerId next_listener_ = 1;
  std::function<void(bool)> focus_hook_;
  bool reported_focus_ = false;
};

}  // namespace tambola
