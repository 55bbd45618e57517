/*
 * Turns pointer positions into presses, drags, releases and clicks on a tree of clips, and edits
 * the text of the focused field. A position is resolved to the topmost clip under it, then upwards
 * to the first one that answers; deliver_press() records that clip and any drag, and the later
 * move and release work from this record. One press is held at a time, and held_ guards every way
 * in. press(), release(), drag() and tap() aim at a clip instead of a position but go through the
 * same delivery. Handlers may change the tree, so recorded clips are looked up in it again before
 * they are used for a drag, release or click.
 */
#include "platform/input.hpp"

#include <algorithm>

namespace tambola {

namespace {

// Splits UTF-8 into whole code points; broken sequences are dropped.
std::vector<std::string_view> code_points(std::string_view s) {
  // The views point into s, which must outlive the result.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte such
    // as 0x80 gives 0.
    std::size_t n = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    if (n == 0 || i + n > s.size()) {
      ++i;
      continue;
    }
    bool whole = true;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) whole = false;
    // Only the lead byte is skipped, so 0xC3 followed by 'a' loses the first byte and keeps the
    // 'a'.
    if (!whole) {
      ++i;
      continue;
    }
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

bool is_control(std::string_view cp) {
  const auto c = static_cast<unsigned char>(cp[0]);
  return cp.size() == 1 && (c < 0x20 || c == 0x7F);
}

// A clip's box holds the point: containers without a size never take hits themselves.
bool inside(const Clip& c, Point global) {
  if (c.width <= 0 || c.height <= 0) return false;
  return c.box().contains(c.to_local(global));
}

// Whether any visible part of the subtree lies under the point, whatever its mouse flags.
bool covers(const Clip& c, Point p) {
  if (!c.visible) return false;
  const bool in = inside(c, p);
  if (in) return true;
  // Children are cut off at the box, so outside it none of them can be under the point.
  if (c.clip_children) return false;
  for (const auto& child : c.children())
    if (covers(*child, p)) return true;
  return false;
}

Clip* first_answering(Clip* c) {
  for (; c; c = c->parent())
    if (c->answers()) return c;
  return nullptr;
}

// The nearest clip from c upwards that can be dragged.
Clip* draggable_from(Clip* c) {
  for (; c; c = c->parent())
    if (c->drag_bounds && c->parent()) return c;
  return nullptr;
}

// Compares addresses without reading through c, so c may point to a clip that no longer exists.
bool contains_clip(const Clip& root, const Clip* c) {
  if (&root == c) return true;
  for (const auto& child : root.children())
    if (contains_clip(*child, c)) return true;
  return false;
}

}  // namespace

Clip* Input::hit_in(Clip& c, Point p) const {
  if (!c.visible) return nullptr;
  const bool in = inside(c, p);
  if (c.clip_children && !in) return nullptr;
  // The subtree acts as one target: a point on any visible part of it gives c itself, or nothing
  // when c ignores the mouse too.
  if (!c.mouse_children) {
    if (!c.mouse_enabled) return nullptr;
    return covers(c, p) ? &c : nullptr;
  }
  const auto& kids = c.children();
  // Last child first, so where siblings overlap the later one wins.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (Clip* h = hit_in(**it, p)) return h;
  return in && c.mouse_enabled ? &c : nullptr;
}

Clip* Input::hit(Point p) const {
  return hit_in(root_, p);
}

bool Input::in_tree(const Clip* c) const {
  return c && contains_clip(root_, c);
}

// Finds who would take a press aimed at c, from the tree's flags alone: another clip lying over c
// makes no difference, unlike with hit().
Clip* Input::handler_of(Clip& c) const {
  if (!in_tree(&c) || !c.shows()) return nullptr;
  // An ancestor that keeps its children's presses takes this one; the outermost such wins.
  Clip* keeper = nullptr;
  for (Clip* a = c.parent(); a; a = a->parent())
    if (!a->mouse_children) keeper = a;
  if (keeper) return keeper->mouse_enabled ? first_answering(keeper) : nullptr;
  return first_answering(c.mouse_enabled ? &c : c.parent());
}

void Input::pointer_down(Point p) {
  if (held_) return;
  // Held even when nothing takes the press, so the matching pointer_up() still reaches the release
  // listeners.
  held_ = true;
  Clip* target = first_answering(hit(p));
  if (!target) {
    // Nothing, or a clip that swallows the press.
    pressed_ = nullptr;
    dragged_ = drag_candidate_ = nullptr;
    focus(nullptr);
    return;
  }
  deliver_press(target, p);
}

void Input::deliver_press(Clip* target, Point global) {
  pressed_ = target;
  focus(target->input ? target : nullptr);
  dragged_ = drag_candidate_ = nullptr;
  click_cancelled_ = false;
  press_at_ = global;
  Clip* holder = draggable_from(target);
  // A target that is itself draggable follows the pointer at once and can still be clicked. A
  // draggable ancestor is only a candidate until the pointer leaves the slop, so small movements
  // stay clicks.
  if (holder == target) {
    const Point in_parent = target->parent()->to_local(global);
    dragged_ = target;
    // Where the clip was gripped, in its parent's coordinates: with x at 100 and the press at 130
    // the offset is 30, and a move to 180 puts x at 150.
    drag_offset_ = {in_parent.x - target->x, in_parent.y - target->y};
  } else if (holder) {
    drag_candidate_ = holder;
  }
  // Last, since the handler may change the tree or the focus.
  target->press();
}

void Input::pointer_move(Point p) {
  if (!held_) return;
  if (drag_candidate_ && !dragged_) {
    const float dx = p.x - press_at_.x, dy = p.y - press_at_.y;
    // Squared distances are compared, which spares the square root.
    if (dx * dx + dy * dy < kDragSlop * kDragSlop) return;
    Clip* holder = drag_candidate_;
    drag_candidate_ = nullptr;
    if (!in_tree(holder) || !holder->drag_bounds || !holder->parent()) return;
    // Taken where the press began, so the clip does not jump by the slop.
    const Point in_parent = holder->parent()->to_local(press_at_);
    dragged_ = holder;
    drag_offset_ = {in_parent.x - holder->x, in_parent.y - holder->y};
    // The press has become a drag, so its release is no click on the pressed clip.
    click_cancelled_ = true;
  }
  if (!dragged_) return;
  if (!in_tree(dragged_) || !dragged_->drag_bounds || !dragged_->parent()) {
    dragged_ = nullptr;
    return;
  }
  const Rect b = *dragged_->drag_bounds;
  const Point in_parent = dragged_->parent()->to_local(p);
  // The bounds limit the clip's x and y, not its edges: b.x = 10 with b.w = 200 allows 10 to 210.
  // A negative size counts as 0 and pins the clip at b.x, as std::clamp needs its limits in order.
  dragged_->x = std::clamp(in_parent.x - drag_offset_.x, b.x, b.x + std::max(0.f, b.w));
  dragged_->y = std::clamp(in_parent.y - drag_offset_.y, b.y, b.y + std::max(0.f, b.h));
  dragged_->moved();
}

void Input::pointer_up(Point p) {
  if (!held_) return;
  // The final position counts as a move, so it can pass the slop and cancel the click; drag()
  // relies on this to make its whole movement in one step.
  pointer_move(p);
  held_ = false;
  dragged_ = drag_candidate_ = nullptr;
  // Settled before any handler runs, because a release handler may move or hide what lies under
  // the pointer.
  const bool over =
      !click_cancelled_ && pressed_ && in_tree(pressed_) && first_answering(hit(p)) == pressed_;
  deliver_release(over);
}

// The order is the clip's release, then the listeners, then the click. held_ is already false
// here, so a handler may start a press of its own.
void Input::deliver_release(bool over) {
  Clip* taken = pressed_;
  pressed_ = nullptr;
  // A handler may remove clips from the tree: check before every call.
  if (in_tree(taken)) taken->release();

  // Ids are copied first because a listener may add or remove others: one removed meanwhile is
  // skipped, one added waits for the next release.
  std::vector<ListenerId> ids;
  ids.reserve(listeners_.size());
  for (const auto& l : listeners_) ids.push_back(l.id);
  for (ListenerId id : ids) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [&](const Listener& l) { return l.id == id; });
    if (it == listeners_.end()) continue;
    // A copy, so a listener that removes itself is not destroyed while running.
    auto fn = it->fn;
    if (fn) fn();
  }

  if (over && in_tree(taken)) taken->click();
}

