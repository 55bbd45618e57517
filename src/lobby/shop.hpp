#pragma once

namespace tambola {

class Game;
class Clip;

// The amount bar, the gems page and the power-up shop. Only their pages and live figures are
// here so far; the shop itself is still to come.
class Shop {
 public:
  explicit Shop(Game& game);

 private:
  Game& g_;
  Clip& amount_bar_;  // amount_slab
};

}  // namespace tambola
