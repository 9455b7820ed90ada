/*
 * Reads the wall clock as unsigned milliseconds since 1970 and turns such a count into a
 * fixed-width UTC stamp by calendar arithmetic alone, with no time zone or locale lookup.
 */
#include "base/time_text.h"

#include <chrono>
#include <cstdio>

namespace vesk {

std::uint64_t unix_millis_now() noexcept {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  // Tested while still signed: a negative count cast to unsigned would wrap to a huge time.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

std::string utc_millis_text(std::uint64_t unix_ms) {
  using namespace std::chrono;
  // The four-digit year form ends with 9999; later times are shown as its last millisecond.
  constexpr std::uint64_t kLast = 253'402'300'799'999ull;
  if (unix_ms > kLast) unix_ms = kLast;
  const sys_days day{days{static_cast<long>(unix_ms / 86'400'000)}};
  const year_month_day ymd{day};
  // The day and this remainder split the count: 90'061'001 is day 1 plus 3'661'001 ms, giving
  // 1970-01-02T01:01:01.001Z.
  const std::uint64_t in_day = unix_ms % 86'400'000;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(in_day / 3'600'000), static_cast<unsigned>(in_day / 60'000 % 60),
                static_cast<unsigned>(in_day / 1000 % 60), static_cast<unsigned>(in_day % 1000));
  return buf;
}

}  // namespace vesk
