/*
 * Plays scripts on the headless game and reads back the screen number, visible clips, stored
 * values and sounds, to hold the shell to its behaviour from start to exit. Screens 1, 2 and 3 are
 * the splash, home and game screens. A test that needs earlier progress first writes the
 * "thambola" store in an inner block, so that its handles are gone before a Harness opens the same
 * folder. Later tests damage layouts or store files on disk and check how the start reports it.
 */
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "harness.hpp"
#include "lobby/home.hpp"
#include "shell/game.hpp"
#include "core/services.hpp"

namespace tambola {
namespace {

using testing::Harness;
using testing::TempDir;

// The splash is checked on both sides of its end: still screen 1 at 3499 ms, screen 2 at 3500.
TEST(Shell, SplashLastsExactly3500MsAndANewDeviceGetsEveryDefault) {
  TempDir dir;
  Harness h(dir.str());
  h.run("advance 3499");
  EXPECT_EQ(h.screen(), 1);
  h.run("advance 1");
  EXPECT_EQ(h.screen(), 2);
  const std::pair<const char*, double> defaults[] = {
      {"coins", 10000},           {"gems", 10000},       {"level_value", 1},
      {"level_value_between", 0}, {"sound_var", 1},      {"sound_var1", 1},
      {"speed_count", 8},         {"gotgems", 10},       {"gotcoins", 10},
      {"gottrussure", 10},        {"singleremove", 5},   {"princess", 5},
      {"extraclaim", 5},          {"doublewin", 3},      {"doubleremove", 3},
      {"instantline", 3},         {"powerupamount", 54}, {"check_daily_bonus", 0},
      {"play_and_win", 0},        {"sound_check", 0},    {"sound_check1", 0}};
  // JSON numbers compare by value, so a stored 10000.0 equals 10000 whichever way it is written.
  for (auto [key, value] : defaults) EXPECT_EQ(h.stored(key), value) << key;
  // The whole array is compared, so both its length of 36 and each zero count.
  EXPECT_EQ(h.stored("collection_array"), nlohmann::json(std::vector<int>(36, 0)));
  const std::string device_id = h.stored("unique_id").get<std::string>();
  EXPECT_GE(device_id.size(), 9u);
  EXPECT_LE(device_id.size(), 12u);
  // Finding no other character means that the first six are all digits from 1 to 6.
  EXPECT_EQ(std::string(device_id.begin(), device_id.begin() + 6).find_first_not_of("123456"),
            std::string::npos);
  // The leaderboard id lives in its own store, made on the first home screen.
  EXPECT_TRUE(h.stored("player_id", "player_remember111113").is_string());
}

TEST(Shell, DefaultsNeverOverwriteAndTheRoomIdIsMadeOnce) {
  TempDir dir;
  {
    auto stores = make_sqlite_stores(dir.str());
    auto s = stores->open("thambola");
    // Only coins is saved beforehand. It must stay 1234 while gems, which is absent, gets its
    // 10000: defaults are filled in key by key.
    s->set("coins", 1234.0);
    s->write_out();
  }
  Harness h(dir.str());
  h.run("advance 3500");
  EXPECT_EQ(h.stored("coins"), 1234);
  EXPECT_EQ(h.stored("gems"), 10000);
  // The home screen must not make the room id; the first entry to the game screen does.
  EXPECT_TRUE(h.stored("uniqueid_of_player").is_null());
  h.run("tap thambola_icon_1");
  const auto room_id = h.stored("uniqueid_of_player");
  ASSERT_TRUE(room_id.is_number());
  // Leaves for the home screen and enters again, which must find the id and keep it.
  h.run("tap select_card_page.lobby\ntap thambola_icon_1");
  EXPECT_EQ(h.stored("uniqueid_of_player"), room_id);
}

TEST(Shell, BackAndMenuKeys) {
  TempDir dir;
  Harness h(dir.str());
  // The splash screen leaves the keys to the platform.
  EXPECT_FALSE(h.app->game().shell->exit_frm_game(Key::back));
  // A new device opens on the profile page, which would take the first back key, so it is closed
  // first. The menu key then opens no dialog, while back does.
  h.run("advance 3500\ntap close_select_page\nkey menu");
  EXPECT_FALSE(h.shows("you_want"));
  h.run("key back");
  EXPECT_TRUE(h.shows("you_want"));
  h.run("key back");  // on the dialog itself: its NO
  EXPECT_FALSE(h.shows("you_want"));
  EXPECT_EQ(h.screen(), 2);

  // The first entry's daily bonus page goes first.
  h.run("tap thambola_icon_1\nkey back");
  EXPECT_FALSE(h.shows("daily_bonus_page"));
  EXPECT_FALSE(h.shows("you_want"));
  h.run("key back");
  EXPECT_TRUE(h.shows("you_want"));
  EXPECT_FALSE(h.shows("currentgame_exit"));
  h.run("tap you_want.no");

  // A round on the screen (the lobby page hidden), with chat and the sound popup over it: each
  // press closes the topmost, then the leave dialog asks.
  Game& g = h.app->game();
  // The state is made by setting visible flags instead of playing a round. Three presses then go
  // from the sound popup to the chat and on to the dialog.
  g.game_clip("select_card_page").visible = false;
  g.game_clip("display_send_txt").visible = true;
  g.game_clip("sound_sett_pop_up").visible = true;
  h.run("key back");
  EXPECT_TRUE(h.shows("display_send_txt"));
  EXPECT_FALSE(h.shows("sound_sett_pop_up"));
  EXPECT_FALSE(h.shows("currentgame_exit"));
  h.run("key back");
  EXPECT_FALSE(h.shows("display_send_txt"));
  EXPECT_FALSE(h.shows("currentgame_exit"));
  h.run("key back");
  EXPECT_TRUE(h.shows("currentgame_exit"));
  EXPECT_FALSE(h.shows("you_want"));
  h.run("tap currentgame_exit.no");
  EXPECT_FALSE(h.shows("currentgame_exit"));

  // YES gives up the round for the lobby page, which is on the same screen 3, not the home screen.
  h.run("key back\ntap currentgame_exit.yes");
  EXPECT_TRUE(h.shows("select_card_page"));
  EXPECT_EQ(h.screen(), 3);
}

// The exit dialog's NO at (1120, 660); the avatar strip of a profile page lies under it.
TEST(Shell, TheBackKeyClosesTheTopmostPageAndAsksOnlyWithNoneOpen) {
  TempDir dir;
  Harness h(dir.str());
  h.run("advance 3500");
  ASSERT_TRUE(h.shows("select_profile_page"));  // a new device's first start
  // Kept to show that closing the page with the key leaves the chosen avatar as it was.
  const auto avatar = h.stored("foto_number");
  h.run("key back");
  EXPECT_FALSE(h.shows("select_profile_page"));
  EXPECT_FALSE(h.shows("you_want"));
  EXPECT_EQ(h.stored("foto_number"), avatar);

  // The more-games page, then the dialog on top: a finger on its NO reaches it.
  h.run("tap more_game_btn\nkey back");
  EXPECT_FALSE(h.shows("games_page"));
  EXPECT_FALSE(h.shows("you_want"));
  // The tap names a position instead of a clip, so it also checks which clip lies in front there.
  h.run("key back\ntap-at 1120 660");
  EXPECT_FALSE(h.shows("you_want"));

  // On the game screen: the profile page opened from the settings panel, help, the gems page.
  h.run("tap thambola_icon_1\ntap close_daily");
  // The bonus page was closed above, so the profile page is the only one left for the back key
  // once the panel has gone.
  h.run("tap select_card_page.settings\ntap settings_box.edit_profil");
  ASSERT_TRUE(h.shows("select_profile_page"));
  h.run("advance 1000\nkey back");
  EXPECT_FALSE(h.shows("select_profile_page"));
  EXPECT_FALSE(h.shows("you_want"));
  // Each script opens one page from the lobby, and one back key must close it without asking to
  // leave.
  for (const char* open : {"tap select_card_page.settings\ntap settings_box.how_play",
                           "tap select_card_page.gems_add_btn"}) {
    h.run(open);
    h.run("advance 1000\nkey back");  // the settings panel slid away meanwhile
    EXPECT_FALSE(h.shows("help_page")) << open;
    EXPECT_FALSE(h.shows("gems_page")) << open;
    EXPECT_FALSE(h.shows("you_want")) << open;
  }
  // With no page left open the same key now asks.
  h.run("key back");
  ASSERT_TRUE(h.shows("you_want"));
  h.run("tap-at 1120 660");
  EXPECT_FALSE(h.shows("you_want"));
  // Neither the back keys nor the NO taps may have ended the application.
  EXPECT_EQ(h.app->device().quits, 0);
}

TEST(Shell, ExitDialogYesEndsTheApplication) {
  TempDir dir;
  Harness h(dir.str());
  // The profile page is closed first so that the back key reaches the exit dialog.
  h.run("advance 3500\ntap close_select_page\nkey back\ntap you_want.yes");
  EXPECT_EQ(h.app->device().quits, 1);
}

TEST(Shell, BackgroundMutesAndForegroundRestoresAndRestartsTheMusic) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  // Drops the sounds of the way here, so that the later list holds only what the return plays.
  h.sounds();
  h.run("background");
  // Going to the background writes 0 into the saved switches themselves, not just to the audio;
  // the next test depends on that too.
  EXPECT_EQ(h.stored("sound_var"), 0);
  EXPECT_EQ(h.stored("sound_var1"), 0);
  EXPECT_EQ(h.stored("sound_check"), 1);
  EXPECT_EQ(h.one("sounds")["stopped_all"], 1);
  h.run("foreground");
  EXPECT_EQ(h.stored("sound_var"), 1);
  EXPECT_EQ(h.stored("sound_var1"), 1);
  // Exactly one sound: the music starts again and no effect is played on return.
  EXPECT_EQ(h.sounds(), std::vector<std::string>{"bg"});
  EXPECT_EQ(h.one("dump settings_box.sound")["look"], 1);

