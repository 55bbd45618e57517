/*
 * Moves clip properties along the loop's clock and runs a completion when each tween or pause
 * ends. An item holds its start and end times and a loop task due at the end: update() works out
 * the values in between, and the task sets the last ones, drops the item and then calls its
 * completion. Stopping cancels the task and drops the item, so the clip stays where it was last
 * put. Items write through plain clip pointers, so a clip must outlive its items.
 */
#include "platform/tween.hpp"

#include <algorithm>
#include <cmath>

#include "platform/clip.hpp"

namespace tambola {
namespace {

double eased(Ease e, double t) {
  switch (e) {
    case Ease::linear:
      return t;
    case Ease::quad_in:
      return t * t;
    case Ease::quad_out:
      return t * (2 - t);
    case Ease::quad_in_out:
      return t < 0.5 ? 2 * t * t : -1 + (4 - 2 * t) * t;
    // Overshoots before settling: at t = 0.5, u is -0.5 and the result about 1.088, nearly 9% of
    // the distance past the target.
    case Ease::back_out: {
      const double s = 1.70158;
      const double u = t - 1;
      return u * u * ((s + 1) * u + s) + 1;
    }
    case Ease::sine_in_out:
      return -(std::cos(M_PI * t) - 1) / 2;
  }
  return t;
}

float mix(float a, float b, double k) {
  return static_cast<float>(a + (b - a) * k);
}

}  // namespace

Tweens::~Tweens() {
  for (auto& item : items_) {
    // The tasks capture this, so none may stay scheduled once the object is gone.
    loop_.cancel(item.task);
    if (item.clip) item.clip->tweened_by = nullptr;
  }
}

Tweens::Id Tweens::to(Clip& clip, double seconds, TweenTo target, Ease ease,
                      std::function<void()> done) {
  Item item;
  item.id = next_id_++;
  item.clip = &clip;
  item.start = loop_.now();
  // Rounded, not cut off, so a product just under a whole millisecond does not lose one.
  item.end = item.start + static_cast<Ms>(std::llround(seconds * 1000.0));
  item.ease = ease;
  item.to = target;
  // Start values are read now, so a tween started over another continues from where it is.
  if (target.x) item.from.x = clip.x;
  if (target.y) item.from.y = clip.y;
  if (target.scale_x) item.from.scale_x = clip.scale_x;
  if (target.scale_y) item.from.scale_y = clip.scale_y;
  if (target.rotation) item.from.rotation = clip.rotation;
  if (target.alpha) item.from.alpha = clip.alpha;
  item.done = std::move(done);
  const Id id = item.id;
  // The task keeps the id, not a pointer, because items_ relocates its elements as it grows and
  // shrinks.
  item.task = loop_.at(item.end, [this, id] { finish(id); });
  clip.tweened_by = this;
  items_.push_back(std::move(item));
  return id;
}

Tweens::Id Tweens::pause(double seconds, std::function<void()> done) {
  Item item;
  item.id = next_id_++;
  item.clip = nullptr;
  item.start = loop_.now();
  item.end = item.start + static_cast<Ms>(std::llround(seconds * 1000.0));
  item.ease = Ease::linear;
  item.done = std::move(done);
  const Id id = item.id;
  item.task = loop_.at(item.end, [this, id] { finish(id); });
  items_.push_back(std::move(item));
  return id;
}

// With quad_out from 1000 to 1200 ms, t = 1050 gives raw 0.25 and k 0.4375, so an x going from 10
// to 50 stands at 27.5.
void Tweens::apply(Item& item, Ms t) {
  if (!item.clip) return;
  const double span = static_cast<double>(item.end - item.start);
  // A tween of no length counts as finished, which also avoids dividing by zero.
  const double raw = span <= 0 ? 1.0 : std::clamp((t - item.start) / span, 0.0, 1.0);
  const double k = raw >= 1.0 ? 1.0 : eased(item.ease, raw);
  Clip& c = *item.clip;
  if (item.to.x) c.x = mix(*item.from.x, *item.to.x, k);
  if (item.to.y) c.y = mix(*item.from.y, *item.to.y, k);
  if (item.to.scale_x) c.scale_x = mix(*item.from.scale_x, *item.to.scale_x, k);
  if (item.to.scale_y) c.scale_y = mix(*item.from.scale_y, *item.to.scale_y, k);
  if (item.to.rotation) c.rotation = mix(*item.from.rotation, *item.to.rotation, k);
  if (item.to.alpha) c.alpha = mix(*item.from.alpha, *item.to.alpha, k);
}

void Tweens::update() {
  const Ms t = loop_.now();
  // Items run in starting order, so where two move the same property the later one's value stands.
  for (auto& item : items_) apply(item, t);
}

void Tweens::finish(Id id) {
  auto it = std::find_if(items_.begin(), items_.end(), [id](const Item& i) { return i.id == id; });
  if (it == items_.end()) return;
  apply(*it, it->end);
  // Taken out and the item erased before the call, since a completion may start or stop tweens and
  // so invalidate the iterator.
  auto done = std::move(it->done);
  items_.erase(it);
  if (done) done();
}

void Tweens::stop(Id id) {
  auto it = std::find_if(items_.begin(), items_.end(), [id](const Item& i) { return i.id == id; });
  if (it == items_.end()) return;
  loop_.cancel(it->task);
  items_.erase(it);
}

void Tweens::stop_all() {
  for (auto& item : items_) loop_.cancel(item.task);
  items_.clear();
}

// Drops every tween of the clip, whichever properties it moves; pauses have no clip and run on.
void Tweens::stop_of(const Clip& clip) {
  std::erase_if(items_, [&](const Item& i) {
    if (i.clip != &clip) return false;
    loop_.cancel(i.task);
    return true;
  });
}

bool Tweens::active(Id id) const {
  return std::any_of(items_.begin(), items_.end(), [id](const Item& i) { return i.id == id; });
}

bool Tweens::moving() const {
  return std::any_of(items_.begin(), items_.end(), [](const Item& i) { return i.clip; });
}

bool Tweens::any_of(const Clip& clip) const {
  return std::any_of(items_.begin(), items_.end(), [&](const Item& i) { return i.clip == &clip; });
}

void pop(Tweens& tweens, Clip& clip, float rest) {
  // From the rest scale, never from the current one: a pop started during a pop would
  // otherwise take the enlarged size for the rest and keep it.
  tweens.stop_of(clip);
  // The way back starts in this completion, so stopping the first leg drops both. Both references
  // must stay valid until then.
  tweens.to(clip, 0.1, {.scale_x = rest * 1.2f, .scale_y = rest * 1.2f}, Ease::linear,
            [&tweens, &clip, rest] { tweens.to(clip, 0.1, {.scale_x = rest, .scale_y = rest}); });
}

void pulse(Tweens& tweens, Clip& button, float scale_x, float scale_y) {
  tweens.stop_of(button);
  // Set at once, so the pulse starts from the normal scale even when it interrupts another: a
  // scale of 2 goes to 1.7 and back.
  button.scale_x = scale_x;
  button.scale_y = scale_y;
  tweens.to(button, 0.15, {.scale_x = scale_x * 0.85f, .scale_y = scale_y * 0.85f}, Ease::linear,
            [&tweens, &button, scale_x, scale_y] {
              tweens.to(button, 0.22, {.scale_x = scale_x, .scale_y = scale_y});
            });
}

}  // namespace tambola
