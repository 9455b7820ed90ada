#pragma once
// Identifiers drawn from the system's random source: ULIDs (a millisecond time and 80 random bits,
// written as 26 characters of Crockford's base 32) and random UUIDs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vesk {

/// A 128-bit ULID: the top 48 bits are milliseconds since 1970, the low 80 bits are random.
struct Ulid {
  std::uint64_t hi = 0;  ///< time (48 bits), then the top 16 random bits
  std::uint64_t lo = 0;  ///< the low 64 random bits

  /// Any: the 48-bit time part in milliseconds.
  std::uint64_t time_ms() const noexcept { return hi >> 16; }
  friend bool operator==(const Ulid&, const Ulid&) = default;
};

/// Any: a ULID from its time (low 48 bits kept) and its 80 random bits (top 16, low 64).
Ulid ulid_from_parts(std::uint64_t time_ms, std::uint16_t random_hi, std::uint64_t random_lo) noexcept;
/// CT: the 26-character upper-case Crockford base-32 text.
std::string ulid_text(const Ulid& id);
/// Any: reads 26 Crockford base-32 characters (either case); nothing for any other text.
std::optional<Ulid> parse_ulid(std::string_view text) noexcept;
/// CT: a fresh ULID from the current time and random bits.
Ulid new_ulid();
/// CT: a fresh ULID with the given time and random bits.
Ulid new_ulid_at(std::uint64_t time_ms);

/// CT: fills `out` from the system's random source; false when the source failed.
bool random_bytes(std::span<std::uint8_t> out) noexcept;
/// CT: a random (version 4) UUID as 36 lower-case characters ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
std::string new_uuid_v4_text();

}  // namespace vesk
