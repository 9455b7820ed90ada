#include "base/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "comma_locale.h"

namespace vesk {
namespace {

TEST(NumberText, WritesShortestRoundTripWithoutFractionWhenWhole) {
  struct Case { double value; const char* text; } cases[] = {
      {0.0, "0"}, {-0.0, "-0"}, {3.0, "3"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"},
      {1e20, "100000000000000000000"}, {1.5e-7, "0.00000015"}, {20000.0, "20000"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

TEST(NumberText, JsonFloatsKeepTheirPointAndUseExponentsAtTheExtremes) {
  struct Case { double value; const char* text; } cases[] = {
      {3.0, "3.0"}, {-0.0, "-0.0"}, {0.5, "0.5"}, {1e20, "1e20"}, {1.5e-7, "1.5e-7"},
      {1234567.0, "1234567.0"}, {0.0001, "0.0001"}, {NAN, "null"}, {INFINITY, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_float_text(c.value), c.text) << c.text;
}

// Fixed decimals are what printf writes in the C locale, digit for digit (ties to even, the sign of
// zero, the longest doubles), and keep their point under a host's decimal comma, where printf and
// strtod write and read a comma; reading a text back does not depend on the locale either.
TEST(NumberText, FixedDecimalsAreTheCLocalesWhateverLocaleTheHostSet) {
  struct Case { double value; int decimals; const char* text; } cases[] = {
      {0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {2.5, 0, "2"}, {-0.4, 0, "-0"}, {-6.24, 3, "-6.240"},
      {0.05, 3, "0.050"}, {1e22, 1, "10000000000000000000000.0"}, {0.1, 17, "0.10000000000000001"},
      {NAN, 2, "nan"}, {-INFINITY, 1, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed_decimal_text(c.value, c.decimals), c.text) << c.text;
  char longest[kFixedDecimalChars];
  EXPECT_EQ(fixed_decimal_chars(-std::numeric_limits<double>::max(), 17, longest), 1u + 309 + 1 + 17);

  std::mt19937_64 rng(11);
  std::vector<double> values;
  for (int i = 0; i < 4000; ++i) values.push_back(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80)));
  std::vector<std::string> in_c;
  std::vector<std::optional<double>> read_in_c;
  for (std::size_t i = 0; i < values.size(); ++i) {
    char printed[400];
    std::snprintf(printed, sizeof printed, "%.*f", static_cast<int>(i % 18), values[i]);
    in_c.push_back(fixed_decimal_text(values[i], static_cast<int>(i % 18)));
    ASSERT_EQ(in_c.back(), printed) << values[i];
    read_in_c.push_back(read_decimal_text(in_c.back()));
  }
  test::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma on this system";
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  ASSERT_STREQ(printed, "0,5");  // what the host's locale does to printf
  for (std::size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(fixed_decimal_text(values[i], static_cast<int>(i % 18)), in_c[i]);
    ASSERT_EQ(read_decimal_text(in_c[i]), read_in_c[i]);
  }
  EXPECT_EQ(number_text(0.37), "0.37");
}

TEST(NumberText, EveryTextReadsBackToTheSameDouble) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    for (const std::string& t : {number_text(v), json_float_text(v)}) {
      double back = 0;
      std::from_chars(t.data(), t.data() + t.size(), back);
      ASSERT_EQ(back, v) << t;
    }
  }
}

TEST(NumberText, ReadsOnlyWholeDecimalTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { const char* text; std::optional<double> value; } cases[] = {
      {"12.5", 12.5},   {"-3", -3.0},      {".5", 0.5},          {"1.", 1.0},       {"2E3", 2000.0},
      {"1e-2", 0.01},   {"INF", inf},      {"-Infinity", -inf},  {"1e400", inf},    {"-1e400", -inf},
      {"1e-400", 0.0},  {"", std::nullopt}, {"-", std::nullopt}, {"+1", std::nullopt}, {"1e", std::nullopt},
      {".", std::nullopt}, {"1 ", std::nullopt}, {"--1", std::nullopt}, {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_decimal_text(c.text), c.value) << c.text;
  EXPECT_TRUE(std::signbit(*read_decimal_text("-1e-400")));
  const auto nan = read_decimal_text("-NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

// The f32 reading rounds the text once: a text just below an f32 half-way point whose nearest double
// is that point itself reads as the lower f32, where rounding the double again gives the upper one.
// Whether a magnitude past the format is too large or too small is its size, not its exponent's sign.
TEST(NumberText, ReadsMagnitudesPastTheFormatByTheirSize) {
  const std::string zeros(400, '0');
  const double inf = std::numeric_limits<double>::infinity();
  struct { std::string text; double value; } cases[] = {
      {"1" + zeros + "e-10", inf}, {"-1" + zeros + ".5e-3", -inf}, {"0." + zeros + "1e5", 0.0},
      {"-." + zeros + "1e+9", -0.0}, {"1e400", inf}, {"1e-400", 0.0},
  };
  for (const auto& c : cases) {
    const auto v = read_decimal_text(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
    EXPECT_EQ(std::signbit(*v), std::signbit(c.value)) << c.text;
  }
  EXPECT_EQ(read_decimal_text_f32("1" + std::string(60, '0') + "e-10"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_decimal_text_f32("0." + std::string(60, '0') + "1e5"), 0.0f);
}

TEST(NumberText, ReadsF32TextsWithOneRounding) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case { const char* text; std::optional<float> value; } cases[] = {
      {"3.999999880790710449218749999999", 3.99999976f}, {"3.999999880790710449218750000001", 4.0f},
      {"12.5", 12.5f}, {"1e39", inf}, {"-1e39", -inf}, {"1e-50", 0.0f}, {"1e-40", 1e-40f},
      {"INF", inf}, {"+1", std::nullopt}, {"1e", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_decimal_text_f32(c.text), c.value) << c.text;
  EXPECT_TRUE(std::signbit(*read_decimal_text_f32("-1e-50")));
  EXPECT_TRUE(std::isnan(*read_decimal_text_f32("nan")));
}

// A float written as its shortest text and read by a JSON reader (as the nearest double) comes back
// as itself: 0x1.5c87fap-84's text "7.038531e-26" casts to the float a step above.
TEST(NumberText, F32ShortestTextsReadAsDoublesComeBackAsThemselves) {
  const float hard = std::ldexp(float{0x15c87fa}, -84 - 24);
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, hard).ptr;
  const double read = *read_decimal_text(std::string(text, end));
  ASSERT_NE(static_cast<float>(read), hard);  // the double rounding this mends
  EXPECT_EQ(f32_from_read_double(read), hard);
  EXPECT_EQ(f32_from_read_double(-read), -hard);
  std::mt19937 rng(98);
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) continue;
    const auto e = std::to_chars(text, text + sizeof text, f).ptr;
    ASSERT_EQ(f32_from_read_double(*read_decimal_text(std::string(text, e))), f) << std::string(text, e);
  }
  // Doubles no float's text gives are rounded to the nearest float.
  for (const double d : {0.1, 1.0 / 3.0, 1e300, -1e-300, 0.0})
    EXPECT_EQ(f32_from_read_double(d), static_cast<float>(d)) << d;
  EXPECT_TRUE(std::isnan(f32_from_read_double(std::nan(""))));
}

// The other way: a float as the double its shortest text reads as, so that a text made from the
// double (a percentage, a JSON number) keeps the float's digits; and back to the float itself.
TEST(NumberText, F32AsTheDoubleOfItsShortestText) {
  EXPECT_EQ(f32_as_read_double(0.1f), 0.1);
  EXPECT_EQ(f32_as_read_double(0.7f), 0.7);
  EXPECT_EQ(f32_as_read_double(-2.5f), -2.5);
  EXPECT_EQ(number_text(f32_as_read_double(0.1f) * 100), "10");
  EXPECT_EQ(f32_as_read_double(std::numeric_limits<float>::infinity()), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(f32_as_read_double(std::nanf(""))));
  std::mt19937 rng(103);
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) continue;
    ASSERT_EQ(f32_from_read_double(f32_as_read_double(f)), f) << f;
  }
}

}  // namespace
}  // namespace vesk
