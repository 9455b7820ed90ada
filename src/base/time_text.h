#pragma once
// Wall-clock readings and their text forms.

#include <cstdint>
#include <string>

namespace vesk {

/// Any: whole milliseconds since 1970-01-01 00:00 UTC; 0 when the clock reads earlier.
std::uint64_t unix_millis_now() noexcept;
/// CT: a UTC time stamp with milliseconds, such as "2026-12-12T15:59:23.174Z" (at most year 9999).
std::string utc_millis_text(std::uint64_t unix_ms);

}  // namespace vesk
