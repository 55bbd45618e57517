/*
 * Files pages and timers under bit masks of moments, then hides or cancels those whose mask
 * contains the moment given. Only pointers are kept, so whatever is registered must outlive its
 * use here.
 */
#include "core/pages.hpp"

#include "platform/clip.hpp"
#include "platform/timer.hpp"

namespace tambola {

void Pages::own_page(Clip& page, unsigned hide_when) {
  pages_.push_back({&page, hide_when});
}

void Pages::own_timer(Timer& timer, unsigned cancel_when) {
  timers_.push_back({&timer, cancel_when});
}

void Pages::set_at_game_setup(Timer& timer, Ms period, int repeats) {
  setup_timers_.push_back({&timer, period, repeats});
}

void Pages::add_back_page(BackScreen screen, Clip& page, Clip& close) {
  (screen == home_back ? home_back_ : game_back_).push_back({&page, &close});
}

// A page registered with at_game_setup | on_back holds 3, and on_back, 2, matches it since 3 & 2
// is not zero.
void Pages::hide_pages(Hide when) {
  for (const Page& p : pages_)
    if (p.when & when) p.clip->visible = false;
}

void Pages::cancel_timers(Cancel when) {
  for (const OwnedTimer& t : timers_)
    if (t.when & when) t.timer->cancel();
}

void Pages::set_setup_timers() {
  // Setting a timer stops it and nothing else, so their order does not matter.
  for (const SetupTimer& s : setup_timers_) s.timer->set(s.period, s.repeats);
}

}  // namespace tambola
