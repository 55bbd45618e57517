/*
 * Sells the two packs of power-ups for gems and moves the player between the shop page and the
 * gems page. A tap on a pack's button takes the price from the wallet, draws the items and puts
 * them in stock at once; the flights that follow are only show. Each drawn item flies its glow
 * once, further draws of it fly copies made from templates, and a glow's landing brings the
 * written figures up to date. Items run from 1 to 9, and the arrays of texts, icons and glows hold
 * item n at index n - 1.
 */
#include "lobby/shop.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/pages.hpp"
#include "core/services.hpp"
#include "core/sound.hpp"
#include "core/wallet.hpp"
#include "lobby/free_chips.hpp"
#include "lobby/lobby_parts.hpp"
#include "platform/clip.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/tween.hpp"

namespace tambola {
namespace {

// In item order, like the icons below. show_counts() pairs entry i with kStockedKinds[i], so all
// three orders must agree.
constexpr const char* kCountTexts[9] = {"gem_txt",  "coin_txt",  "trus_txt",
                                        "sing_txt", "prins_txt", "extra_txt",
                                        "x2_txt",   "doub_txt",  "insta_txt"};
constexpr const char* kIcons[9] = {"gems_of_p",   "coins_of_p",  "trussure_of_p",
                                   "single_of_p", "prins_p",     "extra_from_p",
                                   "x2_of_p",     "double_of_p", "insta_of_p"};

// The uncommon pack's 18 slots: the three finds four slots each, the other six one each.
constexpr std::array<int, 18> kUncommonSlots{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9};

constexpr double kFlight = 1.0;        // a glow's or a copy's flight, s
constexpr double kFirstCopy = 0.5;     // the first extra copy after the tap, s
constexpr double kCopyInterval = 1.0;  // between further copies, s

// Items 1..9 become indexes 0..8; an item below 1 would wrap round to a huge index.
std::size_t slot(int item) {
  return static_cast<std::size_t>(item - 1);
}
PowerUpKind kind_of(int item) {
  return static_cast<PowerUpKind>(item + 1);
}

}  // namespace

// The clamp keeps r below 1, since 1.0 times 18 would give slot 18, one past the end. In the
// uncommon pack 0.5 gives slot 9, which holds item 3, and 0.7 gives 12.6, cut to slot 12, item 4.
// Items 1 to 3 thus come up 4 times in 18 each, the others once. In the common pack 0.7 gives 2.1,
// cut to 2, so item 3.
int Shop::draw_item(Pack p, double r) {
  r = std::clamp(r, 0.0, 0.999999999);
  if (p == Pack::common) return 1 + static_cast<int>(r * 3);
  return kUncommonSlots[static_cast<std::size_t>(r * kUncommonSlots.size())];
}

Shop::Shop(LobbyParts& parts)
    : p_(parts),
      amount_bar_(need(parts.screen, "amount_slab")),
      shop_(need(parts.screen, "buy_power_page")),
      gems_page_(need(parts.screen, "gems_page")),
      gem_bg_(need(parts.screen, "gem_bg")),
      no_gem_(need(parts.screen, "no_gem")),
      nof_(no_gem_.at("nof")),
      power_3_(shop_.at("power_3")),
      power_5_(shop_.at("power_5")),
      click_boosters_(gems_page_.at("click_boosters")) {
  for (std::size_t i = 0; i < 9; ++i) {
    counts_[i] = &shop_.at(kCountTexts[i]);
    icons_[i] = &shop_.at(kIcons[i]);
    glows_[i] = &shop_.at("glow_obj_" + std::to_string(i + 1));
  }
  // repeat_obj_fun() makes its copies from these templates, so a missing one stops the set-up here
  // and not a purchase later.
  for (int item = 1; item <= 9; ++item)
    if (!p_.layout.has_template("ps_" + std::to_string(item)))
      throw std::runtime_error("layout lacks template ps_" + std::to_string(item));

  using S = Pages;
  auto& registry = p_.pages;
  const unsigned pages = S::at_game_setup | S::on_back | S::at_round_start | S::at_reckoning;
  registry.own_page(amount_bar_, pages);
  registry.own_page(gems_page_, pages);
  registry.own_page(shop_, pages);
  registry.own_page(gem_bg_, S::on_back | S::at_game_setup | S::at_round_start | S::at_reckoning);
  // Registered for at_continue_offer where the other four pages have at_round_start.
  registry.own_page(no_gem_,
                    S::at_game_setup | S::on_back | S::at_continue_offer | S::at_reckoning);
  p_.wallet.bind_chips(amount_bar_.at("coins_txt"));
  p_.wallet.bind_gems(amount_bar_.at("gems_txt"));
  p_.wallet.bind_stock_total(amount_bar_.at("power_txt"));

  // The connection attempt takes the lobby's two buttons away by making them unresponsive.
  need(p_.screen, "select_card_page.buy_power").on_press([this] { buy_powerups_fun(); });
  need(p_.screen, "select_card_page.gems_add_btn").on_press([this] { gems_add_btn_fun(); });
  power_3_.on_press([this] { get_power_fun(Pack::common); });
  power_5_.on_press([this] { get_power_fun(Pack::uncommon); });
  shop_.at("clicktogems").on_press([this] { gems_add_btn_fun(); });
  shop_.at("buy_power_close.close_p").on_press([this] { close_p_fun(); });
  no_gem_.at("ok_gem").on_press([this] { gems_add_btn_fun(); });
  gems_page_.at("closing_gem").on_press([this] { closing_gem_fun(); });
  click_boosters_.on_press([this] { buy_powerups_fun(); });
}

void Shop::buy_powerups_fun() {
  p_.sound.effect("click_sound");
  p_.free_chips->hide_chips_page();
  gems_page_.visible = false;
  gem_bg_.visible = false;
  shop_.visible = true;
  show_amount_bar(true);
  show_counts();
  pulse(p_.loop.tweens(), power_3_);
  pulse(p_.loop.tweens(), power_5_);
}

void Shop::close_p_fun() {
  p_.sound.effect("click_sound");
  shop_.visible = false;
  show_amount_bar(false);
}

// Payment comes first: when spend_gems() refuses, nothing is drawn and only the no_gem notice
// appears.
void Shop::get_power_fun(Pack p) {
  p_.sound.effect("click_sound");
  if (!p_.wallet.spend_gems(price(p))) {
    no_gem_.visible = true;
    nof_.play(p_.loop.now());
    return;
  }
  if (p == Pack::common)
    get_common();
  else
    get_uncommon();
}

void Shop::get_common() {
  std::vector<int> items;
  for (int k = 0; k < size(Pack::common); ++k)
    items.push_back(draw_item(Pack::common, p_.sv.random.fraction()));
  add_pack(Pack::common, items);
}

void Shop::get_uncommon() {
  std::vector<int> items;
  for (int k = 0; k < size(Pack::uncommon); ++k)
    items.push_back(draw_item(Pack::uncommon, p_.sv.random.fraction()));
  add_pack(Pack::uncommon, items);
}

void Shop::add_pack(Pack p, const std::vector<int>& items) {
  p_.sound.effect("collects_items");
  const Clip& button = p == Pack::common ? power_3_ : power_5_;
  // Done before adding_powerups(), which gives a flight its target only: the glow starts from
  // wherever it stands.
  for (Clip* glow : glows_) {
    glow->x = button.x;
    glow->y = button.y;
  }
  for (int item : items) adding_powerups(item);
  // An item drawn n times flies its glow once and n - 1 copies after it, one schedule per item.
  std::array<int, 9> drawn{};
  // Items 2, 2, 2 give a count of 3 for item 2, so its glow flies once and auto_child() is asked
  // for 2 copies.
  for (int item : items) ++drawn[slot(item)];
  for (int item = 1; item <= 9; ++item)
    if (drawn[slot(item)] >= 2) auto_child(item, drawn[slot(item)] - 1, button);
}

// The stock rises before the glow takes off, so an animation cut short loses nothing that was
// bought. An item outside 1..9 is ignored.
void Shop::adding_powerups(int item) {
  if (item < 1 || item > 9) return;
  p_.wallet.stock_in(kind_of(item), 1);
  glows_fun(item);
}

void Shop::glows_fun(int item) {
  Clip& glow = *glows_[slot(item)];
  const Clip& icon = *icons_[slot(item)];
  auto& tweens = p_.loop.tweens();
  // A second draw of the item restarts the flight, so the glow arrives once.
  tweens.stop_of(glow);
  glow.visible = true;
  glow.bring_to_front();
  tweens.to(glow, kFlight, {.x = icon.x, .y = icon.y}, Ease::quad_out,
            [this, item] { glows_fun_comp_fun(item); });
}

// show_counts() writes all nine figures from the wallet, so the first glow to land also shows
// items whose own glows are still flying.
void Shop::glows_fun_comp_fun(int item) {
  glows_[slot(item)]->visible = false;
  show_counts();
  p_.wallet.recount_stocks();
}

// For an item drawn three times, two copies leave at 0.5 s and 1.5 s and land at 1.5 s and 2.5 s.
// The parameter from is one of the shop's two button clips and not a local of the caller, so the
// delayed call can hold it by reference.
void Shop::auto_child(int item, int copies, const Clip& from) {
  for (int k = 0; k < copies; ++k)
    p_.loop.tweens().pause(kFirstCopy + kCopyInterval * k,
                           [this, item, &from] { repeat_obj_fun(item, from); });
}

void Shop::repeat_obj_fun(int item, const Clip& from) {
  auto made = p_.layout.make("ps_" + std::to_string(item));
  made->x = from.x;
  made->y = from.y;
  // The shop page takes the copy over and made is left empty, so the copy is reached through this
  // reference from here on.
  Clip& copy = shop_.add(std::move(made));
  moving_power_array_.push_back(&copy);
  const Clip& icon = *icons_[slot(item)];
  p_.loop.tweens().to(copy, kFlight, {.x = icon.x, .y = icon.y}, Ease::quad_out,
                      [this, &copy] { repeat_obj_comp_fun(copy); });
}

// The pointer leaves the list before the clip leaves the page, so remove_moving_items() does not
// meet a copy that has already landed.
void Shop::repeat_obj_comp_fun(Clip& copy) {
  std::erase(moving_power_array_, &copy);
  shop_.remove(copy);
}

// Reached from the lobby, the shop and the no_gem notice, so it closes whichever of them may be
// open over the gems page.
void Shop::gems_add_btn_fun() {
  p_.sound.effect("click_sound");
  no_gem_.visible = false;
  p_.free_chips->hide_chips_page();
  shop_.visible = false;
  gem_bg_.visible = true;
  gems_page_.visible = true;
  show_amount_bar(true);
  pulse(p_.loop.tweens(), click_boosters_);
}

void Shop::closing_gem_fun() {
  p_.sound.effect("click_sound");
  gems_page_.visible = false;
  gem_bg_.visible = false;
  show_amount_bar(false);
}

// The amount bar keeps its state; a caller that wants it gone calls show_amount_bar(false) as
// well.
void Shop::hide_shop_and_gems_page() {
  shop_.visible = false;
  gems_page_.visible = false;
  gem_bg_.visible = false;
}

void Shop::show_amount_bar(bool shown) {
  amount_bar_.visible = shown;
}

void Shop::remove_moving_items() {
  for (Clip* copy : moving_power_array_) shop_.remove(*copy);
  moving_power_array_.clear();
  // A glow stopped in flight never arrives: its item is in stock, so the figures catch up here.
  for (Clip* glow : glows_) glow->visible = false;
  show_counts();
  p_.wallet.recount_stocks();
}

void Shop::show_counts() {
  for (std::size_t i = 0; i < 9; ++i)
    counts_[i]->text = std::to_string(p_.wallet.stock(kStockedKinds[i]));
}

}  // namespace tambola
