/*
 * Moves text between UTF-8 and the fixed fields of VST3 records, the writers ending each non-empty
 * field with a NUL and the reader stopping at a NUL or its limit.
 */
#include "platform/vst3_text.h"

#include <cstring>

#include "base/unicode.h"

namespace vesk::platform::vst3 {

bool iid_equal(const void* raw, const Iid& id) noexcept {
  // A non-null `raw` must have 16 readable bytes.
  return raw != nullptr && std::memcmp(raw, id.bytes, 16) == 0;
}

void copy_ascii(std::string_view text, char* field, std::size_t size) noexcept {
  if (field == nullptr || size == 0) return;
  if (text.find('\0') != std::string_view::npos) text = {};
  // `size` is at least 1 here, so `size - 1` cannot wrap.
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

void copy_utf16(std::string_view text, char16* field, std::size_t units) noexcept {
  if (field == nullptr || units == 0) return;
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = vesk::next_char(text, i);
    if (c < 0x10000) {
      if (n + 1 > units - 1) break;
      field[n++] = static_cast<char16>(c);
    } else {
      // Ends the copy rather than skipping: with 4 units and n = 2, 4 > 3, so neither half a pair
      // nor any later character is written.
      if (n + 2 > units - 1) break;
      const char32_t v = c - 0x10000;
      // U+1F600 leaves v = 0xF600, giving 0xD83D, then 0xDE00.
      field[n++] = static_cast<char16>(0xD800 + (v >> 10));
      field[n++] = static_cast<char16>(0xDC00 + (v & 0x3FF));
    }
  }
  field[n] = 0;
}

std::string utf16_to_string(const char16* units, std::size_t limit) {
  std::string out;
  if (units == nullptr) return out;
  std::size_t n = 0;
  while (n < limit && units[n] != 0) ++n;
  for (std::size_t i = 0; i < n; ++i) {
    const char16 u = units[i];
    // A high surrogate cut off by `limit` fails `i + 1 < n` and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      vesk::append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      vesk::append_utf8(out, 0xFFFD);
    } else {
      vesk::append_utf8(out, u);
    }
  }
  return out;
}

// A buffer shorter than 4096 units must hold a NUL, or the scan overruns it.
std::string utf16_to_string(const char16* units) { return utf16_to_string(units, 4096); }

}  // namespace vesk::platform::vst3
