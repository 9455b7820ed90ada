#pragma once
// ASCII-only character tests and case mapping. The design documents' stated texts are matched with
// ASCII rules on purpose: only A to Z change case, and only 0 to 9 are digits.

#include <string>
#include <string_view>

namespace vesk::engine {

/// Any: true for the ASCII digits 0 to 9.
constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
/// Any: true for the ASCII letters A to Z and a to z.
constexpr bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
/// Any: the character with A to Z turned into a to z; every other byte unchanged.
constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// CT: a copy of the text with A to Z turned into a to z (byte positions are kept).
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

/// Any: true when `text` contains `part` (the empty part is contained in every text).
inline bool text_contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

}  // namespace vesk::engine
