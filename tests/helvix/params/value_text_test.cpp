/*
 * Fixes the exact text shown for a parameter value, first through real table rows and then through
 * the helpers that round, sign and add units. The row tests go through text_of, which finds the
 * row by key and passes it to param_value_text, so they depend on the units, ranges and labels in
 * the shared table as well as on the formatting. The helper tests call their functions directly,
 * without a row to bound the input.
 */
#include "helvix/params/value_text.h"

#include <gtest/gtest.h>

#include <limits>

#include "helvix/params/param_table.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using vesk::test::kNaN;
using vesk::test::kInf;

// An unknown key comes back as a marker text, so a renamed row shows up as a readable mismatch
// instead of a null dereference.
std::string text_of(std::string_view key, double x) {
  const HelvixParamRow* row = helvix_param_table().find(key);
  if (row == nullptr) return "<no row " + std::string(key) + ">";
  return param_value_text(*row, x);
}

struct Case {
  std::string_view key;
  double value;
  std::string_view text;
};

TEST(ValueText, TableRowsReadAsWorkedExamplesShow) {
  // Units are chosen after rounding: 999.6 Hz rounds to 1000 and so reads 1.00 kHz, and 0.99996 s
  // is 1000.0 ms at one decimal and so reads 1.00 s, while 0.99949 s stays at 999 ms. Signs also
  // follow the rounded number, so a mod amount of 0.005 is +1% but 0.004 is a bare 0%. Notes count
  // octaves from -2: 60 / 12 - 2 = 3 gives C3. Choices round to the nearest step, so 1.4 is Split
  // and 1.6 is Velocity, and steps past the last label show that label.
  const Case cases[] = {
      // Freq: whole hertz below 1000, three digits of kHz above; infinities show the bounds.
      {"a.f1.cut", 999.4, "999 Hz"},
      {"a.f1.cut", 999.6, "1.00 kHz"},
      {"a.f1.cut", 1000, "1.00 kHz"},
      {"a.f1.cut", 9994, "9.99 kHz"},
      {"a.f1.cut", 9996, "10.0 kHz"},
      {"a.f1.cut", 20000, "20.0 kHz"},
      {"a.f1.cut", kInf, "20.0 kHz"},
      {"a.f1.cut", -kInf, "20 Hz"},
      {"a.f1.cut", kNaN, "8.00 kHz"},
      // Hz with the row's decimals.
      {"lfo.1.rate", 0.005, "0.01 Hz"},
      {"lfo.1.rate", 100, "100.00 Hz"},
      {"tun.a4", 440, "440.0 Hz"},
      {"tun.a4", 415.05, "415.1 Hz"},
      // Signed frequency.
      {"shift1.freq", 5, "+5.00 Hz"},
      {"shift1.freq", -2000, "-2.00 kHz"},
      {"shift1.freq", 0, "0.00 Hz"},
      // Frequency or Off.
      {"util1.mono", 0, "Off"},
      {"util1.mono", 120, "120 Hz"},
      {"a.hp.cut", 0, "Off"},
      // Time.
      {"a.aenv.a", 0.002, "2.0 ms"},
      {"a.aenv.a", 0.5, "500.0 ms"},
      {"a.aenv.a", 0.99996, "1.00 s"},
      {"env.1.a", 0.0005, "1 ms"},
      {"env.1.a", 12.345, "12.3 s"},
      {"env.1.a", 0.99949, "999 ms"},
      // Decibels: one decimal always, no sign on a zero.
      {"out.vol", -144, "-inf dB"},
      {"out.vol", -200, "-inf dB"},
      {"out.vol", 6, "6.0 dB"},
      {"out.vol", 0.05, "0.1 dB"},
      {"out.vol", -0.04, "0.0 dB"},
      {"out.vol", -6, "-6.0 dB"},
      {"eq1.band1.gain", 3, "+3.0 dB"},
      {"eq1.band1.gain", 0.04, "0.0 dB"},
      {"a.hm1.tilt", -3, "-3.0 dB/oct"},
      {"a.hm1.tilt", 3, "+3.0 dB/oct"},
      // Percentages.
      {"zone.xfade", 0.5, "50%"},
      {"a.smp1.scan", -4, "-400%"},
      {"mod.1.amount", 0.3, "+30%"},
      {"mod.1.amount", -0.3, "-30%"},
      {"mod.1.amount", 0, "0%"},
      {"mod.1.amount", 0.005, "+1%"},
      {"mod.1.amount", -0.005, "-1%"},
      {"mod.1.amount", 0.004, "0%"},
      // Offsets: "+" only when the row reaches below zero.
      {"a.s1.fine", 5, "+5 ct"},
      {"a.s1.detune", 5, "5 ct"},
      {"a.s1.semi", 3, "+3 st"},
      {"a.s1.semi", 0.4, "0 st"},
      {"vox.bend", 2, "2 st"},
      {"vox.bend", 24, "24 st"},
      {"a.s1.oct", -2, "-2 oct"},
      // Ratio, degrees, plain numbers.
      {"delay1.tap1.ratio", 0.25, "x0.25"},
      {"qc.length", 1, "x1.00"},
      {"lfo.1.phase", 90.5, "91°"},
      {"eq1.band1.q", 1, "1.00"},
      {"comp1.ratio", 4, "4.0 :1"},
      {"mb1.band3.ratio", 2, "2.0 :1"},
      {"lim1.ceiling", -1, "-1.0 dBTP"},
      // Counts and notes.
      {"rnd.1.steps", 1, "1 step"},
      {"rnd.1.steps", -1, "-1 step"},
      {"rnd.1.steps", 8, "8 steps"},
      {"vox.count", 1, "1 note"},
      {"vox.count", 16, "16 notes"},
      {"a.zone.vello", 127, "127"},
      {"a.wt1.pos", 256, "frame 256"},
      {"a.pat.slot", 3, "slot 3"},
      {"a.zone.keylo", 60, "C3"},
      {"a.zone.keylo", 0, "C-2"},
      {"a.zone.keylo", 127, "G8"},
      {"a.zone.keylo", 128, "G8"},
      {"a.zone.keylo", -3, "C-2"},
      // Choices and toggles.
      {"zone.mode", 1.4, "Split"},
      {"zone.mode", 1.6, "Velocity"},
      {"zone.mode", 9, "Cycle"},
      {"zone.mode", -3, "Stack"},
      {"zone.mode", kNaN, "Stack"},
      {"a.f1.type", 4, "Morph SVF"},
      {"a.f1.type", 20, "Resonator"},
      {"a.f1.type", 63, "Resonator"},
      {"fxa.slot1", 30, "Utility 2"},
      {"lfo.1.sync", 0.49, "Off"},
      {"lfo.1.sync", 0.5, "On"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.key, c.value), c.text) << c.key << " " << c.value;
}

