#pragma once
// ASCII-only text helpers: character tests, case mapping, splitting and number runs. Stated texts and
// keys are matched with ASCII rules on purpose: only A to Z change case, and only 0 to 9 are digits.
// (Unicode-aware tests and case mapping are in unicode.h.)

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

/// Any: true for the ASCII digits 0 to 9.
constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
/// Any: true for the ASCII letters A to Z and a to z.
constexpr bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
/// Any: the character with A to Z turned into a to z; every other byte unchanged.
constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

/// Any: a non-empty run of ASCII digits as a number (leading zeros allowed); nothing for an empty
/// text, any other character, or a value past 2^64-1.
std::optional<std::uint64_t> ascii_digits_value(std::string_view digits) noexcept;

/// CT: a copy of the text with A to Z turned into a to z (byte positions are kept).
std::string ascii_lower(std::string_view text);
/// CT: a copy of the text with a to z turned into A to Z (byte positions are kept).
std::string ascii_upper(std::string_view text);
/// CT: the text reduced to its ASCII letters and digits, lower-cased.
std::string fold_ascii_alnum(std::string_view text);

/// Any: true when `text` contains `part` (the empty part is contained in every text).
inline bool text_contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

/// CT: the parts of a text between separators, in order; an empty text gives no parts, an empty
/// separator the whole text as one part.
std::vector<std::string_view> split_text(std::string_view text, std::string_view separator);

/// CT: the first number run (its first ASCII digit and the digits and points after it): 'range 12.5 Hz'
/// gives "12.5", 'part 1.2.3 of' gives "1.2.3"; empty without a digit.
std::string first_number_text(std::string_view text);
/// CT: what follows the first number run ('5 ms' gives " ms", '12.5kHz' gives "kHz"); empty without a
/// digit or when the run reaches the end.
std::string text_after_first_number(std::string_view text);

/// CT: the parts in order with the separator between them ("a", "b" and ", " give "a, b").
std::string join_text(std::span<const std::string> parts, std::string_view separator);

/// CT: the pattern with each "{}" replaced by the next value, in order; a "{}" past the last value stays
/// as written ("{} of {}" with {"1", "2"} gives "1 of 2").
std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> values);
/// CT: as above, with the values in a span (values made at run time).
std::string fill_placeholders(std::string_view pattern, std::span<const std::string_view> values);

}  // namespace vesk
