/*
 * Checks the wording a change or a route gets in readable text: control and source names, amounts
 * in the destination's units, and the logarithm behind octave amounts. A route's amount is a share
 * of the destination's travel, so expected figures come from multiplying by the row's range.
 * Arrows and plus-minus signs are spelled as UTF-8 bytes.
 */
#include "helvix/sound/journal_words.h"

#include <cmath>

#include <gtest/gtest.h>

#include "helvix/params/param_table.h"

namespace vesk::helvix {
namespace {

TEST(JournalWords, ControlAndSourceNames) {
  EXPECT_EQ(control_words("mac.m3", false), "Macro 3");
  EXPECT_EQ(control_words("lfo.1.pt2y", false), "lfo.1.pt2y");
  EXPECT_EQ(control_words("b.f1.cut", false), "Layer B Filter 1 cutoff");
  EXPECT_EQ(words_source_name("perf.modwheel"), "Mod wheel");
  EXPECT_EQ(change_words("not.a.row", false, 0.5, 0.75), "not.a.row 0.5 \xe2\x86\x92 0.75");
}

TEST(JournalWords, RouteWords) {
  const std::string key = "a.s1.semi";  // semitones, -12 to 12
  EXPECT_EQ(route_change_words("Removed", "perf.velocity", "a.f1.cut", RoutePolarity::NoAmount, false, 0.3),
            "Removed Velocity \xe2\x86\x92 Filter 1 cutoff");
  const std::string bipolar = route_change_words("Added", "lfo.1", key, RoutePolarity::Bipolar, false, -0.5);
  // The literal is split because a hex escape would swallow the digit 1 after it. The tail is 11
  // bytes, as the plus-minus sign takes two, and half of the 24 semitone travel gives 12.0.
  EXPECT_EQ(bipolar.substr(bipolar.size() - 11), ", \xc2\xb1" "12.0 st");
  const std::string unipolar = route_change_words("Added", "lfo.1", key, RoutePolarity::Unipolar, false, -0.5);
  EXPECT_EQ(unipolar.substr(unipolar.size() - 10), ", -12.0 st");
  EXPECT_EQ(amount_words(key, true, 0.0), "0.0 st");
  // The cutoff runs from 20 to 20000, about 9.97 octaves, so 0.12 of it is 1.196, shown as 1.20.
  EXPECT_EQ(amount_words("a.f1.cut", false, 0.12), "+1.20 oct");
}

TEST(JournalWords, Log2Series) {
  EXPECT_EQ(log2_series(8), 3.0);
  EXPECT_EQ(log2_series(1), 0.0);
  // Zero and NAN both give the exponent of the smallest subnormal double, and infinity gives 1024,
  // so the result stays finite.
  EXPECT_EQ(log2_series(0), -1074.0);
  EXPECT_EQ(log2_series(INFINITY), 1024.0);
  EXPECT_EQ(log2_series(NAN), -1074.0);
  for (const double x : {0.001, 0.7, 1.5, 3.0, 1000.0, 1e-310, 123456.789}) EXPECT_NEAR(log2_series(x), std::log2(x), 1e-12) << x;
}

TEST(JournalWords, RouteAmountsInEveryUnitFamilyOfTheTable) {
  // One destination of each unit family the table holds, at a quarter of its travel.
  EXPECT_EQ(words_unit_text("zone.xfade", 0.25), "+25%");         // percent 0..1
  EXPECT_EQ(words_unit_text("env.1.curve", 0.25), "+50%");        // signed percent -1..1
  EXPECT_EQ(words_unit_text("out.vol", 0.25), "+16.5 dB");        // decibel taper: (6 + 60) / 4
  EXPECT_EQ(words_unit_text("a.drv.amt", -0.5), "-12.0 dB");      // decibel unit 0..24
  EXPECT_EQ(words_unit_text("a.hm1.tilt", 0.25), "+6.0 dB");      // dB per octave -12..12
  EXPECT_EQ(words_unit_text("lim1.hold", 0.25), "+12 ms");        // linear time 0..0.05 s
  EXPECT_EQ(words_unit_text("shift1.freq", 0.25), "+1000.00 Hz"); // signed frequency -2000..2000
  EXPECT_EQ(words_unit_text("a.s1.oct", -0.5), "-4.00 oct");      // octaves -4..4
  EXPECT_EQ(words_unit_text("lfo.1.phase", 0.25), "+25%");        // degrees fall to percent
  EXPECT_EQ(words_unit_text("lfo.1.sync", 0.25), "+25%");         // toggle
  EXPECT_EQ(amount_words("lim1.hold", true, -0.25), "\xc2\xb1" "12 ms");
}

}  // namespace
}  // namespace vesk::helvix
