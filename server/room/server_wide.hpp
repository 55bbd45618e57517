#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/loop.hpp"
#include "server/room/log_gate.hpp"

namespace tambola::server {

// What every loop of one room server counts together; each call takes a short lock of its own
// (addresses are spread over stripes, each gate has its own), and the loops share nothing else.
// Times are the calling loop's clock: the loops' clocks follow the same real time.
class ServerWide {
 public:
  // What an address holds now: counted up and down by its holder, an entry gone at zero. Bounded
  // by the connections, so by no bound of its own.
  enum class Held : std::uint8_t { seats, seatless, count_ };
  // Events from an address over a time window, e.g. wrong room codes guessed.
  enum class Rate : std::uint8_t { wrong_code, count_ };
  struct RateLimit {
    int most = 10;             // events from one address within the window...
    Ms window_ms = 60 * 1000;  // ...and the address is spent until the oldest leaves it
  };
  // Log lines about many connections, one allowance per reason for the whole server.
  enum class Gate : std::uint8_t { refusals, server, events, count_ };

  // Addresses with events in their window, at most; past it, the one whose last event is oldest
  // (the least near its bound) is forgotten.
  explicit ServerWide(std::size_t max_rate_addresses = 4096);
  ServerWide(const ServerWide&) = delete;
  ServerWide& operator=(const ServerWide&) = delete;

  // Adds one unless `limit` are held already; whether it did. Check and count are one step, so
  // two loops cannot both take the last one.
  bool take(Held kind, std::string_view address,
            std::size_t limit = std::numeric_limits<std::size_t>::max());
  void give_back(Held kind, std::string_view address);
  std::size_t held(Held kind, std::string_view address) const;
  // Takes one off when more than `limit` are held, for a caller that then ends one of them
  // without giving it back; whether it did.
  bool shed(Held kind, std::string_view address, std::size_t limit);

  // True while the address has made limit.most events of this kind within the window.
  bool spent(Rate kind, std::string_view address, Ms now, const RateLimit& limit);
  // Counts one event. A kind is always counted with the same limit.
  void count(Rate kind, std::string_view address, Ms now, const RateLimit& limit);

  // LogGate::write on the server's one gate of that kind; the line is written outside the lock.
  bool write(Gate gate, std::string_view reason, const std::string& line, Ms now,
             const LogGate::Limits& limits, const LogGate::Write& out);
  void flush(Gate gate, const std::string& source, const LogGate::Write& out);

 private:
  static constexpr std::size_t kStripes = 16;
  struct Entry {
    std::array<std::size_t, static_cast<std::size_t>(Held::count_)> held{};
    // The newest events by kind, at most a limit's worth, oldest first.
    std::array<std::deque<Ms>, static_cast<std::size_t>(Rate::count_)> events;
    bool rated() const;
    Ms last_event() const;
  };
  struct Stripe {
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries;
    std::size_t rated = 0;  // entries holding events
  };
  struct SharedGate {
    std::mutex mutex;
    LogGate gate{48};
  };
  Stripe& stripe(std::string_view address) const;
  // Drops the events that have left the window; erases an entry left with nothing.
  void prune(Stripe& s, std::unordered_map<std::string, Entry>::iterator it, Rate kind, Ms now,
             Ms window_ms);
  // Makes room for one more address with events.
  void make_room(Stripe& s, Rate kind, Ms now, Ms window_ms);

  std::size_t max_rated_per_stripe_;
  mutable std::array<Stripe, kStripes> stripes_;
  std::array<SharedGate, static_cast<std::size_t>(Gate::count_)> gates_;
};

}  // namespace tambola::server
