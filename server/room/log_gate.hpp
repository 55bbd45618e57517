#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/loop.hpp"

namespace tambola::server {

// Bounds the log lines of one source (a connection, or the server itself) per reason: a burst,
// then one line per refill time. What is left out is counted, told with the next line that
// passes, and told at the end by flush().
class LogGate {
 public:
  // Reasons come from a small fixed set; past max_slots of them, the rest share the last slot.
  explicit LogGate(std::size_t max_slots = 12) : max_slots_(max_slots) {}
  struct Limits {
    int burst = 3;
    Ms refill_ms = 10000;
  };
  using Write = std::function<void(const std::string&)>;

  // Writes the line unless the reason's allowance is spent; returns whether it was written.
  // reason is a short fixed text: lines of one reason share one allowance.
  bool write(std::string_view reason, const std::string& line, Ms now, const Limits& limits,
             const Write& out);
  // One line per reason with lines left out and not yet told.
  void flush(const std::string& source, const Write& out);
  std::uint64_t left_out() const { return left_out_total_; }

 private:
  struct Slot {
    std::string reason;
    double allowance = 0;
    Ms at = 0;
    std::uint32_t untold = 0;
  };
  std::size_t max_slots_;
  std::vector<Slot> slots_;
  std::uint64_t left_out_total_ = 0;
};

}  // namespace tambola::server
