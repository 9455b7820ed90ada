/*
 * Compares the UTC text of millisecond counts with fixed answers, among them the epoch, a leap day
 * and a count past the year 9999, which stays at that year's last millisecond.
 */
#include "base/time_text.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(TimeText, UtcMillisText_WritesDateTimeAndMilliseconds) {
  struct Case { std::uint64_t ms; const char* text; };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1'700'000'000'000ull, "2023-11-14T22:13:20.000Z"},
      {951'782'400'001ull, "2000-02-29T00:00:00.001Z"},
      {1'797'091'163'174ull, "2026-12-12T15:59:23.174Z"},
      {253'402'300'799'999ull, "9999-12-31T23:59:59.999Z"},
      {~0ull, "9999-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(utc_millis_text(c.ms), c.text) << c.ms;
}

}  // namespace
}  // namespace vesk
