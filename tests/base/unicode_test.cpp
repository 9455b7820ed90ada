/*
 * Tests the library's UTF-8 and Unicode functions twice over: first with hand-picked texts and
 * known answers, then against ICU, both for each code point alone and for 20,000 random texts. For
 * the second part icu_map takes UTF-8 through UTF-16, asks ICU for the mapping and returns UTF-8,
 * so both sides can be compared as bytes.
 */
#include "base/unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <random>
#include <string>
#include <vector>

namespace vesk {
namespace {

TEST(Unicode, WhiteSpaceFollowsTheUnicodeProperty) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\u00A0', U'\u2003', U'\u3000', U'\u0085'}) EXPECT_TRUE(is_white_space(c));
  // U+200B, the zero width space, lacks the White_Space property in spite of its name.
  for (char32_t c : {U'a', U'\u200B', U'_', U'0'}) EXPECT_FALSE(is_white_space(c));
  EXPECT_EQ(trim_white_space("\u00A0 \tab c\u2003\n"), "ab c");
  EXPECT_EQ(trim_white_space(" \u3000 "), "");
  // A stray continuation byte after a space is a malformed character, not part of the space.
  EXPECT_EQ(trim_white_space("a\u1680\xBF"), "a\u1680\xBF");
  EXPECT_EQ(trim_white_space("a\v\x96"), "a\v\x96");
  EXPECT_EQ(trim_white_space("a\xBF\u2003"), "a\xBF");
}

TEST(Unicode, CaseMappingAndFoldingAreFullUnicode) {
  EXPECT_EQ(to_lower("OSC1 Äß"), "osc1 äß");
  // The sigma that ends the word takes its final form while the inner ones do not, so lower-casing
  // has to look at the neighbours of a character.
  EXPECT_EQ(to_lower("ΟΔΥΣΣΕΥΣ"), "οδυσσευς");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(fold_case("Straße"), fold_case("STRASSE"));
  // The malformed byte comes back as U+FFFD. The literal is split because the A would otherwise be
  // read as part of the hex escape.
  EXPECT_EQ(to_lower("\xFF" "A"), "\uFFFD" "a");
}

TEST(Unicode, DecodesAndCountsCharacters) {
  const std::string s = "a\u00e9\u20ac\U0001F600";
  std::size_t pos = 0;
  EXPECT_EQ(next_char(s, pos), U'a');
  EXPECT_EQ(next_char(s, pos), U'\u00e9');
  EXPECT_EQ(next_char(s, pos), U'\u20ac');
  EXPECT_EQ(next_char(s, pos), U'\U0001F600');
  EXPECT_EQ(pos, s.size());
  EXPECT_EQ(char_count(s), 4u);
}

TEST(Unicode, Utf8ValidityTellsAnEncodedReplacementFromMalformedBytes) {
  struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"a\u00e9\u20ac\U0001F600", true},
      {"a\xEF\xBF\xBD", true},  // U+FFFD itself
      {"\xFF", false},
      {"a\xEF\xBF", false},      // cut short
      {"\xC0\xAF", false},      // overlong
      {"\xED\xA0\x80", false},  // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_valid(c.text), c.valid) << c.text;
}

// The library answers from tables the build makes with ICU; ICU itself is the reference here: every
// character's classes and mappings, and texts that put capital sigmas among cased, case-ignorable
// and other characters, ill-formed bytes included.
std::string icu_map(std::string_view text, int which) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t n16 = 0;
  // This call only measures: without a buffer ICU stores the length in n16 and reports an
  // overflow, so status is reset before the call that converts.
  u_strFromUTF8WithSub(nullptr, 0, &n16, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  status = U_ZERO_ERROR;
  // Three times the UTF-16 length plus eight leaves room for mappings that grow, such as U+FB03,
  // whose upper case is the three letters FFI.
  std::vector<UChar> src(static_cast<std::size_t>(n16) + 1), dst(static_cast<std::size_t>(n16) * 3 + 8);
  u_strFromUTF8WithSub(src.data(), n16 + 1, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  status = U_ZERO_ERROR;
  const auto cap = static_cast<int32_t>(dst.size());
  const int32_t len = which == 0   ? u_strToLower(dst.data(), cap, src.data(), n16, "", &status)
                      : which == 1 ? u_strToUpper(dst.data(), cap, src.data(), n16, "", &status)
                                   : u_strFoldCase(dst.data(), cap, src.data(), n16, U_FOLD_CASE_DEFAULT, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::string out;
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U16_NEXT(dst.data(), i, len, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

TEST(Unicode, EveryCharacterAnswersAsIcuDoes) {
  std::size_t differing = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no well-formed UTF-8, so the sweep steps over them.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto u = static_cast<UChar32>(c);
    const bool classes = is_white_space(c) == static_cast<bool>(u_isUWhiteSpace(u)) &&
                         is_alphabetic(c) == static_cast<bool>(u_isUAlphabetic(u)) &&
                         is_alphanumeric(c) == (u_isUAlphabetic(u) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0);
    std::string text;
    append_utf8(text, c);
    const bool maps = to_lower(text) == icu_map(text, 0) && to_upper(text) == icu_map(text, 1) &&
                      fold_case(text) == icu_map(text, 2);
    if (!classes || !maps) {
      EXPECT_LT(++differing, 10u) << std::hex << static_cast<std::uint32_t>(c);
    }
  }
  EXPECT_EQ(differing, 0u);
}

TEST(Unicode, TextsMapAsIcuMapsThem) {
  // Capital sigma is listed twice and so is drawn twice as often as another piece. The cut-off
  // byte sequences test where one ill-formed character ends and the next one begins.
  const std::vector<std::string> pieces = {"\u03A3", "\u03A3", "\u03C3", "A", "b", " ", ".", "'", "\u0345", "\u00AD",
                                           "\u0301", "\u1F88", "\u00DF", "\u0130", "1", "\uFB03", "\xFF",
                                           "\xE0\xA0", "\xF0\x90\x80", "\xC3", "\U00010400", "\U0001E900"};
  // The fixed seed brings a failing text up again on the next run of the same build.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1), length(1, 9);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    ASSERT_EQ(to_lower(text), icu_map(text, 0)) << text;
    ASSERT_EQ(to_upper(text), icu_map(text, 1)) << text;
    ASSERT_EQ(fold_case(text), icu_map(text, 2)) << text;
    // Counts by decoding: an ill-formed sequence must yield as many characters here as ICU puts
    // replacement characters in its place, or the two counts part.
    std::size_t pos = 0, count = 0;
    while (pos < text.size()) next_char(text, pos), ++count;
    int32_t n16 = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(nullptr, 0, &n16, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    std::vector<UChar> u16(static_cast<std::size_t>(n16) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(u16.data(), n16 + 1, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                         &status);
    EXPECT_EQ(count, static_cast<std::size_t>(u_countChar32(u16.data(), n16))) << text;
  }
}

}  // namespace
}  // namespace vesk
