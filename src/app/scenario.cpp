/*
 * Turns a text script into calls on the running game and prints the answers to queries, and any
 * errors, as one-line JSON. Each line loses its comment, gives up its first word as the command,
 * and falls through a chain of tests to the branch that checks its arguments and acts. Pointer
 * commands settle the loop before they return, so the next line meets their result. Marks into the
 * audio record last between lines, which lets each sounds query report only what is new.
 */
#include "app/scenario.hpp"

#include <cmath>
#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "platform/audio.hpp"
#include "platform/clip.hpp"
#include "platform/host.hpp"
#include "platform/input.hpp"
#include "platform/loop.hpp"
#include "platform/store.hpp"
#include "platform/tween.hpp"
#include "round/card.hpp"
#include "shell/game.hpp"

namespace tambola {

using nlohmann::json;

namespace {

// The design's screen, in the units every layout uses.
constexpr double kScreenWidth = 1920, kScreenHeight = 1080;

// Whole numbers print as such; stored numbers are doubles.
json number_json(double v) {
  // 9e15 lies just under 2^53, below which a double holds every whole number exactly, and well
  // within int64 range, so the cast loses nothing: 5.0 prints as 5, 2.5 stays 2.5.
  if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 9e15)
    return static_cast<std::int64_t>(v);
  // Infinity and NaN also come here; the JSON library writes them as null.
  return v;
}

json value_json(const StoreValue& v) {
  if (auto* d = std::get_if<double>(&v)) return number_json(*d);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  json list = json::array();
  for (double d : std::get<std::vector<double>>(v)) list.push_back(number_json(d));
  return list;
}

void emit(std::ostream& out, const json& j) {
  // Indent -1 keeps the object on one line. Invalid UTF-8 is replaced, where the default handler
  // would throw.
  out << j.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  out.flush();
}

// Drops the spaces before the text but keeps inner and trailing ones; a line with nothing but
// spaces left gives an empty string.
std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  const auto start = rest.find_first_not_of(' ');
  return start == std::string::npos ? std::string{} : rest.substr(start);
}

}  // namespace

Scenario::Scenario(Game& game, Loop& loop, Input& input, RecordingAudio& audio,
                   StoreFactory& stores, AppEvents& events, Hooks hooks)
    : game_(&game),
      loop_(loop),
      input_(&input),
      audio_(audio),
      stores_(&stores),
      events_(&events),
      hooks_(std::move(hooks)) {
  // Sounds started before the driver was made are counted as already reported.
  sounds_seen_ = audio_.started.size();
  stops_seen_ = audio_.stopped_all;
}

// The loop, the audio record and the marks into it stay, so the next sounds query goes on from
// where the last one stopped.
void Scenario::rebind(Game& game, Input& input, StoreFactory& stores, AppEvents& events) {
  game_ = &game;
  input_ = &input;
  stores_ = &stores;
  events_ = &events;
}

bool Scenario::run(std::istream& script, std::ostream& out) {
  bool ok = true;
  std::string text;
  // line() stands left of && so that it runs even after a failure; swapped, the first bad line
  // would keep all later ones from running.
  for (int n = 1; std::getline(script, text); ++n) ok = line(text, out, n) && ok;
  return ok;
}

