#pragma once
// The check every batch math form shares: its outputs carry exactly the bits of the single call.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace vesk::helvix {

/// Runs `many` over the first n inputs and expects each output bit for bit equal to `one` of that input.
template <class T>
void expect_batch_bits(void (*many)(const T*, T*, std::size_t) noexcept, T (*one)(T) noexcept, const std::vector<T>& xs,
                       std::size_t n, const char* note = "") {
  std::vector<T> out(n);
  many(xs.data(), out.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const T want = one(xs[i]);
    EXPECT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << xs[i] << note;
  }
}

}  // namespace vesk::helvix
