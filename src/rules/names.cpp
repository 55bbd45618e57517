#include "rules/names.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace tambola::names {
namespace {

// The blocks the game's fonts cover (the bundled Latin face and the Noto faces for the other
// scripts); a test checks every assigned code point of them against the font files.
// clang-format off
constexpr char32_t kBlocks[][2] = {
    {0x0020, 0x007e},  // Basic Latin
    {0x00a1, 0x024f},  // Latin-1, Latin Extended-A and -B
    {0x0250, 0x02ff},  // IPA, spacing modifiers
    {0x0300, 0x036f},  // combining diacritical marks
    {0x0370, 0x03e1},  // Greek (the Coptic letters between are left out)
    {0x03f0, 0x03ff},
    {0x0400, 0x052f},  // Cyrillic and its supplement
    {0x0600, 0x061c},  // Arabic, without U+061D (newer than its face)
    {0x061e, 0x06ff},
    {0x0900, 0x097f},  // Devanagari
    {0x0980, 0x09ff},  // Bengali
    {0x0b80, 0x0bff},  // Tamil
    {0x0e00, 0x0e7f},  // Thai
    {0x1e00, 0x1eff},  // Latin Extended Additional
};
// clang-format on

// Look-alikes of Latin letters and digits, after NFD (a reduced form of Unicode's confusables).
// clang-format off
constexpr std::pair<char32_t, char32_t> kLookAlike[] = {
    {U'0', U'O'},   {U'1', U'l'},   {U'I', U'l'},   {U'|', U'l'},   {0x0131, U'i'},
    {0x0251, U'a'}, {0x0261, U'g'}, {0x0391, U'A'}, {0x0392, U'B'}, {0x0395, U'E'},
    {0x0396, U'Z'}, {0x0397, U'H'}, {0x0399, U'l'}, {0x039a, U'K'}, {0x039c, U'M'},
    {0x039d, U'N'}, {0x039f, U'O'}, {0x03a1, U'P'}, {0x03a4, U'T'}, {0x03a5, U'Y'},
    {0x03a7, U'X'}, {0x03b1, U'a'}, {0x03b9, U'i'}, {0x03bd, U'v'}, {0x03bf, U'o'},
    {0x03c1, U'p'}, {0x0405, U'S'}, {0x0406, U'l'}, {0x0408, U'J'}, {0x0410, U'A'},
    {0x0412, U'B'}, {0x0415, U'E'}, {0x041a, U'K'}, {0x041c, U'M'}, {0x041d, U'H'},
    {0x041e, U'O'}, {0x0420, U'P'}, {0x0421, U'C'}, {0x0422, U'T'}, {0x0425, U'X'},
    {0x0430, U'a'}, {0x0435, U'e'}, {0x043e, U'o'}, {0x0440, U'p'}, {0x0441, U'c'},
    {0x0443, U'y'}, {0x0445, U'x'}, {0x0455, U's'}, {0x0456, U'i'}, {0x0458, U'j'},
    {0x04bb, U'h'}, {0x04ae, U'Y'}, {0x04c0, U'l'}, {0x04cf, U'l'}, {0x0501, U'd'},
    {0x051b, U'q'}, {0x051d, U'w'},
};
// clang-format on

struct Free {
  void operator()(void* p) const { std::free(p); }
};

void append(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Code points of UTF-8 text; invalid bytes are skipped and counted.
std::vector<char32_t> decode(std::string_view utf8, std::size_t* invalid = nullptr) {
  std::vector<char32_t> out;
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  auto left = static_cast<utf8proc_ssize_t>(utf8.size());
  while (left > 0) {
    utf8proc_int32_t cp = -1;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0 || cp < 0) {
      if (invalid) ++*invalid;
      n = 1;
    } else {
      out.push_back(static_cast<char32_t>(cp));
    }
    p += n;
    left -= n;
  }
  return out;
}

std::string map_with(std::string_view utf8, utf8proc_option_t options) {
  utf8proc_uint8_t* mapped = nullptr;
  const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                              static_cast<utf8proc_ssize_t>(utf8.size()), &mapped, options);
  std::unique_ptr<utf8proc_uint8_t, Free> hold(mapped);
  if (n < 0) return {};
  return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
}

