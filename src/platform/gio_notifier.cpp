#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/reminders.hpp"

namespace tambola {

namespace {

// An answer from the notification daemon is a local round trip; a daemon that takes longer is
// not going to answer.
constexpr int call_timeout_ms = 3000;

// Without an address or the usual socket, asking for the session bus could start one.
bool session_bus_present() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

class DesktopNotifier final : public Notifier {
 public:
  DesktopNotifier(GDBusConnection* bus, bool wait) : bus_(bus), wait_(wait) {}
  ~DesktopNotifier() override { g_object_unref(bus_); }

  bool show(const Reminder& r) override {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", r.action.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The reminder's own sound has no desktop file; the theme's message sound stands in.
    g_variant_builder_add(&hints, "{sv}", "sound-name",
                          g_variant_new_string("message-new-instant"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("tambola"));
    GVariant* args = g_variant_new("(susssasa{sv}i)", "tambola", 0u, "", r.title.c_str(),
                                   r.body.c_str(), &actions, &hints, -1);
    constexpr const char* name = "org.freedesktop.Notifications";
    constexpr const char* path = "/org/freedesktop/Notifications";
    if (!wait_) {
      // Sent without a reply expected: the event thread never waits on the daemon.
      g_dbus_connection_call(bus_, name, path, name, "Notify", args, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr, nullptr);
      return !g_dbus_connection_is_closed(bus_);
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, name, path, name, "Notify", args, G_VARIANT_TYPE("(u)"),
                                    G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    if (!reply) {
      std::fprintf(stderr, "reminders: the desktop did not show %s: %s\n", r.code.c_str(),
                   error ? error->message : "no answer");
      if (error) g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

 private:
  GDBusConnection* bus_;
  bool wait_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(bool wait) {
  if (!session_bus_present()) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "reminders: no session bus: %s\n", error ? error->message : "unknown");
    if (error) g_error_free(error);
    return nullptr;
  }
  return std::make_unique<DesktopNotifier>(bus, wait);
}

int fire_due_reminders(const std::string& data_dir) {
  ScheduleFile schedule(schedule_path(data_dir));
  const std::time_t secs = std::time(nullptr);
  std::tm tm{};
  localtime_r(&secs, &tm);
  const LocalTime now{tm.tm_hour,        tm.tm_min,     tm.tm_sec,
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  std::size_t due = 0;
  for (const Reminder& r : schedule.pending())
    if (!earlier(now, r.fire)) ++due;
  if (due == 0) return 0;
  auto notifier = make_desktop_notifier(/*wait=*/true);
  if (!notifier) {
    std::fprintf(stderr, "reminders: %zu due, but there is no session bus to show them on\n", due);
    return 1;
  }
  const int shown = schedule.fire_due(now, *notifier);
  std::fprintf(stderr, "reminders: %d of %zu due shown\n", shown, due);
  return static_cast<std::size_t>(shown) == due ? 0 : 1;
}

}  // namespace tambola
