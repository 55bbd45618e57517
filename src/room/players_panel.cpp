/*
 * Runs the seats, the player popup, the menu bar and the chat window by writing to clips that the
 * constructor looks up once. Room events enter through place_player_fun, which copies the players
 * into per-seat arrays that avatar_of and show_player_details read later, and through
 * message_showing_fun, which wraps a line, trims the history and lays it out with place_history.
 * Touches enter through handlers set in the constructor; those for the bar go by bar_state_, so
 * repeated presses don't restart a slide.
 */
#include "room/players_panel.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "core/pages.hpp"
#include "core/sound.hpp"
#include "platform/clip.hpp"
#include "platform/input.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/tween.hpp"
#include "room/room_client.hpp"
#include "room/room_parts.hpp"
#include "rules/names.hpp"

namespace tambola {
namespace {
constexpr std::size_t kMaxHistory = 6000;  // bytes of the round's chat kept on screen
constexpr int kPresets = 27;
// The chat font's line height and advances (assets/fonts/regular.ttf, per mille of its size,
// for ' ' to '~'); any other character is taken as one em, wider than any of these.
constexpr float kLineHeight = 1.25f;
constexpr int kAdvance[95] = {
    277, 233, 410, 677, 582, 799, 697, 204, 364, 364, 341, 571, 241, 394, 221, 549, 606, 351, 549,
    521, 645, 567, 543, 548, 578, 550, 237, 254, 524, 562, 527, 510, 967, 642, 653, 638, 717, 570,
    564, 695, 719, 265, 560, 663, 550, 822, 732, 762, 600, 763, 680, 582, 617, 708, 672, 953, 634,
    581, 646, 403, 549, 403, 576, 688, 245, 614, 614, 514, 614, 570, 390, 627, 579, 227, 261, 555,
    253, 918, 589, 606, 614, 614, 413, 477, 380, 580, 548, 761, 486, 579, 482, 412, 230, 412, 508};
// Room left at the view's bottom under the newest line, and for rounding in the drawing.
constexpr float kHistoryMargin = 12;
constexpr float kWrapSlack = 0.96f;

// 'a' at size 28 is 614 * 28 / 1000 = 17.2 wide; a character outside the table takes the full 28.
// Too wide an estimate only breaks a line early, too narrow a one could let the drawing wrap again
// and make the counted height wrong.
float advance(std::string_view cp, float size) {
  if (cp.size() == 1 && cp[0] >= ' ' && cp[0] <= '~') return kAdvance[cp[0] - ' '] * size / 1000;
  return size;
}

// Whole UTF-8 code points; a broken byte counts as one.
std::vector<std::string_view> code_points(std::string_view s) {
  // The views point into s, so the caller's string must outlive them.
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = 1;
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead >= 0xF0)
      n = 4;
    else if (lead >= 0xE0)
      n = 3;
    else if (lead >= 0xC0)
      n = 2;
    // A sequence cut off by the end of the string is taken as the bytes that are left.
    n = std::min(n, s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

int count_lines(const std::string& s) {
  return s.empty() ? 0 : static_cast<int>(std::count(s.begin(), s.end(), '\n')) + 1;
}
}  // namespace

// Gathers a word by code points and places it at the next whitespace, at the edge or at the end of
// the text. Width 100 gives a room of 96: a line of 60, a gap of 5 and a word of 35 make 100, so
// the line ends, the gap is dropped and the word starts the next one. Line breaks in the input
// become spaces, so the result holds only breaks made here.
std::string PlayersPanel::wrap_chat_line(const std::string& text, float width, float size) {
  const float room = width * kWrapSlack;
  std::string out, line, gap, word;
  float line_w = 0, gap_w = 0, word_w = 0;
  auto end_line = [&] {
    out += line;
    out += '\n';
    line.clear();
    line_w = 0;
  };
  // Spaces inside a line stay as typed; those where a line breaks go.
  auto place_word = [&] {
    if (word.empty()) return;
    if (!line.empty() && line_w + gap_w + word_w > room) {
      end_line();
    } else {
      line += gap;
      line_w += gap_w;
    }
    line += word;
    line_w += word_w;
    word.clear();
    gap.clear();
    word_w = gap_w = 0;
  };
  for (std::string_view cp : code_points(text)) {
    if (cp == " " || cp == "\t" || cp == "\n" || cp == "\r") {
      place_word();
      gap += ' ';
      gap_w += advance(" ", size);
      continue;
    }
    const float w = advance(cp, size);
    // A word wider than a line is broken where it reaches the edge.
    if (word_w + w > room) {
      // place_word may itself move the part gathered so far to a fresh line; end_line then closes
      // that line, and the rest of the word goes on from an empty one.
      place_word();
      end_line();
    }
    word.append(cp);
    word_w += w;
  }
  place_word();
  out += line;
  return out;
}

PlayersPanel::PlayersPanel(RoomParts& parts)
    : p_(parts),
      slab_(need(parts.screen, "player_slab")),
      bar_(need(parts.screen, "selection_bar")),
      three_line_(need(parts.screen, "three_line")),
      how_many_(need(parts.screen, "how_many")),
      window_(need(parts.screen, "display_send_txt")),
      badge_(need(parts.screen, "notification_bar")),
      input_(need(parts.screen, "display_send_txt.send_txt")),
      history_(need(parts.screen, "listing_mv.listing_txt")),
      history_list_(need(parts.screen, "chat_view.listing_mv")),
      presets_list_(need(parts.screen, "scrollPanel_1.drag_chat_slab")),
      details_(need(parts.screen, "showing_players_details")),
      details_name_(details_.at("name_txt")),
      details_picture_(details_.at("player_click")),
      details_bot_(details_.at("player_click.bot_tag")) {
  for (std::size_t i = 0; i < 5; ++i) {
    fotos_[i] = &slab_.at("foto_" + std::to_string(i + 1));
    blinks_[i] = &fotos_[i]->at("avathar_blinks");
    foto_names_[i] = fotos_[i]->find("name_txt");  // a seat may show its player's name
    bot_tags_[i] = &fotos_[i]->at("bot_tag");
  }
  history_y0_ = history_.y;
  history_list_y0_ = history_list_.y;
  history_view_h_ = history_list_.parent()->height;
  for (std::size_t k = 0; k < kPrizes; ++k)
    details_boxes_[k] = &details_.at("checkbox_" + std::to_string(k + 1));
  badge_txt_ = &badge_.at("txt");
  players_txt_ = &how_many_.at("players_txt");
  using S = Pages;
  p_.pages.own_page(details_, S::at_game_setup | S::on_back | S::at_round_start |
                                  S::at_continue_offer | S::at_reckoning);
  p_.pages.own_page(badge_, S::at_game_setup | S::at_round_start | S::at_lobby_return);
  p_.pages.own_page(window_, S::at_game_setup | S::on_back | S::at_round_start |
                                 S::at_continue_offer | S::at_reckoning | S::at_lobby_return);
  first_y_ = slab_.y;
  // The second end shows seats 4 and 5: the panel moves up by two slots.
  last_y_ = first_y_ - (fotos_[3]->y - fotos_[1]->y);
  // The zero width pins x. With first_y_ 200 and seats 160 apart, last_y_ is 200 - 320 = -120, so
  // y runs from -120 to 200.
  slab_.drag_bounds = Rect{slab_.x, last_y_, 0, first_y_ - last_y_};
  // This handler and those below capture a bare this, so the panel must stay at its address for as
  // long as the clips may call them.
  slab_.on_press([this] { drag_slab(); });
  bar_closed_y_ = bar_.y;
  bar_open_y_ = need(parts.screen, "selection_bar_open").y;

  three_line_.on_click([this] { three_line_fun(); });
  need(p_.screen, "selection_bar.closing_threeline").on_click([this] { closing_threeline_fun(); });
  need(p_.screen, "selection_bar.home").on_click([this] { home(); });
  details_.at("close_detailsPage").on_press([this] { showing_players_details_fun(); });
  need(p_.screen, "chat_btn").on_press([this] { chat_fun(); });
  badge_.on_press([this] { chat_fun(); });
  need(p_.screen, "display_send_txt.closing_caht").on_press([this] {
    display_send_txt_close_fun();
  });
  need(p_.screen, "display_send_txt.send_msg_items").on_press([this] { send_fun(); });
  for (int k = 1; k <= kPresets; ++k) {
    Clip* preset = &need(p_.screen, "drag_chat_slab.chat_msg_" + std::to_string(k));
    presets_[static_cast<std::size_t>(k)] = preset;
    preset_texts_[static_cast<std::size_t>(k)] = &preset->at("txt");
    // On the click, so that a press that drags the list picks nothing.
    preset->on_click([this, k] { auto_chat_come_fun(k); });
  }
  for (Clip* bg : find_all(p_.screen, "change_bj")) bg->on_press([this] { go_three(); });
}

void PlayersPanel::first_position() {
  slab_.y = first_y_;
}

// The chat text stays until clearing_chatss; the drag range dropped here is worked out again by
// place_history at the next message.
void PlayersPanel::reset_round() {
  first_position();
  notification_count = 0;
  history_list_.drag_bounds.reset();
  history_list_.y = history_list_y0_;
}

// All five seats are emptied first, so a player who left leaves no id, name or bot tag behind.
// Players past the fifth get no seat but still count in players_txt_: seven players show as 7.
void PlayersPanel::place_player_fun() {
  first_position();
  for (std::size_t i = 0; i < 5; ++i) {
    Clip& slot = *fotos_[i];
    id_of_[i].clear();
    pic_of_[i] = 0;
    name_of_[i].clear();
    bot_of_[i] = false;
    bot_tags_[i]->visible = false;
    slot.set_look(1);
    if (blinks_[i]) blinks_[i]->visible = false;
    if (foto_names_[i]) foto_names_[i]->text.clear();
    slot.detach_all();
  }
  const auto& players = p_.room->players();
  for (std::size_t i = 0; i < players.size() && i < 5; ++i) {
    Clip& slot = *fotos_[i];
    // Look 1 is the empty seat; the pictures follow.
    slot.set_look(players[i].pic_id);
    id_of_[i] = players[i].ids;
    pic_of_[i] = players[i].pic_id;
    // A server of another make may send what the fonts cannot draw: the names rule leaves it out.
    name_of_[i] = names::clean(players[i].nam).text;
    bot_of_[i] = players[i].bot;
    bot_tags_[i]->visible = players[i].bot;
    if (foto_names_[i]) foto_names_[i]->text = name_of_[i];
    slot.on_click([this, i] { show_player_details(static_cast<int>(i)); });
  }
  if (players_txt_) players_txt_->text = std::to_string(players.size());
}

// Free seats hold an empty id, so without the check an empty id would match the first of them. The
// answer follows the last place_player_fun, not the room's current list.
Clip* PlayersPanel::avatar_of(const PlayerId& id) {
  for (std::size_t i = 0; i < 5; ++i)
    if (!id.empty() && id_of_[i] == id) return fotos_[i];
  return nullptr;
}

void PlayersPanel::blink(const Clip& avatar) {
  for (std::size_t i = 0; i < 5; ++i) {
    if (fotos_[i] != &avatar || !blinks_[i]) continue;
    blinks_[i]->visible = true;
    blinks_[i]->play(p_.loop.now());
  }
}

void PlayersPanel::show_seat_of(const Clip& avatar) {
  slab_.y = (&avatar == fotos_[3] || &avatar == fotos_[4]) ? last_y_ : first_y_;
}

// Name, picture and bot mark come from the seat's copy, the prizes from the room's list at this
// moment; a later change to either shows only when the popup is opened again. slot must be 0 to 4.
void PlayersPanel::show_player_details(int slot) {
  p_.sound.effect("click_sound");
  details_.visible = true;
  details_.bring_to_front();
  const auto i = static_cast<std::size_t>(slot);
  details_name_.text = name_of_[i];
  details_picture_.set_look(pic_of_[i]);
  details_bot_.visible = bot_of_[i];
  const RoomPlayer* p = nullptr;
  for (const auto& r : p_.room->players())
    if (r.ids == id_of_[i]) p = &r;
  // The order must match checkbox_1 to checkbox_6. A player no longer in the room leaves p null,
  // and the boxes all take look 1.
  const int flags[kPrizes] = {p ? p->earlyfive : 0,  p ? p->toparea : 0, p ? p->middle : 0,
                              p ? p->bottomarea : 0, p ? p->corner : 0,  p ? p->full : 0};
  for (std::size_t k = 0; k < kPrizes; ++k)
    if (details_boxes_[k]) details_boxes_[k]->set_look(flags[k] ? 2 : 1);
}

void PlayersPanel::showing_players_details_fun() {
  p_.sound.effect("click_sound");
  details_.visible = false;
}

// A press during the closing slide is let through and turns the bar round; the old slide is
// stopped first, so that two don't pull y in opposite directions.
void PlayersPanel::three_line_fun() {
  p_.sound.effect("click_sound");
  if (bar_state_ == Bar::open || bar_state_ == Bar::opening) return;
  bar_state_ = Bar::opening;
  three_line_.responsive = false;
  how_many_.visible = false;
  slab_.visible = false;
  auto& tweens = p_.loop.tweens();
  tweens.stop_of(bar_);
  tweens.to(bar_, 0.5, {.y = bar_open_y_}, Ease::quad_out, [this] { bar_state_ = Bar::open; });
}

// go_three alone makes three_line_ responsive again only when the slide ends; here that happens at
// once, so the bar can be reopened while it is still closing.
void PlayersPanel::closing_threeline_fun() {
  p_.sound.effect("click_sound");
  go_three();
  three_line_.responsive = true;
}

void PlayersPanel::go_three() {
  if (bar_state_ == Bar::closed || bar_state_ == Bar::closing) return;
  bar_state_ = Bar::closing;
  auto& tweens = p_.loop.tweens();
  tweens.stop_of(bar_);
  tweens.to(bar_, 0.5, {.y = bar_closed_y_}, Ease::quad_in, [this] { go_three_com(); });
}

void PlayersPanel::go_three_com() {
  bar_state_ = Bar::closed;
  how_many_.visible = true;
  slab_.visible = true;
  three_line_.responsive = true;
}

void PlayersPanel::drag_slab() {
  go_three();
}

void PlayersPanel::drop_slab() {
  if (p_.screen.visible) go_three();
}

void PlayersPanel::chat_fun() {
  p_.sound.effect("click_sound");
  window_.bring_to_front();
  notification_count = 0;
  if (badge_txt_) badge_txt_->text.clear();
  badge_.visible = false;
  const float overflow = std::max(0.f, presets_list_.height - presets_list_.parent()->height);
  // A list 1300 high in a view of 500 gives an overflow of 800, so y runs from -800 to 0; a list
  // that fits gets a range of height 0.
  presets_list_.drag_bounds = Rect{presets_list_.x, -overflow, 0, overflow};
  window_.visible = true;
}

void PlayersPanel::display_send_txt_close_fun() {
  p_.sound.effect("click_sound");
  p_.input.blur();
  presets_list_.drag_bounds.reset();
  window_.visible = false;
}

// Puts the preset's text in the input in place of any draft; nothing goes out until send_fun.
// Presets count from 1, so index 0 of the arrays stays null.
void PlayersPanel::auto_chat_come_fun(int preset) {
  p_.sound.effect("click_sound");
  if (preset < 1 || preset > kPresets) return;
  Clip* button = presets_[static_cast<std::size_t>(preset)];
  if (!button) return;
  button->bring_to_front();
  pop(p_.loop.tweens(), *button);
  if (Clip* txt = preset_texts_[static_cast<std::size_t>(preset)]) input_.text = txt->text;
}

void PlayersPanel::send_fun() {
  p_.sound.effect("click_sound");
  if (input_.text.empty()) return;
  p_.room->display_chat_msges(input_.text);
  input_.text.clear();
}

void PlayersPanel::message_showing_fun(const std::string& text, const std::string& speaker) {
  // Must be the size place_history uses, fallback included, or the line breaks and the height
  // would be worked out for different fonts.
  const float size = history_.text_style ? history_.text_style->size : 28;
  history_.text += "\n" + wrap_chat_line(speaker + ":   " + text, history_.width, size);
  if (history_.text.size() > kMaxHistory) {
    // Whole lines go, oldest first, so the view never starts in the middle of one.
    auto cut = history_.text.find('\n', history_.text.size() - kMaxHistory);
    // The cut stops before a line break, so the text still begins with one. At 6100 bytes the
    // search starts at 100; a break found at 130 leaves 5970 bytes.
    history_.text.erase(0, cut == std::string::npos ? history_.text.size() - kMaxHistory : cut);
  }
  place_history();
  if (!window_.visible) {
    ++notification_count;
    show_badge();
    pop(p_.loop.tweens(), badge_);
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

void PlayersPanel::place_history() {
  const float size = history_.text_style ? history_.text_style->size : 28;
  history_.height = std::max(4.f, count_lines(history_.text) * size * kLineHeight);
  // The newest line rests at the bottom of the view; the list drags down over the older ones.
  const float bottom = history_view_h_ - kHistoryMargin;
  // A short history keeps its starting y. In a view of 400, bottom is 388; 15 lines of size 28 are
  // 525 high, so y becomes -137 and 137 lie hidden above the view.
  history_.y = std::min(history_y0_, bottom - history_.height);
  history_list_.y = history_list_y0_;
  const float hidden = std::max(0.f, -history_.y);
  // The list's touch area reaches over the older lines above it too, so wherever it has been
  // dragged to it still lies under every finger on the view.
  history_list_.height = history_view_h_ + hidden;
  // The pivot moves down by the hidden part, so the added height reaches upwards: 137 hidden makes
  // the height 537 and the pivot about 0.255.
  history_list_.pivot_y = hidden / history_list_.height;
  if (hidden > 0)
    history_list_.drag_bounds = Rect{history_list_.x, history_list_y0_, 0, hidden};
  else
    history_list_.drag_bounds.reset();
}

// Puts back what place_history changes, with 4 as the same smallest height it uses. The unread
// count and the badge are left as they are.
void PlayersPanel::clearing_chatss() {
  history_.text.clear();
  history_.height = 4;
  history_.y = history_y0_;
  history_list_.y = history_list_y0_;
  history_list_.height = history_view_h_;
  history_list_.pivot_y = 0;
  history_list_.drag_bounds.reset();
}

const std::string& PlayersPanel::history_text() const {
  return history_.text;
}

float PlayersPanel::history_height() const {
  return history_.height;
}

}  // namespace tambola
