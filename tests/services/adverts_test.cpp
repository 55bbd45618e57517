/*
 * Plays the game's advert and video features through a whole World on a hand-moved clock: a test
 * sets what each service has, advances time or taps a clip, then reads the clips and the fakes'
 * counters. Interstitials come every seven minutes in the lobby. A poll after entry turns a ready
 * video into an offer, a tap spends the offer, and the service's events pay the reward; the close
 * of an advert service's video leads to the next poll. The reward tally is tested both alone and
 * through the service's events. The last tests run the in-house services instead of the fakes.
 */
#include "services/adverts.hpp"

#include <gtest/gtest.h>

#include "lobby/free_chips.hpp"
#include "platform/house_adverts.hpp"
#include "services/reward_tally.hpp"
#include "world.hpp"

namespace tambola {
namespace {

using testing::FakeAds;
using testing::World;

// In milliseconds: 7 * 60 * 1000.
constexpr Ms seven_minutes = 420000;

TEST(Interstitial, FirstOccasionOnlyRequestsThenEverySevenMinutesAndAtOnceOnAHomeButton) {
  World w;
  w.enter_game();
  // Entering the game starts the interval. Stopping 1 ms short and then taking the last one pins
  // the occasion to exactly 420000 ms.
  w.loop.advance(seven_minutes - 1);
  EXPECT_EQ(w.ads.interstitial_loads, 0);
  w.loop.advance(1);
  // None was ever requested, so the first occasion finds none loaded.
  EXPECT_EQ(w.ads.interstitial_loads, 1);
  EXPECT_EQ(w.ads.interstitials_shown, 0);
  EXPECT_EQ(w.ads.units, "house-interstitial-1,house-interstitial-2");

  // The fake never becomes ready by itself, so readiness is set by hand, and again before each
  // show, because showing uses the advert up.
  w.ads.interstitial = true;
  w.loop.advance(seven_minutes);
  EXPECT_EQ(w.ads.interstitials_shown, 1);

  // A home button shows one at once and starts the seven minutes again from there.
  w.loop.advance(100000);
  w.ads.interstitial = true;
  // This comes 100000 ms into an interval. Had the old one run on, it would end 320000 ms later,
  // inside the wait of 419999 ms below, and the count would reach 3 too early.
  w.game->shell->home_fun();
  EXPECT_EQ(w.ads.interstitials_shown, 2);
  w.ads.interstitial = true;
  w.loop.advance(seven_minutes - 1);
  EXPECT_EQ(w.ads.interstitials_shown, 2);
  w.loop.advance(1);
  EXPECT_EQ(w.ads.interstitials_shown, 3);

  // Leaving for the home screen stops it.
  w.ads.interstitial = true;
  w.tap("select_card_page.lobby");
  // Two intervals, because a timer still running would give itself away twice: it would show the
  // ready advert at the first end, then find none and ask for a load at the second.
  w.loop.advance(2 * seven_minutes);
  EXPECT_EQ(w.ads.interstitials_shown, 3);
  EXPECT_EQ(w.ads.interstitial_loads, 1);
}

// Seven minutes that end during a round, its countdown or its end show nothing over it: the
// advert waits, loaded, for the lobby page at rest.
TEST(Interstitial, NeverOverARound) {
  World w;
  w.enter_game();
  w.ads.interstitial = true;
  // Each state that holds the advert back lasts one whole interval, so that an occasion falls
  // inside it. The flag is cleared before the card is chosen, so the second wait tests the card
  // alone.
  w.game->round.game_starting_var = 1;
  w.loop.advance(seven_minutes);
  EXPECT_EQ(w.ads.interstitials_shown, 0);
  w.game->round.game_starting_var = 0;
  w.game->game_clip("select_card_page.card_1").set_look(2);  // chosen: the room is joined
  w.loop.advance(seven_minutes);
  EXPECT_EQ(w.ads.interstitials_shown, 0);
  // With the card back at look 1 and the flag at 0 nothing holds the advert back, and the one made
  // ready at the start is still there for the next occasion.
  w.game->game_clip("select_card_page.card_1").set_look(1);
  w.loop.advance(seven_minutes);
  EXPECT_EQ(w.ads.interstitials_shown, 1);
}

// The offer as the player sees it.
struct Offer {
  // Look 1 is the clip without an offer, look 2 with one.
  int button_look, picture_look;
  // no_video_button is the opposite of an offer. answers tells whether a tap on the lobby's video
  // button would reach a handler, which its look alone does not prove.
  bool no_video_button, glow, answers;
};

// Reads the clips and the input, not the adverts' own variables, so a test catches a screen that
// disagrees with offered(). It is a snapshot: take it again after each change.
Offer offer_of(World& w) {
  return {w.clip("select_card_page.video_bttn_move").look(), w.clip("chips_page.video_avi").look(),
          w.clip("chips_page.video_enam").visible, w.clip("chips_page.videoglow").visible,
          w.game->input->reaches_handler(w.clip("select_card_page.video_bttn_move"))};
}

TEST(VideoPoll, SixtySecondsAfterEntryFindsWhatEachServiceHas) {
  struct Case {
    const char* name;
    bool advert_ready, second_ready;
    bool offered, glow, requested;
  };
  // glow and requested depend on advert_ready alone: with only the second service ready there is
  // an offer without a glow, and an advert video is still requested.
  const Case cases[] = {
      {"none", false, false, false, false, true},
      {"advert service", true, false, true, true, false},
      {"second service", false, true, true, false, true},
      {"both", true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new World for each row, since the poll runs once after an entry and leaves its result
    // behind.
    World w;
    w.enter_game();
    // Set after the entry but before the 60 s are up: the poll reads readiness when it runs, so
    // nothing may be offered until then.
    w.ads.rewarded = c.advert_ready;
    w.videos.has_video = c.second_ready;
    Offer o = offer_of(w);
    EXPECT_EQ(o.button_look, 1);
    EXPECT_TRUE(o.no_video_button);
    EXPECT_FALSE(o.answers);
    w.loop.advance(59999);
    EXPECT_FALSE(w.game->adverts->offered());
    w.loop.advance(1);
    o = offer_of(w);
    EXPECT_EQ(w.game->adverts->offered(), c.offered);
    EXPECT_EQ(o.button_look, c.offered ? 2 : 1);
    EXPECT_EQ(o.picture_look, c.offered ? 2 : 1);
    EXPECT_EQ(o.no_video_button, !c.offered);
    EXPECT_EQ(o.answers, c.offered);
    EXPECT_EQ(o.glow, c.glow);
    // One load at start-up, and one more from the poll when nothing was ready.
    EXPECT_EQ(w.ads.rewarded_loads.size(), c.requested ? 2u : 1u);
    EXPECT_EQ(w.ads.rewarded_loads.front(), "house-rewarded");
    // The poll runs once; nothing polls again on its own.
    w.loop.advance(10 * 60000);
    EXPECT_EQ(w.ads.rewarded_loads.size(), c.requested ? 2u : 1u);
  }
}

TEST(VideoTap, TheSecondServiceFirstElseTheAdvertServiceAndTheOfferIsWithdrawn) {
  for (bool second : {true, false}) {
    SCOPED_TRACE(second ? "both ready" : "advert service only");
    World w;
    w.enter_game();
    w.ads.rewarded = true;
    w.videos.has_video = second;
    w.loop.advance(60000);
    // Drops the sounds of start-up and entry, so the comparison below proves that the tap plays
    // one click and nothing else.
    w.audio.started.clear();
    w.game->free_chips->show_chips_page();
    w.tap("chips_page.free_ad");
    // With both ready the second service plays and the advert service's video is kept; the advert
    // service gets the tap when the other has nothing.
    EXPECT_EQ(w.videos.shown.size(), second ? 1u : 0u);
    EXPECT_EQ(w.ads.rewarded_shown, second ? 0 : 1);
    EXPECT_EQ(w.audio.started, std::vector<std::string>{"click_sound"});
    const Offer o = offer_of(w);
    EXPECT_FALSE(w.game->adverts->offered());
    EXPECT_EQ(w.game->adverts->avilable_var, 0);
    EXPECT_EQ(o.button_look, 1);
    EXPECT_TRUE(o.no_video_button);
    EXPECT_FALSE(o.answers);
    // The lobby button and the one on the chips page must go dead together, or a second tap could
    // ask for a show with no offer standing.
    EXPECT_FALSE(w.game->input->reaches_handler(w.clip("chips_page.free_ad")));
    // The glow goes out with the offer, whichever service's video was used.
    EXPECT_FALSE(o.glow);
  }
}

TEST(VideoTap, AnOfferOutlivesBothServicesAndThenAsksTheAdvertServiceAnyway) {
  World w;
  w.enter_game();
  w.videos.has_video = true;
  w.loop.advance(60000);
  ASSERT_TRUE(w.game->adverts->offered());
  // An offer is a state set by the poll, not a live question to the services: losing both videos
  // and waiting 30 minutes leaves it standing, as no further poll runs in that time.
  w.videos.has_video = false;
  w.ads.rewarded = false;
  w.loop.advance(30 * 60000);
  EXPECT_TRUE(w.game->adverts->offered());
  w.tap("select_card_page.video_bttn_move");
  // With nothing from the second service the tap falls to the advert service, whose readiness is
  // not a condition. The fake counts the call even with no advert loaded.
  EXPECT_EQ(w.ads.rewarded_shown, 1);
  EXPECT_TRUE(w.videos.shown.empty());
}

TEST(AdvertVideo, ItsRewardOpensThePopupOnceAndThePollFollows120sLater) {
  World w;
  w.enter_game();
  w.ads.rewarded = true;
  w.loop.advance(60000);
  // Polls subscribe afresh; each event still acts once.
  w.game->adverts->hereIs_theVideo();
  w.tap("select_card_page.video_bttn_move");
  FakeAds::send(w.ads.earned);
  // One show pays once: a repeated event for the same video must not open another popup.
  FakeAds::send(w.ads.earned);
  EXPECT_EQ(w.game->adverts->rewards_opened(), 1);
  FakeAds::send(w.ads.closed);
  // The close ends the reward subscription, and a late reward would pay nothing anyway.
  EXPECT_FALSE(w.ads.earned);
  w.game->adverts->hereIs_theVideo();
  // send does nothing without a handler. If the poll above set one again, that handler must
  // refuse, since this video has paid already.
  FakeAds::send(w.ads.earned);
  EXPECT_EQ(w.game->adverts->rewards_opened(), 1);

  // The poll run by hand above found no advert and asked for one, so that request is cleared
  // first. The next load then marks the timer's poll: none 119999 ms after the close, one at
  // 120000.
  w.ads.rewarded_loads.clear();
  w.loop.advance(119999);
  EXPECT_TRUE(w.ads.rewarded_loads.empty());
  w.loop.advance(1);
  EXPECT_EQ(w.ads.rewarded_loads.size(), 1u);
}

TEST(AdvertVideo, AVideoClosedEarlyPaysNothingButStillRestartsThePollAfterTheLobbyReset) {
  World w;
  w.enter_game();
  w.ads.rewarded = true;
  w.loop.advance(60000);
  w.game->free_chips->show_chips_page();
  w.tap("chips_page.free_ad");
  // The return to the lobby page stops the poll timer; the close brings it back.
  w.game->shell->go_back_fun();
  FakeAds::send(w.ads.closed);
  EXPECT_EQ(w.game->adverts->rewards_opened(), 0);
  // Showing the video used it up, so a new one is made ready for the poll to find. An offer after
  // 120000 ms proves that the timer runs again.
  w.ads.rewarded = true;
  w.loop.advance(120000);
  EXPECT_TRUE(w.game->adverts->offered());
}

TEST(SecondVideoService, UnsupportedIsNeverConfiguredAndNeverOffers) {
  World w;
  w.videos.is_supported = false;
  w.videos.has_video = true;  // what it claims does not matter once unsupported
  // The fake answers yes only for the zone named here, so the poll's question about the video zone
  // gets a no. The count at the end shows that the question is still asked.
  w.videos.zone_with_video = "elsewhere";
  w.enter_game();
  EXPECT_TRUE(w.videos.configured.empty());
  // No finish handler is subscribed either, so a stray finish from an unsupported service has
  // nothing to call.
  EXPECT_FALSE(w.videos.finished);
  w.loop.advance(60000);
  EXPECT_FALSE(w.game->adverts->offered());
  EXPECT_GT(w.videos.availability_asked, 0);
}

TEST(SecondVideoService, ConfiguredOnEachEntryAndOnlyASuccessfulFinishPays) {
  AdvertSettings s;
  s.video_app_id = "app-7";
  World w(s);
  w.enter_game();
  // The fake joins version, app id, video zone and reward zone with bars; the two zones share one
  // default. The single element shows that start-up alone configures nothing and the entry does.
  EXPECT_EQ(w.videos.configured, std::vector<std::string>{"1.0|app-7|house-video|house-video"});
  w.videos.has_video = true;
  w.loop.advance(60000);
  w.tap("select_card_page.video_bttn_move");
  ASSERT_EQ(w.videos.shown, std::vector<std::string>{"house-video"});
  // An unsuccessful finish pays nothing and leaves the handler in place, so the successful one
  // after it still pays.
  w.videos.finished(false);
  EXPECT_EQ(w.game->adverts->rewards_opened(), 0);
  w.videos.finished(true);
  EXPECT_EQ(w.game->adverts->rewards_opened(), 1);
  // Its video restarts no poll.
  w.ads.rewarded = true;
  // Ten minutes with a ready advert would bring an offer if a poll ran. The 120 s wait follows the
  // close of an advert service's video, not this finish.
  w.loop.advance(10 * 60000);
  EXPECT_FALSE(w.game->adverts->offered());
}

TEST(NoVideoNotice, ShownByTheNoVideoButtonHiddenByItsAnimationOrOk) {
  World w;
  w.enter_game();
  w.game->free_chips->show_chips_page();
  w.tap("chips_page.video_enam");
  EXPECT_TRUE(w.clip("no_video").visible);
  // No tap here: the notice's own animation has hidden it by 3000 ms. The second showing is closed
  // by its button before any time passes.
  w.loop.advance(3000);
  EXPECT_FALSE(w.clip("no_video").visible);
  w.tap("chips_page.video_enam");
  w.tap("no_video.ok_of_v");
  EXPECT_FALSE(w.clip("no_video").visible);
}

// ---- The reward tally ----------------------------------------------------------------------

TEST(RewardTally, ByteFormats) {
  // A name is a two-byte length, high byte first, then its bytes: 5 gives 00 05 and 7 bytes in
  // all. The size is passed because the text holds a zero byte, and the literal is split because a
  // c right after \x05 would be read as part of the hex escape.
  EXPECT_EQ(RewardTally::encode_name("coins"), std::string("\x00\x05"
                                                           "coins",
                                                           7));
  EXPECT_EQ(RewardTally::encode_name(""), std::string("\x00\x00", 2));
  EXPECT_EQ(RewardTally::decode_name(std::string("\x00\x03"
                                                 "abc",
                                                 5)),
            "abc");
  // Each is too short to hold a name: no length, half a length, and a length of 4 with 3 bytes
  // after it. Decoding must give no value rather than read past the end.
  for (std::string bad : {std::string(""), std::string("\x00", 1),
                          std::string("\x00\x04"
                                      "abc",
                                      5)})
    EXPECT_FALSE(RewardTally::decode_name(bad)) << bad.size();
  // A name too long for its count is cut where a character starts.
  const std::string long_name = std::string(65534, 'a') + "\xc3\xa9";
  // The text is 65534 + 2 = 65536 bytes, one more than two bytes can count. Cutting at 65535 would
  // leave half of the last character, so all of it goes and 65534 bytes remain.
  EXPECT_EQ(RewardTally::encode_name(long_name).size(), 2u + 65534u);

  // Amounts are four bytes, high byte first, negatives in two's complement: 258 = 1 * 256 + 2 ends
  // in 01 02.
  const std::pair<std::int32_t, std::string> amounts[] = {
      {0, std::string(4, '\0')},
      {258, std::string("\x00\x00\x01\x02", 4)},
      {-1, std::string("\xff\xff\xff\xff", 4)},
      {INT32_MIN, std::string("\x80\x00\x00\x00", 4)},
  };
  for (const auto& [value, bytes] : amounts) {
    EXPECT_EQ(RewardTally::encode_amount(value), bytes);
    EXPECT_EQ(RewardTally::decode_amount(bytes), value);
  }
  // Three bytes are one short of an amount, so there is no value.
  EXPECT_FALSE(RewardTally::decode_amount("abc"));
}

TEST(RewardTally, ANewRewardNameResetsTheTallyToTheEventsAmount) {
  MemorySecureStore store;
  testing::FakeVideos service;
  RewardTally tally(store, service, "zone");
  service.current_name = "coins";
  tally.reward(true, "coins", 5);
  // Rewards of the same name add up, 5 + 7 = 12; the unsuccessful one for 100 leaves the sum
  // alone.
  tally.reward(true, "coins", 7);
  tally.reward(false, "coins", 100);
  EXPECT_EQ(tally.amount(), 12);
  service.current_name = "gems";
  // Amounts of two different rewards cannot be added, so the sum restarts at 3 instead of reaching
  // 15, and both entries in the store change with it.
  tally.reward(true, "gems", 3);
  EXPECT_EQ(tally.name(), "gems");
  EXPECT_EQ(tally.amount(), 3);
  EXPECT_EQ(store.get("v4vc_name"), RewardTally::encode_name("gems"));
  EXPECT_EQ(store.get("v4vc_amount"), RewardTally::encode_amount(3));
  // 3 + INT32_MAX does not fit in 32 bits; the sum stops at the largest value instead of wrapping
  // to a negative one.
  tally.reward(true, "gems", INT32_MAX);
  EXPECT_EQ(tally.amount(), INT32_MAX);
}

TEST(RewardTally, TheRewardZonesAvailabilityTakesUpTheStoredTallyWhileItsNameHolds) {
  AdvertSettings s;
  s.reward_zone = "reward-zone";
  World w(s);
  w.secure.put("v4vc_name", RewardTally::encode_name("coins"));
  w.secure.put("v4vc_amount", RewardTally::encode_amount(40));
  w.enter_game();
  auto& adverts = *w.game->adverts;
  // Changes in the video zone, and a reward zone going away, leave it alone.
  w.videos.availability(true, "house-video");
  w.videos.availability(false, "reward-zone");
  // Still 0, though 40 was in the store before the entry: the tally is taken up when the reward
  // zone becomes available, not earlier.
  EXPECT_EQ(adverts.tally().amount(), 0);
  w.videos.availability(true, "reward-zone");
  EXPECT_EQ(adverts.tally().amount(), 40);
  w.videos.reward(true, "coins", 2);
  // The reward is written through at once: 40 + 2 = 42 is in the store without a separate save.
  EXPECT_EQ(w.secure.get("v4vc_amount"), RewardTally::encode_amount(42));

  // The service's reward changed while the tally was kept: it starts again.
  w.videos.current_name = "stars";
  // The store still says coins while the service now pays stars, so the 42 is dropped instead of
  // being counted as stars.
  w.videos.availability(true, "reward-zone");
  EXPECT_EQ(adverts.tally().name(), "stars");
  EXPECT_EQ(adverts.tally().amount(), 0);
}

TEST(RewardTally, WithOneZoneForBothTheStoredTallySurvivesARestart) {
  World w(AdvertSettings{});
  w.secure.put("v4vc_name", RewardTally::encode_name("coins"));
  w.secure.put("v4vc_amount", RewardTally::encode_amount(40));
  w.enter_game();
  // By default the video zone is the reward zone too, so its availability must also take up the
  // tally; otherwise the reward of 2 below would not build on the 40.
  w.videos.availability(true, AdvertSettings{}.video_zone);
  EXPECT_EQ(w.game->adverts->tally().amount(), 40);
  w.videos.reward(true, "coins", 2);
  EXPECT_EQ(w.secure.get("v4vc_amount"), RewardTally::encode_amount(42));
}

TEST(RewardTally, AMissingOrDamagedNameResetsIt) {
  for (bool damaged : {false, true}) {
    MemorySecureStore store;
    testing::FakeVideos service;
    if (damaged) store.put("v4vc_name", "\x00\x09x");
    // An amount means nothing without its name. load() finds no usable name, takes the service's
    // current one, drops the 99 and writes 0 back, so store and tally agree.
    store.put("v4vc_amount", RewardTally::encode_amount(99));
    RewardTally tally(store, service, "zone");
    tally.load();
    EXPECT_EQ(tally.name(), "coins");
    EXPECT_EQ(tally.amount(), 0);
    EXPECT_EQ(store.get("v4vc_amount"), RewardTally::encode_amount(0));
  }
}

// ---- The in-house services, as the player meets them ---------------------------------------

TEST(HouseAdverts, AnInterstitialLoadsAfterADelayAndCloses) {
  World w({}, /*fake_services=*/false);
  w.enter_game();
  auto& ads = w.game->adverts->advert_service();
  // Runs one interstitial occasion by hand rather than waiting seven minutes. It finds nothing
  // loaded and requests one, which is ready within 2000 ms.
  w.game->adverts->addmob_function();
  EXPECT_FALSE(ads.interstitial_ready());
  w.loop.advance(2000);
  ASSERT_TRUE(ads.interstitial_ready());
  w.game->shell->home_fun();
  EXPECT_TRUE(w.clip("house_advert").shows());
  EXPECT_FALSE(w.clip("advert_text").text.empty());
  EXPECT_FALSE(ads.interstitial_ready());
  // A tap already on its way as it came up closes nothing; one a moment later does.
  w.tap("close_advert");
  EXPECT_TRUE(w.clip("house_advert").visible);
  w.loop.advance(700);
  w.tap("close_advert");
  EXPECT_FALSE(w.clip("house_advert").visible);
}

TEST(HouseAdverts, AWatchedVideoEarnsThenClosesAndOneClosedEarlyOnlyCloses) {
  for (bool watch : {true, false}) {
    SCOPED_TRACE(watch ? "watched" : "closed early");
    World w({}, /*fake_services=*/false);
    w.enter_game();
    w.loop.advance(60000);  // the poll asks for a video
    w.loop.advance(2000);   // it has loaded
    w.game->adverts->hereIs_theVideo();
    ASSERT_TRUE(w.game->adverts->offered());
    w.tap("select_card_page.video_bttn_move");
    ASSERT_TRUE(w.clip("house_video").shows());
    EXPECT_EQ(w.clip("video_count").text, "15");
    w.loop.advance(1000);
    EXPECT_EQ(w.clip("video_count").text, "14");
    if (!watch) w.tap("close_video");
    // 1000 + 14000 ms make up the video's 15 seconds. The watched one ends and pays here; the one
    // closed early gets the same wait, to show that it does not pay later.
    w.loop.advance(14000);
    EXPECT_FALSE(w.clip("house_video").visible);
    EXPECT_EQ(w.game->adverts->rewards_opened(), watch ? 1 : 0);
    // Either way the close brings the next poll 120 s later.
    const Timer& poll = w.game->timers.video_add_tim;
    EXPECT_TRUE(poll.running());
    // The first poll comes 60 s after an entry, the one after a close 120 s later. Reading the
    // timer directly saves waiting for it.
    EXPECT_EQ(poll.period(), 120000);
  }
}

TEST(HouseAdverts, AVideoIsOfferedOnTheFirstLobbyVisitAndAgainAfterEachShow) {
  World w({}, /*fake_services=*/false);
  w.enter_game();
  w.loop.advance(60000);
  ASSERT_TRUE(w.game->adverts->offered()) << "loaded since start-up";
  EXPECT_TRUE(w.clip("chips_page.videoglow").visible);
  w.tap("select_card_page.video_bttn_move");
  EXPECT_FALSE(w.clip("chips_page.videoglow").visible) << "no glow beside no video yet";
  // Lets the 15 s video run to its end. Its close starts the 120 s wait, by the end of which the
  // next video has loaded.
  w.loop.advance(15000);
  ASSERT_FALSE(w.clip("house_video").visible);
  w.loop.advance(120000);
  EXPECT_TRUE(w.game->adverts->offered()) << "the next one loaded after the show";
}

TEST(HouseVideos, TheSecondServiceIsUnsupportedUnlessItsSettingIsOn) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    AdvertSettings s;
    s.second_service = on;
    World w(s, /*fake_services=*/false);
    w.enter_game();
    auto& videos = w.game->adverts->video_service();
    EXPECT_EQ(videos.supported(), on);
    w.loop.advance(60000);
    EXPECT_EQ(videos.available(s.video_zone), on);
    // Either way the advert service's video, loading since start-up, is offered.
    EXPECT_TRUE(w.game->adverts->offered());
    if (!on) continue;
    w.tap("select_card_page.video_bttn_move");
    w.loop.advance(HouseScreens::video_seconds * 1000);
    // The second service goes first, so the tap played its video. That one show both opens the
    // popup and puts 1 in the tally.
    EXPECT_EQ(w.game->adverts->rewards_opened(), 1);
    EXPECT_EQ(w.game->adverts->tally().name(), "chips");
    EXPECT_EQ(w.game->adverts->tally().amount(), 1);
  }
}

}  // namespace
}  // namespace tambola
