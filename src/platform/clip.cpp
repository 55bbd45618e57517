/*
 * Keeps the display tree: adding, removing, copying and finding clips, converting points between a
 * clip and the root, and telling when a new drawing is due. Parents own their children and each
 * child points back at its parent, so add() and remove() set both sides together. find() follows
 * an exact path downwards, while find_unique() and find_all() search the whole tree for a path
 * ending. ChangeWatch writes the state of visible clips, with anim_effect() for running
 * animations, into a string and compares it with the previous one.
 */
#include "platform/clip.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/tween.hpp"

namespace tambola {

// The children are destroyed with their parent and run this too, so tweens inside a removed
// subtree also stop. tweened_by must still point at a live object here.
Clip::~Clip() {
  if (tweened_by) tweened_by->stop_of(*this);
}

std::string Clip::path() const {
  if (!parent_) return name_;
  std::string up = parent_->path();
  return up.empty() ? name_ : up + "." + name_;
}

Clip& Clip::add(std::unique_ptr<Clip> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::unique_ptr<Clip> Clip::remove(Clip& child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& c) { return c.get() == &child; });
  if (it == children_.end()) return nullptr;
  auto owned = std::move(*it);
  children_.erase(it);
  owned->parent_ = nullptr;
  return owned;
}

Clip* Clip::child(std::string_view name) const {
  for (const auto& c : children_)
    if (c->name_ == name) return c.get();
  return nullptr;
}

// Takes one name off the front per round: "a.b" looks for child a, then for b inside it. An empty
// path gives this clip itself; among siblings of one name the first wins.
Clip* Clip::find(std::string_view dotted) const {
  const Clip* at = this;
  while (!dotted.empty()) {
    auto dot = dotted.find('.');
    auto head = dotted.substr(0, dot);
    at = at->child(head);
    if (!at) return nullptr;
    if (dot == std::string_view::npos) break;
    dotted.remove_prefix(dot + 1);
  }
  return const_cast<Clip*>(at);
}

Clip& Clip::at(std::string_view dotted) const {
  if (Clip* c = find(dotted)) return *c;
  throw std::runtime_error("layout has no clip '" + std::string(dotted) + "' under '" + path() +
                           "'");
}

void Clip::bring_to_front() {
  if (!parent_) return;
  auto& siblings = parent_->children_;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [&](const auto& c) { return c.get() == this; });
  if (it == siblings.end() || it + 1 == siblings.end()) return;
  // The others keep their order: bringing b forward in a, b, c, d gives a, c, d, b.
  std::rotate(it, it + 1, siblings.end());
}

// played_at, tweened_by and the handlers keep their defaults, so the copy's animation stands still
// until play(). Looks and text style are shared with the original, while input is copied along
// with its callback and focus flag. The new name goes to the top clip; children keep theirs.
std::unique_ptr<Clip> Clip::clone(std::string_view new_name) const {
  auto copy = std::make_unique<Clip>(new_name.empty() ? name_ : std::string(new_name));
  copy->x = x;
  copy->y = y;
  copy->scale_x = scale_x;
  copy->scale_y = scale_y;
  copy->rotation = rotation;
  copy->alpha = alpha;
  copy->width = width;
  copy->height = height;
  copy->pivot_x = pivot_x;
  copy->pivot_y = pivot_y;
  copy->visible = visible;
  copy->mouse_enabled = mouse_enabled;
  copy->mouse_children = mouse_children;
  copy->clip_children = clip_children;
  copy->look_ = look_;
  copy->looks_ = looks_;
  copy->text = text;
  copy->text_style = text_style;
  copy->input = input;
  copy->drag_bounds = drag_bounds;
  copy->anim = anim;
  copy->responsive = responsive;
  for (const auto& c : children_) copy->add(c->clone());
  return copy;
}

bool Clip::shows() const {
  for (const Clip* c = this; c; c = c->parent_)
    if (!c->visible) return false;
  return true;
}

void Clip::set_look(int n) {
  const int count = look_count();
  if (count == 0) {
    look_ = std::max(1, n);
    return;
  }
  look_ = std::clamp(n, 1, count);
}