void Input::press(Clip& c) {
  if (held_) return;
  Clip* target = handler_of(c);
  if (!target) return;
  held_ = true;
  const Rect b = c.box();
  // The press lands at the centre of c's box even when an ancestor takes it.
  deliver_press(target, c.to_global({b.x + b.w / 2, b.y + b.h / 2}));
}

void Input::release(Clip& c) {
  if (!held_) return;
  held_ = false;
  dragged_ = drag_candidate_ = nullptr;
  // Releasing on a different clip still clicks when both lead to the same handler.
  const bool over = !click_cancelled_ && pressed_ && in_tree(pressed_) && handler_of(c) == pressed_;
  deliver_release(over);
}

void Input::drag(Clip& c, Point by) {
  if (held_ || !handler_of(c)) return;
  const Rect b = c.box();
  // Worked out before the press, whose handler may move c.
  const Point from = c.to_global({b.x + b.w / 2, b.y + b.h / 2});
  press(c);
  pointer_up({from.x + by.x, from.y + by.y});
}

// Moves the nearest clip upwards that has vertical room to drag. It returns true even when the
// clip already stands at its limit.
bool Input::wheel(Point p, float notches) {
  if (held_) return false;
  Clip* c = hit(p);
  while (c && !(c->drag_bounds && c->drag_bounds->h > 0)) c = c->parent();
  if (!c) return false;
  const Rect b = *c->drag_bounds;
  c->y = std::clamp(c->y + notches * kWheelStep, b.y, b.y + b.h);
  c->moved();
  return true;
}

