/*
 * Drives Input with pointer, typing and direct clip calls over a fixed stage, and checks which
 * clip hears what. The fixture's handlers append to one log, so a test can compare the exact order
 * of press, release and click. Tests that need dragging or text add their own clips on top of the
 * stage. Coordinates given to the pointer calls are the stage's, while a child's box is placed
 * relative to its parent.
 */
#include "platform/input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tambola {
namespace {

// The parent owns the new clip, so the returned reference holds only until the clip is removed.
Clip& add_box(Clip& parent, const std::string& name, float x, float y, float w, float h) {
  auto& c = parent.add(std::make_unique<Clip>(name));
  c.x = x, c.y = y, c.width = w, c.height = h;
  return c;
}

// A screen with one clip per hit-testing rule; every handler notes its clip's name.
class InputTest : public ::testing::Test {
 protected:
  // The order of adding is the stacking order: "bg" goes first so that it lies under the rest and
  // catches what they let through.
  InputTest() {
    answer(add_box(stage, "bg", 0, 0, 1920, 1080));
    Clip& panel = add_box(stage, "panel", 100, 100, 400, 300);  // answers nothing: swallows
    // On the stage this covers x 110..210 and y 110..160, which is where the tests aim for it.
    answer(add_box(panel, "btn", 10, 10, 100, 50));

    Clip& hidden = add_box(stage, "hidden", 600, 100, 200, 200);
    hidden.visible = false;
    answer(hidden);

    Clip& ghost = add_box(stage, "ghost", 900, 100, 200, 200);
    ghost.mouse_enabled = false;
    answer(ghost);
    answer(add_box(ghost, "ghost_kid", 0, 0, 50, 50));

    // Has no area of its own; a press can land here only through its child "icon", whose presses
    // it takes over.
    Clip& group = add_box(stage, "group", 1200, 100, 0, 0);
    group.mouse_children = false;
    answer(group);
    answer(add_box(group, "icon", 0, 0, 100, 100));

    Clip& bubbler = add_box(stage, "bubbler", 1200, 500, 300, 300);
    answer(bubbler);
    add_box(bubbler, "deco", 0, 0, 100, 100);

    // The pivot is a fraction of the size and x, y is where it lies, so the box turns about (400,
    // 700). The two test points tell the shapes apart: (400, 780) is inside only when turned,
    // (480, 700) only when not.
    Clip& turned = add_box(stage, "turned", 400, 700, 200, 100);
    turned.pivot_x = turned.pivot_y = 0.5f;
    turned.rotation = 90;  // now spans x 350..450, y 600..800
    answer(turned);

    answer(add_box(stage, "low", 1600, 700, 200, 200));
    // Overlaps "low" in x 1650..1800 and y 750..900, where the later of the two must win.
    answer(add_box(stage, "high", 1650, 750, 200, 200));

    Clip& unresponsive = add_box(stage, "unresponsive", 1600, 100, 100, 100);
    answer(unresponsive);
    unresponsive.responsive = false;
  }

  void answer(Clip& c) {
    // Copied into the handlers, which run long after this local is gone.
    const std::string n = c.name();
    c.on_press([this, n] { log.push_back("press " + n); });
    c.on_release([this, n] { log.push_back("release " + n); });
    c.on_click([this, n] { log.push_back("click " + n); });
  }

  void tap_at(Point p) {
    input.pointer_down(p);
    input.pointer_up(p);
  }

