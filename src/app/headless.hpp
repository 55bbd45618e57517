#pragma once
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "services/links.hpp"
#include "core/services.hpp"

namespace tambola {

class Game;
class Loop;
class Input;
class RecordingAudio;
class RecordingDevice;
class StoreFactory;
class Assets;
class Network;
class Random;
class Calendar;
class Scenario;
class EmbeddedRoomServer;
class EmbeddedLeaderboard;
class HttpClient;
class GameEvents;
class SecureStore;

struct HeadlessOptions {
  std::string assets_dir;  // the built assets/ folder
  std::string data_dir;
  std::optional<std::uint64_t> seed;
  std::optional<std::int64_t> now_unix_ms;
  std::string server;       // HOST:PORT of an outside room server; empty: one in-process
  std::string leaderboard;  // HOST:PORT of an outside leaderboard service; empty: one in-process
  bool with_network = true;
  // The room and leaderboard reached through the in-process transport instead of loopback
  // sockets, as the web page reaches them.
  bool in_memory = false;
  LinkSettings links{};
  // A private room's code or join link to take once the home screen shows (--join).
  std::string join;
};

// The whole game without a window, on the manual clock: what the scenario driver and the tests
// run. Built the same way as the real game, but with recording audio and device.
class HeadlessApp {
 public:
  explicit HeadlessApp(HeadlessOptions options);
  ~HeadlessApp();

  // Runs a script; true when every line could be run.
  bool run(std::istream& script, std::ostream& out);
  // Runs script lines given as text and returns what they printed.
  std::string run(const std::string& script);

  Game& game() { return *game_; }
  Network* network() { return network_.get(); }
  Loop& loop() { return *loop_; }
  Input& input();
  RecordingAudio& audio() { return *audio_; }
  RecordingDevice& device() { return *device_; }
  GameEvents& events() { return *events_; }
  StoreFactory& stores() { return *stores_; }
  // The game ends as a killed process's does (nothing more is written out) and a new one starts
  // on the same data folder: the driver's `kill`.
  void kill();

 private:
  void make_game();

  HeadlessOptions options_;
  std::uint64_t seed_ = 0;
  ServerSettings servers_;
  std::unique_ptr<Loop> loop_;
  std::unique_ptr<Random> random_;
  std::unique_ptr<Calendar> calendar_;
  std::unique_ptr<RecordingAudio> audio_;
  std::unique_ptr<RecordingDevice> device_;
  std::unique_ptr<StoreFactory> stores_;
  std::unique_ptr<Assets> assets_;
  std::unique_ptr<Network> network_;
  std::unique_ptr<EmbeddedRoomServer> server_;
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<EmbeddedLeaderboard> leaderboard_;
  std::unique_ptr<SecureStore> secure_;
  std::unique_ptr<Game> game_;
  std::unique_ptr<GameEvents> events_;
  std::unique_ptr<Scenario> scenario_;
};

// "2026-12-23T10:00:00Z" (or with an offset such as +05:30, or fractional seconds) as Unix ms.
std::optional<std::int64_t> parse_instant(const std::string& text);

}  // namespace tambola
