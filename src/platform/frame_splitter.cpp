#include "platform/frame_splitter.hpp"

#include <algorithm>

namespace tambola {

bool FrameSplitter::feed(std::string_view bytes, Ms now, std::vector<std::string>& texts) {
  if (failed_) return false;
  while (!bytes.empty()) {
    const auto zero = bytes.find('\0');
    const auto piece = bytes.substr(0, zero);
    if (piece.size() > max_frame_ - partial_.size()) {
      failed_ = true;
      partial_ = std::string();
      return false;
    }
    if (zero == std::string_view::npos) {
      keep(piece, now);
      return true;
    }
    if (partial_.empty()) {
      texts.emplace_back(piece);
    } else {
      partial_.append(piece);
      texts.push_back(std::move(partial_));
      // A moved-from string holds nothing we rely on; start afresh so no capacity lingers.
      partial_ = std::string();
    }
    bytes.remove_prefix(zero + 1);
  }
  return true;
}

void FrameSplitter::keep(std::string_view piece, Ms now) {
  if (piece.empty()) return;
  if (partial_.empty()) since_ = now;
  const std::size_t need = partial_.size() + piece.size();
  // Grow geometrically, but never past the bound: idle connections are many.
  if (need > partial_.capacity())
    partial_.reserve(std::min(max_frame_, std::max(need, 2 * partial_.capacity())));
  partial_.append(piece);
}

}  // namespace tambola
