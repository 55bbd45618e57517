#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "platform/loop.hpp"

namespace tambola {

class Clip;

enum class Ease { linear, quad_in, quad_out, quad_in_out, back_out, sine_in_out };

// The properties a tween moves; those left empty keep their value.
struct TweenTo {
  std::optional<float> x{}, y{}, scale_x{}, scale_y{}, rotation{}, alpha{};
};

// Tweens of clip properties over seconds, and fixed pauses (tweens with no property). Values
// follow the loop's clock; a completion runs exactly once, in the step that sets the final value.
// Stopped tweens and pauses never run their completion.
class Tweens {
 public:
  using Id = std::uint64_t;

  explicit Tweens(Loop& loop) : loop_(loop) {}
  ~Tweens();

  Id to(Clip& clip, double seconds, TweenTo target, Ease ease = Ease::linear,
        std::function<void()> done = nullptr);
  Id pause(double seconds, std::function<void()> done);

  void stop(Id id);
  void stop_all();
  void stop_of(const Clip& clip);
  bool active(Id id) const;
  bool any_of(const Clip& clip) const;
  std::size_t count() const { return items_.size(); }
  // Some clip's properties are being moved (pauses move nothing): a host draws every frame.
  bool moving() const;

  // Brings every tween's values to the loop's time. The loop calls it before each task; the
  // renderer before each frame.
  void update();

 private:
  struct Item {
    Id id;
    Clip* clip;  // null for a pause
    Ms start, end;
    Ease ease;
    TweenTo from, to;
    std::function<void()> done;
    Loop::TaskId task;
  };
  void apply(Item& item, Ms t);
  void finish(Id id);

  Loop& loop_;
  Id next_id_ = 1;
  std::vector<Item> items_;
};

// The pop of a tapped control: 1.2 times the clip's rest scale over 0.1 s and back over 0.1 s.
// Pops that overlap (quick taps) grow from wherever the last one left it but always end at rest.
void pop(Tweens& tweens, Clip& clip, float rest = 1);
// The pulse of an opening page's offers: from its normal scale to 0.85 of it over 0.15 s and
// back over 0.22 s.
void pulse(Tweens& tweens, Clip& button, float scale_x = 1, float scale_y = 1);

}  // namespace tambola
