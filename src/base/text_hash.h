#pragma once
// The project's text hashes. fnv1a() is the standard 64-bit FNV-1a, for hashes that are written down
// or must match a stated value (ids, seeds, identities); fnv1a_32() its 32-bit form. key_hash() is the
// hash of the in-memory lookup tables: it takes eight bytes per step, so a 20-byte key costs a few
// nanoseconds, and it is never stored (it may change between versions).

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vesk {

/// Any: the 64-bit FNV-1a hash of the bytes of `text` (offset basis 0xcbf29ce484222325, prime
/// 0x100000001b3). O(length), allocates nothing.
constexpr std::uint64_t fnv1a(std::string_view text) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

/// Any: the 32-bit FNV-1a hash of bytes (offset basis 2166136261, prime 16777619).
constexpr std::uint32_t fnv1a_32(const std::uint8_t* bytes, std::size_t size) noexcept {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= bytes[i];
    h *= 16777619u;
  }
  return h;
}

/// Any: the lookup-table hash of `text`: FNV-1a's xor-and-multiply over 8-byte little-endian words
/// (the length folded into the start, the last word overlapping the one before), then a final mix.
/// For in-memory tables only; never store it. Allocates nothing.
inline std::uint64_t key_hash(std::string_view text) noexcept {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t h = 0xcbf29ce484222325ull ^ (n * kMul);
  const auto step = [&h](std::uint64_t word) {
    h = (h ^ word) * kMul;
    h ^= h >> 32;
  };
  const auto load64 = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  if (n >= 8) {
    std::size_t i = 0;
    for (; i + 8 < n; i += 8) step(load64(p + i));
    step(load64(p + n - 8));
  } else if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    step(lo | (static_cast<std::uint64_t>(hi) << 32));
  } else if (n > 0) {
    step(static_cast<unsigned char>(p[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
         (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16));
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 32);
}

/// Hashing for std::unordered_map keyed by std::string and searched with std::string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return static_cast<std::size_t>(key_hash(text)); }
};

}  // namespace vesk