const Look* Clip::current_look() const {
  if (!looks_ || looks_->empty()) return nullptr;
  // Clamps again because set_looks() leaves look_ alone: look 5 with a new list of 3 reads index
  // 2.
  return &(*looks_)[static_cast<std::size_t>(std::clamp(look_, 1, look_count()) - 1)];
}

void Clip::press() const {
  if (!responsive) return;
  if (auto h = press_) h();
}
void Clip::release() const {
  if (!responsive) return;
  if (auto h = release_) h();
}
void Clip::click() const {
  if (!responsive) return;
  if (auto h = click_) h();
}

namespace {

// Parent space from local space: scale, rotate about the pivot, then translate.
Point local_to_parent(const Clip& c, Point p) {
  // The pivot is the local origin, so no offset is needed. With scale 2, rotation 90 and x 10,
  // local (1, 0) becomes (2, 0), then (0, 2), then (10, 2).
  const float sx = p.x * c.scale_x, sy = p.y * c.scale_y;
  const double r = c.rotation * M_PI / 180.0;
  const double cs = std::cos(r), sn = std::sin(r);
  return {static_cast<float>(sx * cs - sy * sn + c.x), static_cast<float>(sx * sn + sy * cs + c.y)};
}

// Undoes local_to_parent() in reverse order: translation, rotation, scale. A zero scale has no
// inverse, so that axis gives 0 instead of dividing by zero.
Point parent_to_local(const Clip& c, Point p) {
  const double dx = p.x - c.x, dy = p.y - c.y;
  const double r = -c.rotation * M_PI / 180.0;
  const double cs = std::cos(r), sn = std::sin(r);
  const double rx = dx * cs - dy * sn, ry = dx * sn + dy * cs;
  return {c.scale_x == 0 ? 0.f : static_cast<float>(rx / c.scale_x),
          c.scale_y == 0 ? 0.f : static_cast<float>(ry / c.scale_y)};
}

}  // namespace

Point Clip::to_global(Point local) const {
  Point p = local;
  for (const Clip* c = this; c; c = c->parent_) p = local_to_parent(*c, p);
  return p;
}

Point Clip::to_local(Point global) const {
  // Parent links lead upwards, but the undoing has to start at the root, so the chain is gathered
  // first and walked backwards.
  std::vector<const Clip*> chain;
  for (const Clip* c = this; c; c = c->parent_) chain.push_back(c);
  Point p = global;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = parent_to_local(**it, p);
  return p;
}

namespace {

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

// Compares from the last name upwards without gaps: "board_2.n_14" needs n_14 directly inside
// board_2. The climb ends at the search root, so names above it do not count.
bool ends_with_path(const Clip& c, const Clip& root, const std::vector<std::string_view>& parts) {
  const Clip* at = &c;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!at || at->name() != *it) return false;
    if (at == &root && it + 1 != parts.rend()) return false;
    at = at->parent();
  }
  return true;
}

void collect(const Clip& c, const Clip& root, const std::vector<std::string_view>& parts,
             std::vector<Clip*>& out) {
  if (c.name() == parts.back() && ends_with_path(c, root, parts))
    out.push_back(const_cast<Clip*>(&c));
  for (const auto& child : c.children()) collect(*child, root, parts, out);
}

}  // namespace

Clip* find_unique(const Clip& root, std::string_view dotted, std::string* why) {
  if (dotted.empty()) {
    if (why) *why = "empty path";
    return nullptr;
  }
  const auto parts = split_dots(dotted);
  std::vector<Clip*> found;
  // The search goes on after a hit, because a second match makes the path ambiguous.
  collect(root, root, parts, found);
  if (found.size() == 1) return found.front();
  if (why) {
    *why = found.empty() ? "no clip '" + std::string(dotted) + "'"
                         : "'" + std::string(dotted) + "' is ambiguous (" +
                               std::to_string(found.size()) + " clips)";
  }
  return nullptr;
}

std::vector<Clip*> find_all(const Clip& root, std::string_view dotted) {
  std::vector<Clip*> found;
  if (!dotted.empty()) collect(root, root, split_dots(dotted), found);
  return found;
}

namespace {
constexpr double pi = 3.14159265358979323846;
}  // namespace

