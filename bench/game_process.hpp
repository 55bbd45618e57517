// The real game binary as a child process: started with a fresh data folder, its presented frames
// read from the frame log it writes when asked, its memory and CPU read from /proc, and driven by
// clicks through xdotool under an X server (Xvfb). Header-only, shared by the process benchmarks.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/process_cpu.hpp"
#include "platform/clip.hpp"
#include "platform/layout.hpp"

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

inline void sleep_ms(long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// How the window is drawn: SDL's software renderer on a plain framebuffer, or the default
// (a GPU renderer where there is one; here Mesa's GL on the CPU).
struct Mode {
  std::string name;
  std::vector<std::pair<std::string, std::string>> env;
};

inline std::vector<Mode> x_modes() {
  return {{"software, no GL",
           {{"SDL_RENDER_DRIVER", "software"}, {"SDL_FRAMEBUFFER_ACCELERATION", "0"}}},
          {"default renderer", {}}};
}

inline Mode dummy_mode() {
  return {"dummy video driver, software", {{"SDL_VIDEODRIVER", "dummy"}}};
}

inline bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d && std::system("xdotool version >/dev/null 2>&1") == 0;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The frames of a stretch of play (an opening, a slide), as the player sees them: how many were
// shown, the work of each (from the start of the step that drew it to its presentation: the
// tap's handling, the tasks and the drawing), and the longest wait between two frames shown.
struct FrameStats {
  std::size_t count = 0, over_budget = 0;
  double median_ms = 0, p99_ms = 0, worst_ms = 0, longest_gap_ms = 0;
};
constexpr double frame_budget_ms = 16.7;

template <class Frames>
FrameStats frame_stats(const Frames& frames) {
  FrameStats s;
  std::vector<double> work;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    work.push_back(frames[i].work_ms());
    if (i > 0)
      s.longest_gap_ms =
          std::max(s.longest_gap_ms, (frames[i].shown - frames[i - 1].shown) / 1e6);
  }
  s.count = work.size();
  if (work.empty()) return s;
  s.median_ms = median(work);
  std::sort(work.begin(), work.end());
  s.p99_ms = work[std::min(work.size() - 1, static_cast<std::size_t>(0.99 * work.size()))];
  s.worst_ms = work.back();
  s.over_budget = static_cast<std::size_t>(
      std::count_if(work.begin(), work.end(), [](double ms) { return ms > frame_budget_ms; }));
  return s;
}

// Centre of a clip of a screen's layout, in design units (the window is sized to the design).
inline tambola::Point design_centre(const std::string& screen, const std::string& path) {
  auto assets = tambola::make_folder_assets(TAMBOLA_ASSETS_DIR);
  const auto theme = tambola::Theme::parse(*assets->read("layouts/theme.json"));
  auto root = tambola::Layout::parse(*assets->read("layouts/" + screen + ".json"), theme).build();
  const tambola::Clip& c = tambola::need(*root, path);
  const tambola::Rect b = c.box();
  return c.to_global({b.x + b.w / 2, b.y + b.h / 2});
}

class GameProcess {
 public:
  // saved_data: a data folder to start from (a returning player's); empty: a new device.
  // program: another binary to start in the game's place (the bare SDL2 window).
  explicit GameProcess(const Mode& mode, const std::filesystem::path& saved_data = {},
                       const std::string& program = {}) {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("tambola-bench-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "data");
    if (!saved_data.empty())
      std::filesystem::copy(saved_data, dir_ / "data", std::filesystem::copy_options::recursive);
    log_ = (dir_ / "frames.log").string();

    std::vector<std::string> env;
    auto overridden = [&](const std::string& entry) {
      for (const auto& [k, v] : mode.env)
        if (entry.rfind(k + "=", 0) == 0) return true;
      return entry.rfind("TAMBOLA_FRAME_LOG=", 0) == 0 || entry.rfind("SDL_AUDIODRIVER=", 0) == 0;
    };
    for (char** e = environ; *e; ++e)
      if (!overridden(*e)) env.emplace_back(*e);
    for (const auto& [k, v] : mode.env) env.push_back(k + "=" + v);
    env.push_back("TAMBOLA_FRAME_LOG=" + log_);
    // Sounds are opened and decoded as on a phone, with nobody to hear them.
    env.push_back("SDL_AUDIODRIVER=dummy");
    // TAMBOLA_GAME runs another build of the game, for a figure before a change.
    const char* binary = std::getenv("TAMBOLA_GAME");
    std::vector<std::string> args = {!program.empty()      ? program
                                     : binary && *binary ? binary
                                                         : TAMBOLA_GAME_BINARY,
                                     "--windowed", "--data-dir", (dir_ / "data").string()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out = (dir_ / "output.log").string();
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    started_ns_ = now_ns();
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  }

  ~GameProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) sleep_ms(10);
      if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  GameProcess(const GameProcess&) = delete;
  GameProcess& operator=(const GameProcess&) = delete;

  std::filesystem::path data_dir() const { return dir_ / "data"; }

  bool alive() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // The frames presented so far, in the monotonic clock's nanoseconds: when each was shown and
  // when its work began (an older build logs only the first: began is then 0).
  struct Frame {
    long long shown = 0, began = 0;
    double work_ms() const { return began > 0 ? (shown - began) / 1e6 : 0; }
  };
  std::vector<Frame> frame_records() const {
    std::vector<Frame> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string word;
      Frame f;
      if (words >> word >> f.shown && word == "frame") {
        if (!(words >> f.began)) f.began = 0;
        out.push_back(f);
      }
    }
    return out;
  }
  std::vector<long long> frames() const {
    std::vector<long long> out;
    for (const Frame& f : frame_records()) out.push_back(f.shown);
    return out;
  }
  // The renderer the game drew with, as it logged it ("software", "opengl"); empty: not known.
  std::string renderer() const {
    std::ifstream in(log_);
    std::string word, name;
    while (in >> word)
      if (word == "renderer" && in >> name) return name;
    return {};
  }

