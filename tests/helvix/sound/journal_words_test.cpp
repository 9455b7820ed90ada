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
  EXPECT_EQ(bipolar.substr(bipolar.size() - 11), ", \xc2\xb1" "12.0 st");
  const std::string unipolar = route_change_words("Added", "lfo.1", key, RoutePolarity::Unipolar, false, -0.5);
  EXPECT_EQ(unipolar.substr(unipolar.size() - 10), ", -12.0 st");
  EXPECT_EQ(amount_words(key, true, 0.0), "0.0 st");
  EXPECT_EQ(amount_words("a.f1.cut", false, 0.12), "+1.20 oct");
}

TEST(JournalWords, Log2Series) {
  EXPECT_EQ(log2_series(8), 3.0);
  EXPECT_EQ(log2_series(1), 0.0);
  EXPECT_EQ(log2_series(0), -1074.0);
  EXPECT_EQ(log2_series(INFINITY), 1024.0);
  EXPECT_EQ(log2_series(NAN), -1074.0);
  for (const double x : {0.001, 0.7, 1.5, 3.0, 1000.0, 1e-310, 123456.789}) EXPECT_NEAR(log2_series(x), std::log2(x), 1e-12) << x;
}

}  // namespace
}  // namespace vesk::helvix
