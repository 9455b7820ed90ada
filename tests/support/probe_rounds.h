#pragma once
// How much longer a seeded probe runs than by default: the whole number its environment variable
// holds (VESK_..._PROBE_ROUNDS), 1 when it is unset, not a number or below 1; and the seed it starts
// from (VESK_..._PROBE_SEED, decimal or 0x hex), else its own; and where a mismatch was met.

#include <cstdint>
#include <cstdlib>
#include <string>

namespace vesk::test {

inline int probe_rounds(const char* name) {
  const char* v = std::getenv(name);
  const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 1;
  return n > 1 ? static_cast<int>(n) : 1;
}

inline std::uint64_t probe_seed(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::strtoull(v, nullptr, 0) : fallback;
}

inline std::string probe_where(std::uint64_t seed, int round, std::size_t step) {
  return "seed " + std::to_string(seed) + " round " + std::to_string(round) + " step " + std::to_string(step);
}

}  // namespace vesk::test
