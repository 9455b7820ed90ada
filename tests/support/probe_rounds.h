#pragma once
// How much longer a seeded probe runs than by default: the whole number its environment variable
// holds (VESK_..._PROBE_ROUNDS), 1 when it is unset, not a number or below 1; the seed it starts
// from (VESK_..._PROBE_SEED, decimal or 0x hex), else its own; the seeds a probe of a fixed list
// runs (its own, and VESK_PROBE_MORE_SEEDS more); and where a mismatch was met.

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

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

// A probe's own seeds, then, for a longer run, VESK_PROBE_MORE_SEEDS further ones: drawn from the
// first of its own and VESK_PROBE_SEED_BASE (decimal or 0x hex, 0 when unset), so that every probe
// and every base meets other seeds.
inline std::vector<std::uint64_t> probe_seeds(std::initializer_list<std::uint64_t> own) {
  std::vector<std::uint64_t> seeds(own);
  const char* v = std::getenv("VESK_PROBE_MORE_SEEDS");
  const long more = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
  std::mt19937_64 draw((seeds.empty() ? 0 : seeds.front()) ^ (probe_seed("VESK_PROBE_SEED_BASE", 0) << 32));
  // Within 32 bits: some probes keep their seed in an unsigned.
  for (long i = 0; i < more; ++i) seeds.push_back(draw() & 0xffffffffULL);
  return seeds;
}

inline std::string probe_where(std::uint64_t seed, int round, std::size_t step) {
  return "seed " + std::to_string(seed) + " round " + std::to_string(round) + " step " + std::to_string(step);
}

}  // namespace vesk::test
