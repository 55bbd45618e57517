#pragma once
#include <optional>
#include <string>
#include <string_view>

// A private room's code: six characters from an alphabet without look-alikes (no 0/O, 1/I/L),
// so it can be read out over a phone call and typed back without doubt.
namespace tambola::room_code {

inline constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kLength = 6;

// The code as typed or pasted (any case, spaces, dashes, a link around it left to the caller)
// in its six capitals, or nothing when it is not a well-formed code.
std::optional<std::string> normalized(std::string_view typed);

// What a typed text keeps as a code in the making: its alphabet's characters in capitals, at
// most six; anything else is dropped.
std::string keep_code_characters(std::string_view typed);

// As it is shown and read out: "ABC DEF" (a shorter code as far as it goes).
std::string grouped(std::string_view code);

// A link of the game's own scheme (tambola://, in any case).
bool is_game_link(std::string_view text);

// The code in a join link: tambola://join/CODE (any case, a query or fragment after it ignored), or a web address with ?room=CODE (or &room=).
// Nothing when the text is no such link; the code itself is still to be checked.
std::optional<std::string> code_of_link(std::string_view link);

}  // namespace tambola::room_code