bool Scenario::line(const std::string& raw, std::ostream& out, int line_number) {
  std::string text = raw;
  // The cut comes at the first '#' anywhere, so no argument, typed text included, can contain one.
  if (auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
  std::istringstream in(text);
  std::string cmd;
  if (!(in >> cmd)) return true;  // blank or comment

  auto error = [&](const std::string& why) {
    emit(out, {{"error", why}, {"line", line_number}});
    return false;
  };
  // Asks for the current root at each lookup, so no clip is carried from one command to the next.
  auto clip_at = [&](const std::string& path, std::string& why) -> Clip* {
    return find_unique(game_->current_root(), path, &why);
  };

  if (cmd == "advance" || cmd == "net") {
    long long ms = -1;
    if (!(in >> ms) || ms < 0) return error(cmd + " needs a number of ms");
    if (cmd == "advance")
      loop_.advance(ms);
    else
      loop_.wait_io(ms);
    return true;
  }
  if (cmd == "tap" || cmd == "press" || cmd == "release") {
    std::string path, why;
    if (!(in >> path)) return error(cmd + " needs a path");
    Clip* c = clip_at(path, why);
    if (!c) return error(why);
    if (cmd == "tap")
      input_->tap(*c);
    else if (cmd == "press")
      input_->press(*c);
    else
      input_->release(*c);
    loop_.settle();
    return true;
  }
  if (cmd == "tap-at" || cmd == "press-at" || cmd == "release-at") {
    // Screen units, through the same hit-testing a finger on the device goes through: whatever
    // lies on top there takes it.
    double x = 0, y = 0;
    std::string extra;
    // The finite test matters for NaN, which would pass the range check below because all its
    // comparisons are false.
    if (!(in >> x >> y) || (in >> extra) || !std::isfinite(x) || !std::isfinite(y))
      return error(cmd + " needs X and Y in screen units, and nothing more");
    // The edges count as on screen: 1920 1080 is accepted, 1921 1080 is not.
    if (x < 0 || x > kScreenWidth || y < 0 || y > kScreenHeight)
      return error(cmd + " " + number_json(x).dump() + " " + number_json(y).dump() +
                   " is off the 1920x1080 screen");
    const Point p{static_cast<float>(x), static_cast<float>(y)};
    const bool held = input_->pointer_held();
    // tap-at and press-at need the pointer up and release-at needs it down, so presses and
    // releases stay paired.
    if (cmd != "release-at" && held) return error(cmd + " while a press is held: release it first");
    if (cmd == "release-at" && !held) return error("release-at without a press held");
    // tap-at passes both tests and goes down then up at one point; press-at only goes down,
    // release-at only up.
    if (cmd != "release-at") input_->pointer_down(p);
    if (cmd != "press-at") input_->pointer_up(p);
    loop_.settle();
    return true;
  }
  if (cmd == "drag") {
    std::string path, why;
    Point by;
    if (!(in >> path >> by.x >> by.y)) return error("drag needs a path, dx and dy");
    Clip* c = clip_at(path, why);
    if (!c) return error(why);
    input_->drag(*c, by);
    loop_.settle();
    return true;
  }
  if (cmd == "key") {
    std::string which;
    in >> which;
    // A missing word leaves the string empty and is refused here too.
    if (which != "back" && which != "menu") return error("key is back or menu");
    events_->on_key(which == "back" ? Key::back : Key::menu);
    return true;
  }
  if (cmd == "background" || cmd == "foreground") {
    cmd == "background" ? events_->on_background() : events_->on_foreground();
    return true;
  }
  if (cmd == "type") {
    input_->type(rest_of(in));
    return true;
  }
  if (cmd == "screen") {
    emit(out, {{"screen", game_->screen()}});
    return true;
  }
  if (cmd == "dump") {
    std::string path, why;
    if (!(in >> path)) return error("dump needs a path");
    Clip* c = clip_at(path, why);
    if (!c) return error(why);
    // Brings tweened values up to date before they are read.
    loop_.tweens().update();
    emit(out, {{"path", path},
               {"visible", c->shows()},
               {"look", c->look()},
               {"text", c->text},
               {"x", c->x},
               {"y", c->y},
               {"scale_x", c->scale_x},
               {"scale_y", c->scale_y},
               {"alpha", c->alpha},
               {"enabled", c->shows() && input_->reaches_handler(*c)}});
    return true;
  }
  if (cmd == "where") {
    std::string path, why;
    if (!(in >> path)) return error("where needs a path");
    Clip* c = clip_at(path, why);
    if (!c) return error(why);
    loop_.tweens().update();
    const Rect b = c->box();
    // The centre is taken in the clip's own coordinates, then converted: a box at 10, 0 sized 40
    // by 20 gives 30, 10 before to_global.
    const Point at = c->to_global({b.x + b.w / 2, b.y + b.h / 2});
    emit(out, {{"path", path}, {"visible", c->shows()}, {"x", at.x}, {"y", at.y}});
    return true;
  }
  if (cmd == "store") {
    std::string name, key;
    if (!(in >> name >> key)) return error("store needs a name and a key");
    auto store = stores_->open(name);
    auto v = store->get(key);
    // A key without a value prints null and is no error.
    emit(out, {{"store", name}, {"key", key}, {"value", v ? value_json(*v) : json(nullptr)}});
    return true;
  }
  if (cmd == "sounds") {
    json names = json::array();
    // With 3 seen and 5 started, entries 3 and 4 are listed.
    for (std::size_t i = sounds_seen_; i < audio_.started.size(); ++i)
      names.push_back(audio_.started[i]);
    emit(out, {{"sounds", names}, {"stopped_all", audio_.stopped_all - stops_seen_}});
    // Moving both marks makes an immediate second query report no sounds and zero stops.
    sounds_seen_ = audio_.started.size();
    stops_seen_ = audio_.stopped_all;
    return true;
  }
  if (cmd == "deal") {
    int n = 0;
    if (!(in >> n) || n < 1 || n > 4) return error("deal needs 1 to 4");
    game_->deal_cards(n);
    return true;
  }
  if (cmd == "card") {
    int n = 0;
    if (!(in >> n) || n < 1 || n > 4) return error("card needs 1 to 4");
    const Card& card = *game_->cards[static_cast<std::size_t>(n - 1)];
    json numbers = json::array(), looks = json::array(), visible = json::array();
    for (int k = 1; k <= 27; ++k) {
      const Cell& cell = card.cell(k);
      // A hidden cell reports 0 here, while its look is still listed, so the three lists stay
      // aligned by cell.
      numbers.push_back(cell.clip.visible ? card.cell_number(k) : 0);
      looks.push_back(cell.clip.look());
      visible.push_back(cell.clip.visible);
    }
    json grid = json::array();
    for (const auto& row : card.board_array) grid.push_back(row);
    emit(out, {{"card", n},
               {"numbers", numbers},
               {"grid", grid},
               {"looks", looks},
               {"visible", visible}});
    return true;
  }
  if (cmd == "kill") {
    // An empty hook must be caught first, as calling it would throw.
    if (!hooks_.kill) return error("kill is not possible here");
    // The hook has to rebind this driver before the next line uses the game.
    hooks_.kill();
    return true;
  }
  if (cmd == "screenshot") {
    std::string file;
    if (!(in >> file)) return error("screenshot needs a file");
    // A missing hook and a failed write give the same error.
    if (!hooks_.screenshot || !hooks_.screenshot(file)) return error("could not write " + file);
    emit(out, {{"screenshot", file}});
    return true;
  }
  return error("unknown command '" + cmd + "'");
}

}  // namespace tambola
