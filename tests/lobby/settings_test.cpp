/*
 * Checks the settings panel on the game screen and the help page reached from it. The fixture
 * brings a new game to that screen, and a test then sends taps and drags and moves the clock by
 * exact milliseconds. Opening and closing take 500 ms each, so a script taps, advances 500 and
 * looks, while checks at 250 or 499 ms catch the slide under way. The leaderboard control stays
 * hidden while the panel is up and returns when the closing has ended. Help keeps a scroll
 * position that drag and wheel share, and the thumb of its bar mirrors it.
 */
#include "lobby/settings.hpp"

#include <gtest/gtest.h>

#include "../shell/harness.hpp"
#include "core/wallet.hpp"
#include "platform/input.hpp"
#include "platform/tween.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

class SettingsPanel : public ::testing::Test {
 protected:
  void SetUp() override { h.to_game_screen(); }
  Clip& clip(const char* path) { return h.app->game().game_clip(path); }
  float x_of(const char* path) { return h.one(std::string("dump ") + path)["x"].get<float>(); }

  // Declared before the harness, which is built from its path and must be gone before the folder
  // is.
  TempDir dir;
  Harness h{dir.str()};
};

TEST_F(SettingsPanel, OpensOverHalfASecondAndHidesTheLeaderboardControlMeanwhile) {
  EXPECT_GT(x_of("settings_box.how_play"), 1920) << "closed: off the screen";
  // Switched on by hand first, so that the check further down proves the opening hides it.
  clip("amount_slab").visible = true;
  // Discards the sounds from the way to this screen; the next call then returns the tap's click
  // alone.
  h.sounds();
  h.run("tap select_card_page.settings");
  EXPECT_EQ(h.sounds(), std::vector<std::string>{"click_sound"});
  EXPECT_TRUE(h.shows("settings_box"));
  EXPECT_FALSE(h.shows("select_card_page.leader_board"));
  EXPECT_FALSE(h.shows("amount_slab"));
  // Half of the slide: the entry has left its closed place beyond 1920 but has not yet reached
  // 1140.
  h.run("advance 250");
  EXPECT_GT(x_of("settings_box.how_play"), 1140) << "still sliding in";
  h.run("advance 250");
  EXPECT_FLOAT_EQ(x_of("settings_box.how_play"), 1140) << "its place in the layout";
  EXPECT_FLOAT_EQ(h.one("dump settings_box_bg")["alpha"].get<float>(), 1);
  EXPECT_TRUE(h.app->game().settings->panel_open());
}

// With n chips held at the opening, the text stays at n when 500 more come in, and reads n + 500
// after a close and a reopen.
TEST_F(SettingsPanel, ShowsTheChipsHeldWhenItOpensAndKeepsThemWhileOpen) {
  auto& wallet = h.app->game().wallet;
  const auto chips = [&] { return h.one("dump settings_box.earned_profit_txt1")["text"]; };
  wallet.add_chips(2000, Wallet::WriteOut::later);  // a daily bonus after the screen's entry
  const auto held = std::to_string(wallet.chips());
  h.run("tap select_card_page.settings\nadvance 500");
  EXPECT_EQ(chips(), held);
  wallet.add_chips(500, Wallet::WriteOut::later);
  EXPECT_EQ(chips(), held) << "set at the opening, not live";
  h.run("tap settings_box.close_settings\nadvance 500\ntap select_card_page.settings\nadvance 500");
  EXPECT_EQ(chips(), std::to_string(wallet.chips()));
}

TEST_F(SettingsPanel, TheBackdropClosesItAsTheCloseButtonDoes) {
  for (const char* closer : {"settings_box.close_settings", "settings_box.settings_box_bg"}) {
    SCOPED_TRACE(closer);
    h.run("tap select_card_page.settings\nadvance 500");
    // Shown by hand, so that its absence after the tap is the closing's doing.
    clip("LOADINg_leader").visible = true;
    h.sounds();
    h.run(std::string("tap ") + closer);
    EXPECT_EQ(h.sounds(), std::vector<std::string>{"click_sound"});
    EXPECT_FALSE(h.shows("LOADINg_leader"));
    // One millisecond short of the end the panel is still up and the leaderboard control still
    // hidden; both change on the last one.
    h.run("advance 499");
    EXPECT_TRUE(h.shows("settings_box"));
    EXPECT_FALSE(h.shows("select_card_page.leader_board"));
    h.run("advance 1");
    EXPECT_FALSE(h.shows("settings_box"));
    EXPECT_TRUE(h.shows("select_card_page.leader_board"));
    EXPECT_TRUE(h.shows("select_card_page.lobby"));
    EXPECT_TRUE(h.shows("select_card_page.coins_txt"));
    EXPECT_FALSE(h.app->game().settings->panel_open());
  }
}

