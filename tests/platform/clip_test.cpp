/*
 * Builds small clip trees, by hand or from JSON, and checks how paths and coordinates resolve
 * through parents, how a theme and a layout become clips, and when ChangeWatch reports a different
 * picture. A Theme is parsed first because Layout::parse takes it to look up styles and looks; the
 * layout then builds its root or a single template. ChangeWatch compares the tree with what it saw
 * at the previous changed() call, so the order of calls is part of what those tests check.
 */
#include "platform/clip.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "platform/layout.hpp"

namespace tambola {
namespace {

TEST(Clip, PathsTransformsAndFrontOrder) {
  Clip root("root");
  auto& page = root.add(std::make_unique<Clip>("page"));
  page.x = 100;
  page.y = 50;
  page.scale_x = page.scale_y = 2;
  auto& btn = page.add(std::make_unique<Clip>("btn"));
  btn.x = 10;
  btn.y = 5;
  page.add(std::make_unique<Clip>("other"));
  EXPECT_EQ(&root.at("page.btn"), &btn);
  EXPECT_EQ(root.find("page.nothing"), nullptr);
  EXPECT_THROW(root.at("page.nothing"), std::runtime_error);
  EXPECT_EQ(btn.path(), "root.page.btn");
  // The parent's scale applies to the child's offset and the point together: x is 100 + 2 * (10 +
  // 1) = 122 and y is 50 + 2 * (5 + 1) = 62.
  Point g = btn.to_global({1, 1});
  EXPECT_FLOAT_EQ(g.x, 100 + 2 * 11);
  EXPECT_FLOAT_EQ(g.y, 50 + 2 * 6);
  Point back = btn.to_local(g);
  EXPECT_NEAR(back.x, 1, 1e-4);
  EXPECT_NEAR(back.y, 1, 1e-4);
  btn.bring_to_front();
  EXPECT_EQ(page.children().back().get(), &btn);
  page.visible = false;
  EXPECT_FALSE(btn.shows());
}

TEST(Layout, ThemeTemplatesOverridesAndErrors) {
  const char* theme_json = R"({
    "palette": {"gold": "#f7c948", "ink": "#10203080"},
    "styles": {"big": {"font": "bold", "size": 40, "color": "gold"},
               "small": {"base": "big", "size": 20}},
    "looks": {"panel": {"fill": "ink", "radius": 12}, "gold_panel": {"base": "panel", "fill": "gold"}}
  })";
  // An entry with a base starts from it and replaces only what it names: "small" has its own size
  // 20 but keeps the gold of "big", and "gold_panel" keeps radius 12 under a new fill.
  Theme theme = Theme::parse(theme_json);
  EXPECT_EQ(theme.styles.at("small")->size, 20);
  EXPECT_EQ(theme.styles.at("small")->color, (Color{0xf7, 0xc9, 0x48, 255}));
  EXPECT_EQ(theme.looks.at("gold_panel").radius, 12);

  const char* screen = R"({
    "templates": {"cell": {"name": "cell", "w": 10, "h": 10, "looks": ["panel", "gold_panel"],
                           "children": [{"name": "txt", "text": "0", "style": "small"}]}},
    "root": {"name": "game", "w": 1920, "h": 1080, "children": [
      {"name": "board_1", "children": [
        {"use": "cell", "name": "n_1", "x": 5, "look": 2, "set": {"txt": {"text": "7"}}}]}]}
  })";
  Layout layout = Layout::parse(screen, theme);
  auto root = layout.build();
  Clip& cell = root->at("board_1.n_1");
  EXPECT_EQ(cell.look(), 2);
  EXPECT_EQ(cell.look_count(), 2);
  EXPECT_EQ(cell.x, 5);
  EXPECT_EQ(cell.at("txt").text, "7");
  // A new copy of the template still reads "0": the "7" set for n_1 belongs to that one use.
  auto fresh = layout.make("cell");
  EXPECT_EQ(fresh->at("txt").text, "0");

  EXPECT_THROW(Layout::parse(R"({"root": {"name": "r", "looks": ["nope"]}})", theme),
               std::runtime_error);
  EXPECT_THROW(Layout::parse("{not json", theme), std::runtime_error);
  EXPECT_THROW(Layout::parse(R"({"root": {"name": "r", "use": "missing"}})", theme),
               std::runtime_error);
}