  // With the music switch off nothing starts on return.
  h.run("tap select_card_page.settings\ntap settings_box.sound1");
  // The player's own choice is now 0, and the round trip through the background must not turn it
  // into 1.
  EXPECT_EQ(h.stored("sound_var1"), 0);
  h.sounds();
  h.run("background\nforeground");
  EXPECT_TRUE(h.sounds().empty());
}

TEST(Shell, AProcessEndedInTheBackgroundStartsWithBothSwitchesOff) {
  TempDir dir;
  {
    Harness h(dir.str());
    // The game is destroyed with no foreground call, so the zeros written on the way to the
    // background stay in the store.
    h.run("advance 3500\nbackground");
  }
  // Same folder, so this start reads those zeros and must not take them for missing values.
  Harness h(dir.str());
  h.run("advance 3500");
  EXPECT_EQ(h.stored("sound_var"), 0);
  EXPECT_EQ(h.stored("sound_var1"), 0);
  EXPECT_TRUE(h.sounds().empty() || h.sounds() == std::vector<std::string>{});
}

TEST(Shell, EveryGameScreenEntryStoresTheCallingInterval) {
  TempDir dir;
  Harness h(dir.str());
  h.run("advance 3500");
  // Set after the start, so the 8 found below can't come from filling in defaults; the entry
  // itself has to overwrite the 3.
  h.app->game().saved.set("speed_count", 3.0);
  h.run("tap thambola_icon_1");
  EXPECT_EQ(h.stored("speed_count"), 8);
}

TEST(Shell, ThemeIconsOpenByLevel) {
  // The open flags give the expected look of an icon, 1 when open and 2 when locked; the badge
  // flags say whether its lock clip shows.
  struct Case {
    int level;
    bool open2, open3, badge2, badge3;
  };
  // The levels sit at the limits: 24 opens neither icon, 25 opens the second and 50 the third as
  // well. At 25, icon 2 has look 1 and no lock, while icon 3 has look 2 and its lock.
  const Case cases[] = {{24, false, false, true, true},
                        {25, true, false, false, true},
                        {50, true, true, false, false}};
  for (const auto& c : cases) {
    // A new folder for each case, so the level saved by one can't reach the next.
    TempDir dir;
    {
      auto stores = make_sqlite_stores(dir.str());
      auto s = stores->open("thambola");
      s->set("level_value", static_cast<double>(c.level));
      s->write_out();
    }
    Harness h(dir.str());
    h.run("advance 3500");
    EXPECT_EQ(h.one("dump thambola_icon_2")["look"], c.open2 ? 1 : 2) << c.level;
    EXPECT_EQ(h.one("dump thambola_icon_3")["look"], c.open3 ? 1 : 2) << c.level;
    EXPECT_EQ(h.shows("icon_2_lock"), c.badge2) << c.level;
    EXPECT_EQ(h.shows("icon_3_lock"), c.badge3) << c.level;
  }
}

TEST(Shell, FirstIconGivesThemeThreeAndAHeldIconReleasedElsewhereOpensNothing) {
  TempDir dir;
  Harness h(dir.str());
  // Press and release are sent apart here, so the held state, look 3 with lod_1 showing, can be
  // seen in between.
  h.run("advance 3500\npress thambola_icon_1");
  EXPECT_TRUE(h.shows("lod_1"));
  EXPECT_EQ(h.one("dump thambola_icon_1")["look"], 3);
  // The release lands on another clip: the held state must end and the home screen stay.
  h.run("release icon_2_lock");
  EXPECT_FALSE(h.shows("lod_1"));
  EXPECT_EQ(h.screen(), 2);
  h.run("tap thambola_icon_1");
  EXPECT_EQ(h.screen(), 3);
  EXPECT_EQ(h.one("dump game.change_bj")["look"], 3);
}

TEST(Shell, LeavingForTheHomeScreenAndComingBackRunsEachSetUpAgain) {
  TempDir dir;
  Harness h(dir.str());
  h.to_game_screen();
  EXPECT_TRUE(h.shows("select_card_page"));
  // Leaves with the settings panel open, so the check at the end shows that entering again closes
  // it.
  h.run("tap settings\ntap settings_box.return_lobby");
  EXPECT_EQ(h.screen(), 2);
  auto s = h.sounds();
  // Other sounds may be in the list, so it is searched instead of compared whole.
  EXPECT_NE(std::find(s.begin(), s.end(), "first_sound"), s.end());
  h.run("tap thambola_icon_1");
  EXPECT_FALSE(h.shows("settings_box"));
}

TEST(Shell, ScriptErrorsAreReportedAndTheScriptGoesOn) {
  TempDir dir;
  Harness h(dir.str());
  auto out = h.run("bogus\ndump nothing_here\ndump n_1\nscreen");
  // Four commands give four lines: an error takes the place of its command's answer and doesn't
  // stop the rest. No time has passed, so the last one still reports the splash.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_TRUE(out[0].contains("error"));
  EXPECT_TRUE(out[1].contains("error"));
  EXPECT_TRUE(out[2].contains("error"));  // n_1 is on the game screen only
  EXPECT_EQ(out[3]["screen"], 1);
}

}  // namespace
}  // namespace tambola

