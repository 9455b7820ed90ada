/*
 * Runs tables of cases and single checks through the to_text and from_text callbacks of several
 * text pairs, then through parse_plain_number. The readers give back an optional, and an empty one
 * means the text was refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "plugin/param_units.h"

namespace vesk::plugin {
namespace {

// Scale and sign are chosen from the value before it is rounded: 999.95 Hz stays in Hz and prints
// as "1000 Hz", and 0.04 dB keeps its plus as "+0 dB" while an exact 0 has none. Unit names are
// case-sensitive, so "hz" gives a bare "2400".
TEST(ParamTexts, FormattersFollowTheUnitRules) {
  struct Case {
    const char* unit;
    double value;
    const char* text;
  } cases[] = {
      {"s", 0.01, "10 ms"},    {"s", 0.4, "400 ms"},      {"s", 0, "0 ms"},         {"s", 2.5, "2.5 s"},
      {"s", 10, "10 s"},       {"Hz", 2400, "2.4 kHz"},   {"Hz", 18000, "18 kHz"},  {"Hz", 20, "20 Hz"},
      {"Hz", 999.95, "1000 Hz"}, {"dB", 6, "+6 dB"},       {"dB", -6, "-6 dB"},      {"dB", 0, "0 dB"},
      {"dB", 0.04, "+0 dB"},   {"", 6, "6"},              {"", 0.5, "0.500"},       {"", 1e9, "1000000000.000"},
      {"0 to 1", 0.125, "12.5%"}, {"ms", 1500, "1.5 s"},  {"ms", 12.26, "12.3 ms"}, {"cents", 5, "+5 ct"},
      {"semitones", -1.5, "-1.5 st"}, {"BPM", 120, "120 BPM"}, {"hz", 2400, "2400"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unit_text_pair(c.unit).to_text(c.value), c.text) << c.unit << " " << c.value;
  }
}

// Results are in the parameter's own unit: "2s" gives 2000 for "ms", and "250ms" gives 0.25 for
// "s". A bare number is taken as it stands, so "50" for "0 to 1" stays 50 and is not clamped.
TEST(ParamTexts, ReadersAcceptUnitsSuffixesAndKilo) {
  struct Case {
    const char* unit;
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"Hz", "2.5k", 2500},      {"Hz", "2.5 KHZ", 2500},  {"Hz", "2500hz", 2500}, {"Hz", "2 k hz", 2000},
      {"s", "250ms", 0.25},      {"s", "0.25", 0.25},       {"s", "1.5k", 1500},    {"s", "2 s", 2},
      {"cents", "5 ct", 5},      {"cents", "5 cents", 5},   {"cents", "+5", 5},     {"0 to 1", "12.5%", 0.125},
      {"0 to 1", "50", 50},      {"dB", "-6 dB", -6},       {"", " 1e3 ", 1000},    {"", "abc", std::nullopt},
      {"", "inf", HUGE_VAL},     {"", "", std::nullopt},    {"ms", "2s", 2000},     {"ms", "20", 20},
  };
  for (const Case& c : cases) {
    const auto v = unit_text_pair(c.unit).from_text(c.text);
    // ASSERT leaves the test on a mismatch, so *c.value below is never read from an empty
    // optional.
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.unit << " '" << c.text << "'";
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.value) << c.unit << " '" << c.text << "'";
    }
  }
}

TEST(ParamTexts, MillisecondTextsOfASecondsParameterAreDividedByAThousand) {
  // Divided, not scaled by 0.001 (which gives 0.071000000000000008 for "71 ms").
  struct Case {
    const char* text;
    double seconds;
  } cases[] = {{"71 ms", 0.071}, {"448.6ms", 0.4486}, {"3ms", 0.003}};
  // The comparison must be exact: EXPECT_DOUBLE_EQ allows four units in the last place and would
  // let the 0.001 product pass.
  for (const Case& c : cases) EXPECT_EQ(unit_text_pair("s").from_text(c.text), c.seconds) << c.text;
}

TEST(ParamTexts, ServiceAndPatternPairs) {
  EXPECT_EQ(years_pair().to_text(0.5), "25 yr");
  EXPECT_EQ(*years_pair().from_text("25 yr"), 0.5);
  EXPECT_EQ(*years_pair().from_text("100 years"), 1.0);
  // Without a year unit the number is the normalized value itself: 0.3 stays 0.3, and 5 is held to
  // 1.0.
  EXPECT_EQ(*years_pair().from_text("0.3"), 0.3);
  EXPECT_EQ(*years_pair().from_text("5"), 1.0);
  EXPECT_EQ(service_switch_pair().to_text(0.5), "On");
  EXPECT_EQ(service_switch_pair().to_text(0.2), "Off");
  EXPECT_EQ(*service_switch_pair().from_text(" YES "), 1.0);
  EXPECT_EQ(*service_switch_pair().from_text("off"), 0.0);
  EXPECT_EQ(trim_percent_pair().to_text(0.5), "50%");
  EXPECT_EQ(*trim_percent_pair().from_text("25%"), 0.25);
  // A leading plus is refused here, though the cents and step pitch readers accept one.
  EXPECT_FALSE(trim_percent_pair().from_text("+25%"));
  // Step 0 is the rest, and other steps are semitones plus 13, held to -12 to +24. So 40 prints
  // "+24 st", and "-20" reads as step 1, not as a rest.
  const TextPair pitch = step_pitch_pair();
  EXPECT_EQ(pitch.to_text(0), "rest");
  EXPECT_EQ(pitch.to_text(1), "-12 st");
  EXPECT_EQ(pitch.to_text(13), "0 st");
  EXPECT_EQ(pitch.to_text(14), "+1 st");
  EXPECT_EQ(pitch.to_text(40), "+24 st");
  EXPECT_EQ(*pitch.from_text("+5 st"), 18);
  EXPECT_EQ(*pitch.from_text("-20"), 1);
  EXPECT_EQ(*pitch.from_text("rest"), 0);
  const TextPair run = run_mode_pair();
  EXPECT_EQ(run.to_text(1), "Sync");
  EXPECT_EQ(run.to_text(2.6), "Run");
  EXPECT_EQ(run.to_text(-1), "Run");
  EXPECT_EQ(*run.from_text("host"), 1);
  EXPECT_FALSE(run.from_text("later"));
  EXPECT_EQ(*step_switch_pair().from_text("TRUE"), 1);
  EXPECT_FALSE(step_switch_pair().from_text("0.7"));
}

TEST(ParamTexts, PlainNumberReader) {
  // Repeated units are stripped only when they touch; a space between them leaves "12.5st", which
  // is no number.
  EXPECT_EQ(parse_plain_number("  +12.5stst ", "st"), 12.5);
  EXPECT_FALSE(parse_plain_number("12.5st st", "st"));
  EXPECT_EQ(*parse_plain_number("-3e2"), -300);
  EXPECT_FALSE(parse_plain_number("0x10"));
  EXPECT_FALSE(parse_plain_number("1.5.2"));
  // The words and limits of a typed number, with the unit as the callbacks pass it.
  const double inf = std::numeric_limits<double>::infinity();
  // Overflow gives a signed infinity and underflow gives 0, not a refusal. A plus inside the
  // number is skipped, so "1+2" reads as 12.
  struct Case {
    const char* text;
    const char* unit;
    std::optional<double> value;
  } cases[] = {
      {"+3 dB", "dB", 3},       {" 12.5 Hz ", "Hz", 12.5}, {"12\u00a0Hz", "Hz", 12},  {"-inf", "", -inf},
      {"Infinity", "", inf},    {"", "", std::nullopt},    {"   ", "", std::nullopt}, {"1e3", "", 1000},
      {"1e+3", "", 1000},       {"1E-3", "", 0.001},       {"1e400", "", inf},       {"-1e400", "", -inf},
      {"1e-400", "", 0.0},      {"3dBdB", "dB", 3},        {"3 dB dB", "dB", std::nullopt},
      {"3 DB", "dB", std::nullopt}, {"dB", "dB", std::nullopt}, {"+ 3", "", std::nullopt}, {"1+2", "", 12},
      {"+-5", "", -5},          {"--5", "", std::nullopt}, {".5", "", 0.5},          {"5.", "", 5},
      {".", "", std::nullopt},  {"1,5", "", std::nullopt}, {"0x10", "", std::nullopt}, {"infinite", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_plain_number(c.text, c.unit), c.value) << c.text;
  // NaN is unequal to itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(*parse_plain_number("NaN")));
}

}  // namespace
}  // namespace vesk::plugin