  // Milliseconds from the spawn to the first presented frame, or a negative value on timeout.
  double first_frame_ms(long timeout_ms = 5000) const {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < until) {
      auto f = frames();
      if (!f.empty()) return (f.front() - started_ns_) / 1e6;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return -1;
  }

  long status_kib(const char* field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
      if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    return -1;
  }
  double resident_mb() const { return status_kib("VmRSS") / 1024.0; }

  // User and system CPU of every thread, in seconds.
  double cpu_seconds() const {
    const auto [user, system] = process_cpu(pid_);
    return user + system;
  }

  // Share of one core used over the next ms milliseconds, and the frames presented meanwhile.
  std::pair<double, std::size_t> cpu_over(long ms) const {
    const std::size_t f0 = frames().size();
    const double c0 = cpu_seconds();
    const auto t0 = Clock::now();
    sleep_ms(ms);
    const double c1 = cpu_seconds();
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return {100.0 * (c1 - c0) / wall, frames().size() - f0};
  }

  // Waits until a frame shows at least ms after the first one (the splash's 3.5 s are over).
  void wait_frame_after(long ms, long timeout_ms = 15000) const {
    const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < until) {
      auto f = frames();
      if (!f.empty() && (f.back() - f.front()) / 1000000 >= ms) return;
      sleep_ms(20);
    }
  }

  // Under X: finds the window, puts it at the screen's corner and sizes it to the design.
  bool place_window(int w = 1920, int h = 1080) {
    const std::string find = "xdotool search --sync --onlyvisible --pid " + std::to_string(pid_) +
                             " --name Tambola 2>/dev/null | head -n 1";
    std::FILE* p = popen(find.c_str(), "r");
    if (!p) return false;
    char buf[64] = {};
    const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
    pclose(p);
    if (!got) return false;
    window_ = std::strtoul(buf, nullptr, 10);
    const std::string id = std::to_string(window_);
    return std::system(("xdotool windowmove --sync " + id + " 0 0 windowsize --sync " + id + " " +
                        std::to_string(w) + " " + std::to_string(h) + " >/dev/null 2>&1")
                           .c_str()) == 0;
  }

  // A click at a design point (the window sits at 0,0 at the design's size). A click answers
  // with a frame (a button's sound-and-look change at least); one that went unseen is repeated.
  void click(tambola::Point p) const {
    const std::string cmd = "xdotool mousemove --sync " + std::to_string(static_cast<int>(p.x)) +
                            " " + std::to_string(static_cast<int>(p.y)) +
                            " click 1 >/dev/null 2>&1";
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::size_t before = frames().size();
      std::system(cmd.c_str());
      for (int i = 0; i < 100; ++i, sleep_ms(10))
        if (frames().size() > before) return;
    }
    std::fprintf(stderr, "a click at %.0f,%.0f showed nothing\n", p.x, p.y);
  }
  void click(const std::string& screen, const std::string& path) const {
    click(design_centre(screen, path));
  }

  std::string output() const {
    std::ifstream in(dir_ / "output.log");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

 private:
  std::filesystem::path dir_;
  std::string log_;
  pid_t pid_ = -1;
  long long started_ns_ = 0;
  unsigned long window_ = 0;
};

// The three screens the memory and idle benchmarks stop on, reached as a player reaches them.
enum class Screen { home, lobby, round };
inline const char* screen_name(Screen s) {
  switch (s) {
    case Screen::home:
      return "home screen";
    case Screen::lobby:
      return "lobby page";
    case Screen::round:
      return "mid-round, four tickets and the number board";
  }
  return "";
}

}  // namespace bench
