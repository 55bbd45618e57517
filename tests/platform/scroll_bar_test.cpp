/*
 * Feeds simulated pointer and wheel input to a list and checks the scroll bar beside it. Input
 * moves the content within its drag bounds, the content's moved callback hands its y to the bar,
 * and the bar places the thumb.
 */
#include "platform/scroll_bar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/clip.hpp"
#include "platform/input.hpp"

namespace tambola {
namespace {

Clip& add_box(Clip& parent, const char* name, float x, float y, float w, float h) {
  auto& c = parent.add(std::make_unique<Clip>(name));
  c.x = x, c.y = y, c.width = w, c.height = h;
  return c;
}

// A window 400 high over a list of `length`, its bar 400 high beside it.
struct List {
  explicit List(float length) {
    window = &add_box(stage, "window", 100, 100, 300, 400);
    content = &add_box(*window, "content", 0, 0, 300, length);
    const float range = std::max(0.f, length - 400);
    content->drag_bounds = Rect{0, -range, 0, range};
    bar = &add_box(stage, "bar", 410, 100, 10, 400);
    thumb = &add_box(*bar, "thumb", 0, 0, 10, 400);
    scroll.emplace(*bar, 0.f, range, 400.f);
    // The callback captures this, so a List has to stay where it was built.
    content->on_moved([this] { scroll->follow(content->y); });
  }
  Clip stage{"stage"};
  Clip *window, *content, *bar, *thumb;
  std::optional<ScrollBar> scroll;
};

TEST(ScrollBar, HidesWhenTheContentFitsAndFollowsTheScrollWhenItDoesNot) {
  for (float fits : {0.f, 200.f, 400.f}) {
    List l(fits);
    EXPECT_FALSE(l.bar->visible) << fits;
  }
  List l(1600);  // four windows long
  Input input(l.stage);
  EXPECT_TRUE(l.bar->visible);
  // The window shows 400 of 1600, so the thumb is 400 * 400 / 1600 = 100 high with 300 to travel;
  // a drag of 400 out of 1200 moves it by 100.
  EXPECT_FLOAT_EQ(l.thumb->height, 100);
  EXPECT_FLOAT_EQ(l.thumb->y, 0);
  input.pointer_down({200, 450});
  input.pointer_move({200, 50});  // up by 400 of 1200
  EXPECT_FLOAT_EQ(l.thumb->y, 100);
  input.pointer_up({200, 50});
  input.wheel({200, 300}, -100);
  EXPECT_FLOAT_EQ(l.thumb->y, 300) << "at the end, the thumb at the bar's bottom";
  input.wheel({200, 300}, 100);
  EXPECT_FLOAT_EQ(l.thumb->y, 0);

  List tall(100000);
  // In proportion it would be 1.6 high, so 40 is the lower limit.
  EXPECT_FLOAT_EQ(tall.thumb->height, 40) << "a very long list keeps a thumb one can see";
}

}  // namespace
}  // namespace tambola
