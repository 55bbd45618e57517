/*
 * Keeps the pending reminders in a vector and mirrors them to a JSON file. Loading checks each
 * entry and passes the good ones to the in-memory base class; a change edits the vector first and
 * then rewrites the whole file from it. The watch polls that schedule through a loop task, and due
 * reminders leave it either shown or silently dropped.
 */
#include "platform/reminders.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <tuple>

#include "platform/loop.hpp"

namespace tambola {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The game keeps seven; anything far beyond that is not a schedule of ours.
constexpr std::size_t max_reminders = 64;
constexpr std::size_t max_text = 1024;
// Compared with the file's size before reading, so an oversized file is never loaded into memory.
constexpr std::uintmax_t max_file_bytes = 256 * 1024;

void log(const std::string& what) {
  std::fprintf(stderr, "reminders: %s\n", what.c_str());
}

std::string format_time(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

// The seventh conversion, %c, only matches trailing text: "2030-01-05T09:00:00" gives 6 and
// passes, the same with a "Z" behind it gives 7 and is refused.
std::optional<LocalTime> parse_time(const std::string& s) {
  LocalTime t;
  char tail = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour,
                  &t.minute, &t.second, &tail) != 6)
    return std::nullopt;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour < 0 || t.hour > 23 ||
      t.minute < 0 || t.minute > 59 || t.second < 0 || t.second > 60)
    return std::nullopt;
  return t;
}

// Missing, not a string and over the limit (counted in bytes) all give nullopt; an empty string
// passes.
std::optional<std::string> short_text(const json& j, const char* member) {
  auto it = j.find(member);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  auto s = it->get<std::string>();
  if (s.size() > max_text) return std::nullopt;
  return s;
}

std::optional<Reminder> from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  Reminder r;
  auto code = short_text(j, "code"), title = short_text(j, "title"), body = short_text(j, "body"),
       action = short_text(j, "action"), sound = short_text(j, "sound"),
       fire = short_text(j, "fire");
  if (!code || !title || !body || !action || !sound || !fire) return std::nullopt;
  auto when = parse_time(*fire);
  auto badge = j.find("badge");
  auto data = j.find("data");
  // A badge written as 1.0 is refused too: the JSON library reads it as a float, not an integer.
  if (!when || badge == j.end() || !badge->is_number_integer() || data == j.end() ||
      !data->is_object())
    return std::nullopt;
  r.code = *code;
  r.title = *title;
  r.body = *body;
  r.action = *action;
  r.sound = *sound;
  r.fire = *when;
  r.badge = badge->get<int>();
  r.data_json = data->dump();
  // The bound applies to the data as dumped again, without the file's whitespace.
  if (r.data_json.size() > max_text) return std::nullopt;
  return r;
}

json to_json(const Reminder& r) {
  // With exceptions off, bad text gives a discarded value, which is no object; {} then takes its
  // place, so from_json() accepts the entry on the next load.
  json data = json::parse(r.data_json, nullptr, /*allow_exceptions=*/false);
  if (!data.is_object()) data = json::object();
  return {{"code", r.code},     {"title", r.title}, {"body", r.body},
          {"action", r.action}, {"sound", r.sound}, {"fire", format_time(r.fire)},
          {"badge", r.badge},   {"data", data}};
}

}  // namespace

// Strict: equal times are not earlier, so a reminder set for exactly now counts as due.
bool earlier(const LocalTime& a, const LocalTime& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) <
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

void MemoryReminders::cancel(std::string_view code) {
  std::erase_if(pending_, [&](const Reminder& r) { return r.code == code; });
}

void MemoryReminders::schedule(const Reminder& reminder) {
  // The qualified call bypasses the virtual one: in a ScheduleFile, cancel() would write the file
  // once more in the middle of a schedule().
  MemoryReminders::cancel(reminder.code);
  pending_.push_back(reminder);
}

std::string schedule_path(const std::string& data_dir) {
  return (fs::path(data_dir) / "reminders.json").string();
}

ScheduleFile::ScheduleFile(std::string path) : path_(std::move(path)) {
  reload();
}