void Input::tap(Clip& c) {
  if (held_ || !handler_of(c)) return;
  press(c);
  // If the press handler took c out of the tree, handler_of() gives null and no click follows.
  release(c);
}

Input::ListenerId Input::add_release_listener(std::function<void()> fn) {
  const ListenerId id = next_listener_++;
  listeners_.push_back({id, std::move(fn)});
  return id;
}

void Input::remove_release_listener(ListenerId id) {
  std::erase_if(listeners_, [&](const Listener& l) { return l.id == id; });
}

Clip* Input::focused() const {
  // The focus is not dropped here: a field that is hidden gets typing again once it shows.
  if (!focused_ || !in_tree(focused_) || !focused_->shows() || !focused_->input) return nullptr;
  return focused_;
}

void Input::focus(Clip* c) {
  if (focused_ && focused_->input) focused_->input->focused = false;
  focused_ = c;
  if (c && c->input) c->input->focused = true;
  const bool has = c != nullptr;
  // The hook hears only of focus gained or lost; moving from one field to another does not call
  // it.
  if (has == reported_focus_) return;
  reported_focus_ = has;
  if (focus_hook_) focus_hook_(has);
}

void Input::type(std::string_view utf8) {
  Clip* f = focused();
  if (!f) return;
  const TextInput& rule = *f->input;
  const auto allowed = code_points(rule.allowed);
  // Counted in code points, not bytes: nine two-byte letters take 9 of max_length, not 18.
  std::size_t length = code_points(f->text).size();
  for (std::string_view cp : code_points(utf8)) {
    if (length >= rule.max_length) break;
    if (is_control(cp)) continue;
    // An empty allowed list lets every character through except control ones.
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), cp) == allowed.end())
      continue;
    f->text.append(cp);
    ++length;
  }
  // A copy: the hook may refocus or change the field's settings.
  if (auto edited = rule.edited) edited(*f);
}

void Input::backspace() {
  Clip* f = focused();
  if (!f || f->text.empty()) return;
  std::string& t = f->text;
  // Steps back over continuation bytes to the lead byte: for 61 C3 A9 the cut goes from 2 to 1,
  // leaving just 61.
  std::size_t cut = t.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
  t.erase(cut);
  if (auto edited = f->input->edited) edited(*f);
}

}  // namespace tambola