TEST(ValueText, ChoiceRowWithoutLabelsShowsNothing) {
  // Four steps with a maximum of 3 form a valid choice range, so the value 2 is in range and only
  // the label is lacking. The result must then be an empty string, not a number.
  HelvixParamRow row = param_row_new("x", "x", HelvixParamKind::Choice, ParamUnit::Choice);
  row.steps = 4;
  row.max = 3;
  EXPECT_EQ(param_value_text(row, 2), "");
}

TEST(ValueText, RoundDecimalRoundsTheStoredValueHalfAwayFromZero) {
  struct RoundCase {
    double x;
    int decimals;
    std::string_view digits;
    bool negative;
  };
  // The digits never hold the sign, which is reported separately, and -0.0 does not count as
  // negative. 0.125 is exact in binary and so a true tie, which goes up to 0.13. 1e21 is too large
  // for a 64-bit integer, yet its digits must come out in full.
  const RoundCase cases[] = {
      {0.005, 2, "0.01", false},  // stored a little above 0.005
      {2.675, 2, "2.67", false},  // stored a little below 2.675
      {9.995, 2, "9.99", false},
      {0.125, 2, "0.13", false},
      {-0.125, 2, "0.13", true},
      {-0.0, 1, "0.0", false},
      {9.96, 1, "10.0", false},
      {999.5, 0, "1000", false},
      {0.5, 0, "1", false},
      {1e21, 0, "1000000000000000000000", false},
  };
  for (const RoundCase& c : cases) {
    const RoundedDecimal r = round_decimal(c.x, c.decimals);
    EXPECT_EQ(r.digits, c.digits) << c.x;
    EXPECT_EQ(r.negative, c.negative) << c.x;
  }
}

// Three digits are kept after rounding, so 99.96 becomes 100 and not 100.0. A number that rounds
// to zero loses its sign even where a sign is asked for. count_text drops the final s for a count
// of 1, but leaves the unit "s" whole.
TEST(ValueText, HelpersFollowTheirDigitRules) {
  EXPECT_EQ(three_digit_text(9.994).digits, "9.99");
  EXPECT_EQ(three_digit_text(9.996).digits, "10.0");
  EXPECT_EQ(three_digit_text(99.96).digits, "100");
  EXPECT_EQ(frequency_text(99951), "100 kHz");
  EXPECT_EQ(frequency_text(12345), "12.3 kHz");
  EXPECT_EQ(frequency_text(-440), "-440 Hz");
  EXPECT_EQ(frequency_text(-0.3), "0 Hz");
  EXPECT_EQ(time_text(0.0123, 1), "12.3 ms");
  EXPECT_EQ(time_text(1.2, 2), "1.20 s");
  EXPECT_EQ(time_text(0.001, 0), "1 ms");
  EXPECT_EQ(time_text(0.9999, 0), "1.00 s");
  EXPECT_EQ(time_text(-0.25, 0), "-250 ms");
  EXPECT_EQ(seconds_text(false, 1.5), "1.50 s");
  EXPECT_EQ(seconds_text(false, 12.345), "12.3 s");
  EXPECT_EQ(seconds_text(false, 120), "120 s");
  EXPECT_EQ(sign_text(round_decimal(-0.004, 2), true), "0.00");
  EXPECT_EQ(sign_text(round_decimal(0.006, 2), true), "+0.01");
  EXPECT_EQ(count_text("bits", 1), "1 bit");
  EXPECT_EQ(count_text("s", 1), "1 s");
  EXPECT_EQ(count_text("notes", 16), "16 notes");
  EXPECT_EQ(offset_text(1, "ct", -50, -0.04), "0.0 ct");
  EXPECT_EQ(note_name(61), "C#3");
}

// frequency_text has no range and passes infinity on as "inf kHz", whereas a row first holds the
// value to its own bounds: infinity on env.1.a reads as 20.0 s, and on a.f1.type as the last or
// first label. For 1e300 only the closing percent sign is fixed, not the digits.
TEST(ValueText, NonFiniteAndHugeInputsStillGiveText) {
  EXPECT_EQ(frequency_text(kInf), "inf kHz");
  EXPECT_EQ(text_of("zone.xfade", 1e300).back(), '%');
  EXPECT_EQ(text_of("a.zone.vello", -kInf), "1");
  EXPECT_EQ(text_of("env.1.a", kInf), "20.0 s");
  EXPECT_EQ(text_of("a.f1.type", kInf), "Resonator");
  EXPECT_EQ(text_of("a.f1.type", -kInf), "Ladder");
}

}  // namespace
}  // namespace vesk::helvix
