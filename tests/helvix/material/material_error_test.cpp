/*
 * Checks the wording of material errors and of the numbers inside them, through tables of inputs
 * with their exact expected strings. The first test puts each error value through both the
 * user-facing text and the diagnostic form; the second calls the byte-size and decimal formatters
 * directly. The strings are compared whole, so a change in wording, rounding or trimming needs the
 * matching rows changed too.
 */
#include "helvix/material/material_error.h"

#include <gtest/gtest.h>

namespace vesk::helvix {
namespace {

using namespace material_error;

TEST(MaterialError, TextsAndDiagnosticForms) {
  // Durations are given in seconds and worded in minutes: 750 / 60 is 12.5. The measured length
  // keeps one decimal, so 601 s reads "10.0", while the limit drops a trailing zero.
  struct Case {
    MaterialError error;
    const char* text;
    const char* debug;
  } cases[] = {
      {NotBuilt{}, "not built", "NotBuilt"},
      {Unreadable{"no audio chunk"}, "unreadable: no audio chunk", "Unreadable(\"no audio chunk\")"},
      {OverLimit{"too many channels"}, "over a limit: too many channels", "OverLimit(\"too many channels\")"},
      {Duration{750.0, 600.0f}, "12.5 minutes is over the 10 minute limit", "Duration { seconds: 750, limit: 600 }"},
      {Duration{601.0, 90.0f}, "10.0 minutes is over the 1.5 minute limit", "Duration { seconds: 601, limit: 90 }"},
      {Duration{3.0, 1.0f}, "0.1 minutes is over the 0.016666668 minute limit", "Duration { seconds: 3, limit: 1 }"},
      {Size{1610612736, 268435456, 1073741824},
       "importing 256 MiB would take the Sound's Materials to 1.5 GiB, over the 1 GiB limit",
       "Size { bytes: 1610612736, adding: 268435456, limit: 1073741824 }"},
      {Size{2000, 1536, 1000}, "importing 1.5 KiB would take the Sound's Materials to 2 KiB, over the 1000 B limit",
       "Size { bytes: 2000, adding: 1536, limit: 1000 }"},
      {Zones{1025, 1024}, "1025 zones is over the limit of 1024", "Zones { zones: 1025, limit: 1024 }"},
      {Cancelled{}, "cancelled", "Cancelled"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(material_error_text(c.error), c.text);
    EXPECT_EQ(material_error_debug(c.error), c.debug);
  }
}

// The unit is chosen by powers of 1024 before rounding, and GiB is the largest, so the top 64-bit
// value reads as 2^34 GiB. Up to two decimals are kept: 1084479242 / 2^30 gives 1.01.
TEST(MaterialError, ByteSizesAndTrimmedDecimals) {
  // This local Size hides material_error::Size, which the using directive brings in.
  struct Size {
    std::uint64_t bytes;
    const char* text;
  } sizes[] = {
      {0, "0 B"},
      {1000, "1000 B"},
      {1023, "1023 B"},
      {1024, "1 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1024 KiB"},  // 1023.999 KiB rounds up but stays in KiB
      {1048576, "1 MiB"},
      {268435456, "256 MiB"},
      {1073741823, "1024 MiB"},
      {1073741824, "1 GiB"},
      {1610612736, "1.5 GiB"},
      {1084479242, "1.01 GiB"},
      {18446744073709551615ull, "17179869184 GiB"},
  };
  for (const Size& s : sizes) EXPECT_EQ(byte_size_text(s.bytes), s.text) << s.bytes;
  // Zeros are trimmed only after the decimal point: 100.0 with no decimals stays "100", while 0.04
  // rounds to 0.0 and ends as "0".
  struct Decimal {
    double value;
    int decimals;
    const char* text;
  } decimals[] = {
      {1.50, 2, "1.5"}, {256.0, 1, "256"}, {100.0, 0, "100"}, {10.0, 2, "10"},
      {0.04, 1, "0"},   {2.26, 1, "2.3"},  {-1.5, 1, "-1.5"}, {3.14159, 3, "3.142"},
  };
  for (const Decimal& d : decimals) EXPECT_EQ(trimmed_decimal(d.value, d.decimals), d.text) << d.value;
}

}  // namespace
}  // namespace vesk::helvix