TEST_F(SettingsPanel, AClosingDuringTheOpeningSlideTakesOver) {
  // The opening would end at 500 ms, while the closing, begun at 200, ends at 700. The first check
  // falls at 500, where a leftover opening step could interfere, and the second at 700, where the
  // panel must be gone and its backdrop fully faded.
  h.run("tap select_card_page.settings\nadvance 200\ntap settings_box.close_settings\nadvance 300");
  EXPECT_TRUE(h.shows("settings_box")) << "the opening's end does not stop the closing";
  h.run("advance 200");
  EXPECT_FALSE(h.shows("settings_box"));
  EXPECT_FLOAT_EQ(h.one("dump settings_box_bg")["alpha"].get<float>(), 0);
}

TEST_F(SettingsPanel, EachEntryClosesThePanelAndOpensItsPage) {
  // Pairs an entry of the panel with the page it must open.
  const std::pair<const char*, const char*> cases[] = {
      {"edit_profil", "select_profile_page"},
      {"thambola_store", "chips_page"},
      {"how_play", "help_page"},
  };
  for (auto [entry, page] : cases) {
    SCOPED_TRACE(entry);
    h.run("tap select_card_page.settings\nadvance 500");
    clip("LOADINg_leader").visible = true;
    h.sounds();
    h.run(std::string("tap settings_box.") + entry);
    EXPECT_EQ(h.sounds(), std::vector<std::string>{"click_sound"})
        << "no click of the closing's own";
    EXPECT_TRUE(h.shows(page));
    // This is where an entry differs from the close button and the backdrop, which clear the mark.
    EXPECT_TRUE(h.shows("LOADINg_leader")) << "the entry closing leaves the loading mark";
    h.run("advance 500");
    EXPECT_FALSE(h.shows("settings_box"));
    EXPECT_TRUE(h.shows("select_card_page.leader_board"));
    // Put away by hand, since the next pass starts again from the settings control on the page
    // below.
    clip(page).visible = false;
  }
}

TEST_F(SettingsPanel, HelpScrollsByDraggingToItsLastLineAndNoFurther) {
  h.run("tap select_card_page.settings\nadvance 500\ntap settings_box.how_play\nadvance 500");
  ASSERT_TRUE(h.shows("help_page"));
  EXPECT_FALSE(h.shows("settings_box"));
  Clip& list = clip("help_page.scrollPanel");
  Clip& content = clip("scrollPanel.help_1");
  const float top = content.y;
  h.run("drag help_1 0 200");
  EXPECT_FLOAT_EQ(content.y, top) << "not past its top";
  // Far more than the text is long, so the list has to stop at its own limit.
  h.run("drag help_1 0 -100000");
  // Finds the lower edge of the lowest child. A clip's y marks its pivot, so the part below the
  // pivot is added: y 100, pivot 0.5 and height 40 give 120.
  float last = 0;
  for (const auto& c : content.children())
    last = std::max(last, c->y + (1 - c->pivot_y) * c->height);
  EXPECT_LE(content.y + last, list.height) << "the last line shows";
  // The space left under the last line may be 60 at most.
  EXPECT_GE(content.y + last, list.height - 60) << "and the list stops there";

  h.run("tap close_help");
  EXPECT_FALSE(h.shows("help_page"));
  EXPECT_FALSE(h.shows("settings_box"));
  EXPECT_TRUE(h.shows("select_card_page"));
  h.run("drag help_1 0 500");
  EXPECT_FALSE(content.drag_bounds.has_value()) << "drag scrolling is off while help is closed";

  h.run("tap select_card_page.settings\nadvance 500\ntap settings_box.how_play");
  // The list was at its end when help was closed, so this shows that opening resets it.
  EXPECT_FLOAT_EQ(content.y, top) << "help opens at its top";
}

