/*
 * Counts what addresses hold and the recent events they caused, and passes log lines through
 * shared gates, for several loops at once. An address hashes to one stripe, and its entry there is
 * read and changed under that stripe's mutex; the private helpers prune and make_room take no lock
 * and rely on their caller holding it. An entry lives on while it has a held count or events. The
 * stripe's rated number must match its entries with events, so code that empties or first fills an
 * event queue adjusts it too.
 */
#include "server/room/server_wide.hpp"

#include <algorithm>
#include <functional>
#include <vector>

namespace tambola::server {

namespace {

std::size_t index(auto kind) {
  return static_cast<std::size_t>(kind);
}

}  // namespace

bool ServerWide::Entry::rated() const {
  return std::any_of(events.begin(), events.end(), [](const auto& e) { return !e.empty(); });
}

// Gives the minimum Ms value when there are no events, so make_room checks rated() before
// comparing.
Ms ServerWide::Entry::last_event() const {
  Ms last = std::numeric_limits<Ms>::min();
  for (const auto& e : events)
    if (!e.empty()) last = std::max(last, e.back());
  return last;
}

// The bound is split evenly: 4096 addresses over 16 stripes gives 256 each, so a crowded stripe
// can forget an address while others have room.
ServerWide::ServerWide(std::size_t max_rate_addresses)
    : max_rated_per_stripe_(std::max<std::size_t>(1, max_rate_addresses / kStripes)) {}

ServerWide::Stripe& ServerWide::stripe(std::string_view address) const {
  return stripes_[std::hash<std::string_view>{}(address) % kStripes];
}

namespace {
bool no_held(const auto& held) {
  return std::all_of(held.begin(), held.end(), [](auto n) { return n == 0; });
}
}  // namespace

bool ServerWide::take(Held kind, std::string_view address, std::size_t limit) {
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(std::string(address));
  if (it != s.entries.end() && it->second.held[index(kind)] >= limit) return false;
  // Refusing a zero limit before the emplace keeps a failed take from leaving an empty entry
  // behind.
  if (limit == 0) return false;
  if (it == s.entries.end()) it = s.entries.emplace(std::string(address), Entry{}).first;
  ++it->second.held[index(kind)];
  return true;
}

void ServerWide::give_back(Held kind, std::string_view address) {
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(std::string(address));
  // The counts are unsigned, so a give-back with nothing held must stop here or it would wrap to a
  // huge number.
  if (it == s.entries.end() || it->second.held[index(kind)] == 0) return;
  --it->second.held[index(kind)];
  // Events are left to their window; held counts alone go at once.
  if (no_held(it->second.held) && !it->second.rated()) s.entries.erase(it);
}

std::size_t ServerWide::held(Held kind, std::string_view address) const {
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(std::string(address));
  return it == s.entries.end() ? 0 : it->second.held[index(kind)];
}

// With a limit of 8 and 9 held, the first caller gets true and leaves 8; a second gets false, so
// loops asked together end no more than the excess.
bool ServerWide::shed(Held kind, std::string_view address, std::size_t limit) {
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(std::string(address));
  if (it == s.entries.end() || it->second.held[index(kind)] <= limit) return false;
  --it->second.held[index(kind)];
  return true;
}

// May erase the entry, so callers must not use the iterator afterwards. An event at time 0 with a
// 60000 ms window is dropped at exactly 60000.
void ServerWide::prune(Stripe& s, std::unordered_map<std::string, Entry>::iterator it, Rate kind,
                       Ms now, Ms window_ms) {
  Entry& e = it->second;
  auto& times = e.events[index(kind)];
  const bool had = e.rated();
  while (!times.empty() && now - times.front() >= window_ms) times.pop_front();
  if (had && !e.rated()) --s.rated;
  if (no_held(e.held) && !e.rated()) s.entries.erase(it);
}

void ServerWide::make_room(Stripe& s, Rate kind, Ms now, Ms window_ms) {
  if (s.rated < max_rated_per_stripe_) return;
  for (auto it = s.entries.begin(); it != s.entries.end();) {
    // Taken before prune, which may erase the current entry and invalidate its iterator.
    auto next = std::next(it);
    prune(s, it, kind, now, window_ms);
    it = next;
  }
  if (s.rated < max_rated_per_stripe_) return;
  // The address whose last event is oldest is the one least near its bound.
  auto stalest = s.entries.end();
  for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
    if (it->second.rated() &&
        (stalest == s.entries.end() || it->second.last_event() < stalest->second.last_event()))
      stalest = it;
  if (stalest == s.entries.end()) return;
  // Only the events are forgotten; the address keeps its held counts, which connections still have
  // to give back.
  stalest->second.events = {};
  --s.rated;
  if (no_held(stalest->second.held)) s.entries.erase(stalest);
}

bool ServerWide::spent(Rate kind, std::string_view address, Ms now, const RateLimit& limit) {
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(std::string(address));
  if (it == s.entries.end()) return false;
  prune(s, it, kind, now, limit.window_ms);
  // Looked up again because prune may have erased the entry.
  it = s.entries.find(std::string(address));
  return it != s.entries.end() &&
         static_cast<int>(it->second.events[index(kind)].size()) >= limit.most;
}

void ServerWide::count(Rate kind, std::string_view address, Ms now, const RateLimit& limit) {
  Stripe& s = stripe(address);
  std::lock_guard lock(s.mutex);
  auto it = s.entries.find(std::string(address));
  if (it != s.entries.end()) prune(s, it, kind, now, limit.window_ms);
  it = s.entries.find(std::string(address));
  // An entry with held counts alone is not yet rated, so it needs room and counting just like a
  // new address.
  if (it == s.entries.end() || !it->second.rated()) {
    make_room(s, kind, now, limit.window_ms);
    it = s.entries.try_emplace(std::string(address)).first;
    ++s.rated;
  }
  auto& times = it->second.events[index(kind)];
  times.push_back(now);
  // Only the newest `most` matter for the bound.
  while (static_cast<int>(times.size()) > std::max(1, limit.most)) times.pop_front();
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
  // Runs after the lock is released, so a slow log does not hold up other loops at this gate.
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
