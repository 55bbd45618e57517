#include "platform/scroll_bar.hpp"

#include <algorithm>

#include "platform/clip.hpp"

namespace tambola {
namespace {
// Short enough content still leaves a thumb a finger's eye can find.
constexpr float kShortestThumb = 40;
}  // namespace

ScrollBar::ScrollBar(Clip& bar, float top, float range, float view)
    : bar_(bar), thumb_(bar.at("thumb")), top_(top), range_(range), view_(view) {
  follow(top);
}

void ScrollBar::follow(float content_y) {
  bar_.visible = range_ > 0;
  if (!bar_.visible) return;
  const float track = bar_.height;
  thumb_.height = std::clamp(track * view_ / (view_ + range_), std::min(kShortestThumb, track), track);
  const float done = std::clamp((top_ - content_y) / range_, 0.f, 1.f);
  thumb_.y = (track - thumb_.height) * done;
}

}  // namespace tambola
