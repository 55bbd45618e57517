#include "room/players_panel.hpp"

#include "lobby/settings.hpp"
#include "platform/clip.hpp"
#include "platform/tween.hpp"
#include "room/room_client.hpp"
#include "shell/game.hpp"
#include "shell/shell.hpp"

namespace tambola {
namespace {
constexpr std::size_t kMaxHistory = 6000;  // bytes of the round's chat kept on screen
constexpr int kPresets = 27;
}  // namespace

PlayersPanel::PlayersPanel(Game& game)
    : g_(game),
      slab_(game.game_clip("player_slab")),
      bar_(game.game_clip("selection_bar")),
      three_line_(game.game_clip("three_line")),
      how_many_(game.game_clip("how_many")),
      window_(game.game_clip("display_send_txt")),
      badge_(game.game_clip("notification_bar")),
      input_(game.game_clip("display_send_txt.send_txt")),
      history_(game.game_clip("listing_mv.listing_txt")),
      details_(game.game_clip("showing_players_details")),
      details_name_(details_.at("name_txt")),
      details_picture_(details_.at("player_click")) {
  for (std::size_t i = 0; i < 5; ++i) {
    fotos_[i] = &slab_.at("foto_" + std::to_string(i + 1));
    blinks_[i] = fotos_[i]->find("avathar_blinks");
    foto_names_[i] = fotos_[i]->find("name_txt");
  }
  for (std::size_t k = 0; k < 6; ++k)
    details_boxes_[k] = details_.find("checkbox_" + std::to_string(k + 1));
  badge_txt_ = badge_.find("txt");
  players_txt_ = how_many_.find("players_txt");
  using S = Shell;
  g_.shell->own_page(details_, S::at_game_setup | S::on_back | S::at_round_start |
                                   S::at_continue_offer | S::at_reckoning);
  g_.shell->own_page(badge_, S::at_game_setup | S::at_round_start | S::at_lobby_return);
  g_.shell->own_page(window_, S::at_game_setup | S::on_back | S::at_round_start |
                                  S::at_continue_offer | S::at_reckoning | S::at_lobby_return);
  first_y_ = slab_.y;
  // The second end shows seats 4 and 5: the panel moves up by two slots.
  last_y_ = first_y_ - (fotos_[3]->y - fotos_[1]->y);
  bar_closed_y_ = bar_.y;
  bar_open_y_ = game.game_clip("selection_bar_open").y;

  three_line_.on_click([this] { three_line_fun(); });
  g_.game_clip("selection_bar.closing_threeline").on_click([this] { closing_threeline_fun(); });
  g_.game_clip("selection_bar.home").on_click([this] { g_.shell->home_fun(); });
  bar_.at("sound_sett").on_click([this] { g_.settings->show_sound_popup(); });
  bar_.at("how_play_btn").on_click([this] { g_.settings->show_help(); });
  details_.at("close_detailsPage").on_press([this] { showing_players_details_fun(); });
  g_.game_clip("chat_btn").on_press([this] { chat_fun(); });
  badge_.on_press([this] { chat_fun(); });
  g_.game_clip("display_send_txt.closing_caht").on_press([this] { display_send_txt_close_fun(); });
  g_.game_clip("display_send_txt.send_msg_items").on_press([this] { send_fun(); });
  for (int k = 1; k <= kPresets; ++k) {
    Clip* preset = g_.game_clip_or_null("drag_chat_slab.chat_msg_" + std::to_string(k));
    presets_[static_cast<std::size_t>(k)] = preset;
    preset_texts_[static_cast<std::size_t>(k)] = preset ? preset->find("txt") : nullptr;
    if (preset) preset->on_press([this, k] { auto_chat_come_fun(k); });
  }
  for (Clip* bg : find_all(g_.screen_root(Game::game_screen), "change_bj"))
    bg->on_press([this] { go_three(); });
}

void PlayersPanel::first_position() {
  slab_.y = first_y_;
}

void PlayersPanel::reset_round() {
  first_position();
  notification_count = 0;
}

void PlayersPanel::place_player_fun() {
  first_position();
  for (std::size_t i = 0; i < 5; ++i) {
    Clip& slot = *fotos_[i];
    id_of_[i].clear();
    pic_of_[i] = 0;
    name_of_[i].clear();
    slot.set_look(1);
    if (blinks_[i]) blinks_[i]->visible = false;
    if (foto_names_[i]) foto_names_[i]->text.clear();
    slot.detach_all();
  }
  const auto& players = g_.room->players();
  for (std::size_t i = 0; i < players.size() && i < 5; ++i) {
    Clip& slot = *fotos_[i];
    // Look 1 is the empty seat; the pictures follow.
    slot.set_look(players[i].pic_id);
    id_of_[i] = players[i].ids;
    pic_of_[i] = players[i].pic_id;
    name_of_[i] = players[i].nam;
    if (foto_names_[i]) foto_names_[i]->text = players[i].nam;
    slot.on_click([this, i] { show_player_details(static_cast<int>(i)); });
  }
  if (players_txt_) players_txt_->text = std::to_string(players.size());
}

Clip* PlayersPanel::avatar_of(const PlayerId& id) {
  for (std::size_t i = 0; i < 5; ++i)
    if (!id.empty() && id_of_[i] == id) return fotos_[i];
  return nullptr;
}

void PlayersPanel::blink(const Clip& avatar) {
  for (std::size_t i = 0; i < 5; ++i) {
    if (fotos_[i] != &avatar || !blinks_[i]) continue;
    blinks_[i]->visible = true;
    blinks_[i]->play(g_.loop.now());
  }
}

void PlayersPanel::show_seat_of(const Clip& avatar) {
  slab_.y = (&avatar == fotos_[3] || &avatar == fotos_[4]) ? last_y_ : first_y_;
}

void PlayersPanel::show_player_details(int slot) {
  g_.sound.effect("click_sound");
  details_.visible = true;
  details_.bring_to_front();
  const auto i = static_cast<std::size_t>(slot);
  details_name_.text = name_of_[i];
  details_picture_.set_look(pic_of_[i]);
  const RoomPlayer* p = nullptr;
  for (const auto& r : g_.room->players())
    if (r.ids == id_of_[i]) p = &r;
  const int flags[6] = {p ? p->earlyfive : 0,  p ? p->toparea : 0, p ? p->middle : 0,
                        p ? p->bottomarea : 0, p ? p->corner : 0,  p ? p->full : 0};
  for (std::size_t k = 0; k < 6; ++k)
    if (details_boxes_[k]) details_boxes_[k]->set_look(flags[k] ? 2 : 1);
}

void PlayersPanel::showing_players_details_fun() {
  g_.sound.effect("click_sound");
  details_.visible = false;
}

void PlayersPanel::three_line_fun() {
  g_.sound.effect("click_sound");
  if (bar_state_ == Bar::open || bar_state_ == Bar::opening) return;
  bar_state_ = Bar::opening;
  three_line_.responsive = false;
  how_many_.visible = false;
  slab_.visible = false;
  auto& tweens = g_.loop.tweens();
  tweens.stop_of(bar_);
  tweens.to(bar_, 0.5, {.y = bar_open_y_}, Ease::quad_out, [this] { bar_state_ = Bar::open; });
}

void PlayersPanel::closing_threeline_fun() {
  g_.sound.effect("click_sound");
  go_three();
  three_line_.responsive = true;
}

void PlayersPanel::go_three() {
  if (bar_state_ == Bar::closed || bar_state_ == Bar::closing) return;
  bar_state_ = Bar::closing;
  auto& tweens = g_.loop.tweens();
  tweens.stop_of(bar_);
  tweens.to(bar_, 0.5, {.y = bar_closed_y_}, Ease::quad_in, [this] { go_three_com(); });
}

void PlayersPanel::go_three_com() {
  bar_state_ = Bar::closed;
  how_many_.visible = true;
  slab_.visible = true;
  three_line_.responsive = true;
}

void PlayersPanel::drop_slab() {
  if (g_.screen() == Game::game_screen) go_three();
}

void PlayersPanel::chat_fun() {
  g_.sound.effect("click_sound");
  window_.bring_to_front();
  notification_count = 0;
  if (badge_txt_) badge_txt_->text.clear();
  badge_.visible = false;
  window_.visible = true;
}

void PlayersPanel::display_send_txt_close_fun() {
  g_.sound.effect("click_sound");
  g_.input->blur();
  window_.visible = false;
}

void PlayersPanel::auto_chat_come_fun(int preset) {
  g_.sound.effect("click_sound");
  if (preset < 1 || preset > kPresets) return;
  Clip* button = presets_[static_cast<std::size_t>(preset)];
  if (!button) return;
  button->bring_to_front();
  g_.shell->scaling_fun(*button);
  if (Clip* txt = preset_texts_[static_cast<std::size_t>(preset)]) input_.text = txt->text;
}

void PlayersPanel::send_fun() {
  g_.sound.effect("click_sound");
  if (input_.text.empty()) return;
  g_.room->display_chat_msges(input_.text);
  input_.text.clear();
}

void PlayersPanel::message_showing_fun(const std::string& text, const std::string& speaker) {
  history_.text += "\n" + speaker + ":   " + text;
  if (history_.text.size() > kMaxHistory) {
    // Whole lines go, oldest first, so the view never starts in the middle of one.
    auto cut = history_.text.find('\n', history_.text.size() - kMaxHistory);
    history_.text.erase(0, cut == std::string::npos ? history_.text.size() - kMaxHistory : cut);
  }
  if (!window_.visible) {
    ++notification_count;
    show_badge();
    g_.shell->scaling_fun(badge_);
  } else {
    notification_count = 0;
    if (badge_txt_) badge_txt_->text.clear();
    badge_.visible = false;
  }
}

void PlayersPanel::show_badge() {
  badge_.visible = true;
  if (badge_txt_) badge_txt_->text = std::to_string(notification_count);
}

void PlayersPanel::clearing_chatss() {
  history_.text.clear();
}

}  // namespace tambola
