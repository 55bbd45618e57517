/*
 * Shows reminders as desktop notifications over the D-Bus session bus. The GIO functions are
 * called through one table of pointers, filled from a library opened at run time or from the
 * linked one, depending on the build. make_desktop_notifier() looks for a bus, gets the table,
 * connects and hands the connection to the notifier. fire_due_reminders() reads the stored
 * schedule and makes a notifier only when something is due.
 */
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <type_traits>
#ifdef TAMBOLA_GIO_LIBRARY
#include <dlfcn.h>
#endif

#include "platform/reminders.hpp"

namespace tambola {

namespace {

// An answer from the notification daemon is a local round trip; a daemon that takes longer is
// not going to answer.
constexpr int call_timeout_ms = 3000;

// The library and the ten libraries only it needs load when a notifier is first made (with a
// session bus to reach), not before `main`.
struct Gio {
  // decltype takes each signature from the GIO headers without calling or linking the function, so
  // the table keeps to their types.
  decltype(&g_bus_get_sync) bus_get_sync;
  decltype(&g_dbus_connection_call) connection_call;
  decltype(&g_dbus_connection_call_sync) connection_call_sync;
  decltype(&g_dbus_connection_is_closed) connection_is_closed;
  decltype(&g_error_free) error_free;
  decltype(&g_object_unref) object_unref;
  decltype(&g_variant_builder_add) builder_add;
  decltype(&g_variant_builder_init) builder_init;
  decltype(&g_variant_new) variant_new;
  decltype(&g_variant_new_string) new_string;
  decltype(&g_variant_unref) variant_unref;
};

const Gio* gio() {
  // The static runs the loading once and remembers a failure as well, so later calls do not try
  // again. The pointer handed out stays good because the table lives in it.
  static const std::optional<Gio> loaded = []() -> std::optional<Gio> {
    Gio g{};
#ifdef TAMBOLA_GIO_LIBRARY
    // RTLD_NOW makes an unresolved symbol fail here rather than at a later call. The handle stays
    // open, since the table's pointers lead into the library.
    void* lib = dlopen(TAMBOLA_GIO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "reminders: no %s (%s)\n", TAMBOLA_GIO_LIBRARY, dlerror());
      return std::nullopt;
    }
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      // dlsym also searches the library's dependencies, so GLib and GObject functions are found
      // through this one handle.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      ok = ok && fn;
    };
// #f makes the symbol's text from the same name the linked build takes the address of.
#define TAMBOLA_GIO_FUNCTION(field, f) get(g.field, #f)
#else
#define TAMBOLA_GIO_FUNCTION(field, f) (g.field = &f)
#endif
    TAMBOLA_GIO_FUNCTION(bus_get_sync, g_bus_get_sync);
    TAMBOLA_GIO_FUNCTION(connection_call, g_dbus_connection_call);
    TAMBOLA_GIO_FUNCTION(connection_call_sync, g_dbus_connection_call_sync);
    TAMBOLA_GIO_FUNCTION(connection_is_closed, g_dbus_connection_is_closed);
    TAMBOLA_GIO_FUNCTION(error_free, g_error_free);
    TAMBOLA_GIO_FUNCTION(object_unref, g_object_unref);
    TAMBOLA_GIO_FUNCTION(builder_add, g_variant_builder_add);
    TAMBOLA_GIO_FUNCTION(builder_init, g_variant_builder_init);
    TAMBOLA_GIO_FUNCTION(variant_new, g_variant_new);
    TAMBOLA_GIO_FUNCTION(new_string, g_variant_new_string);
    TAMBOLA_GIO_FUNCTION(variant_unref, g_variant_unref);
#undef TAMBOLA_GIO_FUNCTION
#ifdef TAMBOLA_GIO_LIBRARY
    if (!ok) {
      std::fprintf(stderr, "reminders: %s lacks a function\n", TAMBOLA_GIO_LIBRARY);
      return std::nullopt;
    }
#endif
    return g;
  }();
  return loaded ? &*loaded : nullptr;
}

