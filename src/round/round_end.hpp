#pragma once

namespace tambola {

class Game;
class Card;

// The end of a round: the server's round-finished message, the reckoning and the results page.
class RoundEnd {
 public:
  explicit RoundEnd(Game& game);

  // "gamefinishd": the calling stops and, five seconds later, the round is reckoned.
  void round_finished_from_server();
  // The round ends for this player: the prizes are paid and the results shown.
  void game_itself_finish();
  void continued_full_house(Card& card);
  // The results page: the room's winners, this player's prizes and chips.
  void show_results();
  void reset_round();

  int yes_finish_var = 0;
  int entergame_finish_var = 0;

 private:
  Game& g_;
};

}  // namespace tambola
