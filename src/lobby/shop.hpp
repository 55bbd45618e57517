#pragma once
#include <array>
#include <vector>

namespace tambola {

struct LobbyParts;
class Clip;

// The amount bar, the gems page and the power-up shop: two packs of power-ups bought with gems,
// their items flying to their places on the page as glows and copies.
class Shop {
 public:
  // Items are numbered 1..9: item n is the power-up kind with id n + 1.
  enum class Pack { common, uncommon };
  static constexpr long long price(Pack p) { return p == Pack::common ? 500 : 1000; }
  static constexpr int size(Pack p) { return p == Pack::common ? 3 : 5; }
  // One draw of a pack's item from a uniform fraction r in [0, 1).
  static int draw_item(Pack p, double r);

  explicit Shop(LobbyParts& parts);

  void buy_powerups_fun();
  void close_p_fun();
  void get_power_fun(Pack p);
  void get_common();
  void get_uncommon();
  // The drawn items added, flown from the pack's button: what both packs do after their draws.
  void add_pack(Pack p, const std::vector<int>& items);
  void gems_add_btn_fun();
  void closing_gem_fun();

  // Hidden without a sound, for the pages that open over them.
  void hide_shop_and_gems_page();
  void show_amount_bar(bool shown);
  // Every flying copy removed and every glow put away; the figures catch up with the stocks.
  void remove_moving_items();
  const std::vector<Clip*>& moving_power_array() const { return moving_power_array_; }

 private:
  void adding_powerups(int item);
  void glows_fun(int item);
  void glows_fun_comp_fun(int item);
  // The n - 1 further copies of an item drawn n times, from the pack's button.
  void auto_child(int item, int copies, const Clip& from);
  void repeat_obj_fun(int item, const Clip& from);
  void repeat_obj_comp_fun(Clip& copy);
  void show_counts();

  LobbyParts& p_;
  Clip& amount_bar_;  // amount_slab
  Clip& shop_;        // buy_power_page
  Clip& gems_page_;
  Clip& gem_bg_;
  Clip& no_gem_;
  Clip& nof_;
  Clip& power_3_;
  Clip& power_5_;
  Clip& click_boosters_;
  std::array<Clip*, 9> counts_{};
  std::array<Clip*, 9> icons_{};
  std::array<Clip*, 9> glows_{};
  std::vector<Clip*> moving_power_array_;
};

}  // namespace tambola
