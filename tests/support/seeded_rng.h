#pragma once
// A small, portable generator for seeded random tests: the same state gives the same sequence on
// every compiler and platform (the standard library's distributions do not promise that).

#include <cstdint>

namespace vesk::test {

struct SeededRng {
  std::uint64_t s;
  std::uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
  /// 0 to n - 1.
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

}  // namespace vesk::test
