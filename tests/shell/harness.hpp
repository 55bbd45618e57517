/*
 * Gives the shell tests a temporary data folder and a driver for the headless game. Harness turns
 * its arguments into HeadlessOptions, sends script lines to the app and parses what comes back;
 * the short queries all go through one(), which goes through run(). The TempDir must outlive the
 * Harness that uses its path.
 */
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/headless.hpp"

namespace tambola::testing {

// A fresh data folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    // The process id separates test programs running at once, the counter the folders within one
    // program.
    path_ = std::filesystem::temp_directory_path() /
            ("tambola-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    // An earlier process with the same id may have left a folder behind.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string str() const { return path_.string(); }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path path_;
};

// The headless game on the manual clock; run() returns each printed line as JSON.
class Harness {
 public:
  explicit Harness(const std::string& data_dir, std::uint64_t seed = 7, bool network = false,
                   std::int64_t now_ms = 1766484000000 /* 2025-12-23T10:00:00Z */,
                   bool in_memory = false) {
    HeadlessOptions o;
    o.assets_dir = TAMBOLA_ASSETS_DIR;
    o.data_dir = data_dir;
    o.seed = seed;
    o.now_unix_ms = now_ms;
    o.with_network = network;
    o.in_memory = in_memory;
    app = std::make_unique<HeadlessApp>(o);
  }

  std::vector<nlohmann::json> run(const std::string& script) {
    std::vector<nlohmann::json> out;
    std::istringstream lines(app->run(script));
    std::string line;
    while (std::getline(lines, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  // For commands that print exactly one line. With no output it records a failure and returns
  // null, on which the typed helpers below then throw.
  nlohmann::json one(const std::string& query) {
    auto out = run(query);
    EXPECT_EQ(out.size(), 1u) << query;
    return out.empty() ? nlohmann::json() : out.front();
  }
  int screen() { return one("screen")["screen"].get<int>(); }
  bool shows(const std::string& path) { return one("dump " + path)["visible"].get<bool>(); }
  nlohmann::json stored(const std::string& key, const std::string& store = "thambola") {
    return one("store " + store + " " + key)["value"];
  }
  // Reading also empties the list, so tests call this once to drop earlier sounds.
  std::vector<std::string> sounds() {
    return one("sounds")["sounds"].get<std::vector<std::string>>();
  }
  // From a new start to the lobby page of the game screen through the first theme icon.
  void to_game_screen() {
    run("advance 3500\ntap thambola_icon_1");
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(screen(), 3);
  }

  std::unique_ptr<HeadlessApp> app;
};

}  // namespace tambola::testing
