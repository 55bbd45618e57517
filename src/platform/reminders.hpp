#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calendar.hpp"

namespace tambola {

class Loop;

// One local reminder, shown at a local date and time.
struct Reminder {
  std::string code;
  std::string title, body, action, sound;
  LocalTime fire;
  int badge = 0;
  std::string data_json;  // the action data, a JSON object
};

// Whether a is earlier than b, comparing local dates and times.
bool earlier(const LocalTime& a, const LocalTime& b);

// The device's notification service: reminders by code. Scheduling a code that is pending
// replaces it.
class ReminderService {
 public:
  virtual ~ReminderService() = default;
  virtual void cancel(std::string_view code) = 0;
  virtual void schedule(const Reminder& reminder) = 0;
  virtual std::vector<Reminder> pending() const = 0;
};

// Kept in memory only.
class MemoryReminders : public ReminderService {
 public:
  void cancel(std::string_view code) override;
  void schedule(const Reminder& reminder) override;
  std::vector<Reminder> pending() const override { return pending_; }

 protected:
  std::vector<Reminder> pending_;
};

// Shows a reminder on the desktop; false when it could not.
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual bool show(const Reminder& reminder) = 0;
};

// The pending reminders in a schedule file (JSON, replaced whole on every change). A file that
// cannot be read is set aside as FILE.unreadable and the schedule starts empty.
class ScheduleFile final : public MemoryReminders {
 public:
  explicit ScheduleFile(std::string path);
  void cancel(std::string_view code) override;
  void schedule(const Reminder& reminder) override;
  // Shows every reminder due at now through the notifier and takes the shown ones off.
  // Returns how many were shown.
  int fire_due(const LocalTime& now, Notifier& notifier);
  // Takes every reminder due at now off without showing it. Returns how many.
  int drop_due(const LocalTime& now);
  // Reads the file again (another process may have fired some).
  void reload();

 private:
  void save();
  std::string path_;
};

// The schedule file under the data folder.
std::string schedule_path(const std::string& data_dir);

// The desktop's notifications over the session bus (org.freedesktop.Notifications), or null
// when no session bus is there. wait: each show waits for the answer (bounded), for a process
// that ends right after; otherwise shows are sent without waiting.
std::unique_ptr<Notifier> make_desktop_notifier(bool wait);

// While the game runs: checks the schedule once a minute on the loop's clock. What was already
// due when the game opened is dropped, not shown: a player who came back needs no reminder,
// and seven at once would be a burst.
class ReminderWatch {
 public:
  ReminderWatch(Loop& loop, const Calendar& calendar, ScheduleFile& schedule, Notifier& notifier);
  ~ReminderWatch();
  ReminderWatch(const ReminderWatch&) = delete;
  ReminderWatch& operator=(const ReminderWatch&) = delete;

 private:
  void check();
  Loop& loop_;
  const Calendar& calendar_;
  ScheduleFile& schedule_;
  Notifier& notifier_;
  std::uint64_t task_ = 0;
};

// The command a user's timer runs: shows what is due in data_dir's schedule at the system's
// local time. Returns the process's exit code (0 also when nothing was due).
int fire_due_reminders(const std::string& data_dir);

}  // namespace tambola
