/*
 * Takes a prize claim from the button press to the room's answer and the winner's trophy.
 * claim_fun opens a card's panel and slides the card to the claim place; prize_button_fun tests
 * the pattern on the card, then sends the claim or, if it is incomplete, puts the card out through
 * false_claim. A prize button's look holds the state of its claim: 1 open, 2 taken, 3 dead after a
 * false claim, 4 waiting for the room. Slides, banners and flights finish in later callbacks that
 * hold plain pointers, so the cards and clips must outlive them.
 */
#include "round/claims.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "core/pages.hpp"
#include "core/round_state.hpp"
#include "core/saved_state.hpp"
#include "core/sound.hpp"
#include "platform/clip.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/tween.hpp"
#include "room/players_panel.hpp"
#include "room/room_client.hpp"
#include "round/calling.hpp"
#include "round/card.hpp"
#include "round/power_ups.hpp"
#include "round/round_end.hpp"
#include "round/round_parts.hpp"

namespace tambola {
namespace {

// Looks do not follow the prize order: the bottom line, index 3, has look 6, and the corners,
// index 4, have look 4.
constexpr int kTitleLook[kPrizes] = {1, 2, 3, 6, 4, 5};
// Sideways offsets that fan out trophies shown together: the first stands on the spot, the second
// 300 to its left, the third 300 to its right.
constexpr float kTrophyShift[7] = {0, -300, 300, -600, 600, -900, 900};
// This table, kWinnerField and kFalseClaim are read by prize_index, so their order must stay early
// five, top, middle, bottom, corners, full house.
constexpr const char* kSound[kPrizes] = {"early_sound", "top_sound",      "midil_sound",
                                         "bott_sound",  "four_cor_sound", "full_sound"};
constexpr const char* kWinnerField[kPrizes] = {"early", "tops", "mids", "bot", "corner", "full"};
constexpr double kBannerShown = 3.0;
constexpr double kSlide = 0.3;
// After a slide the cells stay deaf a moment more: the second tap of a double tap, or a tap
// where a closed panel's buttons were, lands on whatever ticket now lies there.
constexpr Ms kSettleMs = 500;
constexpr const char* kFalseClaim[kPrizes] = {
    "Early Five Invalid. Not all 5 of those numbers have been called.",
    "Top Line Invalid. All the 5 Numbers of the line have not been called.",
    "Middle Line Invalid. All the 5 Numbers of the line have not been called.",
    "Bottom Line Invalid. All the 5 Numbers of the line have not been called.",
    "Corners Invalid. Not all 4 corner numbers have been called.",
    "Full House Invalid. Not all 15 numbers of the ticket have been called."};

}  // namespace

// banner_rest_y_ is read while the banner still stands where the layout put it; show_banner moves
// it later and needs this value to bring it back.
Claims::Claims(RoundParts& parts)
    : p_(parts),
      banner_(need(parts.screen, "prize_banner")),
      banner_prize_(banner_.at("prize_txt")),
      banner_txt_(banner_.at("txt")),
      banner_bot_(banner_.at("bot_tag")),
      banner_rest_y_(banner_.y),
      claim_place_y_(need(parts.screen, "claim_place").y),
      trophy_spot_{need(parts.screen, "trophy_spot").x, need(parts.screen, "trophy_spot").y} {
  p_.pages.own_page(banner_, Pages::at_game_setup | Pages::at_round_start | Pages::at_reckoning);
  for (std::size_t k = 0; k < kPrizes; ++k) {
    // Prizes count from 0 and the trophy clips from 1, so prize 0 has winning_tambola_1.
    winner_fields_[k] = &need(p_.screen, std::string("result_show_obj.") + kWinnerField[k]);
    trophies_[k] = &need(p_.screen, "winning_tambola_" + std::to_string(k + 1));
    p_.pages.own_page(*trophies_[k], Pages::at_game_setup | Pages::at_round_start);
  }
}

Clip& Claims::prize_button(Card& card, PrizeKind kind) {
  Clip* buttons[kPrizes] = {&card.earlyfive_btn, &card.top_btn,    &card.middile_btn,
                            &card.bottom_btn,    &card.corner_btn, &card.full_btn};
  return *buttons[prize_index(kind)];
}

// One deadline serves all the cards, so a slide of one card leaves every card unsettled.
bool Claims::cards_settled() const {
  return p_.loop.now() >= settled_at_;
}

// Winner names are cleared separately, by clear_winner_names. banner_shown_ goes on counting, so a
// pause left over from the last round cannot match a new banner.
void Claims::reset_round() {
  tambola_win_check_pos = 0;
  settled_at_ = 0;
  winner_bot_.fill(false);
}

// Goes by the cells covered, blanks and power-ups included, not by the numbers called. The
// tambola:: prefix reaches the free function; without it the name would find this member.
bool Claims::pattern_complete(const Card& card, PrizeKind kind) const {
  // Early Five counts the card's daubs (an instant line counts nine more).
  return tambola::pattern_complete(kind, card.numbers(), card.covered(), card.board_click_var);
}

void Claims::arm_claim_buttons() {
  for (auto& card : p_.cards) {
    Card* c = card.get();
    c->claim_btn.on_press([this, c] { claim_fun(*c); });
  }
}

void Claims::claim_fun(Card& card) {
  p_.sound.effect("click_sound");
  // Deaf until the slide ends: a press halfway would save a passing y as back_pos, and the card
  // would later come to rest there.
  card.claim_btn.detach_press();
  if (card.thambola_panel.visible) {
    go_back_board_fun(card, true);
    return;
  }
  card.thambola_panel.visible = true;
  card.thambola_panel.bring_to_front();
  for (auto& other : p_.cards)
    if (other.get() != &card) other->board().visible = false;
  card.claim_btn.set_look(2);
  // Saved before the tween starts to change y; go_back_board_fun returns the card here.
  card.back_pos = card.board().y;
  // Counted from the start of the slide: 500 ms less the 300 ms slide leaves 200 ms of quiet after
  // the card stops.
  settled_at_ = p_.loop.now() + kSettleMs;
  Card* c = &card;
  p_.loop.tweens().to(card.board(), kSlide, {.y = claim_place_y_}, Ease::quad_out,
                      [this, c] { c->claim_btn.on_press([this, c] { claim_fun(*c); }); });
}

// With answer_again false the claim button gets no new handler at the end of the slide, as a card
// put out by a false claim needs.
void Claims::go_back_board_fun(Card& card, bool answer_again) {
  card.thambola_panel.visible = false;
  card.claim_btn.set_look(1);
  settled_at_ = p_.loop.now() + kSettleMs;
  Card* c = &card;
  p_.loop.tweens().to(card.board(), kSlide, {.y = card.back_pos}, Ease::quad_out,
                      [this, c, answer_again] {
                        if (answer_again) c->claim_btn.on_press([this, c] { claim_fun(*c); });
                      });
  p_.loop.tweens().pause(kSlide, [this, c] {
    // claim_fun hid every other card, but only those in play return; a card removed by the player
    // (1) or not dealt (2) stays hidden.
    for (auto& other : p_.cards)
      if (other.get() != c && other->delete_var == 0) other->board().visible = true;
  });
}

void Claims::arm_card_prizes(Card& card, int level) {
  for (PrizeKind kind : kPrizeKinds) {
    Clip& button = prize_button(card, kind);
    button.set_look(1);
    // A prize worth 1000 at level 1 reads 3000 at level 3. own_win takes the level from the saved
    // state instead, so the level passed in must match it, or the chips won differ from the price
    // shown.
    card.prize_txt[static_cast<std::size_t>(prize_index(kind))]->text =
        std::to_string(prize_value(kind) * level);
    arm_prize_button(card, kind);
  }
}

void Claims::arm_prize_button(Card& card, PrizeKind kind) {
  Card* c = &card;
  prize_button(card, kind).on_press([this, c, kind] { prize_button_fun(*c, kind); });
}

void Claims::prize_button_fun(Card& card, PrizeKind kind) {
  p_.sound.effect("click_sound");
  // Tested before all else, so pressing a prize that is not complete costs the player the card,
  // and no claim is sent.
  if (!pattern_complete(card, kind)) {
    false_claim(card, kind);
    return;
  }
  if (kind == PrizeKind::full && p_.round.game_finish_var == 1) {
    // The continued game's Full House belongs to the round's end.
    p_.round_end->continued_full_house(card);
    return;
  }
  if (kind == PrizeKind::top || kind == PrizeKind::middle || kind == PrizeKind::bottom) {
    line_winning_fun(card, kind);
    return;
  }
  Clip& button = prize_button(card, kind);
  // Look 4 is set before sending because claim_refused ignores a button with any other look.
  // Without its handler the button cannot send the claim twice.
  button.set_look(4);
  button.detach_press();
  p_.room->send_claim(kind, card.number());
}

void Claims::line_winning_fun(Card& card, PrizeKind line) {
  const int k = prize_index(line);
  // When the prize is no longer open the press is dropped, and the button keeps its look and
  // handler.
  if (!p_.round.prize_open(k)) return;
  if (!pattern_complete(card, line)) return;
  Clip& button = prize_button(card, line);
  button.set_look(4);
  button.detach_press();
  // Marks the line's row as claimed; claim_refused sets it back to 0 when the button opens again.
  p_.round.line_res[static_cast<std::size_t>(line_row(line))] = 1;
  p_.room->send_claim(line, card.number());
}

void Claims::claim_refused(PrizeKind kind, int card_num, bool taken) {
  // Card numbers start at 1 and must be in use this round: with two cards, 1 and 2 pass while 0
  // and 3 are ignored.
  if (card_num < 1 || card_num > p_.round.card_select_num) return;
  Card& card = *p_.cards[static_cast<std::size_t>(card_num - 1)];
  Clip& button = prize_button(card, kind);
  if (button.look() != 4) return;  // only a claim still waiting for its answer
  button.detach_press();
  if (taken) {
    show_taken(card, kind);
    return;
  }
  // The button must not wait for an announcement that will not come: it answers again, and the
  // player is told in the chat.
  button.set_look(1);
  // The handler was dropped when the claim was sent, so the look alone would not make the button
  // answer.
  arm_prize_button(card, kind);
  if (kind == PrizeKind::top || kind == PrizeKind::middle || kind == PrizeKind::bottom)
    p_.round.line_res[static_cast<std::size_t>(line_row(kind))] = 0;
  p_.players->message_showing_fun("The room did not accept your " +
                                      std::string(prize_info(kind).title) + " claim on card " +
                                      std::to_string(card_num) + ".",
                                  "Room");
}

// Puts the card out for the round: its cells stop taking taps, its panel closes and all six prizes
// go dead. The other cards play on.
void Claims::false_claim(Card& card, PrizeKind kind) {
  p_.calling->remove_click_on_board(card);
  p_.round.board_removed[static_cast<std::size_t>(card.number() - 1)] = 1;
  card.no_play.bring_to_front();
  card.no_play.visible = true;
  card.wrong_claims_txt.text = kFalseClaim[prize_index(kind)];
  go_back_board_fun(card, false);
  // Drops the handler the claim button has held since the panel opened; go_back_board_fun only
  // refrains from adding a new one.
  card.claim_btn.detach_press();
  for (PrizeKind k : kPrizeKinds) {
    Clip& b = prize_button(card, k);
    // A claim of this card still waiting at look 4 loses that mark too, so a later refusal of it
    // changes nothing.
    b.set_look(3);
    b.detach_press();
  }
}

int Claims::prize_value(PrizeKind kind) {
  return prize_info(kind).value;
}

// The text of the result screen's field is the only store of the name; winner_name reads it back
// from there.
void Claims::set_winner_name(PrizeKind kind, const std::string& name) {
  winner_fields_[static_cast<std::size_t>(prize_index(kind))]->text = name;
}

const std::string& Claims::winner_name(PrizeKind kind) const {
  return winner_fields_[static_cast<std::size_t>(prize_index(kind))]->text;
}

// Known once winning_animations has run for the prize; false before that and after reset_round.
bool Claims::winner_is_bot(PrizeKind kind) const {
  return winner_bot_[static_cast<std::size_t>(prize_index(kind))];
}

std::string_view Claims::prize_title(PrizeKind kind) {
  return prize_info(kind).title;
}

std::string Claims::own_win_text(PrizeKind kind, int chips) {
  return "You won " + std::string(prize_title(kind)) + " +" + std::to_string(chips);
}

void Claims::show_banner(const std::string& prize, const std::string& line, bool bot) {
  banner_prize_.text = prize;
  banner_txt_.text = line;
  banner_bot_.visible = bot;
  auto& tweens = p_.loop.tweens();
  // Must be tested before visible is set below, as it tells a banner coming in from one already on
  // screen.
  if (!banner_.visible) {
    // In from the top edge, clear of the tickets' numbers; a newer banner only changes words.
    tweens.stop_of(banner_);
    banner_.y = banner_rest_y_ - 160;
    tweens.to(banner_, 0.25, {.y = banner_rest_y_}, Ease::quad_out);
  }
  banner_.visible = true;
  banner_.bring_to_front();
  // Each pause remembers its banner's count: if banner 5 replaces banner 4, the pause of 4 finds 5
  // and leaves the banner up.
  const int shown = ++banner_shown_;
  tweens.pause(kBannerShown, [this, shown] {
    if (shown == banner_shown_) banner_.visible = false;
  });
}

void Claims::clear_winner_names() {
  for (PrizeKind k : kPrizeKinds) set_winner_name(k, {});
}

// A button waiting at look 4 turns to taken here as well, after which claim_refused leaves it
// alone.
void Claims::prize_taken_on_cards(PrizeKind kind) {
  for (int n = 1; n <= p_.round.card_select_num; ++n)
    show_taken(*p_.cards[static_cast<std::size_t>(n - 1)], kind);
}

void Claims::show_taken(Card& card, PrizeKind kind) {
  Clip& button = prize_button(card, kind);
  button.set_look(2);
  // A press on it answers: a silent button leaves the panel open, the ticket raised, and the
  // next tap meant for a number lands on another prize.
  Card* c = &card;
  button.on_press([this, c, kind] { taken_press(*c, kind); });
}

void Claims::taken_press(Card& card, PrizeKind kind) {
  p_.sound.effect("click_sound");
  std::string upper(prize_title(kind));
  // toupper is undefined for negative char values, hence the cast through unsigned char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  show_banner(upper, "Already taken", false);
  // With the panel already closed, going back would slide the card to an old back_pos.
  if (card.thambola_panel.visible) go_back_board_fun(card, true);
}

// set_winner_name must come first for this prize, since the banner reads the name from there.
void Claims::winning_animations(PrizeKind kind, const PlayerId& winner) {
  const int k = prize_index(kind);
  Clip& trophy = *trophies_[static_cast<std::size_t>(k)];
  auto& tweens = p_.loop.tweens();
  tweens.stop_of(trophy);
  const Point spot = trophy_spot_;
  // Beyond seven trophies the shift falls back to 0, which keeps the index inside the table. The
  // count restarts when a flight lands.
  trophy.x = spot.x + (tambola_win_check_pos < 7 ? kTrophyShift[tambola_win_check_pos] : 0);
  trophy.y = spot.y;
  trophy.scale_x = trophy.scale_y = 0.65f;
  trophy.alpha = 1;
  trophy.visible = true;
  ++tambola_win_check_pos;
  trophy.play(p_.loop.now());

  // Stays false when the winner is not among the room's players.
  bool bot = false;
  for (const auto& p : p_.room->players())
    if (p.ids == winner) bot = p.bot;
  winner_bot_[static_cast<std::size_t>(k)] = bot;
  // Who won what, said in words while the trophy flies; a newer banner replaces it.
  std::string upper(prize_title(kind));
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  show_banner(upper, winner_name(kind), bot);

  Clip* t = &trophy;
  tweens.pause(1.5, [this, t, winner] {
    // Looked up after the pause rather than before it, because the winner may have left the room
    // meanwhile.
    Clip* avatar = p_.players->avatar_of(winner);
    if (!avatar) return;  // stays where it is until the next round start hides it
    p_.players->show_seat_of(*avatar);
    // A clip's x and y count in its parent's space, so the avatar's point goes to global space and
    // then into that of the trophy's parent.
    const Point target = t->parent()->to_local(avatar->to_global({8, -21}));
    p_.loop.tweens().to(*t, 1.0, {.x = target.x, .y = target.y, .scale_x = 0.24f, .scale_y = 0.24f},
                        Ease::quad_in_out, [this, t, avatar] {
                          t->visible = false;
                          tambola_win_check_pos = 0;
                          p_.players->blink(*avatar);
                        });
  });
}

void Claims::own_win(PrizeKind kind, int card_num) {
  const int k = prize_index(kind);
  p_.sound.effect(kSound[k]);
  p_.round.prize_taken[static_cast<std::size_t>(k)] = 1;
  p_.round.tally.we_got[static_cast<std::size_t>(k)] = 1;
  // A prize worth 1000 at level 3 adds 3000 chips to the tally.
  const int chips = prize_value(kind) * p_.saved.whole("level_value");
  p_.round.tally.claim_amount += chips;
  show_banner("YOUR WIN", own_win_text(kind, chips), false);
  // The win is already booked and announced by now; a number outside 1..4 only skips the effects
  // on the card.
  if (card_num < 1 || card_num > 4) return;
  Card& card = *p_.cards[static_cast<std::size_t>(card_num - 1)];
  card.glow_box.bring_to_front();
  card.glow_box.visible = true;
  card.glow_box.play(p_.loop.now());
  card.titilss.set_look(kTitleLook[k]);
  card.tils.play(p_.loop.now());
  // The title fades out by itself, while the glow stays until something else hides it, as
  // board_fun does.
  card.flash(card.titilss);
}

}  // namespace tambola
