/*
 * Runs private rooms from the home page, where a room is created or joined by code or link, to the
 * waiting page on the game screen. Both ways in go through enter_room, which forgets the last room
 * and switches screens, then show_wait, which blanks the waiting page, and only then the room
 * client's connect call. From there the room's events drive the page: PrivateSeated gives the seat
 * and code, each PrivateRoomChanged replaces room_ and redraws, and PrivateRefused or PrivateLeft
 * ends or corrects things. room_ stays empty until the first state arrives, and seat_ 0 means no
 * seat.
 */
#include "lobby/private_rooms.hpp"

#include <algorithm>
#include <string>

#include "core/pages.hpp"
#include "core/saved_state.hpp"
#include "core/sound.hpp"
#include "core/wallet.hpp"
#include "platform/clip.hpp"
#include "platform/device.hpp"
#include "platform/input.hpp"
#include "platform/loop.hpp"
#include "platform/tween.hpp"
#include "room/room_client.hpp"
#include "round/round_start.hpp"
#include "rules/room_code.hpp"

namespace tambola {
namespace {
// The theme each of the page's looks gives (as the home screen's icons), and the level it
// opens at.
constexpr int kThemeOf[3] = {3, 2, 1};
// The first tile opens at level 1, which is why show_themes can fall back on it.
constexpr int kOpenFrom[3] = {1, 25, 50};
constexpr Ms kNoteMs = 2500;
// How often a waiting link looks whether the profile page has closed.
constexpr Ms kLinkLookMs = 500;
}  // namespace

// next_round_text_ keeps the layout's own words for the summary button, because PrivateSeated
// writes over them and leaving the room has to bring them back.
PrivateRooms::PrivateRooms(PrivateRoomsParts parts)
    : p_(std::move(parts)),
      page_(need(p_.home, "private_page")),
      code_field_(page_.at("code_field")),
      join_error_(page_.at("join_error")),
      theme_note_(page_.at("theme_note")),
      profile_page_(need(p_.home, "select_profile_page")),
      wait_(need(p_.game, "private_wait")),
      code_txt_(wait_.at("code_txt")),
      players_label_(wait_.at("seats_label")),
      host_row_(wait_.at("host_row")),
      bots_check_(host_row_.at("bots").at("check")),
      start_(host_row_.at("start")),
      wait_txt_(wait_.at("wait_txt")),
      status_(wait_.at("status_txt")),
      invite_note_(wait_.at("invite_note")),
      invite_button_(wait_.at("invite")),
      next_round_(need(p_.game, "game_summary.next_round")),
      next_round_text_(next_round_.text),
      note_timer_(p_.loop, kNoteMs, 1),
      link_timer_(p_.loop, kLinkLookMs, 1),
      start_timer_(p_.loop, 1000, 1) {
  need(p_.home, "private_btn").on_press([this] { open_page(); });
  page_.at("close_private").on_press([this] { close_page(); });
  page_.at("create_room").on_press([this] { create_room(); });
  page_.at("join_room").on_press([this] { join_room(); });
  for (int k = 0; k < 3; ++k) {
    themes_[k] = &page_.at("theme_" + std::to_string(k + 1));
    theme_picked_[k] = &themes_[k]->at("picked");
    theme_locks_[k] = &themes_[k]->at("lock");
    themes_[k]->on_press([this, k] { pick_theme(k); });
  }
  // The layout must have one key clip for each character of the alphabet, named by that character.
  for (char c : room_code::kAlphabet)
    page_.at(std::string("key_") + c).on_press([this, c] { key(c); });
  // Character 0 stands for delete in key().
  page_.at("key_del").on_press([this] { key(0); });
  code_field_.input->edited = [this](Clip&) { code_edited(); };

  for (int k = 0; k < 5; ++k) {
    Clip& seat = wait_.at("seat_" + std::to_string(k + 1));
    seat_fotos_[k] = &seat.at("foto");
    seat_names_[k] = &seat.at("name_txt");
    seat_states_[k] = &seat.at("state_txt");
    seat_hosts_[k] = &seat.at("host_tag");
  }
  for (int n = 1; n <= 4; ++n) {
    Clip& c = wait_.at("pick_" + std::to_string(n));
    picks_[n - 1] = &c;
    pick_prices_[n - 1] = &c.at("txt");
    pick_locks_[n - 1] = &c.at("lock");
    c.on_press([this, n] { pick(n); });
  }
  host_row_.at("bots").on_press([this] { toggle_bots(); });
  start_.on_press([this] { start(); });
  invite_button_.on_press([this] { invite(); });
  wait_.at("leave_room").on_press([this] { leave_room(); });

  using S = Pages;
  // Game set-up is one of the moments given here, so show_wait has to come after enter_game, as it
  // does in create_room and join_room.
  p_.pages.own_page(wait_, S::at_game_setup | S::at_round_start);
  p_.pages.own_page(invite_note_, S::at_game_setup | S::at_round_start);
  p_.pages.own_timer(note_timer_, S::on_screen_leave);
  p_.pages.own_timer(start_timer_, S::on_screen_leave | S::on_lobby_return);
  // The back key leaves the room as its LEAVE ROOM does; the home page closes as its cross.
  p_.pages.add_back_page(Pages::home_back, page_, page_.at("close_private"));
  p_.pages.add_back_page(Pages::game_back, wait_, wait_.at("leave_room"));
}

// ---- The home screen's page ------------------------------------------------------------------

void PrivateRooms::open_page() {
  p_.sound.effect("click_sound");
  // The typed code is left alone, so a refused join finds it again. A caller with a message of its
  // own sets it after this call, or it would be cleared here.
  join_error_.text.clear();
  theme_note_.text.clear();
  show_themes();
  page_.visible = true;
  page_.bring_to_front();
}

void PrivateRooms::close_page() {
  p_.sound.effect("click_sound");
  p_.input.blur();
  page_.visible = false;
}

void PrivateRooms::show_themes() {
  const int level = p_.saved.whole("level_value");
  // A choice the level no longer allows falls back to the first tile: at level 10, tile index 1
  // needs 25 and becomes 0.
  if (level < kOpenFrom[theme_tile_]) theme_tile_ = 0;
  for (int k = 0; k < 3; ++k) {
    themes_[k]->set_look(level >= kOpenFrom[k] ? 1 : 2);
    theme_locks_[k]->visible = level < kOpenFrom[k];
    theme_picked_[k]->visible = k == theme_tile_;
  }
}

void PrivateRooms::pick_theme(int tile) {
  p_.sound.effect("click_sound");
  // A locked tile only explains itself; the tile picked before stays picked.
  if (p_.saved.whole("level_value") < kOpenFrom[tile]) {
    theme_note_.text = "Opens at level " + std::to_string(kOpenFrom[tile]);
    return;
  }
  theme_note_.text.clear();
  theme_tile_ = tile;
  show_themes();
}

void PrivateRooms::code_edited() {
  const std::string& typed = code_field_.text;
  // A pasted invite or link gives its code; anything else keeps the code's own characters.
  std::string code;
  // The link is tried first, because letters of its address could otherwise be kept as if they
  // belonged to the code.
  if (auto in_link = room_code::code_of_link(typed))
    code = room_code::keep_code_characters(*in_link);
  else
    code = room_code::keep_code_characters(typed);
  // The field holds the grouped form for reading, so key() and join_room() take the plain code out
  // of it again before they use it.
  code_field_.text = room_code::grouped(code);
  join_error_.text.clear();
}

void PrivateRooms::key(char c) {
  p_.sound.effect("click_sound");
  std::string code = room_code::keep_code_characters(code_field_.text);
  if (c == 0) {
    // Deleting works on the plain code, so one press removes one code character whatever the
    // grouping adds. On an empty code it does nothing, and a character beyond kLength is dropped.
    if (!code.empty()) code.pop_back();
  } else if (code.size() < room_code::kLength) {
    code += c;
  }
  code_field_.text = room_code::grouped(code);
  join_error_.text.clear();
}

void PrivateRooms::create_room() {
  p_.sound.effect("click_sound");
  enter_room(kThemeOf[theme_tile_]);
  show_wait("Making your room...");
  p_.room.connect_private_create(kThemeOf[theme_tile_]);
}

void PrivateRooms::join_room() {
  p_.sound.effect("click_sound");
  // Two different failures: a field without any code character asks for one, while characters that
  // make no valid code get the server's own no_room words.
  if (room_code::keep_code_characters(code_field_.text).empty()) {
    join_error_.text = "Type the room's code first";
    return;
  }
  const auto code = room_code::normalized(code_field_.text);
  if (!code) {
    // Not a code at all: said at once, the server is not asked.
    join_error_.text = refusal_words("no_room");
    return;
  }
  // The room's own look comes with its state; until then the lobby's first.
  enter_room(kThemeOf[0]);
  show_wait("Joining room " + room_code::grouped(*code) + "...");
  // Set after show_wait, which clears the code.
  code_txt_.text = room_code::grouped(*code);
  p_.room.connect_private_join(*code);
}

void PrivateRooms::enter_room(int theme) {
  p_.input.blur();
  page_.visible = false;
  p_.loop.tweens().stop_all();
  p_.sound.stop_all();
  // With room_ empty, the next PrivateRoomChanged counts as the first one and takes its bots
  // setting from the server.
  room_.reset();
  seat_ = 0;
  picked_ = 0;
  bots_ = true;
  was_host_ = false;
  p_.enter_game(theme);
}

// ---- Links -----------------------------------------------------------------------------------

void PrivateRooms::join_from_link(std::string_view link_or_code) {
  const auto in_link = room_code::code_of_link(link_or_code);
  // Text that is no link is kept as it came and judged in try_link_join. A newer link replaces one
  // still waiting.
  link_ = std::string(in_link ? *in_link : link_or_code);
  try_link_join();
}

void PrivateRooms::setup_home() {
  page_.visible = false;
  // A link that came while another screen was up is still held in link_ and gets its turn here.
  try_link_join();
}

void PrivateRooms::try_link_join() {
  if (!link_ || !p_.on_home_screen()) return;
  // A new player names themself first; the join follows the profile step.
  if (profile_page_.shows()) {
    link_timer_.set(kLinkLookMs, 1);
    // Each look sets up the next while the profile page shows. If the home screen is left
    // meanwhile, the next look stops at the first check and setup_home takes over.
    link_timer_.on_complete([this] { try_link_join(); });
    link_timer_.start();
    return;
  }
  const std::string link = *link_;
  // Forgotten before the join starts, so one link makes one attempt and coming home later does not
  // join again.
  link_.reset();
  open_page();
  const auto code = room_code::normalized(link);
  // join_room reads the code from this field, so it is filled first. A bad code is shown too, so
  // the player can correct it.
  code_field_.text = room_code::grouped(code ? *code : room_code::keep_code_characters(link));
  if (!code) {
    join_error_.text = refusal_words("no_room");
    return;
  }
  join_room();
}

// ---- The waiting page --------------------------------------------------------------------------

void PrivateRooms::show_wait(const std::string& status) {
  wait_.visible = true;
  code_txt_.text.clear();
  players_label_.text = "PLAYERS";
  for (int k = 0; k < 5; ++k) {
    seat_fotos_[k]->set_look(1);
    seat_names_[k]->text.clear();
    seat_states_[k]->text.clear();
    seat_hosts_[k]->visible = false;
  }
  host_row_.visible = false;
  wait_txt_.text.clear();
  status_.text = status;
  invite_note_.visible = false;
  // Nothing to invite to until the room has taken this player.
  invite_button_.visible = false;
  show_picks();
}

void PrivateRooms::back_in_lobby() {
  if (!p_.room.in_private_room()) return;
  // Cleared before show_room, which draws the picks from it.
  picked_ = 0;
  wait_.visible = true;
  show_room();
  status_.text = "Pick your tickets for the next round";
}

// The room's full state may not have come yet, so the code is taken from the event and the seat
// from the room client.
void PrivateRooms::on(const room_event::PrivateSeated& e) {
  seat_ = p_.room.seat_number;
  // The results' way on leads back to this room's waiting page.
  next_round_.text = "PLAY AGAIN";
  code_txt_.text = room_code::grouped(e.code);
  invite_button_.visible = true;
  status_.text = "Pick your tickets";
  show_picks();
}

void PrivateRooms::on(const room_event::PrivateRoomChanged& e) {
  // Both are read before room_ is replaced: the status words below depend on what changed, not
  // only on the new state.
  const bool first = !room_;
  const msg::PrivateState before = room_ ? room_->state : msg::PrivateState::waiting;
  room_ = e.room;
  seat_ = p_.room.seat_number;
  // A joiner enters with the first tile's theme, 3, so a room of theme 1 switches the look here.
  // Numbers outside 1 to 3 are ignored.
  if (room_->theme >= 1 && room_->theme <= 3 && room_->theme != p_.theme())
    p_.show_theme(room_->theme);
  // The host's own choice is kept after the first state, since toggle_bots tells the server
  // nothing until the start; taking the server's value here would undo it. Other players follow
  // the server.
  if (first || !is_host()) bots_ = room_->bots;
  // The server clears every seat's tickets when a round ends.
  if (before != msg::PrivateState::waiting && room_->state == msg::PrivateState::waiting)
    picked_ = 0;
  const bool host_now = is_host();
  show_room();
  // Otherwise a countdown already running would go on writing its seconds over the words of the
  // new state.
  if (room_->state != msg::PrivateState::starting) start_timer_.stop();
  if (room_->state == msg::PrivateState::starting) {
    // Each starting state begins the count again from the server's number.
    count_down(room_->starts_in);
  } else if (room_->state == msg::PrivateState::playing) {
    // A seat whose tickets were in plays (its round comes next); the others sit it out.
    status_.text = seat_ready() ? "Here we go!"
                                : "A round is on. Pick your tickets for the next one when it ends.";
  } else if (host_now && !was_host_ && !first) {
    // This goes before the round's end, so a player who becomes host just then reads about that.
    // When no case applies, as with a change of seats while waiting, the old words stay.
    status_.text = "You are the host now";
  } else if (before != msg::PrivateState::waiting) {
    status_.text = "Pick your tickets for the next round";
  } else if (first) {
    status_.text = picked_ ? "Your tickets are in" : "Pick your tickets";
  }
  // Updated last, so the comparison above sees the former role and a handover is told once. The
  // first state is left out: a room's creator is not told of becoming host.
  was_host_ = host_now;
}

void PrivateRooms::show_room() {
  // Before the first state there are no seats to draw, and what show_wait wrote stays.
  if (!room_) return;
  code_txt_.text = room_code::grouped(room_->room_code);
  int seated = 0;
  // Bounded by both the page's five places and the list the server sent; a place beyond a shorter
  // list keeps what it showed.
  for (int k = 0; k < 5 && k < static_cast<int>(room_->seats.size()); ++k) {
    const msg::PrivateSeat& s = room_->seats[static_cast<std::size_t>(k)];
    const bool taken = !s.player_id.empty();
    seated += taken;
    // Look 1 is the empty seat: a seated player always shows a picture.
    seat_fotos_[k]->set_look(taken ? std::clamp(s.fotose_ids, 2, 31) : 1);
    seat_names_[k]->text = taken ? (s.seat_no == seat_ ? "You" : s.player_name) : "";
    seat_states_[k]->text = !taken ? "" : s.ready ? "READY" : "PICKING";
    seat_hosts_[k]->visible = taken && s.seat_no == room_->host_seat;
  }
  players_label_.text = "PLAYERS  " + std::to_string(seated) + "/5";
  const bool host = is_host();
  host_row_.visible = host;
  bots_check_.set_look(bots_ ? 2 : 1);
  const bool waiting = room_->state == msg::PrivateState::waiting;
  start_.set_look(waiting ? 1 : 2);
  // The button answers only while the room waits, so a start is not asked for during a countdown
  // or a round.
  start_.responsive = waiting;
  wait_txt_.text = host || !waiting ? "" : "Waiting for " + host_name() + " to start";
  show_picks();
}

void PrivateRooms::show_picks() {
  const int level = p_.saved.whole("level_value");
  const long long chips = p_.wallet.chips();
  // Open as soon as the player is in the room, even before its first state, and then only between
  // rounds.
  const bool open =
      p_.room.in_private_room() && (!room_ || room_->state == msg::PrivateState::waiting);
  for (int n = 1; n <= 4; ++n) {
    const auto i = static_cast<std::size_t>(n - 1);
    const long long price = Wallet::card_price(n, level);
    pick_prices_[i]->text = std::to_string(price);
    // The lock is only a sign: a pick too dear can still be pressed, and pick() answers it with
    // the no-coins step.
    pick_locks_[i]->visible = chips < price;
    picks_[i]->set_look(picked_ == n ? 2 : 1);
    picks_[i]->responsive = open;
  }
}

void PrivateRooms::count_down(int seconds) {
  // Said each second, with the caller's voice, as a public room's wait is.
  starting_in_ = std::max(seconds, 0);
  status_.text =
      starting_in_ > 0 ? "Starting in " + std::to_string(starting_in_) + "..." : "Here we go!";
  if (starting_in_ <= 10) p_.sound.effect("r_" + std::to_string(starting_in_));
  if (starting_in_ == 0) return;
  start_timer_.set(1000, 1);
  start_timer_.on_complete([this] {
    // The count ends by itself once the waiting page is no longer showing.
    if (wait_.shows()) count_down(starting_in_ - 1);
  });
  start_timer_.start();
}

// False also when no state has come or the player's seat is not in the list.
bool PrivateRooms::seat_ready() const {
  if (room_)
    for (const auto& s : room_->seats)
      if (s.seat_no == seat_) return s.ready;
  return false;
}

bool PrivateRooms::is_host() const {
  // Seat 0 is ruled out, so a player without a seat never matches a host_seat of 0.
  return room_ && seat_ != 0 && room_->host_seat == seat_;
}

std::string PrivateRooms::host_name() const {
  if (room_)
    for (const auto& s : room_->seats)
      if (s.seat_no == room_->host_seat && !s.player_name.empty()) return s.player_name;
  // Used before the first state, and when the host's seat is not listed or has no name.
  return "the host";
}

void PrivateRooms::pick(int n) {
  const int level = p_.saved.whole("level_value");
  // Checked against the chips held at this moment, since the lock was drawn at the last show_picks
  // and may be out of date. Returning here keeps an earlier pick.
  if (p_.wallet.chips() < Wallet::card_price(n, level)) {
    p_.round_start.no_coins_fun();
    return;
  }
  picked_ = n;
  // Dealt now, as in a public room, and sent to the room for its next round.
  p_.round_start.card_fun(n);
  status_.text = "Your tickets are in";
  show_picks();
}

void PrivateRooms::toggle_bots() {
  p_.sound.effect("click_sound");
  // Changed on this device only; start() sends the choice with the request.
  bots_ = !bots_;
  bots_check_.set_look(bots_ ? 2 : 1);
}

void PrivateRooms::start() {
  p_.sound.effect("click_sound");
  p_.room.start_private_round(bots_);
  // Stands until the server answers: a starting state brings the countdown, a refusal its reason.
  status_.text = "Starting...";
}

std::string PrivateRooms::invite_text() const {
  // The room client's code serves until the first state has come.
  const std::string code = room_ ? room_->room_code : p_.room.private_code();
  const std::string& page = p_.web_page;
  // The code becomes one more query parameter: a page address that already has a "?" gets
  // "&room=", any other "?room=". The links carry the plain code, while the sentence for people
  // shows it grouped.
  const char* sep = page.find('?') == std::string::npos ? "?" : "&";
  return "Come and play Tambola with me! Room code: " + room_code::grouped(code) +
         "\nOpen tambola://join/" + code + " or " + page + sep + "room=" + code;
}

void PrivateRooms::invite() {
  p_.sound.effect("click_sound");
  // A share sheet or the page says for itself what became of the invite.
  const Shared how = p_.device.share(invite_text());
  if (how != Shared::shown) note(how == Shared::copied ? kCopied : kCannotShare);
}

void PrivateRooms::note(std::string_view text) {
  invite_note_.text = std::string(text);
  invite_note_.visible = true;
  note_timer_.set(kNoteMs, 1);
  note_timer_.on_complete([this] { invite_note_.visible = false; });
  note_timer_.start();
}

void PrivateRooms::leave_room() {
  // Leaving closes the connection, the room hands on its host, and the player goes home.
  wait_.visible = false;
  p_.return_lobby();
}

void PrivateRooms::on(const room_event::PrivateRefused& e) {
  const std::string words = refusal_words(e.reason);
  // A refusal that leaves the player in the room, such as not_ready for a start, only changes the
  // status line.
  if (!e.left) {
    if (e.reason == "bad_tickets") {
      // The tickets were not accepted, so the pick must not go on looking chosen.
      picked_ = 0;
      show_picks();
    }
    status_.text = words;
    return;
  }
  // Not in the room: back to the page, the code kept, the reason said.
  wait_.visible = false;
  next_round_.text = next_round_text_;
  // The page belongs to the home screen, so the way home comes before open_page, and the reason
  // after it, because open_page clears the error text.
  p_.return_lobby();
  open_page();
  join_error_.text = words;
}

void PrivateRooms::on(const room_event::PrivateLeft&) {
  wait_.visible = false;
  next_round_.text = next_round_text_;
  // Dropping the state makes is_host() false and lets the next room's first state count as first.
  room_.reset();
  seat_ = 0;
  picked_ = 0;
}

// Words for the server's reasons, also used for codes turned down without asking it. An unknown
// reason gets the general last line, so the result is never empty.
std::string PrivateRooms::refusal_words(std::string_view reason) {
  if (reason == "no_room") return "No room with that code";
  if (reason == "room_full") return "That room is full";
  if (reason == "too_many_guesses") return "Too many tries. Wait a minute and try again";
  if (reason == "server_full") return "The game is very busy. Try again in a few minutes";
  if (reason == "address_full") return "Too many games from this network. Try again later";
  if (reason == "not_host") return "Only the host can start the round";
  if (reason == "not_ready") return "Nobody has picked tickets yet";
  if (reason == "round_running") return "A round is on. Wait for it to end";
  if (reason == "bad_tickets") return "Those tickets were not taken. Pick again";
  return "The room said no. Try again";
}

}  // namespace tambola
