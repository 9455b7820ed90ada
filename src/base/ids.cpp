/*
 * Makes ULIDs and version 4 UUIDs from random bytes and converts ULIDs to and from their
 * 26-character text. Both generators draw through fill_random, which tries the crypto library
 * first and otherwise mixes a clock reading with a process-wide counter, so they yield an
 * identifier either way. The bits are then packed into the two words of a Ulid, or have the
 * version and variant set and are written as hex. Reading and writing ULID text share one alphabet
 * table, five bits a character.
 */
#include "base/ids.h"

#include <atomic>
#include <chrono>

#include <openssl/rand.h>

#include "base/hashes.h"
#include "base/time_text.h"

namespace vesk {
namespace {

constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::size_t kUlidChars = 26;

// Five bits of the 128-bit number (hi:lo) starting at bit `shift`.
unsigned five_bits(const Ulid& id, unsigned shift) {
  // A group may straddle the words: at shift 60 lo gives four bits and hi the fifth. Shift 0 has
  // its own case because shifting hi left by 64 would be undefined.
  std::uint64_t v;
  if (shift >= 64) v = id.hi >> (shift - 64);
  else if (shift == 0) v = id.lo;
  else v = (id.lo >> shift) | (id.hi << (64 - shift));
  return static_cast<unsigned>(v & 31u);
}

// Letters absent from the table (I, L, O, U) give -1, as does any other character.
int crockford_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (int i = 10; i < 32; ++i)
    if (kCrockford[i] == c) return i;
  return -1;
}

// A stand-in for the random source when it fails: never the same twice within a process.
std::uint64_t fallback_random() {
  static std::atomic<std::uint64_t> counter{0};
  // The counter separates calls that see the same clock reading.
  std::uint64_t z = static_cast<std::uint64_t>(
                        std::chrono::steady_clock::now().time_since_epoch().count()) +
                    0x9E3779B97F4A7C15ull * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void fill_random(std::span<std::uint8_t> out) {
  if (random_bytes(out)) return;
  for (std::size_t i = 0; i < out.size(); i += 8) {
    const std::uint64_t r = fallback_random();
    // The last word is cut to fit: 10 bytes take eight from the first word and two from the
    // second.
    for (std::size_t k = 0; k < 8 && i + k < out.size(); ++k)
      out[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
}

}  // namespace

Ulid ulid_from_parts(std::uint64_t time_ms, std::uint16_t random_hi, std::uint64_t random_lo) noexcept {
  return Ulid{((time_ms & 0xFFFF'FFFF'FFFFull) << 16) | random_hi, random_lo};
}

std::string ulid_text(const Ulid& id) {
  std::string out(kUlidChars, '0');
  // Shifts run from 125 down to 0. The first character covers just the top three bits, so it is at
  // most '7'.
  for (std::size_t i = 0; i < kUlidChars; ++i)
    out[i] = kCrockford[five_bits(id, static_cast<unsigned>(125 - 5 * i))];
  return out;
}

std::optional<Ulid> parse_ulid(std::string_view text) noexcept {
  if (text.size() != kUlidChars) return std::nullopt;
  Ulid id;
  for (std::size_t i = 0; i < kUlidChars; ++i) {
    const int d = crockford_value(text[i]);
    if (d < 0) return std::nullopt;
    // 26 characters carry 130 bits; the first may only use its low three.
    if (i == 0 && d > 7) return std::nullopt;
    // Shifts the 128-bit number left by five; hi must take lo's top five bits before lo loses
    // them.
    id.hi = (id.hi << 5) | (id.lo >> 59);
    id.lo = (id.lo << 5) | static_cast<std::uint64_t>(d);
  }
  return id;
}

// ULIDs made in the same millisecond sort by their random bits, not in order of creation.
Ulid new_ulid_at(std::uint64_t time_ms) {
  std::uint8_t r[10];
  fill_random(r);
  std::uint64_t lo = 0;
  for (int k = 0; k < 8; ++k) lo = (lo << 8) | r[k];
  const auto hi16 = static_cast<std::uint16_t>((r[8] << 8) | r[9]);
  return ulid_from_parts(time_ms, hi16, lo);
}

Ulid new_ulid() { return new_ulid_at(unix_millis_now()); }

bool random_bytes(std::span<std::uint8_t> out) noexcept {
  if (out.empty()) return true;
  crypto_ready();
  return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::string new_uuid_v4_text() {
  std::uint8_t b[16];
  fill_random(b);
  // The top half of byte 6 becomes the version, so 0xAB turns into 0x4B; byte 8 keeps six bits, so
  // its first digit is 8, 9, a or b.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xF];
  }
  return out;
}

}  // namespace vesk
