/*
 * Picks the client address of a request by walking the forwarded list from its right end. The
 * headers count only when the peer is itself a listed proxy, and a header entry must pass
 * address_text() before it is returned.
 */
#include "platform/forwarded.hpp"

#include <algorithm>

namespace tambola {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// IPv4 or IPv6 text, nothing else: it goes into logs and keys per-address counts.
bool address_text(std::string_view s) {
  if (s.empty() || s.size() > 45) return false;
  return std::all_of(s.begin(), s.end(), [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F') ||
           ch == '.' || ch == ':';
  });
}

// Compares exact text, so another spelling of the same address does not match.
bool listed(const std::vector<std::string>& list, std::string_view a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

}  // namespace

std::string forwarded_client(const std::string& peer, const std::vector<std::string>& trusted,
                             std::string_view forwarded_for, std::string_view real_ip) {
  if (!listed(trusted, peer)) return peer;
  forwarded_for = trim(forwarded_for);
  while (!forwarded_for.empty()) {
    const auto comma = forwarded_for.rfind(',');
    // With P and Q listed, "A, B, Q" from P passes over Q and returns B; A is not looked at.
    const std::string_view last =
        trim(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    forwarded_for = comma == std::string_view::npos ? std::string_view{}
                                                    : forwarded_for.substr(0, comma);
    // An empty entry, as after a trailing comma, ends the walk here too, without trying real_ip.
    if (!address_text(last)) return peer;
    if (!listed(trusted, last)) return std::string(last);
  }
  // Reached when the list was empty or named nothing but listed proxies.
  real_ip = trim(real_ip);
  if (address_text(real_ip) && !listed(trusted, real_ip)) return std::string(real_ip);
  return peer;
}

}  // namespace tambola
