#pragma once
// Unicode text rules in one place: character classes, case mapping and folding (ICU's answers, from
// tables the build makes with it), and UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

/// Any: true for characters with the White_Space property.
bool is_white_space(char32_t c) noexcept;
/// Any: true for alphabetic characters (the Alphabetic property).
bool is_alphabetic(char32_t c) noexcept;
/// Any: true for alphanumeric characters: Alphabetic, or numeric (general category Nd, Nl or No,
/// so "²", "½" and "①" count as well as the digits of every script).
bool is_alphanumeric(char32_t c) noexcept;

/// Any: the text without leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text) noexcept;

/// CT: full Unicode lower-casing of the whole text (a final sigma lowers to "ς").
std::string to_lower(std::string_view text);
/// CT: full Unicode upper-casing.
std::string to_upper(std::string_view text);
/// CT: Unicode default case folding, for caseless comparison.
std::string fold_case(std::string_view text);

/// Any: decodes the character at text[pos] and advances pos past it; malformed bytes decode one at
/// a time as U+FFFD.
char32_t next_char(std::string_view text, std::size_t& pos) noexcept;
/// CT: appends the UTF-8 form of a character.
void append_utf8(std::string& out, char32_t c);
/// CT: the text with every malformed UTF-8 byte replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);
/// Any: true when the text is well-formed UTF-8 (an encoded U+FFFD is well-formed).
bool utf8_valid(std::string_view text) noexcept;
/// Any: the number of characters (Unicode scalar values) in a UTF-8 text.
std::size_t char_count(std::string_view text) noexcept;

}  // namespace vesk
