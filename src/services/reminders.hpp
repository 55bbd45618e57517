#pragma once
#include <memory>
#include <string>

namespace tambola {

class Game;
class ReminderService;

// The seven local reminders that bring back a player who stays away: all cancelled and
// scheduled again from now at every start and screen entry.
class Reminders {
 public:
  explicit Reminders(Game& game);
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

  Game& g_;
  std::unique_ptr<ReminderService> own_;
  ReminderService* service_;
};

}  // namespace tambola
