#include "server/room/server_wide.hpp"

#include <algorithm>
#include <functional>
#include <vector>

namespace tambola::server {

namespace {

// A key no address has: the count newcomers share when the table of rates is full.
const std::string kOverflow = "*";

std::size_t index(auto kind) {
  return static_cast<std::size_t>(kind);
}

// Brings the window to now: the current count becomes the previous one when a window ends.
void roll(auto& w, Ms now, Ms window_ms) {
  const Ms start = now - now % window_ms;
  if (start <= w.start) return;  // the same window, or a loop whose clock is a little behind
  w.before = start - w.start == window_ms ? w.now : 0;
  w.now = 0;
  w.start = start;
}

// The last window's events, the previous window weighed by how much of it still lies within.
std::uint32_t in_window(const auto& w, Ms now, Ms window_ms) {
  const Ms into = std::clamp<Ms>(now - w.start, 0, window_ms);
  const auto before = (static_cast<std::uint64_t>(w.before) * (window_ms - into) +
                       static_cast<std::uint64_t>(window_ms) - 1) /
                      static_cast<std::uint64_t>(window_ms);
  return w.now + static_cast<std::uint32_t>(before);
}

}  // namespace

bool ServerWide::Entry::empty(Ms now) const {
  return now >= rate_until && std::all_of(held.begin(), held.end(), [](auto n) { return n == 0; });
}

ServerWide::ServerWide(std::size_t max_rate_addresses)
    : max_rated_per_stripe_(std::max<std::size_t>(1, max_rate_addresses / kStripes)) {}

ServerWide::Stripe& ServerWide::stripe(std::string_view address) const {
  return stripes_[std::hash<std::string_view>{}(address) % kStripes];
}

bool ServerWide::take(Held kind, std::string_view address, std::size_t limit) {
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(std::string(address));
  if (it != s.entries.end() && it->second.held[index(kind)] >= limit) return false;
  if (limit == 0) return false;
  if (it == s.entries.end()) it = s.entries.emplace(std::string(address), Entry{}).first;
  ++it->second.held[index(kind)];
  return true;
}

void ServerWide::give_back(Held kind, std::string_view address) {
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(std::string(address));
  if (it == s.entries.end() || it->second.held[index(kind)] == 0) return;
  --it->second.held[index(kind)];
  // Rates are left to their window; held counts alone go at once.
  if (it->second.empty(std::numeric_limits<Ms>::min())) s.entries.erase(it);
}

std::size_t ServerWide::held(Held kind, std::string_view address) const {
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(std::string(address));
  return it == s.entries.end() ? 0 : it->second.held[index(kind)];
}

bool ServerWide::shed(Held kind, std::string_view address, std::size_t limit) {
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(std::string(address));
  if (it == s.entries.end() || it->second.held[index(kind)] <= limit) return false;
  --it->second.held[index(kind)];
  return true;
}

ServerWide::Entry& ServerWide::rated_entry(Stripe& s, std::string_view address, Ms now) {
  auto it = s.entries.find(std::string(address));
  if (it != s.entries.end() && it->second.rate_until > now) return it->second;
  if (s.rated >= max_rated_per_stripe_) {
    // Forget the rates whose windows have all passed before giving up on a place of its own.
    for (auto e = s.entries.begin(); e != s.entries.end();) {
      Entry& entry = e->second;
      if (entry.rate_until != std::numeric_limits<Ms>::min() && entry.rate_until <= now) {
        entry.rate_until = std::numeric_limits<Ms>::min();
        entry.rates = {};
        --s.rated;
      }
      e = entry.empty(now) ? s.entries.erase(e) : std::next(e);
    }
    it = s.entries.find(std::string(address));
    if (s.rated >= max_rated_per_stripe_ && (it == s.entries.end() || it->second.rate_until <= now))
      it = s.entries.find(kOverflow);
    if (it == s.entries.end() && s.rated >= max_rated_per_stripe_)
      it = s.entries.emplace(kOverflow, Entry{}).first;  // one more, once
  }
  if (it == s.entries.end()) it = s.entries.emplace(std::string(address), Entry{}).first;
  if (it->second.rate_until == std::numeric_limits<Ms>::min()) ++s.rated;
  return it->second;
}

std::uint32_t ServerWide::count(Rate kind, std::string_view address, Ms now, Ms window_ms) {
  window_ms = std::max<Ms>(1, window_ms);
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  Entry& e = rated_entry(s, address, now);
  Window& w = e.rates[index(kind)];
  roll(w, now, window_ms);
  ++w.now;
  e.rate_until = std::max(e.rate_until, w.start + 2 * window_ms);
  return in_window(w, now, window_ms);
}

std::uint32_t ServerWide::recent(Rate kind, std::string_view address, Ms now, Ms window_ms) const {
  window_ms = std::max<Ms>(1, window_ms);
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(std::string(address));
  if ((it == s.entries.end() || it->second.rate_until <= now) && s.rated >= max_rated_per_stripe_) {
    it = s.entries.find(kOverflow);
  }
  if (it == s.entries.end() || it->second.rate_until <= now) return 0;
  Window w = it->second.rates[index(kind)];
  roll(w, now, window_ms);
  return in_window(w, now, window_ms);
}

bool ServerWide::write(Gate gate, std::string_view reason, const std::string& line, Ms now,
                       const LogGate::Limits& limits, const LogGate::Write& out) {
  std::string passed;
  bool wrote = false;
  {
    SharedGate& g = gates_[index(gate)];
    std::lock_guard lock(g.mutex);
    wrote = g.gate.write(reason, line, now, limits, [&](const std::string& l) { passed = l; });
  }
  if (wrote) out(passed);
  return wrote;
}

void ServerWide::flush(Gate gate, const std::string& source, const LogGate::Write& out) {
  std::vector<std::string> lines;
  {
    SharedGate& g = gates_[index(gate)];
    std::lock_guard lock(g.mutex);
    g.gate.flush(source, [&](const std::string& l) { lines.push_back(l); });
  }
  for (const auto& l : lines) out(l);
}

}  // namespace tambola::server