void ScheduleFile::reload() {
  pending_.clear();
  std::error_code ec;
  // No file yet is an ordinary empty schedule: nothing is logged or set aside.
  if (!fs::exists(path_, ec)) return;
  const auto size = fs::file_size(path_, ec);
  std::optional<json> doc;
  if (!ec && size <= max_file_bytes) {
    std::ifstream in(path_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_object() && j.contains("reminders") && j["reminders"].is_array()) doc = std::move(j);
  }
  if (!doc) {
    log("cannot read " + path_ + "; it is set aside and the schedule starts empty");
    // Moved away because the next save() would otherwise overwrite it; a failed rename is ignored.
    fs::rename(path_, path_ + ".unreadable", ec);
    return;
  }
  for (const json& entry : (*doc)["reminders"]) {
    // Counts the entries kept, so malformed ones and repeated codes use up no room.
    if (pending_.size() == max_reminders) {
      log("more than " + std::to_string(max_reminders) + " reminders in " + path_ +
          "; the rest are dropped");
      break;
    }
    if (auto r = from_json(entry)) {
      // The base version, so loading doesn't write the file; dropped entries stay in it until the
      // next save().
      MemoryReminders::schedule(*r);
    } else {
      log("dropped a malformed reminder in " + path_);
    }
  }
}

void ScheduleFile::cancel(std::string_view code) {
  MemoryReminders::cancel(code);
  save();
}

void ScheduleFile::schedule(const Reminder& reminder) {
  MemoryReminders::schedule(reminder);
  save();
}

void ScheduleFile::save() {
  json list = json::array();
  for (const Reminder& r : pending_) list.push_back(to_json(r));
  const std::string text = json{{"reminders", list}}.dump(1);
  const std::string tmp = path_ + ".tmp";
  std::error_code ec;
  // An error here is not checked: without the folder, the write below fails and is logged.
  fs::create_directories(fs::path(path_).parent_path(), ec);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing brings out write errors before the rename, and a failed open ends here too; the old
    // schedule then stays in place.
    if (!out.flush()) {
      log("cannot write " + tmp);
      return;
    }
  }
  // The whole file is replaced at once: a reader sees the old schedule or the new one.
  fs::rename(tmp, path_, ec);
  if (ec) log("cannot replace " + path_ + ": " + ec.message());
}

int ScheduleFile::fire_due(const LocalTime& now, Notifier& notifier) {
  int shown = 0;
  std::vector<Reminder> kept;
  for (const Reminder& r : pending_) {
    // A reminder the notifier could not show is kept and tried again on the next call.
    if (!earlier(now, r.fire) && notifier.show(r)) {
      ++shown;
    } else {
      kept.push_back(r);
    }
  }
  // With none shown, pending_ is still whole and the file is not rewritten.
  if (shown) {
    pending_ = std::move(kept);
    save();
  }
  return shown;
}

int ScheduleFile::drop_due(const LocalTime& now) {
  std::vector<Reminder> kept;
  for (const Reminder& r : pending_)
    if (earlier(now, r.fire)) kept.push_back(r);
  const int dropped = static_cast<int>(pending_.size() - kept.size());
  if (dropped) {
    pending_ = std::move(kept);
    save();
  }
  return dropped;
}

ReminderWatch::ReminderWatch(Loop& loop, const Calendar& calendar, ScheduleFile& schedule,
                             Notifier& notifier)
    : loop_(loop), calendar_(calendar), schedule_(schedule), notifier_(notifier) {
  schedule_.drop_due(calendar_.local_time());
  task_ = loop_.after(60000, [this] { check(); });
}

ReminderWatch::~ReminderWatch() {
  // The task's lambda holds this, so it must not outlive the watch.
  loop_.cancel(task_);
}

void ReminderWatch::check() {
  schedule_.fire_due(calendar_.local_time(), notifier_);
  // Armed again after each check, with the new id kept for the destructor to cancel.
  task_ = loop_.after(60000, [this] { check(); });
}

}  // namespace tambola
