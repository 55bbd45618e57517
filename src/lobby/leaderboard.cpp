#include "lobby/leaderboard.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/pages.hpp"
#include "core/saved_state.hpp"
#include "core/services.hpp"
#include "core/sound.hpp"
#include "core/wallet.hpp"
#include "lobby/free_chips.hpp"
#include "lobby/lobby_parts.hpp"
#include "lobby/settings.hpp"
#include "platform/clip.hpp"
#include "platform/http.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/mac.hpp"
#include "room/room_client.hpp"
#include "rules/names.hpp"

namespace tambola {
namespace {

// What a row shows, filled in from each entry.
constexpr const char* kRowParts[] = {"tag",      "leader_glow", "prof_pics",
                                     "name_txt", "score_txt",   "rank_txt"};

constexpr float kRowX = -10, kFirstRowY = -190, kRowStep = 95;
constexpr std::size_t kRowsWithoutDrag = 5;
constexpr const char* kPath = "/index";

void log_line(const std::string& line) {
  std::fprintf(stderr, "leaderboard: %s\n", line.c_str());
}

// A JSON member's value as a text, whether the service sent a text or a number.
std::string text_of(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return std::to_string(static_cast<long long>(v.get<double>()));
  return {};
}

// Points as a whole number of at most 15 digits; anything else a service may send (a fraction,
// 1e300, a negative) shows as 0 rather than as whatever a conversion makes of it.
std::string points_of(const nlohmann::json& v) {
  constexpr double kMost = 999999999999999.0;
  if (v.is_number_unsigned())
    return v.get<unsigned long long>() <= kMost ? std::to_string(v.get<unsigned long long>()) : "0";
  if (v.is_number_integer()) {
    const long long n = v.get<long long>();
    return n >= 0 && n <= kMost ? std::to_string(n) : "0";
  }
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) && d >= 0 && d <= kMost ? std::to_string(std::llround(d)) : "0";
  }
  if (v.is_string()) return points_of(nlohmann::json::parse(v.get<std::string>(), nullptr, false));
  return "0";
}

}  // namespace

Leaderboard::Leaderboard(LobbyParts& parts)
    : p_(parts),
      page_(need(parts.screen, "leader_board_page")),
      list_(page_.at("leader_view.leader_slab")),
      view_(page_.at("leader_view")),
      loading_(need(parts.screen, "LOADINg_leader")),
      rest_y_(list_.y) {
  p_.pages.own_page(page_, Pages::at_game_setup);
  p_.pages.own_page(loading_, Pages::at_game_setup);
  page_.at("close_of").on_press([this] { leader_board_page_close_fun(); });
  need(p_.screen, "select_card_page.leader_board").on_press([this] { leader_board_fn(); });
  // A row is made at run time; a layout without its template, or a template without a part the
  // rows fill in, fails here, at start-up.
  const Clip& row = p_.layout.prototype("leader_displays");
  for (const char* part : kRowParts) row.at(part);
}

bool Leaderboard::reachable() const {
  return p_.sv.http && !p_.sv.servers.leaderboard_host.empty();
}

void Leaderboard::send_to_server_fn() {
  auto& s = p_.saved;
  if (s.player_id().empty()) {
    s.read_player_id();
    return;
  }
  if (!reachable()) return;
  nlohmann::json values = {
      {"hello", "leaderboard_values"},       {"id", s.player_id()},
      {"name", s.text("leader_board_name")}, {"image", s.whole("foto_number")},
      {"points", p_.wallet.chips()},         {"counter", s.next_leaderboard_counter()}};
  // The key goes along until the service has taken it, with the secret that an id of the
  // release before was bound to; then only the MAC travels.
  const std::string key = s.leaderboard_key();
  const bool binding = !s.leaderboard_key_bound();
  if (binding) {
    values["key"] = key;
    values["secret"] = s.leaderboard_secret();
  }
  const std::string text = values.dump();
  HttpHandlers h;
  if (binding) {
    h.reply = [this](HttpReply reply) {
      if (reply.status == 200) p_.saved.set_leaderboard_key_bound();
    };
  }
  // Nothing is shown and nothing retried: the next post carries the chips as they are then.
  p_.sv.http->post_form(p_.sv.servers.leaderboard_host, p_.sv.servers.leaderboard_port, kPath,
                        {{"values", text}, {"mac", mac_hex(key, text)}}, std::move(h));
}

