#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/link_settings.hpp"
#include "core/server_settings.hpp"
#include "platform/adverts.hpp"
#include "platform/audio.hpp"
#include "platform/calendar.hpp"
#include "platform/device.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/random.hpp"
#include "platform/store.hpp"

namespace tambola {

class Network;
class HttpClient;
class SecureStore;
class ReminderService;

// Counts instead of acting: headless runs and tests.
class RecordingDevice final : public Device {
 public:
  void keep_awake() override { ++awake; }
  void full_screen() override { ++full; }
  void quit() override { ++quits; }
  void open_address(std::string_view address, std::function<void(bool)> answered) override {
    opened.emplace_back(address);
    if (hold)
      held.push_back(std::move(answered));
    else
      answered(!refuse);
  }
  Shared share(std::string_view text) override {
    shared.emplace_back(text);
    return refuse ? Shared::no : share_answer;
  }
  Shared share_answer = Shared::copied;  // Shared::shown: a device with a share sheet
  // Set: the device takes no address and no text, as one without a browser or clipboard.
  bool refuse = false;
  // Set: answers to open_address wait in `held` until the test gives them, as a device that
  // waits for its browser.
  bool hold = false;
  std::vector<std::function<void(bool)>> held;
  int awake = 0, full = 0, quits = 0;
  std::vector<std::string> opened, shared;
};

// Everything the game uses from the outside, built in main() or a test fixture and handed in.
struct Services {
  Loop& loop;
  Random& random;
  const Calendar& calendar;
  Audio& audio;
  StoreFactory& stores;
  const Assets& assets;
  Device& device;
  Network* network = nullptr;  // null: no network at all
  ServerSettings servers{};
  HttpClient* http = nullptr;  // null: no leaderboard
  // Left null, the game uses its in-house adverts and keeps the tally and reminders in memory.
  SecureStore* secure = nullptr;
  ReminderService* reminders = nullptr;
  AdvertService* advert_service = nullptr;
  VideoService* video_service = nullptr;
  AdvertSettings adverts{};
  LinkSettings links{};
};

}  // namespace tambola
