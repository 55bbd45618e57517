#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/loop.hpp"

namespace tambola::server {

// Wrong private-room codes by address, for every loop of a server at once: a guesser cannot
// spread its tries over the loops. Each loop passes its own clock; the loops' clocks start
// together, so their times compare.
class CodeGuesses {
 public:
  struct Limits {
    int wrong = 10;             // wrong codes from one address within the window...
    Ms window_ms = 60 * 1000;   // ...and the address is refused until the oldest leaves it
    std::size_t addresses = 4096;  // addresses remembered; past it, the stalest is forgotten
  };
  CodeGuesses();
  explicit CodeGuesses(Limits limits) : limits_(limits) {}

  // True while the address has used up its wrong codes.
  bool spent(const std::string& address, Ms now);
  void wrong(const std::string& address, Ms now);

 private:
  void prune(std::deque<Ms>& times, Ms now) const;

  Limits limits_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Ms>> by_address_;
};

}  // namespace tambola::server