// G_VARIANT_TYPE without its check, which would be a call into the library.
const GVariantType* variant_type(const char* type) {
  return reinterpret_cast<const GVariantType*>(type);
}

// Without an address or the usual socket, asking for the session bus could start one.
bool session_bus_present() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // With the error code, exists() answers false on a failed lookup instead of throwing.
  return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

class DesktopNotifier final : public Notifier {
 public:
  // Takes over the caller's reference to the bus; the destructor gives it back.
  DesktopNotifier(const Gio& g, GDBusConnection* bus, bool wait) : g_(g), bus_(bus), wait_(wait) {}
  ~DesktopNotifier() override { g_.object_unref(bus_); }

  bool show(const Reminder& r) override {
    GVariantBuilder actions;
    g_.builder_init(&actions, variant_type("as"));
    // Actions go in pairs, a key and then its label; "default" is the key for a click on the
    // notification itself.
    g_.builder_add(&actions, "s", "default");
    g_.builder_add(&actions, "s", r.action.c_str());
    GVariantBuilder hints;
    g_.builder_init(&hints, variant_type("a{sv}"));
    // The reminder's own sound has no desktop file; the theme's message sound stands in.
    g_.builder_add(&hints, "{sv}", "sound-name", g_.new_string("message-new-instant"));
    g_.builder_add(&hints, "{sv}", "desktop-entry", g_.new_string("tambola"));
    // 0 replaces no earlier notification and -1 leaves the display time to the desktop. The call
    // uses up both builders, and the result is a floating reference that the D-Bus call takes
    // over, so nothing is released here.
    GVariant* args = g_.variant_new("(susssasa{sv}i)", "tambola", 0u, "", r.title.c_str(),
                                    r.body.c_str(), &actions, &hints, -1);
    constexpr const char* name = "org.freedesktop.Notifications";
    constexpr const char* path = "/org/freedesktop/Notifications";
    if (!wait_) {
      // Sent without a reply expected: the event thread never waits on the daemon.
      g_.connection_call(bus_, name, path, name, "Notify", args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         call_timeout_ms, nullptr, nullptr, nullptr);
      // True means the connection was open after queueing, not that the notification was shown.
      return !g_.connection_is_closed(bus_);
    }
    GError* error = nullptr;
    GVariant* reply =
        g_.connection_call_sync(bus_, name, path, name, "Notify", args, variant_type("(u)"),
                                G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    if (!reply) {
      std::fprintf(stderr, "reminders: the desktop did not show %s: %s\n", r.code.c_str(),
                   error ? error->message : "no answer");
      if (error) g_.error_free(error);
      return false;
    }
    g_.variant_unref(reply);
    return true;
  }

 private:
  const Gio& g_;
  GDBusConnection* bus_;
  bool wait_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(bool wait) {
  // Checked before gio(), so a machine without a session bus does not load the library.
  if (!session_bus_present()) return nullptr;
  const Gio* g = gio();
  if (!g) return nullptr;
  GError* error = nullptr;
  GDBusConnection* bus = g->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "reminders: no session bus: %s\n", error ? error->message : "unknown");
    if (error) g->error_free(error);
    return nullptr;
  }
  return std::make_unique<DesktopNotifier>(*g, bus, wait);
}

// Returns 0 when nothing was due or everything due was shown, and 1 when there is no notifier or
// some were not shown.
int fire_due_reminders(const std::string& data_dir) {
  ScheduleFile schedule(schedule_path(data_dir));
  const std::time_t secs = std::time(nullptr);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm counts years from 1900 and months from 0, so 100 and 0 become 2000 and 1.
  const LocalTime now{tm.tm_hour,        tm.tm_min,     tm.tm_sec,
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  std::size_t due = 0;
  for (const Reminder& r : schedule.pending())
    if (!earlier(now, r.fire)) ++due;
  if (due == 0) return 0;
  // Waiting lets show() report the daemon's answer, which the count below depends on; without it
  // the call is merely queued.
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