  Clip stage{"stage"};
  // Built from stage, so it must be declared after it; members are built in this order and
  // destroyed in reverse.
  Input input{stage};
  std::vector<std::string> log;
};

TEST_F(InputTest, PressGoesToTopmostDeepestAnsweringClip) {
  struct Case {
    const char* what;
    Point at;
    const char* taker;  // "" = nobody
  } cases[] = {
      {"background", {10, 1000}, "bg"},
      {"button in a panel", {150, 130}, "btn"},
      {"panel that answers nothing swallows", {300, 300}, ""},
      {"invisible clip is skipped", {700, 200}, "bg"},
      {"mouse-disabled clip lets presses through", {1000, 200}, "bg"},
      {"child of a mouse-disabled clip still counts", {910, 110}, "ghost_kid"},
      {"clip keeping its children's presses", {1250, 150}, "group"},
      {"press bubbles from a child that answers nothing", {1250, 550}, "bubbler"},
      {"rotated box, inside", {400, 780}, "turned"},
      {"rotated box, outside its turned shape", {480, 700}, "bg"},
      {"later sibling is on top", {1700, 800}, "high"},
      {"earlier sibling where only it lies", {1610, 710}, "low"},
      {"unresponsive clip swallows like any that answers nothing", {1650, 150}, ""},
  };
  for (const auto& c : cases) {
    log.clear();
    tap_at(c.at);
    std::vector<std::string> want;
    // With no taker, want stays empty, so a press that reaches some other clip fails the case as
    // well.
    if (*c.taker)
      want = {std::string("press ") + c.taker, std::string("release ") + c.taker,
              std::string("click ") + c.taker};
    EXPECT_EQ(log, want) << c.what;
  }
}

TEST_F(InputTest, ReleaseGoesToPressedClipAndClickOnlyOverIt) {
  Clip& btn = stage.at("panel.btn");
  input.pointer_down({150, 130});
  input.pointer_move({1000, 1000});
  input.pointer_up({1000, 1000});
  // The release follows the press to "btn" wherever the pointer is; "bg", which lies under the
  // lift, hears nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"press btn", "release btn"}));

  // Leaving and coming back before the release still clicks.
  log.clear();
  input.pointer_down({150, 130});
  input.pointer_move({1000, 1000});
  input.pointer_up({120, 120});
  EXPECT_EQ(log, (std::vector<std::string>{"press btn", "release btn", "click btn"}));
  (void)btn;
}

TEST_F(InputTest, ReleaseListenersHearEveryReleaseAndMayRemoveThemselves) {
  int a = 0, b = 0, c = 0;
  // The ids are known only once add_release_listener returns, so the listeners capture them by
  // reference and read them when called.
  Input::ListenerId id_a = 0, id_c = 0;
  id_a = input.add_release_listener([&] {
    ++a;
    input.remove_release_listener(id_a);
  });
  input.add_release_listener([&] {
    ++b;
    input.remove_release_listener(id_c);  // removed before its turn: not called
  });
  id_c = input.add_release_listener([&] { ++c; });

  tap_at({300, 300});  // swallowed press: listeners still hear the release
  tap_at({10, 1000});
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 0);
  // A release without a press is no release.
  input.pointer_up({10, 10});
  EXPECT_EQ(b, 2);
}

// The press lands on "deco" and bubbles to a handler that removes its own clip. Input must then
// finish the tap without that clip and still tell the release listeners. The clip is looked up by
// name at the end because the reference is no longer valid.
TEST_F(InputTest, HandlerThatRemovesThePressedClipIsSafe) {
  Clip& bubbler = stage.at("bubbler");
  bubbler.on_press([&] { stage.remove(bubbler); });  // the clip is gone before its release
  int heard = 0;
  input.add_release_listener([&] { ++heard; });
  tap_at({1250, 550});
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(stage.child("bubbler"), nullptr);
}

TEST_F(InputTest, DragFollowsPointerWithinBounds) {
  Clip& slider = add_box(stage, "slider", 100, 900, 50, 50);
  // Bounds limit the clip's own position, not its edges: x may run from 100 to 500, and the zero
  // height pins y at 900.
  slider.drag_bounds = Rect{100, 900, 400, 0};
  input.pointer_down({110, 910});
  input.pointer_move({310, 990});
  // The grip is kept: pressed 10 to the right of the clip's x, so a pointer at 310 puts it at 300.
  EXPECT_FLOAT_EQ(slider.x, 300);
  EXPECT_FLOAT_EQ(slider.y, 900);
  input.pointer_move({5000, 910});
  EXPECT_FLOAT_EQ(slider.x, 500);
  input.pointer_move({-5000, 910});
  EXPECT_FLOAT_EQ(slider.x, 100);
  input.pointer_up({-5000, 910});
  input.pointer_move({400, 910});  // released: no longer follows
  EXPECT_FLOAT_EQ(slider.x, 100);
}

// A button inside a scroll list: a tap clicks it; a press that moves past the slop drags the
// list instead and clicks nothing, though the button still hears its release.
TEST_F(InputTest, ControlInsideADraggableListClicksOrDragsTheList) {
  Clip& list = add_box(stage, "list", 100, 900, 300, 1000);
  // Zero width pins x at 100, while y may run from 0 to 900.
  list.drag_bounds = Rect{100, 0, 0, 900};
  Clip& item = add_box(list, "item", 0, 0, 300, 60);
  int clicks = 0, releases = 0;
  item.on_click([&] { ++clicks; });
  item.on_release([&] { ++releases; });

  input.pointer_down({150, 920});
  input.pointer_move({150, 920 - Input::kDragSlop + 1});  // within the slop: a tap still
  EXPECT_FLOAT_EQ(list.y, 900);
  input.pointer_up({150, 920});
  EXPECT_EQ(clicks, 1);

  input.pointer_down({150, 920});
  input.pointer_move({150, 820});
  // The pointer went up by 100, so the list goes from 900 to 800.
  EXPECT_FLOAT_EQ(list.y, 800);  // follows from where the press began, no jump by the slop
  input.pointer_move({150, -5000});
  EXPECT_FLOAT_EQ(list.y, 0);
  input.pointer_up({150, 20});  // over the item again, which moved along
  // Still the one click from the first tap: once the list has been dragged, lifting over the item
  // does not count.
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(releases, 2);
}

