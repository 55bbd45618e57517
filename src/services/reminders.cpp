/*
 * Keeps seven local reminders set 5, 7, 10, 12, 15, 20 and 30 days ahead. FlaSample cancels all
 * seven codes and schedules them anew, so the days count from its latest call. Each reminder
 * passes through schedule, which moves the calendar's local time on by whole days and hands the
 * result to the service.
 */
#include "services/reminders.hpp"

#include <chrono>

#include "platform/calendar.hpp"
#include "platform/random.hpp"
#include "platform/reminders.hpp"

namespace tambola {

namespace {

// The notif_fun methods pick codes by position, so the order counts. The number in a code or
// method name is not its delay: notif_fun_10 uses codes[5] and 20 days.
constexpr const char* codes[] = {"NOTIFICATION_CODE_000001", "NOTIFICATION_CODE_000002",
                                 "NOTIFICATION_CODE_000003", "NOTIFICATION_CODE_000004",
                                 "NOTIFICATION_CODE_000005", "NOTIFICATION_CODE_0000010",
                                 "NOTIFICATION_CODE_0000015"};

// The same local time of day, days later on the calendar.
LocalTime days_later(const LocalTime& t, int days) {
  using namespace std::chrono;
  // Adding days through sys_days carries over month ends and leap days: 28 January plus 7 days
  // gives 4 February.
  const year_month_day date{sys_days{year{t.year} / t.month / t.day} + std::chrono::days{days}};
  LocalTime out = t;
  out.year = static_cast<int>(date.year());
  out.month = static_cast<int>(static_cast<unsigned>(date.month()));
  out.day = static_cast<int>(static_cast<unsigned>(date.day()));
  return out;
}

}  // namespace

Reminders::Reminders(ReminderService* service, Random& random, const Calendar& calendar)
    : random_(random), calendar_(calendar), service_(service) {
  if (!service_) {
    own_ = std::make_unique<MemoryReminders>();
    service_ = own_.get();
  }
}

Reminders::~Reminders() = default;

void Reminders::FlaSample() {
  for (const char* code : codes) service_->cancel(code);
  notif_fun_1();
  notif_fun_2();
  notif_fun_3();
  notif_fun_4();
  notif_fun_5();
  notif_fun_10();
  notif_fun_15();
}

// Takes one draw from the shared random_ per call, so a full FlaSample uses five.
std::string Reminders::drawn_body() {
  return random_.fraction() < 0.5 ? "Did you notice changes in leader board?"
                                  : "Don't miss daily bonus!";
}

void Reminders::notif_fun_1() {
  schedule(codes[0], 5, drawn_body());
}
void Reminders::notif_fun_2() {
  schedule(codes[1], 7, drawn_body());
}
void Reminders::notif_fun_3() {
  schedule(codes[2], 10, drawn_body());
}
void Reminders::notif_fun_4() {
  schedule(codes[3], 12, drawn_body());
}
void Reminders::notif_fun_5() {
  schedule(codes[4], 15, drawn_body());
}
void Reminders::notif_fun_10() {
  schedule(codes[5], 20, "Feeling lucky to  tambola today?");
}
void Reminders::notif_fun_15() {
  schedule(codes[6], 30, "Checked new updates in  tambola?");
}

void Reminders::schedule(const char* code, int days, const std::string& body) {
  Reminder r;
  r.code = code;
  r.title = " tambola";
  r.body = body;
  r.action = "OK";
  r.sound = "fx05.caf";
  r.fire = days_later(calendar_.local_time(), days);
  r.badge = 1;
  r.data_json = R"({"sampleData":"Hello World!"})";
  service_->schedule(r);
}

}  // namespace tambola