bool is_mark(char32_t cp) {
  const auto c = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_MC || c == UTF8PROC_CATEGORY_ME;
}

// Splits code points into grapheme clusters.
template <typename Fn>
void each_cluster(const std::vector<char32_t>& cps, Fn&& fn) {
  std::size_t start = 0;
  utf8proc_int32_t state = 0;
  for (std::size_t i = 1; i <= cps.size(); ++i) {
    if (i == cps.size() ||
        utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(cps[i - 1]),
                                         static_cast<utf8proc_int32_t>(cps[i]), &state)) {
      fn(start, i);
      start = i;
    }
  }
}

}  // namespace

bool drawable(char32_t cp) {
  // Printable ASCII as it always was (older games and the service's stored names use it).
  if (cp >= 0x20 && cp <= 0x7e) return true;
  bool in_block = false;
  for (const auto& b : kBlocks) in_block = in_block || (cp >= b[0] && cp <= b[1]);
  if (!in_block) return false;
  const auto* prop = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
  if (prop->ignorable) return false;
  switch (prop->category) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

namespace {

// The drawable characters of `utf8` and plain spaces; with `any_space`, every other space and
// line break counts as a plain space. `dropped` tells whether anything else (or bad UTF-8) went.
std::string drawable_only(std::string_view utf8, bool any_space, bool& dropped) {
  std::size_t invalid = 0;
  std::string kept;
  for (char32_t cp : decode(utf8, &invalid)) {
    const bool space =
        cp == U' ' || (any_space && (utf8proc_category(static_cast<utf8proc_int32_t>(cp)) ==
                                         UTF8PROC_CATEGORY_ZS ||
                                     cp == U'\t' || cp == U'\n' || cp == U'\r'));
    if (space)
      append(kept, U' ');
    else if (drawable(cp))
      append(kept, cp);
    else
      dropped = true;
  }
  dropped = dropped || invalid > 0;
  return kept;
}

}  // namespace

Cleaned clean(std::string_view utf8, std::size_t longest) {
  Cleaned out;
  const std::string kept = drawable_only(utf8, true, out.dropped);
  const std::vector<char32_t> cps = decode(map_with(kept, UTF8PROC_COMPOSE));
  std::size_t count = 0;
  bool space_pending = false;
  each_cluster(cps, [&](std::size_t from, std::size_t to) {
    if (out.cut) return;
    if (cps[from] == U' ') {
      space_pending = count > 0;
      return;
    }
    // A mark with no letter under it would draw on a dotted circle.
    if (is_mark(cps[from])) {
      out.dropped = true;
      return;
    }
    if (count + (space_pending ? 2 : 1) > longest) {
      out.cut = true;
      return;
    }
    if (space_pending) {
      out.text.push_back(' ');
      ++count;
      space_pending = false;
    }
    std::size_t marks = 0;
    for (std::size_t i = from; i < to; ++i) {
      if (is_mark(cps[i]) && ++marks > kMostMarks) {
        out.dropped = true;
        continue;
      }
      append(out.text, cps[i]);
    }
    ++count;
  });
  return out;
}

Cleaned typed(std::string_view utf8, std::size_t longest) {
  Cleaned out;
  const std::string kept = drawable_only(utf8, false, out.dropped);
  out.text = first_characters(kept, longest);
  out.cut = out.text.size() < kept.size();
  return out;
}

std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  each_cluster(decode(utf8), [&](std::size_t, std::size_t) { ++n; });
  return n;
}

std::string first_characters(std::string_view utf8, std::size_t longest) {
  const std::vector<char32_t> cps = decode(utf8);
  std::string out;
  std::size_t n = 0;
  each_cluster(cps, [&](std::size_t from, std::size_t to) {
    if (n++ >= longest) return;
    for (std::size_t i = from; i < to; ++i) append(out, cps[i]);
  });
  return out;
}

std::string skeleton(std::string_view utf8) {
  std::string mapped;
  for (char32_t cp :
       decode(map_with(utf8, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT |
                                                            UTF8PROC_IGNORE | UTF8PROC_STRIPCC)))) {
    for (const auto& [from, to] : kLookAlike)
      if (cp == from) {
        cp = to;
        break;
      }
    append(mapped, cp);
  }
  return map_with(mapped, UTF8PROC_DECOMPOSE);
}

}  // namespace tambola::names
