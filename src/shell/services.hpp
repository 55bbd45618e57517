#pragma once
#include <string>

#include "platform/audio.hpp"
#include "platform/calendar.hpp"
#include "platform/layout.hpp"
#include "platform/loop.hpp"
#include "platform/random.hpp"
#include "platform/store.hpp"

namespace tambola {

class Network;

// What the game asks of the device beyond drawing and input.
class DeviceControl {
 public:
  virtual ~DeviceControl() = default;
  virtual void keep_awake() = 0;
  virtual void full_screen() = 0;
  virtual void quit() = 0;
};

// Counts instead of acting: headless runs and tests.
class RecordingDevice final : public DeviceControl {
 public:
  void keep_awake() override { ++awake; }
  void full_screen() override { ++full; }
  void quit() override { ++quits; }
  int awake = 0, full = 0, quits = 0;
};

// Where the servers are. An empty host means: start the room server in-process on loopback.
struct ServerSettings {
  std::string room_host;
  int room_port = 7179;
};

// Everything the game uses from the outside, built in main() or a test fixture and handed in.
struct Services {
  Loop& loop;
  Random& random;
  const Calendar& calendar;
  Audio& audio;
  StoreFactory& stores;
  const Assets& assets;
  DeviceControl& device;
  Network* network = nullptr;  // null: no network at all
  ServerSettings servers{};
};

}  // namespace tambola
