#include "round/round_room.hpp"

#include "round/calling.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/round_end.hpp"
#include "round/round_start.hpp"
#include "shell/game.hpp"

namespace tambola {

void RoundRoom::on(const room_event::Seated& e) {
  g_.round_start->start_waiting(e.seconds);
}

void RoundRoom::on(const room_event::Order& e) {
  g_.calling->set_order(e.calls);
  g_.round_start->starting_timer_for_newgame();
}

void RoundRoom::on(const room_event::PrizeTaken& e) {
  g_.claims->set_winner_name(e.kind, e.winner_name);
  g_.round.prize_taken[static_cast<std::size_t>(prize_index(e.kind))] = 1;
  g_.claims->prize_taken_on_cards(e.kind);
  g_.claims->winning_animations(e.kind, e.winner);
  if (e.mine) g_.claims->own_win(e.kind, e.card);
}

void RoundRoom::on(const room_event::PowerUpDealt& e) {
  g_.power_ups->dealt(static_cast<PowerUpKind>(e.kind), e.card, e.cells);
}

void RoundRoom::on(const room_event::ClaimRefused& e) {
  g_.claims->claim_refused(e.kind, e.card, e.taken);
}

void RoundRoom::on(const room_event::RoundOver&) {
  g_.round_end->round_finished_from_server();
}

void RoundRoom::on(const room_event::ServerLost&) {
  g_.calling->stop_calling();
}

}  // namespace tambola