// The desktop's mouse wheel over help, at the middle of the screen, scrolls it as a drag does.
TEST_F(SettingsPanel, TheMouseWheelScrollsHelpWithinItsBounds) {
  h.run("tap select_card_page.settings\nadvance 500\ntap settings_box.how_play\nadvance 500");
  Clip& content = clip("scrollPanel.help_1");
  const float top = content.y;
  Input& input = *h.app->game().input;
  // A negative turn moves the text up by one wheel step per notch, and the result is true when
  // something scrolled. The larger turns after it run into the same two limits as a drag.
  EXPECT_TRUE(input.wheel({960, 600}, -2));
  EXPECT_FLOAT_EQ(content.y, top - 2 * Input::kWheelStep);
  input.wheel({960, 600}, 10);
  EXPECT_FLOAT_EQ(content.y, top) << "not past its top";
  input.wheel({960, 600}, -1000);
  // The y of the drag bounds is the smallest y the text may take, which is its position with the
  // last line in view.
  EXPECT_FLOAT_EQ(content.y, content.drag_bounds->y) << "nor past its end";
}

// The bar beside help stands for the part in view: at the top on opening, lower as a finger
// scrolls, at the bottom at the last line, and back at the top when help opens again.
TEST_F(SettingsPanel, HelpsScrollBarFollowsTheFingerAndTheWheel) {
  h.run("tap select_card_page.settings\nadvance 500\ntap settings_box.how_play\nadvance 500");
  Clip& bar = clip("help_page.help_bar");
  Clip& thumb = clip("help_bar.thumb");
  ASSERT_TRUE(h.shows("help_bar.thumb"));
  EXPECT_FLOAT_EQ(thumb.y, 0);
  EXPECT_LT(thumb.height, bar.height / 2) << "help is several windows long";
  EXPECT_GE(thumb.height, 40);
  // The finger moves up 300, the text follows it, and the thumb goes down.
  h.run("press-at 960 700\nrelease-at 960 400");
  const float after_finger = thumb.y;
  EXPECT_GT(after_finger, 0);
  h.app->game().input->wheel({960, 600}, -1000);
  EXPECT_FLOAT_EQ(thumb.y + thumb.height, bar.height) << "the last line: the thumb at the bottom";
  h.app->game().input->wheel({960, 600}, 1000);
  EXPECT_FLOAT_EQ(thumb.y, 0);
  // Help is scrolled once more before it is closed, for with the thumb already at 0 the last check
  // would prove nothing.
  h.run("press-at 960 700\nrelease-at 960 400\ntap close_help");
  h.run("tap select_card_page.settings\nadvance 500\ntap settings_box.how_play");
  EXPECT_FLOAT_EQ(thumb.y, 0) << "help opens at its top, and so does its bar";
}

// What help tells a player matches what the game does.
TEST_F(SettingsPanel, HelpSaysWhereClaimIsWhenARoundEndsAndWhatTheLevelBarAndOfferNeed) {
  // The texts are joined with a line break after each child, so a phrase is found only if it lies
  // whole within one child's text.
  std::string all;
  for (const auto& c : clip("scrollPanel.help_1").children()) all += c->text + "\n";
  for (const char* said : {"CLAIM in a ticket's header", "until someone takes the Full House",
                           "Every daub fills the level bar", "more than 1000 gems"})
    EXPECT_NE(all.find(said), std::string::npos) << said;
  for (const char* wrong : {"under a ticket", "every number from 1 to 90 is called"})
    EXPECT_EQ(all.find(wrong), std::string::npos) << wrong;
}

TEST_F(SettingsPanel, HelpFromTheMenuBarClosesNothingElse) {
  // The same page opened from the menu bar leaves the settings panel as it is, whereas the panel's
  // own entry closes it.
  h.run("tap select_card_page.settings\nadvance 500\ntap selection_bar.how_play_btn\nadvance 500");
  EXPECT_TRUE(h.shows("help_page"));
  EXPECT_TRUE(h.shows("settings_box"));
  EXPECT_TRUE(h.app->game().settings->panel_open());
}

TEST_F(SettingsPanel, TheButtonPulseShrinksAndComesBack) {
  Clip& button = clip("settings_box.how_play");
  // 2 and 1 are the scales the button comes back to. The pulse shrinks both to 85 percent, so they
  // read 1.7 and 0.85 at 150 ms and are whole again by 370 ms.
  pulse(h.app->game().loop.tweens(), button, 2, 1);
  h.run("advance 150");
  EXPECT_FLOAT_EQ(button.scale_x, 1.7f);
  EXPECT_FLOAT_EQ(button.scale_y, 0.85f);
  h.run("advance 220");
  EXPECT_FLOAT_EQ(button.scale_x, 2);
  EXPECT_FLOAT_EQ(button.scale_y, 1);
}

}  // namespace
}  // namespace tambola
