/*
 * Translates room events into calls on the round's features, adding little logic of its own. A
 * finished round goes to RoundEnd, while a lost server just stops the calling.
 */
#include "round/round_room.hpp"

#include "core/round_state.hpp"
#include "round/calling.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/round_end.hpp"
#include "round/round_start.hpp"

namespace tambola {

void RoundRoom::on(const room_event::Seated& e) {
  start_.start_waiting(e.seconds);
}

void RoundRoom::on(const room_event::Order& e) {
  // The order is handed over first, and the start that follows resets the round, Calling included.
  calling_.set_order(e.calls);
  start_.starting_timer_for_newgame();
}

void RoundRoom::on(const room_event::PrizeTaken& e) {
  claims_.set_winner_name(e.kind, e.winner_name);
  round_.prize_taken[static_cast<std::size_t>(prize_index(e.kind))] = 1;
  claims_.prize_taken_on_cards(e.kind);
  claims_.winning_animations(e.kind, e.winner);
  // Everyone's win is shown above; own_win runs only when the prize is this player's.
  if (e.mine) claims_.own_win(e.kind, e.card);
}

void RoundRoom::on(const room_event::PowerUpDealt& e) {
  power_ups_.dealt(static_cast<PowerUpKind>(e.kind), e.card, e.cells);
}

void RoundRoom::on(const room_event::ClaimRefused& e) {
  claims_.claim_refused(e.kind, e.card, e.taken);
}

void RoundRoom::on(const room_event::RoundOver&) {
  end_.round_finished_from_server();
}

void RoundRoom::on(const room_event::ServerLost&) {
  calling_.stop_calling();
}

}  // namespace tambola
