/*
 * Carries a room code between what people type, paste or read and its plain six-character form.
 * Text pulled out of a link is returned unchecked, so it has to go through normalized before use.
 * Letter case is folded for ASCII only, independent of the locale.
 */
#include "rules/room_code.hpp"

namespace tambola::room_code {
namespace {
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool in_alphabet(char c) {
  return kAlphabet.find(c) != std::string_view::npos;
}
// A scheme and a host are the same in any case: a link typed or relayed in capitals still works.
bool starts_with_any_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (upper(text[i]) != upper(prefix[i])) return false;
  return true;
}
}  // namespace

bool is_game_link(std::string_view text) {
  return starts_with_any_case(text, "tambola://");
}

std::optional<std::string> normalized(std::string_view typed) {
  std::string code;
  for (char c : typed) {
    // Separators are skipped before the alphabet test, which would reject them: "abc-def" gives
    // "ABCDEF".
    if (c == ' ' || c == '-' || c == '\t') continue;
    c = upper(c);
    // A seventh code character refuses the whole text instead of being cut off.
    if (!in_alphabet(c) || code.size() == kLength) return std::nullopt;
    code += c;
  }
  if (code.size() != kLength) return std::nullopt;
  return code;
}

// Unlike normalized, drops what doesn't fit and accepts a short result: "ab0c" gives "ABC".
std::string keep_code_characters(std::string_view typed) {
  std::string code;
  for (char c : typed) {
    c = upper(c);
    if (in_alphabet(c) && code.size() < kLength) code += c;
  }
  return code;
}

std::string grouped(std::string_view code) {
  std::string out(code.substr(0, 3));
  // Three characters or fewer get no trailing space; "ABCD" becomes "ABC D".
  if (code.size() > 3) {
    out += ' ';
    out += code.substr(3);
  }
  return out;
}

std::optional<std::string> code_of_link(std::string_view link) {
  constexpr std::string_view scheme = "tambola://join/";
  if (starts_with_any_case(link, scheme)) {
    std::string_view rest = link.substr(scheme.size());
    // What a messenger or a web page adds after the code (?utm=..., #...) is no part of it.
    rest = rest.substr(0, rest.find_first_of("?#"));
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // Can be an empty string, when nothing follows the scheme; normalized then refuses it for its
    // length.
    return std::string(rest);
  }
  const auto query = link.find('?');
  if (query == std::string_view::npos || link.find("://") == std::string_view::npos)
    return std::nullopt;
  std::string_view params = link.substr(query + 1);
  // The fragment goes first, or it would stick to the last parameter's value.
  if (const auto hash = params.find('#'); hash != std::string_view::npos)
    params = params.substr(0, hash);
  while (!params.empty()) {
    const auto amp = params.find('&');
    const std::string_view param = params.substr(0, amp);
    // Matches the start of a whole parameter, so "chatroom=X" is passed over; the first "room="
    // wins, even with an empty value.
    if (param.substr(0, 5) == "room=") return std::string(param.substr(5));
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace tambola::room_code
