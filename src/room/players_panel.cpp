#include "room/players_panel.hpp"

#include "platform/clip.hpp"
#include "room/room_client.hpp"
#include "shell/game.hpp"

namespace tambola {
namespace {
constexpr std::size_t kMaxHistory = 4000;  // characters kept of the round's chat
}

PlayersPanel::PlayersPanel(Game& game) : g_(game), slab_(game.game_clip("player_slab")) {
  for (int i = 0; i < 5; ++i)
    fotos_[static_cast<std::size_t>(i)] = &slab_.at("foto_" + std::to_string(i + 1));
  first_y_ = slab_.y;
}

void PlayersPanel::first_position() {
  slab_.y = first_y_;
}

void PlayersPanel::place_player_fun() {
  first_position();
  for (std::size_t i = 0; i < 5; ++i) {
    Clip& slot = *fotos_[i];
    id_of_[i].clear();
    slot.set_look(1);
    if (Clip* blink = slot.find("avathar_blinks")) blink->visible = false;
    if (Clip* name = slot.find("name_txt")) name->text.clear();
    slot.detach_all();
  }
  const auto& players = g_.room->current_players_array;
  for (std::size_t i = 0; i < players.size() && i < 5; ++i) {
    Clip& slot = *fotos_[i];
    // Look 1 is the empty seat; the pictures follow.
    slot.set_look(players[i].pic_id);
    id_of_[i] = players[i].ids;
    if (Clip* name = slot.find("name_txt")) name->text = players[i].nam;
  }
  if (Clip* count = g_.game_clip_or_null("how_many.players_txt"))
    count->text = std::to_string(players.size());
}

Clip* PlayersPanel::avatar_of(const PlayerId& id) {
  for (std::size_t i = 0; i < 5; ++i)
    if (!id.empty() && id_of_[i] == id) return fotos_[i];
  return nullptr;
}

void PlayersPanel::show_seat_of(const Clip& avatar) {
  (void)avatar;
  first_position();
}

void PlayersPanel::message_showing_fun(const std::string& text, const std::string& speaker) {
  Clip* history = g_.game_clip_or_null("listing_mv.listing_txt");
  if (!history) return;
  history->text += "\n" + speaker + ":   " + text;
  if (history->text.size() > kMaxHistory)
    history->text.erase(0, history->text.size() - kMaxHistory);
  Clip& window = g_.game_clip("display_send_txt");
  Clip& bar = g_.game_clip("notification_bar");
  if (!window.visible) {
    ++notification_count;
    bar.visible = true;
    if (Clip* txt = bar.find("txt")) txt->text = std::to_string(notification_count);
  } else {
    notification_count = 0;
    bar.visible = false;
  }
}

void PlayersPanel::clearing_chatss() {
  if (Clip* history = g_.game_clip_or_null("listing_mv.listing_txt")) history->text.clear();
}

}  // namespace tambola
