#include "base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace vesk {

bool is_white_space(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_alphabetic(char32_t c) noexcept { return u_isUAlphabetic(static_cast<UChar32>(c)); }
bool is_alphanumeric(char32_t c) noexcept {
  return u_isUAlphabetic(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c));
}

char32_t next_char(std::string_view text, std::size_t& pos) noexcept {
  UChar32 c;
  int32_t i = static_cast<int32_t>(pos);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
  uint8_t buf[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, 4, static_cast<UChar32>(c), error);
  if (error) { out += "\xEF\xBF\xBD"; return; }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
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
    if (!is_white_space(next_char(text, p))) break;
    end = b;
  }
  return text.substr(start, end - start);
}

namespace {

using FullMap = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, UErrorCode*);

// Maps a whole text through one of ICU's full-string case functions, so that context-dependent
// rules (a final sigma) apply; pure ASCII takes a fast path.
std::string map_text(std::string_view text, char32_t (*ascii)(char32_t), FullMap full) {
  bool all_ascii = true;
  for (char c : text) all_ascii = all_ascii && static_cast<unsigned char>(c) < 0x80;
  if (all_ascii) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(ascii(static_cast<unsigned char>(c)));
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t n16 = 0;
  u_strFromUTF8WithSub(nullptr, 0, &n16, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> src(static_cast<std::size_t>(n16) + 1);
  u_strFromUTF8WithSub(src.data(), n16 + 1, nullptr, text.data(), static_cast<int32_t>(text.size()),
                       0xFFFD, nullptr, &status);
  std::vector<UChar> dst(static_cast<std::size_t>(n16) * 3 + 8);
  status = U_ZERO_ERROR;
  int32_t len = full(dst.data(), static_cast<int32_t>(dst.size()), src.data(), n16, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.resize(static_cast<std::size_t>(len) + 1);
    status = U_ZERO_ERROR;
    len = full(dst.data(), static_cast<int32_t>(dst.size()), src.data(), n16, &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dst.data(), i, len, cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
char32_t ascii_upper(char32_t c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

int32_t icu_lower(UChar* d, int32_t cap, const UChar* s, int32_t n, UErrorCode* st) {
  return u_strToLower(d, cap, s, n, "", st);
}
int32_t icu_upper(UChar* d, int32_t cap, const UChar* s, int32_t n, UErrorCode* st) {
  return u_strToUpper(d, cap, s, n, "", st);
}
int32_t icu_fold(UChar* d, int32_t cap, const UChar* s, int32_t n, UErrorCode* st) {
  return u_strFoldCase(d, cap, s, n, U_FOLD_CASE_DEFAULT, st);
}

}  // namespace

std::string to_lower(std::string_view text) { return map_text(text, ascii_lower, icu_lower); }
std::string to_upper(std::string_view text) { return map_text(text, ascii_upper, icu_upper); }
std::string fold_case(std::string_view text) { return map_text(text, ascii_lower, icu_fold); }

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) append_utf8(out, next_char(text, pos));
  return out;
}

}  // namespace vesk
