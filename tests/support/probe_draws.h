#pragma once
// The draws and the mismatch report most seeded probes share: whole numbers below a bound, chances,
// 64 random bits, uniform doubles and a pick from a table, from the portable generator (the same
// sequence on every compiler); and a report that names the seed, round and step of the first
// mismatch and counts the rest.

#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "probe_rounds.h"
#include "seeded_rng.h"

namespace vesk::test {

struct ProbeDraws {
  SeededRng rng;
  /// salt: each probe's own, so that probes given the same seed draw differently.
  explicit ProbeDraws(std::uint64_t seed, std::uint64_t salt) : rng{seed * 0x9e3779b97f4a7c15ull + salt} {}
  int below(int n) { return rng.below(n); }
  bool chance(int percent) { return rng.below(100) < percent; }
  /// All 64 bits (the generator gives 31 a draw).
  std::uint64_t u64() {
    const std::uint64_t a = rng.next(), b = rng.next(), c = rng.next();
    return a << 62 ^ b << 31 ^ c;
  }
  /// [0, 1)
  double unit() { return static_cast<double>(u64() >> 11) * 0x1p-53; }
  double uni(double lo, double hi) { return lo + (hi - lo) * unit(); }
  template <class T, std::size_t N>
  const T& of(const T (&items)[N]) { return items[below(static_cast<int>(N))]; }
};

struct ProbeReport {
  std::uint64_t seed = 0;
  int round = 0;
  std::size_t step = 0;
  int failures = 0;
  void fail(const std::string& what) {
    if (failures++ == 0) ADD_FAILURE() << probe_where(seed, round, step) << ": " << what;
  }
  void text(const std::string& got, const std::string& want, const std::string& what) {
    if (got != want) fail(what + "\n  got:  " + got + "\n  want: " + want);
  }
};

}  // namespace vesk::test
