/*
 * Runs the game screen's settings panel together with the help page and the sound popup. The
 * panel's children slide in from the right while its backdrop fades in; closing reverses both, and
 * the end of the fade hides the panel and brings the lobby's buttons back. slide_run_ numbers
 * these movements so that a closing overtaken by a later opening can't finish. setup() has to run
 * before the first opening, because it moves the children to their closed places.
 */
#include "lobby/settings.hpp"

#include <algorithm>

#include "core/pages.hpp"
#include "core/sound.hpp"
#include "core/wallet.hpp"
#include "lobby/free_chips.hpp"
#include "lobby/leaderboard.hpp"
#include "lobby/lobby_parts.hpp"
#include "lobby/profile.hpp"
#include "platform/clip.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/tween.hpp"
#include "round/round_start.hpp"

namespace tambola {
namespace {
// Slide and fade share this duration, so the callback at the end of the fade comes when the clips
// have arrived as well.
constexpr double kSlide = 0.5;
// The panel waits off the right edge of the screen while closed.
constexpr float kClosedShift = 1300;
}  // namespace

// The open positions and the help text's top are read from the layout here, so nothing may have
// moved those clips before construction.
Settings::Settings(LobbyParts& parts)
    : p_(parts),
      box_(need(parts.screen, "settings_box")),
      backdrop_(box_.at("settings_box_bg")),
      sound_popup_(need(parts.screen, "sound_sett_pop_up")),
      help_(need(parts.screen, "help_page")),
      help_content_(help_.at("scrollPanel.help_1")),
      open_button_(need(parts.screen, "select_card_page.settings")),
      chips_(box_.at("earned_profit_txt1")),
      leader_board_(need(parts.screen, "select_card_page.leader_board")),
      amount_bar_(need(parts.screen, "amount_slab")),
      timer_msgbox_(need(parts.screen, "timer_msgbox")),
      leader_loading_(need(parts.screen, "LOADINg_leader")) {
  using S = Pages;
  auto& registry = p_.pages;
  registry.own_page(box_, S::at_game_setup | S::at_round_start);
  registry.own_page(help_, S::at_game_setup | S::on_back | S::at_round_start |
                               S::at_continue_offer | S::at_reckoning | S::at_lobby_return);
  registry.own_page(sound_popup_, S::at_game_setup | S::on_back | S::at_round_start |
                                      S::at_continue_offer | S::at_reckoning | S::at_lobby_return);
  p_.sound.bind_switches(box_.at("sound"), box_.at("sound1"), sound_popup_.at("sound"),
                         sound_popup_.at("sound1"));
  p_.sound.bind_switch_labels(box_.at("main_settings.effects_label"),
                              box_.at("main_settings.music_label"),
                              sound_popup_.at("effects_label"), sound_popup_.at("music_label"));
  // The backdrop is left out because it fades in place. Each other child keeps its own x as the
  // place to return to.
  for (const auto& child : box_.children())
    if (child.get() != &backdrop_) sliding_.push_back({child.get(), child->x});
  // The list shows its content from the top; dragging may bring its last line into view.
  help_top_ = help_content_.y;
  const Clip& list = help_.at("scrollPanel");
  // Content 1500 high in a list 600 high can travel 900; content that fits gives 0 and doesn't
  // scroll.
  help_range_ = std::max(0.f, help_content_.height - list.height);
  help_content_.mouse_enabled = true;
  help_content_.mouse_children = false;
  help_bar_.emplace(help_.at("help_bar"), help_top_, help_range_, list.height);
  help_content_.on_moved([this] { help_bar_->follow(help_content_.y); });

  box_.at("return_lobby").on_press([this] { return_lobby(); });
  box_.at("exit_frm_gaming").on_press([this] { exit_game(); });
  open_button_.on_press([this] { settings_fun(); });
  box_.at("close_settings").on_press([this] { close_settings_fun(); });
  backdrop_.on_press([this] { close_settings_fun(); });
  box_.at("how_play").on_press([this] { settings_how_play_fun(true); });
  // The in-game menu bar (the players panel's) opens the sound popup and help too.
  need(p_.screen, "selection_bar.sound_sett").on_click([this] { show_sound_popup(); });
  need(p_.screen, "selection_bar.how_play_btn").on_click([this] { show_help(); });
  help_.at("help_obj.close_help").on_press([this] { close_help_fun(); });
  // The profile, leaderboard and free chips pointers are read when a button is pressed, so they
  // needn't be set while this constructor runs.
  box_.at("edit_profil").on_press([this] { p_.profile->edit_profil_fun(); });
  box_.at("show_leader_board").on_press([this] { p_.leaderboard->show_page(); });
  // Calls closing_set_fun because close_settings_fun would play a further click.
  box_.at("thambola_store").on_press([this] {
    p_.sound.effect("click_sound");
    closing_set_fun();
    p_.free_chips->thambola_store_fun();
  });
  for (Clip* c : {&box_.at("sound"), &sound_popup_.at("sound")})
    c->on_press([this, c] { p_.sound.sound_function(*c); });
  for (Clip* c : {&box_.at("sound1"), &sound_popup_.at("sound1")})
    c->on_press([this, c] { p_.sound.sound1_function(*c); });
  sound_popup_.at("close_musics").on_press([this] {
    p_.sound.effect("click_sound");
    sound_popup_.visible = false;
  });
}

// Puts the panel in its closed state at once, without a slide. The new run number keeps a closing
// fade still under way from calling settings_close_comp_fun later.
void Settings::setup() {
  ++slide_run_;
  for (const Sliding& s : sliding_) s.clip->x = s.open_x + kClosedShift;
  backdrop_.alpha = 0;
  box_.visible = false;
  // settings_fun hid this button, and the callback that would have shown it again is now void. If
  // the panel wasn't open, its visibility is left as it is.
  if (open_) leader_board_.visible = true;
  open_ = false;
  help_.visible = false;
  help_content_.y = help_top_;
  help_content_.drag_bounds.reset();
  help_bar_->follow(help_content_.y);
}

void Settings::freeze_chips() {
  p_.wallet.show_frozen_chips(chips_);
}

void Settings::settings_fun() {
  p_.sound.effect("click_sound");
  amount_bar_.visible = false;
  timer_msgbox_.visible = false;
  open_ = true;
  // Set again at each opening: a daily bonus, a gift or a round since the screen's entry would
  // otherwise leave the panel's chips disagreeing with the lobby page's.
  freeze_chips();
  box_.visible = true;
  leader_board_.visible = false;
  // Voids the callback of a closing still under way, which would otherwise hide the panel that has
  // just been opened.
  ++slide_run_;
  auto& tweens = p_.loop.tweens();
  for (const Sliding& s : sliding_) {
    // The old tween is stopped first so that two don't pull on the same x. The new one starts from
    // wherever the clip is, so a half-closed panel simply turns back.
    tweens.stop_of(*s.clip);
    tweens.to(*s.clip, kSlide, {.x = s.open_x}, Ease::quad_out);
  }
  tweens.stop_of(backdrop_);
  tweens.to(backdrop_, kSlide, {.alpha = 1.f});
}

void Settings::close_settings_fun() {
  p_.sound.effect("click_sound");
  leader_loading_.visible = false;
  closing_set_fun();
}

// Closes without a click sound, for callers that play their own. The guard matters: closing a
// hidden panel would still end in settings_close_comp_fun and show the lobby's buttons at the
// wrong time.
void Settings::closing_set_fun() {
  if (!box_.visible) return;
  slide_closed();
}

void Settings::slide_closed() {
  // Taking over from an opening still under way: each clip goes on from where it is.
  const unsigned run = ++slide_run_;
  auto& tweens = p_.loop.tweens();
  for (const Sliding& s : sliding_) {
    tweens.stop_of(*s.clip);
    tweens.to(*s.clip, kSlide, {.x = s.open_x + kClosedShift}, Ease::quad_in);
  }
  tweens.stop_of(backdrop_);
  tweens.to(backdrop_, kSlide, {.alpha = 0.f}, Ease::linear, [this, run] {
    // If this closing is run 5 and the panel is reopened as run 6, the numbers differ and the
    // panel stays. A second close also takes a new number, so just the latest one finishes.
    if (run == slide_run_) settings_close_comp_fun();
  });
}

// Clearing open_ here, not when the slide starts, lets a setup() in mid-slide know that the
// leaderboard button is still hidden.
void Settings::settings_close_comp_fun() {
  p_.round_start->show_chips_holder(true);
  box_.visible = false;
  open_ = false;
  leader_board_.visible = true;
  need(p_.screen, "select_card_page.lobby").visible = true;
}

void Settings::settings_how_play_fun(bool from_panel) {
  p_.sound.effect("click_sound");
  if (from_panel) closing_set_fun();
  help_content_.y = help_top_;
  // The content's y may run from help_top_ - help_range_ to help_top_; the zero width holds x
  // where it is.
  help_content_.drag_bounds = Rect{help_content_.x, help_top_ - help_range_, 0, help_range_};
  help_bar_->follow(help_content_.y);
  help_.visible = true;
  // The panel may still be sliding out when help opens, so the page is raised above it.
  help_.bring_to_front();
}

void Settings::close_help_fun() {
  p_.sound.effect("click_sound");
  // The bounds last as long as the page is open; the next opening sets them again and returns the
  // text to its top.
  help_content_.drag_bounds.reset();
  help_.visible = false;
}

void Settings::show_sound_popup() {
  p_.sound.effect("click_sound");
  sound_popup_.visible = true;
  sound_popup_.bring_to_front();
}

}  // namespace tambola