AnimEffect anim_effect(std::string_view kind, double t) {
  AnimEffect e;
  t = std::max(0.0, t);
  if (kind == "pulse") {
    // Grows from 1 at the start to 1.08 at 0.4 s and is back at 0.8 s.
    e.scale = static_cast<float>(1 + 0.08 * (0.5 - 0.5 * std::cos(2 * pi * t / 0.8)));
  } else if (kind == "glow") {
    // Falls from 1 to 0.55 at 0.6 s and is back at 1.2 s.
    e.alpha = static_cast<float>(0.55 + 0.45 * (0.5 + 0.5 * std::cos(2 * pi * t / 1.2)));
  } else if (kind == "spin") {
    // One turn takes 1.5 s: at t = 2 the 480 degrees wrap to 120.
    e.rotation = static_cast<float>(std::fmod(360.0 * t / 1.5, 360.0));
  } else if (kind == "blink") {
    e.hidden = std::fmod(t, 0.8) >= 0.4;
  } else if (kind == "bounce") {
    // Negative y is up: 24 units at 0.3 s, down again at 0.6 s.
    e.dy = static_cast<float>(-24 * std::fabs(std::sin(pi * t / 0.6)));
  }
  return e;
}

namespace {

// When a running animation's drawing next changes: blinking flips every 0.4 s, the other kinds
// move all the time, and a kind without an effect never changes.
Ms anim_next_change(const Clip& c, Ms now) {
  if (c.anim == "blink") {
    const Ms since = std::max<Ms>(0, now - c.played_at);
    // The 400 ms must match the 0.4 s in anim_effect(). Started at 1000 and asked at 1500, 500 /
    // 400 gives 1, so the next flip is at 1800.
    return c.played_at + (since / 400 + 1) * 400;
  }
  if (c.anim == "pulse" || c.anim == "glow" || c.anim == "spin" || c.anim == "bounce") return now;
  return -1;
}

template <class T>
void put(std::string& out, const T& v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

}  // namespace

bool ChangeWatch::changed(const Clip& root, Ms now) {
  current_.clear();
  next_ = -1;
  record(root, now);
  const bool differs = current_ != last_ || last_.empty();
  std::swap(current_, last_);
  return differs;
}

void ChangeWatch::record(const Clip& c, Ms now) {
  // A hidden clip records nothing, so changes to it or below it cause no drawing.
  if (!c.visible) return;
  put(current_, &c);
  for (float v : {c.x, c.y, c.scale_x, c.scale_y, c.rotation, c.alpha, c.width, c.height, c.pivot_x,
                  c.pivot_y})
    put(current_, v);
  // Looks and styles are compared by address, so editing one in place would go unnoticed.
  put(current_, c.current_look());
  put(current_, c.text_style.get());
  put(current_, c.clip_children);
  // The length marks where the text ends, so its bytes cannot be mistaken for the fields after it.
  put(current_, c.text.size());
  current_ += c.text;
  put(current_, c.input && c.input->focused);
  if (!c.anim.empty() && c.played_at >= 0) {
    const AnimEffect e = anim_effect(c.anim, (now - c.played_at) / 1000.0);
    // In the steps the drawing can show: a design unit at the clip's edge, an alpha level. A
    // slow pulse then wakes the drawing when it moves a pixel, not on every step of the loop.
    const float edge = std::max(c.width, c.height);
    const double size = edge > 0 ? edge : 512;  // a group: its children's size is not known here
    // A clip 100 wide records a pulse as 100 to 108, nine steps at most. Rotation counts as the
    // arc at half that size: 1 degree gives 0.87, rounded to 1.
    for (long v : {std::lround(e.scale * size), std::lround(e.alpha * 255),
                   std::lround(e.rotation * pi / 180 * size / 2), std::lround(e.dy)})
      put(current_, v);
    put(current_, e.hidden);
    const Ms next = anim_next_change(c, now);
    if (next >= 0 && (next_ < 0 || next < next_)) next_ = next;
    // Comes after next_ is set, so the time the clip reappears is still known although its
    // children are skipped.
    if (e.hidden) return;
  }
  put(current_, c.children().size());
  for (const auto& child : c.children()) record(*child, now);
}

Clip& need(const Clip& root, std::string_view dotted) {
  std::string why;
  if (Clip* c = find_unique(root, dotted, &why)) return *c;
  throw std::runtime_error("layout of '" + root.name() + "': " + why);
}

}  // namespace tambola
