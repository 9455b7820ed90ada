#include "base/unicode.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(Unicode, WhiteSpaceFollowsTheUnicodeProperty) {
  for (char32_t c : {U' ', U'\t', U'\n', U'\u00A0', U'\u2003', U'\u3000', U'\u0085'}) EXPECT_TRUE(is_white_space(c));
  for (char32_t c : {U'a', U'\u200B', U'_', U'0'}) EXPECT_FALSE(is_white_space(c));
  EXPECT_EQ(trim_white_space("\u00A0 \tab c\u2003\n"), "ab c");
  EXPECT_EQ(trim_white_space(" \u3000 "), "");
}

TEST(Unicode, CaseMappingAndFoldingAreFullUnicode) {
  EXPECT_EQ(to_lower("OSC1 Äß"), "osc1 äß");
  EXPECT_EQ(to_lower("ΟΔΥΣΣΕΥΣ"), "οδυσσευς");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(fold_case("Straße"), fold_case("STRASSE"));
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

}  // namespace
}  // namespace vesk
