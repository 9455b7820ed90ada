#include "base/unicode.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/unicode_tables.h"

namespace vesk {

namespace ut = unicode_tables;

namespace {

bool in(std::span<const ut::CodeRange> ranges, char32_t c) noexcept {
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t x, const ut::CodeRange& r) { return x < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

const ut::CaseMapping* mapping_of(std::span<const ut::CaseMapping> table, char32_t c) noexcept {
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const ut::CaseMapping& m, char32_t x) { return m.from < x; });
  return it != table.end() && it->from == c ? &*it : nullptr;
}

// The cased letter test of the final-sigma rule: walking from `at` in the direction `step` over
// case-ignorable characters, is the first other character cased?
bool cased_letter_beside(const std::vector<char32_t>& chars, std::ptrdiff_t at, std::ptrdiff_t step) noexcept {
  for (std::ptrdiff_t i = at; i >= 0 && i < static_cast<std::ptrdiff_t>(chars.size()); i += step) {
    const char32_t c = chars[static_cast<std::size_t>(i)];
    if (in(ut::case_ignorable, c)) continue;
    return in(ut::cased, c);
  }
  return false;
}

char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
char32_t ascii_upper(char32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Maps a whole text character by character through a table of full mappings; with final_sigma, a
// capital sigma after a cased letter and not before one lowers to the final form. Pure ASCII takes
// a fast path.
std::string map_text(std::string_view text, char32_t (*ascii)(char32_t), std::span<const ut::CaseMapping> table,
                     bool final_sigma) {
  bool all_ascii = true;
  for (char c : text) all_ascii = all_ascii && static_cast<unsigned char>(c) < 0x80;
  if (all_ascii) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(ascii(static_cast<unsigned char>(c)));
    return out;
  }
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < text.size();) chars.push_back(next_char(text, pos));
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    const auto at = static_cast<std::ptrdiff_t>(i);
    if (final_sigma && c == U'\u03A3' && !cased_letter_beside(chars, at + 1, 1) &&
        cased_letter_beside(chars, at - 1, -1)) {
      append_utf8(out, U'\u03C2');
    } else if (const ut::CaseMapping* m = mapping_of(table, c)) {
      for (std::uint8_t k = 0; k < m->length; ++k) append_utf8(out, m->to[k]);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t c) noexcept { return in(ut::white_space, c); }
bool is_alphabetic(char32_t c) noexcept { return in(ut::alphabetic, c); }
bool is_alphanumeric(char32_t c) noexcept { return in(ut::alphabetic, c) || in(ut::numeric, c); }

char32_t next_char(std::string_view text, std::size_t& pos) noexcept {
  // Well-formed UTF-8 decodes to its character; an ill-formed sequence decodes, one maximal subpart
  // at a time, to U+FFFD (the Unicode standard's recommended practice).
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const unsigned char b0 = s[pos++];
  if (b0 < 0x80) return b0;
  auto trail = [&](unsigned char lo, unsigned char hi) {
    if (pos < n && s[pos] >= lo && s[pos] <= hi) return static_cast<char32_t>(s[pos++] & 0x3F);
    return char32_t{0xFFFFFFFF};
  };
  char32_t c, t;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if ((t = trail(0x80, 0xBF)) > 0x3F) return U'\uFFFD';
    return (static_cast<char32_t>(b0 & 0x1F) << 6) | t;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    if ((t = trail(lo, hi)) > 0x3F) return U'\uFFFD';
    c = (static_cast<char32_t>(b0 & 0x0F) << 6) | t;
    if ((t = trail(0x80, 0xBF)) > 0x3F) return U'\uFFFD';
    return (c << 6) | t;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if ((t = trail(lo, hi)) > 0x3F) return U'\uFFFD';
    c = (static_cast<char32_t>(b0 & 0x07) << 6) | t;
    if ((t = trail(0x80, 0xBF)) > 0x3F) return U'\uFFFD';
    c = (c << 6) | t;
    if ((t = trail(0x80, 0xBF)) > 0x3F) return U'\uFFFD';
    return (c << 6) | t;
  }
  return U'\uFFFD';
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000 && (c < 0xD800 || c > 0xDFFF)) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c >= 0x10000 && c <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += "\xEF\xBF\xBD";  // a surrogate or beyond U+10FFFF
  }
}

std::size_t char_count(std::string_view text) noexcept {
  std::size_t pos = 0, n = 0;
  while (pos < text.size()) { next_char(text, pos); ++n; }
  return n;
}

std::string_view trim_white_space(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t p = start;
    if (!is_white_space(next_char(text, p))) break;
    start = p;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last character.
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) --b;
    std::size_t p = b;
    // The character found must end at `end`: else the last bytes are malformed, not white space.
    if (!is_white_space(next_char(text, p)) || p != end) break;
    end = b;
  }
  return text.substr(start, end - start);
}

std::string to_lower(std::string_view text) { return map_text(text, ascii_lower, ut::lower, true); }
std::string to_upper(std::string_view text) { return map_text(text, ascii_upper, ut::upper, false); }
std::string fold_case(std::string_view text) { return map_text(text, ascii_lower, ut::fold, false); }

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_utf8(out, next_char(text, pos));
  return out;
}

bool utf8_valid(std::string_view text) noexcept {
  // A malformed sequence decodes as U+FFFD too, so only the character's own three bytes count.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (next_char(text, pos) == 0xFFFD && text.substr(at, pos - at) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

}  // namespace vesk