void Leaderboard::leader_fun() {
  loading_.visible = true;
  accessfrom_server_fn();
}

void Leaderboard::accessfrom_server_fn() {
  if (!reachable()) {
    p_.loop.after(0, [this] { acessonIOErrorEvent(); });
    return;
  }
  if (list_request_ != 0) p_.sv.http->cancel(list_request_);
  HttpHandlers h;
  h.reply = [this](HttpReply reply) {
    list_request_ = 0;
    if (reply.status != 200) {
      log_line("the list request was answered " + std::to_string(reply.status));
      failed();
      return;
    }
    acesscompleted(reply.body);
  };
  h.failure = [this](HttpFailure why, const std::string& detail) {
    list_request_ = 0;
    log_line("the list request failed: " + detail);
    why == HttpFailure::security ? acessonSecurityErrorEvent() : acessonIOErrorEvent();
  };
  list_request_ =
      p_.sv.http->post_form(p_.sv.servers.leaderboard_host, p_.sv.servers.leaderboard_port, kPath,
                            {{"values", R"({"hello":"access_values"})"}}, std::move(h));
}

void Leaderboard::acesscompleted(const std::string& reply) {
  if (!p_.screen.visible) return;
  const auto j = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object() || !j.contains("weekly") || !j["weekly"].is_array()) {
    // The page stays closed and the loading mark shown, as after a list that never came.
    log_line("dropped a list reply that is not a JSON object with a weekly list");
    return;
  }
  p_.settings->closing_set_fun();
  page_.visible = true;
  page_.bring_to_front();
  loading_.visible = false;
  remove_rows();
  list_.y = rest_y_;
  list_.drag_bounds.reset();
  const std::string& me = p_.saved.player_id();
  int p = 0;
  for (const auto& entry : j["weekly"]) {
    if (!entry.is_object()) continue;
    ++p;
    auto made = p_.layout.make("leader_displays");
    made->x = kRowX;
    made->y = kFirstRowY + kRowStep * static_cast<float>(p);
    Clip& row = list_.add(std::move(made));
    rows_.push_back(&row);
    row.at("tag").visible = p <= 3;
    const std::string id = entry.contains("id") ? text_of(entry["id"]) : std::string();
    row.at("leader_glow").visible = !me.empty() && id == me;
    // Whole numbers only: converting a junk 1e300 to int would be undefined.
    const bool whole = entry.contains("image") && entry["image"].is_number_integer();
    const int image =
        whole ? static_cast<int>(std::clamp<long long>(entry["image"].get<long long>(), 1, 31)) : 1;
    row.at("prof_pics").set_look(image);
    // What the game's fonts cannot draw is left out, as the game leaves it out of its own name.
    row.at("name_txt").text =
        entry.contains("name") ? names::clean(text_of(entry["name"])).text : std::string();
    row.at("score_txt").text = entry.contains("points") ? points_of(entry["points"]) : "0";
    row.at("rank_txt").text = std::to_string(p);
  }
  if (rows_.size() > kRowsWithoutDrag) {
    // The list moves up until its last row rests at the bottom of its window.
    const Clip& last = *rows_.back();
    const float bottom = rest_y_ + last.y + last.height / 2;
    const float overflow = std::max(0.f, bottom - view_.height);
    list_.drag_bounds = Rect{list_.x, rest_y_ - overflow, 0, overflow};
  }
}

bool Leaderboard::draggable() const {
  return list_.drag_bounds.has_value();
}

void Leaderboard::failed() {
  // The loading mark stays until the next set-up or the settings panel's close.
  if (p_.screen.visible) p_.room->show_network_error();
}

void Leaderboard::acessonIOErrorEvent() {
  failed();
}

void Leaderboard::acessonSecurityErrorEvent() {
  failed();
}

void Leaderboard::leader_board_page_close_fun() {
  p_.sound.effect("click_sound");
  page_.visible = false;
  remove_rows();
}

void Leaderboard::remove_rows() {
  for (Clip* row : rows_) list_.remove(*row);
  rows_.clear();
}

void Leaderboard::leader_board_fn() {
  p_.sound.effect("click_sound");
  p_.free_chips->timer_msgbox_gone_fun();
  // The lobby page's icon opens the list as the settings panel's entry does.
  show_page();
}

}  // namespace tambola
