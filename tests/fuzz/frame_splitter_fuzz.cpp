// Feeds arbitrary bytes to the splitter in arbitrary pieces and checks it against splitting the
// whole input at once: the same texts, the same failure, never more held than the bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame_splitter.hpp"

namespace {

struct Split {
  std::vector<std::string> texts;
  bool ok = true;
};

Split split_at_once(std::string_view in, std::size_t max) {
  Split s;
  while (true) {
    const auto zero = in.find('\0');
    const auto piece = in.substr(0, zero);
    if (piece.size() > max) {
      s.ok = false;
      return s;
    }
    if (zero == std::string_view::npos) return s;
    s.texts.emplace_back(piece);
    in.remove_prefix(zero + 1);
  }
}

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the bound (small, so it is hit), the second the piece sizes.
  const std::size_t max = data[0] % 48;
  std::uint32_t pieces = data[1] | 1u;
  const std::string_view in(reinterpret_cast<const char*>(data + 2), size - 2);

  const Split want = split_at_once(in, max);
  tambola::FrameSplitter splitter(max);
  std::vector<std::string> got;
  bool ok = true;
  tambola::Ms now = 0;
  tambola::Ms began = -1;  // when the unfinished text's first byte was fed
  for (std::size_t at = 0; at < in.size(); ++now) {
    pieces = pieces * 1103515245u + 12345u;
    const std::size_t n = std::min<std::size_t>(1 + (pieces >> 16) % 19, in.size() - at);
    const auto piece = in.substr(at, n);
    const bool fed = splitter.feed(piece, now, got);
    check(ok || !fed);  // once failed, always failed
    ok = ok && fed;
    check(splitter.pending_bytes() <= max);
    if (ok) {
      const auto zero = piece.rfind('\0');
      const auto tail = zero == std::string_view::npos ? piece : piece.substr(zero + 1);
      if (zero != std::string_view::npos) began = -1;
      if (began == -1 && !tail.empty()) began = now;
      check(splitter.pending_since() == began);
    }
    at += n;
  }
  check(ok == want.ok);
  check(got == want.texts);
  return 0;
}
