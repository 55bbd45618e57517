/*
 * Rations log lines with one allowance per reason, which drains by one per line written and
 * refills with time, and counts the lines it holds back.
 */
#include "server/room/log_gate.hpp"

#include <algorithm>

namespace tambola::server {

bool LogGate::write(std::string_view reason, const std::string& line, Ms now, const Limits& limits,
                    const Write& out) {
  auto it =
      std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.reason == reason; });
  if (it == slots_.end()) {
    // Once the slots are used up, a new reason shares the last slot, whose stored text stays that
    // of the reason that made it.
    if (slots_.size() < max_slots_) {
      slots_.push_back({std::string(reason), static_cast<double>(limits.burst), now, 0});
    }
    it = slots_.end() - 1;
  }
  Slot& s = *it;
  // Loops sharing a gate read clocks a little apart: time never runs back for it.
  const Ms since = std::max<Ms>(0, now - s.at);
  // With a burst of 3 and 10000 ms to refill, 5000 ms give back half a line. A refill time of 0
  // gives nothing back.
  if (limits.refill_ms > 0)
    s.allowance =
        std::min<double>(limits.burst, s.allowance + static_cast<double>(since) / limits.refill_ms);
  s.at = std::max(s.at, now);
  if (s.allowance < 1) {
    ++s.untold;
    ++left_out_total_;
    return false;
  }
  s.allowance -= 1;
  if (s.untold == 0) {
    out(line);
  } else {
    out(line + " (" + std::to_string(s.untold) + " more like it left out)");
    s.untold = 0;
  }
  return true;
}

void LogGate::flush(const std::string& source, const Write& out) {
  for (Slot& s : slots_) {
    if (s.untold == 0) continue;
    out("left out " + std::to_string(s.untold) + " log lines like the last from " + source + ": " +
        s.reason);
    s.untold = 0;
  }
}

}  // namespace tambola::server
