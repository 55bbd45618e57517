#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tambola {

// Named clips played from their start. Each play is a new instance; instances overlap.
class Audio {
 public:
  virtual ~Audio() = default;
  // Makes a clip ready; playing a clip that was never loaded loads it first.
  virtual void load(std::string_view name) = 0;
  // repeats: how many times the clip plays in a row (9999 for the music loops).
  virtual void play(std::string_view name, int repeats = 1) = 0;
  virtual void stop_all() = 0;
  // Makes clips that load() named ready ahead of their first play, for about budget_ms; true
  // while some are left. For a host to call between frames that had nothing else to do.
  virtual bool prepare_some(double /*budget_ms*/) { return false; }
  // More of the assets are there (the page fetches its sounds after its first frame): clips
  // named to load() that were not found are made ready ahead again.
  virtual void files_arrived() {}
};

// What tests and the scenario driver use: records instead of playing.
class RecordingAudio final : public Audio {
 public:
  void load(std::string_view) override {}
  void play(std::string_view name, int) override { started.emplace_back(name); }
  void stop_all() override { ++stopped_all; }

  std::vector<std::string> started;
  int stopped_all = 0;
};

}  // namespace tambola
