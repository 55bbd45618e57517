/*
 * Resets a round by fanning out to the features through their pointers, which are followed
 * unchecked, so each must be set before the call.
 */
#include "round/round_parts.hpp"

#include "core/round_state.hpp"
#include "room/players_panel.hpp"
#include "round/calling.hpp"
#include "round/claims.hpp"
#include "round/power_ups.hpp"
#include "round/round_end.hpp"

namespace tambola {

void RoundParts::reset() {
  round.reset();
  claims->reset_round();
  power_ups->reset_round();
  round_end->reset_round();
  calling->reset_round();
  claims->clear_winner_names();
  players->reset_round();
}

}  // namespace tambola
