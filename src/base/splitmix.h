#pragma once
// The SplitMix64 increment and output function, which the seeded streams, the noise and the
// content keys all build on.

#include <cstdint>

namespace vesk {

/// The SplitMix64 increment (the golden ratio's fraction in 64 bits).
inline constexpr std::uint64_t kSplitMixGamma = 0x9e3779b97f4a7c15ULL;

/// Any: the SplitMix64 output function.
constexpr std::uint64_t splitmix64(std::uint64_t z) noexcept {
  z ^= z >> 30;
  z *= 0xbf58476d1ce4e5b9ULL;
  z ^= z >> 27;
  z *= 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return z;
}

}  // namespace vesk
