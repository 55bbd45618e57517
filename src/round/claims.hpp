#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clip.hpp"
#include "room/protocol.hpp"

namespace tambola {

struct RoundParts;
class Card;
class Clip;

// The six prizes: claims tested on the card and sent, false claims, the room's announcements,
// the trophy flights and this player's own wins.
class Claims {
 public:
  explicit Claims(RoundParts& parts);

  // Each card's claim button opens and closes its prize panel.
  void arm_claim_buttons();
  void claim_fun(Card& card);
  void go_back_board_fun(Card& card, bool answer_again);
  // No ticket is sliding to or from its claim place, nor has just stopped.
  bool cards_settled() const;
  // A dealt card's six prize buttons open, priced at the level, and answering.
  void arm_card_prizes(Card& card, int level);
  // A prize button on a dealt card answers presses.
  void arm_prize_button(Card& card, PrizeKind kind);
  void prize_button_fun(Card& card, PrizeKind kind);
  // The line winning check: top_winning_fun, middile_winning_fun, bottom_winning_fun.
  void line_winning_fun(Card& card, PrizeKind line);
  void false_claim(Card& card, PrizeKind kind);
  bool pattern_complete(const Card& card, PrizeKind kind) const;

  // An announcement.
  void set_winner_name(PrizeKind kind, const std::string& name);
  const std::string& winner_name(PrizeKind kind) const;
  // The prize's winner sat on a computer player's seat.
  bool winner_is_bot(PrizeKind kind) const;
  static std::string_view prize_title(PrizeKind kind);
  // "You won Top Line +3000": the banner of this player's own win.
  static std::string own_win_text(PrizeKind kind, int chips);
  void clear_winner_names();
  // A prize's worth at level 1; every price and prize scales with the level.
  static int prize_value(PrizeKind kind);
  void prize_taken_on_cards(PrizeKind kind);
  // The button shows the prize taken; a press on it says so and closes the panel.
  void show_taken(Card& card, PrizeKind kind);
  void winning_animations(PrizeKind kind, const PlayerId& winner);
  void own_win(PrizeKind kind, int card_num);
  // The room refused this player's claim: a prize taken meanwhile shows taken, any other refusal
  // opens the button again and says so.
  void claim_refused(PrizeKind kind, int card_num, bool taken);

  void reset_round();
  Clip& prize_button(Card& card, PrizeKind kind);
  // Where a card's claim panel opens.
  float claim_place_y() const { return claim_place_y_; }

 private:
  // The prize banner at the top edge: the prize, then who took it.
  void show_banner(const std::string& prize, const std::string& line, bool bot);
  void taken_press(Card& card, PrizeKind kind);

  RoundParts& p_;
  std::array<Clip*, kPrizes> winner_fields_{};  // result_show_obj.early .. full
  std::array<Clip*, kPrizes> trophies_{};       // winning_tambola_1 .. 6
  std::array<bool, kPrizes> winner_bot_{};
  Clip& banner_;  // prize_banner
  Clip& banner_prize_;
  Clip& banner_txt_;
  Clip& banner_bot_;
  float banner_rest_y_;
  float claim_place_y_;
  Point trophy_spot_;         // where the trophies appear
  long long settled_at_ = 0;  // when the last slide's cells answer again
  int banner_shown_ = 0;      // counts banners, so only the newest one's pause hides it
  int tambola_win_check_pos = 0;
};

}  // namespace tambola
