/*
 * Calls the round's numbers one after another and lets the player daub them. set_order has to come
 * first; then either game_start_timer_comp_fun starts from the top or resume_calls picks up
 * partway, and both lead to repeating ticks of display_number_fun. Each tick takes the number at
 * no_select_count, puts a ball on the rail, hides the board marker and appends to
 * thambola_numbers_array. That list is what click_on_board_fun and daub_called compare a card's
 * cells against. The balls are tracked twice: random_numbers_array for clean-up,
 * balls_position_array for their place on the rail.
 */
#include "round/calling.hpp"

#include <algorithm>
#include <string>

#include "core/pages.hpp"
#include "core/round_state.hpp"
#include "core/saved_state.hpp"
#include "core/sound.hpp"
#include "platform/clip.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/tween.hpp"
#include "room/room_client.hpp"
#include "round/card.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/round_parts.hpp"
#include "round/round_start.hpp"

namespace tambola {
namespace {

// A ball is made at y 0 and rests at 144 + 20 = 164. Every slide moves it 125 to the right, so the
// newest rests at x 125 and the one before it at 250.
constexpr float kDrop = 144, kSink = 20, kSlide = 125, kGoneScale = 0.6f;
// The newest ball rests in the cup larger than the others, so the number just called is the
// largest thing on the rail.
constexpr float kRestScale = 1.3f, kNewestScale = 1.6f;

}  // namespace

// latest_ball_ and latest_txt_ are looked up inside latest_call_, so the header must keep
// declaring latest_call_ before them: members initialise in declaration order.
Calling::Calling(RoundParts& parts)
    : p_(parts),
      new_number_timer_(parts.loop, 5000, 32),
      resume_timer_(parts.loop, 1000, 1),
      ball_layer_(need(parts.screen, "bg_image")),
      number_board_(need(parts.screen, "number_board")),
      go_(need(parts.screen, "go_animation")),
      latest_call_(need(parts.screen, "latest_call")),
      latest_ball_(latest_call_.at("latest_ball")),
      latest_txt_(latest_call_.at("latest_txt")) {
  p_.pages.own_timer(new_number_timer_, Pages::on_lobby_return);
  p_.pages.own_timer(resume_timer_, Pages::on_lobby_return | Pages::on_screen_leave);
  p_.pages.set_at_game_setup(new_number_timer_, 5000, 32);
  // Indexed by the number itself, so slot 0 stays unused.
  for (int n = 1; n <= 90; ++n)
    markers_[static_cast<std::size_t>(n)] = &number_board_.at("num_" + std::to_string(n));
  // The balls are made at run time and show their number: checked here, at start-up.
  p_.layout.prototype("number_ball").at("txt");
  // number_colour_fun silently skips a ball without this text, so the lookup is made here too.
  latest_ball_.at("txt");
}

// Rewinds to the first number but leaves the numbers already called in their list.
void Calling::set_order(std::vector<int> order) {
  order_wise_array = std::move(order);
  no_select_count = 0;
}

void Calling::game_start_timer_comp_fun() {
  go_.visible = false;
  display_number_fun();
  auto& timer = new_number_timer_;
  // The first number was called just above, so 89 ticks bring the total to 90.
  timer.set(static_cast<Ms>(p_.saved.whole("speed_count")) * 1000, 89);
  timer.on_tick([this] { display_number_fun(); });
  timer.on_complete(nullptr);
  timer.start();
}

void Calling::display_number_fun() {
  // An order that runs out calls nothing more.
  if (no_select_count < 0 || no_select_count >= static_cast<int>(order_wise_array.size())) return;
  const int n = order_wise_array[static_cast<std::size_t>(no_select_count)];
  ++no_select_count;

  auto made = p_.layout.make("number_ball");
  made->x = 0;
  made->y = 0;
  made->scale_x = made->scale_y = 1.4f;
  Clip& ball = ball_layer_.add(std::move(made));
  random_numbers_array.push_back(&ball);
  // The front slot moves to the back and is overwritten there, so slot 0 holds the oldest ball and
  // the back slot the newest.
  std::rotate(balls_position_array.begin(), balls_position_array.begin() + 1,
              balls_position_array.end());
  balls_position_array.back() = &ball;
  animate_ball(ball);
  number_colour_fun(n, ball);
  thambola_numbers_array.push_back(n);
  // A number outside 1 to 90 is still called, but it has no marker to hide.
  if (n >= 1 && n <= 90) markers_[static_cast<std::size_t>(n)]->visible = false;
  p_.round_start->mark_pager();
  number_colour_fun(n, latest_ball_);
  latest_txt_.text = calling_text(n);
  latest_call_.visible = true;
  pop(p_.loop.tweens(), latest_ball_);
  p_.sound.number_speak_sound(n);
}

// Example: 15 gets look 1, 16 gets look 2 and 90 gets look 6. The clamp keeps an out-of-range
// number within those six, though its text shows it unchanged.
void Calling::number_colour_fun(int number, Clip& ball) {
  if (Clip* txt = ball.find("txt")) txt->text = std::to_string(number);
  // Six groups of fifteen, as the caller's letters go.
  ball.set_look((std::clamp(number, 1, 90) - 1) / 15 + 1);
}

// 7 gives "Single number, 7" and 42 gives "4 and 2, 42".
std::string Calling::calling_text(int number) {
  if (number < 10) return "Single number, " + std::to_string(number);
  return std::to_string(number / 10) + " and " + std::to_string(number % 10) + ", " +
         std::to_string(number);
}

// The ball drops, waits 0.2 s and then 0.5 s, so the rail moves about 0.8 s after the call. Each
// slide starts from the ball's current x, so it must end before the next begins or the spacing
// drifts.
void Calling::animate_ball(Clip& ball) {
  auto& tweens = p_.loop.tweens();
  Clip* self = &ball;
  tweens.to(ball, 0.1, {.y = ball.y + kDrop}, Ease::quad_in, [this, self, &tweens] {
    tweens.pause(0.2, [this, self, &tweens] {
      tweens.pause(0.5, [this, self, &tweens] {
        tweens.to(*self, 0.5, {.y = self->y + kSink}, Ease::quad_out);
        // The window as it is now: the oldest slot first.
        const auto window = balls_position_array;
        // Until every slot is filled nobody leaves; the empty slots at the front are skipped.
        const bool full = std::all_of(window.begin(), window.end(), [](Clip* c) { return c; });
        for (std::size_t i = 0; i < window.size(); ++i) {
          Clip* b = window[i];
          if (!b) continue;
          if (i == 0 && full) {
            // The sixth ball leaves where it rests, shrinking as it fades: slid on, it would
            // spill past the rail's end.
            tweens.to(*b, 0.3, {.scale_x = kGoneScale, .scale_y = kGoneScale, .alpha = 0.f},
                      Ease::quad_in, [this, b] {
                        // Both lists forget the ball before it is removed, so clear_balls cannot
                        // reach it again. The slot is found by pointer because a new call may have
                        // rotated the array meanwhile.
                        std::erase(random_numbers_array, b);
                        for (auto& slot : balls_position_array)
                          if (slot == b) slot = nullptr;
                        ball_layer_.remove(*b);
                      });
            continue;
          }
          const float rest = b == self ? kNewestScale : kRestScale;
          tweens.to(*b, 0.5, {.x = b->x + kSlide, .rotation = b->rotation + 360.f},
                    Ease::quad_in_out, [b, rest, &tweens] {
                      tweens.to(*b, 0.2, {.scale_x = rest, .scale_y = rest}, Ease::quad_out);
                    });
        }
      });
    });
  });
}

void Calling::click_on_board_fun(Card& card, int k) {
  // A ticket sliding, or one where a panel has just closed, is not where the finger aimed.
  if (!p_.claims->cards_settled()) return;
  p_.room->sign_of_life();
  Cell& cell = card.cell(k);
  p_.sound.effect("ballnumberclick");
  const int number = card.cell_number(k);
  // Only a called number takes the daub's ring: a ring on an uncalled one would look like a
  // daub that covers nothing, and a claim trusting it loses the ticket.
  bool pulsed = false;
  // Loops over a copy, so a change to the called list from within the body cannot break the
  // iteration.
  for (int called : std::vector<int>(thambola_numbers_array)) {
    if (called == number) {
      card.daub(k);
      cell.round.visible = true;
      ++p_.round.tally.xp_temp_value;
      p_.power_ups->charge();
      xp_object_move(card, k);
      cell.clip.bring_to_front();
      if (cell.lucky_values >= 2 && cell.lucky_values <= 4) p_.power_ups->collect_find(card, k);
      // A daubed cell takes no more presses, so it counts once in the tally.
      cell.clip.detach_press();
    } else if (!pulsed) {
      // The pulses of one tap overlap into one: start it once.
      pulsed = true;
      pop(p_.loop.tweens(), cell.txt);
      if (cell.clip.look() == 7) pop(p_.loop.tweens(), cell.fortune);
    }
  }
  p_.power_ups->pattern_steps(card);
}

void Calling::xp_object_move(Card& card, int k) {
  Cell& cell = card.cell(k);
  p_.sound.effect("win5");
  Clip& xp = cell.xp;
  auto& tweens = p_.loop.tweens();
  // A rise still running would fight the new one over y and hide the clip early.
  tweens.stop_of(xp);
  xp.mouse_enabled = false;
  xp.x = cell.round.x;
  xp.y = cell.round.y + 10;
  xp.alpha = 1;
  xp.visible = true;
  Clip* mark = &cell.round;
  tweens.to(xp, 1.0, {.y = xp.y - 40}, Ease::quad_out, [&xp, mark] {
    xp.visible = false;
    xp.x = mark->x;
    xp.y = mark->y;
  });
}

void Calling::mouse_false(Card& card) {
  card.board().mouse_children = false;
}
void Calling::mouse_true(Card& card) {
  card.board().mouse_children = true;
}

void Calling::remove_click_on_board(Card& card) {
  for (int k = 1; k <= 27; ++k) card.cell(k).clip.detach_press();
}

// Either timer may be the one pending: after a resume, resume_timer_ runs first and starts the
// other.
void Calling::stop_calling() {
  new_number_timer_.cancel();
  resume_timer_.cancel();
}

// With 90 numbers, called 30 and next_call_ms 1500, thirty are marked at once without balls, the
// 31st comes after 1.5 s and 59 ticks remain. A negative next_call_ms restores the board and
// schedules nothing.
void Calling::resume_calls(int called, int next_call_ms) {
  go_.visible = false;
  const int total = static_cast<int>(order_wise_array.size());
  called = std::clamp(called, 0, total);
  for (int i = 0; i < called; ++i) {
    const int n = order_wise_array[static_cast<std::size_t>(i)];
    thambola_numbers_array.push_back(n);
    if (n >= 1 && n <= 90) markers_[static_cast<std::size_t>(n)]->visible = false;
  }
  no_select_count = called;
  if (called > 0) {
    const int last = order_wise_array[static_cast<std::size_t>(called - 1)];
    number_colour_fun(last, latest_ball_);
    latest_txt_.text = calling_text(last);
    latest_call_.visible = true;
  }
  p_.round_start->mark_pager();
  if (next_call_ms < 0 || called >= total) return;
  resume_timer_.set(std::max(1, next_call_ms), 1);
  resume_timer_.on_tick(nullptr);
  resume_timer_.on_complete([this] {
    display_number_fun();
    const int left = static_cast<int>(order_wise_array.size()) - no_select_count;
    if (left <= 0) return;
    auto& timer = new_number_timer_;
    timer.set(static_cast<Ms>(p_.saved.whole("speed_count")) * 1000, left);
    timer.on_tick([this] { display_number_fun(); });
    timer.on_complete(nullptr);
    timer.start();
  });
  resume_timer_.start();
}

// Run it after resume_calls, which fills the called list. It gives no charge, find or animation,
// unlike a tap, and a second run on the same card would add to the tally again.
void Calling::daub_called(Card& card) {
  for (int k = 1; k <= 27; ++k) {
    Cell& cell = card.cell(k);
    if (!cell.clip.visible) continue;
    const int number = card.cell_number(k);
    if (std::find(thambola_numbers_array.begin(), thambola_numbers_array.end(), number) ==
        thambola_numbers_array.end())
      continue;
    card.daub(k);
    cell.round.visible = true;
    ++p_.round.tally.xp_temp_value;
    cell.clip.detach_press();
  }
  p_.power_ups->pattern_steps(card);
}

void Calling::show_board() {
  for (int n = 1; n <= 90; ++n) markers_[static_cast<std::size_t>(n)]->visible = true;
}

// The called numbers and the board markers stay as they are; show_board brings the markers back.
void Calling::clear_balls() {
  for (Clip* ball : random_numbers_array) {
    p_.loop.tweens().stop_of(*ball);
    ball_layer_.remove(*ball);
  }
  random_numbers_array.clear();
  balls_position_array.fill(nullptr);
  latest_call_.visible = false;
  latest_txt_.text.clear();
}

}  // namespace tambola
