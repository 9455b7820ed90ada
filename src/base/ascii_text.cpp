/*
 * Reads numbers out of text and makes case-mapped, folded, split, joined and filled-in copies of
 * it, byte by byte and without regard to the locale. The two number-text functions share
 * first_run, so they cut a text at the same bounds. split_text returns views into the caller's
 * text, which must outlive them; the other text results own their bytes.
 */
#include "base/ascii_text.h"

#include <utility>

namespace vesk {
namespace {

// The first number run as [start, end) of the text; start == end == size when there is none.
std::pair<std::size_t, std::size_t> first_run(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && !is_ascii_digit(text[start])) ++start;
  // The run begins on a digit, so ".5" gives "5", while a closing point stays in: "12. x" gives
  // "12.".
  std::size_t end = start;
  while (end < text.size() && (is_ascii_digit(text[end]) || text[end] == '.')) ++end;
  return {start, end};
}

}  // namespace

std::optional<std::uint64_t> ascii_digits_value(std::string_view digits) noexcept {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap. With v at 1844674407370955161, a 5 is
    // still accepted (2^64-1 exactly) and a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string fold_ascii_alnum(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (is_ascii_letter(c) || is_ascii_digit(c)) out += ascii_lower(c);
  return out;
}

std::vector<std::string_view> split_text(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  // An empty separator is found everywhere without moving on: the text is then its only part.
  if (separator.empty()) return {text};
  // Neighbouring or trailing separators give empty parts: "a,,b" has three parts and "a," has two.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + separator.size();
  }
}

std::string first_number_text(std::string_view text) {
  const auto [start, end] = first_run(text);
  return std::string(text.substr(start, end - start));
}

std::string text_after_first_number(std::string_view text) {
  const auto [start, end] = first_run(text);
  if (start == text.size()) return {};
  return std::string(text.substr(end));
}

std::string join_text(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Going by the index keeps the separator after an empty first part.
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> values) {
  return fill_placeholders(pattern, std::span<const std::string_view>(values.begin(), values.size()));
}

std::string fill_placeholders(std::string_view pattern, std::span<const std::string_view> values) {
  std::string out;
  out.reserve(pattern.size());
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // compare stops at the pattern's end, so a last lone "{" is copied. Inserted values are not
    // scanned again: a "{}" inside one stays.
    if (next != values.end() && pattern.compare(i, 2, "{}") == 0) {
      out += *next++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace vesk
