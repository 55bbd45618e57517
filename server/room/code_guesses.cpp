/*
 * Keeps a short list of wrong-code times for each address, and drops times as they leave the
 * window whenever an address is asked about or charged.
 */
#include "server/room/code_guesses.hpp"

#include <algorithm>

namespace tambola::server {

CodeGuesses::CodeGuesses() : CodeGuesses(Limits{}) {}

// Both callers hold the mutex. Times are appended as they come, so the oldest sits in front; one
// exactly window_ms old already goes.
void CodeGuesses::prune(std::deque<Ms>& times, Ms now) const {
  while (!times.empty() && now - times.front() >= limits_.window_ms) times.pop_front();
}

bool CodeGuesses::spent(const std::string& address, Ms now) {
  std::lock_guard lock(mutex_);
  auto it = by_address_.find(address);
  if (it == by_address_.end()) return false;
  prune(it->second, now);
  if (it->second.empty()) {
    by_address_.erase(it);
    return false;
  }
  return static_cast<int>(it->second.size()) >= limits_.wrong;
}

void CodeGuesses::wrong(const std::string& address, Ms now) {
  std::lock_guard lock(mutex_);
  // Only a new address needs room made. Expired entries go first, and a live one is given up only
  // when that frees nothing.
  if (by_address_.size() >= limits_.addresses && !by_address_.count(address)) {
    for (auto it = by_address_.begin(); it != by_address_.end();) {
      prune(it->second, now);
      it = it->second.empty() ? by_address_.erase(it) : std::next(it);
    }
    if (by_address_.size() >= limits_.addresses) {
      // The address whose last wrong code is oldest is the one least near its bound.
      auto stalest = std::min_element(by_address_.begin(), by_address_.end(),
                                      [](const auto& a, const auto& b) {
                                        // Calling back() needs a time in each list, which holds
                                        // because the sweep above erased the emptied ones.
                                        return a.second.back() < b.second.back();
                                      });
      by_address_.erase(stalest);
    }
  }
  auto& times = by_address_[address];
  prune(times, now);
  times.push_back(now);
  // Only the newest `wrong` matter for the bound.
  while (static_cast<int>(times.size()) > limits_.wrong) times.pop_front();
}

}  // namespace tambola::server