TEST_F(InputTest, TextFieldTakesAllowedCharactersUpToItsLength) {
  Clip& field = add_box(stage, "field", 100, 500, 300, 60);
  // The characters allowed and the greatest length, in that order.
  field.input = TextInput{"0123456789", 4};
  std::vector<bool> hook;
  input.set_focus_hook([&](bool on) { hook.push_back(on); });

  input.type("12");  // nothing focused yet
  EXPECT_EQ(field.text, "");
  tap_at({150, 520});
  EXPECT_EQ(input.focused(), &field);
  input.type("1a2\n3 45");
  // The letter, the line break and the space are not in the allowed set, and the 5 comes when four
  // characters are already there.
  EXPECT_EQ(field.text, "1234");
  input.backspace();
  input.type("é9");
  EXPECT_EQ(field.text, "1239");

  tap_at({10, 1000});  // a press elsewhere ends the typing
  EXPECT_EQ(input.focused(), nullptr);
  input.type("5");
  EXPECT_EQ(field.text, "1239");
  // The hook hears one call when the field gains focus and one when it loses it.
  EXPECT_EQ(hook, (std::vector<bool>{true, false}));
}

TEST_F(InputTest, TextFieldCountsAndErasesWholeCharacters) {
  Clip& field = add_box(stage, "name", 100, 600, 300, 60);
  field.input = TextInput{"", 3};
  input.tap(field);
  input.type("aé\xff日本");  // a broken byte is dropped
  // The limit of 3 counts characters, not bytes: these take 1, 2 and 3 bytes in UTF-8, and the
  // fourth character is refused.
  EXPECT_EQ(field.text, "aé日");
  input.backspace();
  EXPECT_EQ(field.text, "aé");
  input.backspace();
  input.backspace();
  // One backspace more than there are characters: on an empty field it does nothing.
  input.backspace();
  EXPECT_EQ(field.text, "");
}

// A direct tap names a clip instead of a point, so it does not fall through to what lies below:
// "hidden" gives nothing here, while a pointer at the same place reaches "bg". Bubbling and a
// parent taking its children's presses still apply.
TEST_F(InputTest, DirectTapDeliversOnlyWhatAFingerWould) {
  struct Case {
    const char* clip;
    const char* taker;
  } cases[] = {
      {"bg", "bg"},
      {"panel.btn", "btn"},
      {"panel", ""},
      {"hidden", ""},
      {"ghost.ghost_kid", "ghost_kid"},
      {"group.icon", "group"},
      {"bubbler.deco", "bubbler"},
      {"unresponsive", ""},
  };
  for (const auto& c : cases) {
    log.clear();
    Clip& clip = stage.at(c.clip);
    // reaches_handler must foretell the tap: true exactly when the case names a taker.
    EXPECT_EQ(input.reaches_handler(clip), *c.taker != 0) << c.clip;
    input.tap(clip);
    std::vector<std::string> want;
    if (*c.taker)
      want = {std::string("press ") + c.taker, std::string("release ") + c.taker,
              std::string("click ") + c.taker};
    EXPECT_EQ(log, want) << c.clip;
  }
}

TEST_F(InputTest, DirectPressAndReleaseAsAFinger) {
  Clip& btn = stage.at("panel.btn");
  // Takes the place of the handler the fixture set, so the log holds a single "press btn".
  btn.on_press([&] {
    log.push_back("press btn");
    btn.visible = false;  // hides itself: the finger lifts over nothing
  });
  input.press(btn);
  input.press(stage.at("bg"));  // one finger at a time
  input.release(btn);
  // The second press is ignored while the first is held. The hidden button still gets its release,
  // but no click.
  EXPECT_EQ(log, (std::vector<std::string>{"press btn", "release btn"}));
  EXPECT_FALSE(input.pointer_held());
}

}  // namespace
}  // namespace tambola