// An animation wakes the drawing when it moves what shows by a design unit: a small pulsing
// badge a few times a beat, a large one on nearly every frame.
TEST(ChangeWatch, AnAnimationChangesTheDrawingInStepsItCanShow) {
  for (const auto& [size, fewest, most] : {std::tuple{20.f, 2, 10}, {1000.f, 40, 50}}) {
    Clip root{"root"};
    Clip& c = root.add(std::make_unique<Clip>("c"));
    c.width = c.height = size;
    c.anim = "pulse";
    c.play(0);
    ChangeWatch watch;
    // Records the starting picture; its result is not counted, since a first call reports a change
    // anyway. The loop then samples 50 times, from 16 to 800 ms, so 50 is the highest count
    // possible.
    watch.changed(root, 0);
    int changes = 0;
    for (Ms t = 16; t <= 800; t += 16) changes += watch.changed(root, t);
    EXPECT_GE(changes, fewest) << size;
    EXPECT_LE(changes, most) << size;
  }
}

}  // namespace
}  // namespace tambola

namespace tambola {
namespace {

// What a host asks before drawing: does the tree show anything else than last time?
TEST(ChangeWatch, SeesEveryChangeThatShowsAndNoneThatDoesNot) {
  auto looks = std::make_shared<const std::vector<Look>>(std::vector<Look>(2));
  auto style = std::make_shared<const TextStyle>();
  Clip root{"root"};
  Clip& a = root.add(std::make_unique<Clip>("a"));
  a.set_looks(looks);
  a.text_style = style;
  root.add(std::make_unique<Clip>("b"));
  Clip& hidden = root.add(std::make_unique<Clip>("hidden"));
  hidden.visible = false;
  Clip& under = hidden.add(std::make_unique<Clip>("under"));

  ChangeWatch watch;
  EXPECT_TRUE(watch.changed(root, 0));
  EXPECT_FALSE(watch.changed(root, 0));
  EXPECT_FALSE(watch.changed(root, 5000));  // time alone changes nothing without animations

  // The entries run in order on one tree, so their places matter: a move of "under" shows only
  // between the entries that show and hide its parent. The new style has the same default values
  // as the old one, so replacing the object is enough to count as a change.
  const std::vector<std::pair<const char*, std::function<void()>>> shown = {
      {"x", [&] { a.x = 3; }},
      {"alpha", [&] { a.alpha = 0.5f; }},
      {"scale", [&] { a.scale_y = 2; }},
      {"size", [&] { a.width = 10; }},
      {"look", [&] { a.set_look(2); }},
      {"text", [&] { a.text = "12"; }},
      {"text of the same length", [&] { a.text = "13"; }},
      {"style", [&] { a.text_style = std::make_shared<const TextStyle>(); }},
      {"shown", [&] { hidden.visible = true; }},
      {"under a shown clip", [&] { under.y = 4; }},
      {"hidden", [&] { hidden.visible = false; }},
      {"child added", [&] { a.add(std::make_unique<Clip>("c")); }},
      {"order", [&] { a.bring_to_front(); }},
      {"played", [&] { a.anim = "blink", a.play(0); }},
  };
  for (const auto& [what, change] : shown) {
    change();
    EXPECT_TRUE(watch.changed(root, 0)) << what;
    // Asking again at the same time must give false: the call before has already taken in the new
    // state.
    EXPECT_FALSE(watch.changed(root, 0)) << what;
  }
  under.x = 99;  // inside a hidden clip
  under.text = "x";
  EXPECT_FALSE(watch.changed(root, 0));
  watch.invalidate();
  EXPECT_TRUE(watch.changed(root, 0));
}

TEST(ChangeWatch, RunningAnimationsSayWhenTheyNextChange) {
  Clip root{"root"};
  Clip& c = root.add(std::make_unique<Clip>("c"));
  ChangeWatch watch;
  c.anim = "blink";  // not played: still
  watch.changed(root, 100);
  EXPECT_EQ(watch.next_change(), -1);
  c.play(100);  // flips every 400 ms after its start
  watch.changed(root, 650);
  // Played at 100, the blink flips at 500 and 900, so from 650 the next flip is at 900.
  EXPECT_EQ(watch.next_change(), 900);
  EXPECT_FALSE(watch.changed(root, 899));
  EXPECT_TRUE(watch.changed(root, 900));
  c.anim = "spin";  // moves on every frame
  watch.changed(root, 1000);
  // A next change equal to the time just passed in means the picture is due again at once; -1
  // means nothing is due.
  EXPECT_EQ(watch.next_change(), 1000);
  EXPECT_TRUE(watch.changed(root, 1016));
  c.visible = false;  // an animation that does not show costs nothing
  watch.changed(root, 1100);
  EXPECT_EQ(watch.next_change(), -1);
}

}  // namespace
}  // namespace tambola
