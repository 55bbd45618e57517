#pragma once
#include <memory>
#include <string>

namespace tambola {

class Calendar;
class Random;
class ReminderService;

// The seven local reminders that bring back a player who stays away: all cancelled and
// scheduled again from now at every start and screen entry.
class Reminders {
 public:
  // Left null, the service keeps the reminders in memory.
  Reminders(ReminderService* service, Random& random, const Calendar& calendar);
  ~Reminders();

  void FlaSample();
  void notif_fun_1();
  void notif_fun_2();
  void notif_fun_3();
  void notif_fun_4();
  void notif_fun_5();
  void notif_fun_10();
  void notif_fun_15();

  ReminderService& service() { return *service_; }

 private:
  void schedule(const char* code, int days, const std::string& body);
  std::string drawn_body();

  Random& random_;
  const Calendar& calendar_;
  std::unique_ptr<ReminderService> own_;
  ReminderService* service_;
};

}  // namespace tambola
