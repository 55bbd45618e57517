#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/loop.hpp"

namespace tambola {

// Cuts a received byte stream into texts, each ended by one zero byte. The bytes after the last
// zero are kept for the next feed, never more than the bound: a text that grows past it means
// the peer does not speak the protocol, and the stream is given up.
class FrameSplitter {
 public:
  explicit FrameSplitter(std::size_t max_frame) : max_frame_(max_frame) {}

  // Adds bytes that arrived at `now` and appends each completed text, without its zero byte, to
  // `texts`. False once a text is longer than the bound; the texts completed before it are still
  // appended, and every later feed fails.
  bool feed(std::string_view bytes, Ms now, std::vector<std::string>& texts);

  bool failed() const { return failed_; }
  // Bytes of the unfinished text.
  std::size_t pending_bytes() const { return partial_.size(); }
  // When the first byte of the unfinished text arrived; -1 when none is pending. A frame that
  // never ends (a peer trickling bytes) is told apart from a slow one by this.
  Ms pending_since() const { return partial_.empty() ? -1 : since_; }
  Ms pending_for(Ms now) const { return partial_.empty() ? 0 : now - since_; }
  // Gives up the bytes of the unfinished text, as when the stream moves to another reader.
  std::string take_pending() {
    since_ = -1;
    return std::exchange(partial_, std::string());
  }

 private:
  void keep(std::string_view piece, Ms now);

  std::size_t max_frame_;
  std::string partial_;
  Ms since_ = -1;
  bool failed_ = false;
};

}  // namespace tambola
