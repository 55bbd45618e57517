// The links built from their parts alone: no game, no round, no lobby.
#include "services/links.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../shell/pieces.hpp"
#include "platform/input.hpp"
#include "services/services_parts.hpp"

namespace tambola {
namespace {

using testing::Pieces;

// The home screen showing, as the links' own buttons are on it.
struct LinksAlone : ::testing::Test {
  Pieces k;
  Layout home_layout = k.layout("home.json");
  Layout game_layout = k.layout("game.json");
  Clip stage{"stage"};
  Clip& home = stage.add(home_layout.build());
  Clip& game = stage.add(game_layout.build());
  Input input{stage};
  ServicesParts parts{.sv = k.services,
                      .loop = k.loop,
                      .sound = k.sound,
                      .pages = k.pages,
                      .timers = k.timers,
                      .home_screen = home,
                      .screen = game,
                      .lobby_at_rest = [] { return true; }};
  LinkSettings settings;
  std::unique_ptr<Links> links;

  void SetUp() override {
    game.visible = false;
    links = std::make_unique<Links>(parts, settings);
    links->setup_home();  // the home screen's set-up
  }
  Clip& at(std::string_view path) { return need(home, path); }
  void tap(std::string_view path) { input.tap(at(path)); }
};

TEST_F(LinksAlone, TheHeartOpensTheSocialPage) {
  tap("fb_like_btn");
  EXPECT_EQ(k.device.opened, std::vector<std::string>{settings.social_page});
  EXPECT_EQ(k.audio.started, std::vector<std::string>{"click_sound"});
  EXPECT_FALSE(at("link_note").visible);
}

TEST_F(LinksAlone, ShareAnswersOnThePressAndSaysTheLinkWasCopied) {
  Clip& share = at("shareGame_playstore");
  input.press(share);
  EXPECT_EQ(k.device.shared, std::vector<std::string>{settings.game_store});
  EXPECT_TRUE(at("link_note").visible);
  EXPECT_EQ(at("link_note").text, "Link copied");
  input.release(share);
  k.loop.advance(2500);
  EXPECT_FALSE(at("link_note").visible);
  EXPECT_EQ(k.device.shared.size(), 1u) << "the release shares nothing more";

  // A share sheet speaks for itself.
  k.device.share_answer = Shared::shown;
  tap("shareGame_playstore");
  EXPECT_EQ(k.device.shared.size(), 2u);
  EXPECT_FALSE(at("link_note").visible);
}

TEST_F(LinksAlone, TheDeviceRefusingSaysSoOnScreen) {
  k.device.refuse = true;
  const std::pair<const char*, const char*> cases[] = {
      {"fb_like_btn", "Could not open the page"},
      {"shareGame_playstore", "Could not share the link"},
  };
  for (auto [button, note] : cases) {
    tap(button);
    EXPECT_TRUE(at("link_note").visible) << button;
    EXPECT_EQ(at("link_note").text, note);
  }
}

// A device that answers later (the desktop waits for xdg-open off the event thread): nothing
// shows until its answer, a yes shows nothing, a no the note.
TEST_F(LinksAlone, ALateAnswerSaysSoWhenItComes) {
  k.device.hold = true;
  tap("fb_like_btn");
  tap("fb_like_btn");
  ASSERT_EQ(k.device.held.size(), 2u);
  EXPECT_FALSE(at("link_note").visible);
  k.device.held[0](true);
  EXPECT_FALSE(at("link_note").visible);
  k.device.held[1](false);
  EXPECT_TRUE(at("link_note").visible);
  EXPECT_EQ(at("link_note").text, "Could not open the page");
}

}  // namespace
}  // namespace tambola