namespace tambola {
namespace {

// Removes the first node called `name` below `node`; true when one was removed.
bool remove_node(nlohmann::json& node, const std::string& name) {
  // A null or childless node ends the search here, so a template name that doesn't exist yields
  // false. The starting node's own name is not tested.
  if (!node.is_object() || !node.contains("children")) return false;
  auto& children = node["children"];
  for (auto it = children.begin(); it != children.end(); ++it) {
    if ((*it).value("name", "") == name) {
      children.erase(it);
      // Returns at once, since erase makes the loop's iterators invalid.
      return true;
    }
    // Goes into a child's whole subtree before its next sibling, so the first match is the first
    // in document order.
    if (remove_node(*it, name)) return true;
  }
  return false;
}

// Every clip the game looks up is resolved when it starts, the children of the templates it
// copies at run time too: a layout without one of them stops the start with the clip's name,
// whichever feature owns it.
TEST(Shell, ALayoutMissingAClipFailsAtStartNamingIt) {
  struct Case {
    const char* file;
    const char* under;  // a template's name, or null for the screen's tree
    const char* clip;
  };
  const Case cases[] = {
      {"game.json", nullptr, "mini_game_btn"},
      {"game.json", nullptr, "close_help"},
      {"game.json", nullptr, "coinss"},
      {"game.json", nullptr, "no_video"},
      {"game.json", nullptr, "num_47"},
      {"home.json", nullptr, "icon_slab"},
      {"home.json", nullptr, "txt_png"},
      {"game.json", nullptr, "avathar_blinks"},
      {"game.json", nullptr, "checkbox_4"},
      {"game.json", nullptr, "players_txt"},
      {"game.json", nullptr, "the_wind"},
      {"game.json", "leader_displays", "rank_txt"},
      {"game.json", "leader_displays", "prof_pics"},
      {"game.json", "number_ball", "txt"},
  };
  for (auto [file, under, clip] : cases) {
    SCOPED_TRACE(clip);
    TempDir assets, data;
    const std::filesystem::path layouts = std::filesystem::path(assets.str()) / "layouts";
    // Each case edits its own copy of the layouts, so the real assets stay whole.
    std::filesystem::copy(std::filesystem::path(TAMBOLA_ASSETS_DIR) / "layouts", layouts);
    auto screen = nlohmann::json::parse(std::ifstream(layouts / file));
    // Makes sure that the clip was there to remove; otherwise the start would be tried with an
    // intact layout and prove nothing.
    ASSERT_TRUE(remove_node(under ? screen["templates"][under] : screen["root"], clip));
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // app reads it.
    std::ofstream(layouts / file) << screen.dump();
    HeadlessOptions o;
    o.assets_dir = assets.str();
    o.data_dir = data.str();
    o.seed = 1;
    o.with_network = false;
    // Caught by hand because the message matters as well as the throw: it must contain the name of
    // the removed clip.
    try {
      HeadlessApp app(o);
      ADD_FAILURE() << "started without " << clip;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(clip), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace tambola

namespace tambola {
namespace {

// Saved progress that was restored or lost is said on the home screen in plain words, once.
TEST(Shell, TheHomeScreenSaysWhenSavedProgressWasRestoredOrLost) {
  // With a good copy the saved 4321 coins come back; with both files damaged the game starts over
  // with the default 10000.
  struct Case {
    const char* name;
    bool break_copy;
    const char* starts_with;
    double coins;
  };
  const Case cases[] = {
      {"the file unreadable, its copy good", false, "Your saved progress could not be read, so",
       4321},
      {"both unreadable", true, "Your saved progress could not be read. You start again", 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      auto stores = make_sqlite_stores(dir.str());
      auto store = stores->open("thambola");
      store->set("coins", 4321.0);
      // The write-out has to succeed, since the file and its ".good" copy are what the case
      // damages or restores from.
      ASSERT_TRUE(store->write_out());
    }
    const std::filesystem::path db = std::filesystem::path(dir.str()) / "thambola.db";
    // Replaces the whole database with plain text, which can't be opened as one.
    std::ofstream(db, std::ios::trunc) << "not a database at all, and long enough to be read";
    if (c.break_copy)
      std::ofstream(db.string() + ".good", std::ios::trunc) << "nor is this one, not at all";
    Harness h(dir.str());
    h.run("advance 3500");
    ASSERT_EQ(h.screen(), 2);
    EXPECT_TRUE(h.shows("store_notice"));
    // rfind from position 0 can match only at the start, so 0 means that the text begins with the
    // expected words.
    EXPECT_EQ(h.one("dump store_notice.message")["text"].get<std::string>().rfind(c.starts_with, 0),
              0u);
    EXPECT_EQ(h.stored("coins"), c.coins);
    h.run("tap store_notice.ok");
    EXPECT_FALSE(h.shows("store_notice"));
  }
  // The counterpart: an empty folder is no loss, so no notice may appear.
  TempDir fresh;
  Harness h(fresh.str());
  h.run("advance 3500");
  EXPECT_FALSE(h.shows("store_notice")) << "a new device has nothing to be told";
}

TEST(Shell, TheStoreNoticeSaysWhatHappened) {
  // A default result has nothing to report, and the empty text stands for no notice.
  EXPECT_EQ(Home::store_notice_text({}), "");
  EXPECT_NE(Home::store_notice_text({StoreOpened::kAsSaved, false}).find("can't be saved"),
            std::string::npos);
  // Two things went wrong here, so one text must carry both messages.
  const std::string both = Home::store_notice_text({StoreOpened::kRestored, false});
  EXPECT_NE(both.find("restored from its last backup"), std::string::npos);
  EXPECT_NE(both.find("can't be saved"), std::string::npos);
}

}  // namespace
}  // namespace tambola
