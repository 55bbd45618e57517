/*
 * Changes the saved chips, gems and stocks and repeats the new values on the figures bound to
 * them. A change sets its key, is written out if the caller asks for that, and then goes to the
 * bound clips. The stock total is summed afresh from the stocks instead of being adjusted, so it
 * cannot drift from them. While held_ is set, the chips figures keep a count-up's number although
 * the saved chips go on changing. Bound clips are kept as plain pointers and must live as long as
 * they are shown to.
 */
#include "core/wallet.hpp"

#include <algorithm>
#include <string>

#include "core/wallet_keys.hpp"
#include "platform/clip.hpp"

namespace tambola {
namespace {

void write(SavedState& s, Wallet::WriteOut w) {
  if (w == Wallet::WriteOut::now) s.write_out();
}

}  // namespace

void Wallet::fill_defaults() {
  // Runs after the stocks have their values: a new device then gets 3 x 10 + 3 x 5 + 3 x 3 = 54.
  // Absent stocks would count as 0, and a total once present is not summed again here.
  if (saved_.has(wallet_keys::stock_total)) return;
  saved_.set(wallet_keys::stock_total, static_cast<double>(stock_total()));
  saved_.write_out();
}

long long Wallet::chips() const {
  return static_cast<long long>(saved_.number(wallet_keys::chips));
}

long long Wallet::gems() const {
  return static_cast<long long>(saved_.number(wallet_keys::gems));
}

int Wallet::stock(PowerUpKind kind) const {
  const auto key = wallet_keys::stock(kind);
  return key.empty() ? 0 : saved_.whole(key);
}

int Wallet::stock_total() const {
  int sum = 0;
  for (auto key : wallet_keys::stocks) sum += saved_.whole(key);
  return sum;
}

void Wallet::add_chips(long long delta, WriteOut w) {
  // There is no floor here: a negative delta takes chips, and the caller has to know that there
  // are enough.
  saved_.set(wallet_keys::chips, saved_.number(wallet_keys::chips) + static_cast<double>(delta));
  write(saved_, w);
  show_chips();
}

void Wallet::add_gems(long long delta, WriteOut w) {
  saved_.set(wallet_keys::gems, saved_.number(wallet_keys::gems) + static_cast<double>(delta));
  write(saved_, w);
  show_gems();
}

void Wallet::add_stock(PowerUpKind kind, int delta, WriteOut w) {
  const auto key = wallet_keys::stock(kind);
  if (key.empty()) return;
  // Taking 5 from a stock of 3 leaves 0, not -2. The total is summed after this line because it
  // reads the stock just set.
  saved_.set(key, static_cast<double>(std::max(0, saved_.whole(key) + delta)));
  saved_.set(wallet_keys::stock_total, static_cast<double>(stock_total()));
  write(saved_, w);
  show_stock_total();
}

void Wallet::recount_stocks() {
  saved_.set(wallet_keys::stock_total, static_cast<double>(stock_total()));
  show_stock_total();
}

bool Wallet::spend_gems(long long price) {
  // A negative price is refused since taking it would add gems; a price equal to the gems held
  // passes and leaves 0.
  if (price < 0 || gems() < price) return false;
  add_gems(-price, WriteOut::later);
  return true;
}

void Wallet::stock_in(PowerUpKind kind, int delta) {
  const auto key = wallet_keys::stock(kind);
  if (key.empty()) return;
  saved_.set(key, static_cast<double>(std::max(0, saved_.whole(key) + delta)));
}

void Wallet::bind_chips(Clip& figure) {
  chips_figures_.push_back(&figure);
}
void Wallet::bind_gems(Clip& figure) {
  gems_figures_.push_back(&figure);
}
void Wallet::bind_stock_total(Clip& figure) {
  total_figures_.push_back(&figure);
}

void Wallet::show_all() {
  // The hold has to end first, or show_chips() would return without touching its figures.
  held_ = false;
  show_chips();
  show_gems();
  show_stock_total();
}

void Wallet::show_chips() {
  // Figures may be bound before the store is open, and reading the chips then would go through a
  // null store.
  if (held_ || !saved_.is_open()) return;
  const std::string text = std::to_string(chips());
  for (Clip* c : chips_figures_) c->text = text;
}

void Wallet::show_gems() {
  if (!saved_.is_open()) return;
  const std::string text = std::to_string(gems());
  for (Clip* c : gems_figures_) c->text = text;
}

void Wallet::show_stock_total() {
  if (!saved_.is_open()) return;
  const std::string text = std::to_string(stock_total());
  for (Clip* c : total_figures_) c->text = text;
}

void Wallet::hold_chips_figures(long long shown) {
  held_ = true;
  // Written to the clips directly, because show_chips() does nothing while the hold lasts.
  const std::string text = std::to_string(shown);
  for (Clip* c : chips_figures_) c->text = text;
}

void Wallet::release_chips_figures() {
  held_ = false;
  // Catches up with every change made to the chips during the hold.
  show_chips();
}

void Wallet::show_frozen_chips(Clip& figure) const {
  figure.text = std::to_string(chips());
}

}  // namespace tambola
