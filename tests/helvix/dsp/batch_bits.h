#pragma once
// The check every batch math form shares: its outputs carry exactly the bits of the single call.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace vesk::helvix {

/// Runs `many` over the first n inputs, into another array and in place, and expects each output bit for
/// bit equal to `one` of that input.
template <class T>
void expect_batch_bits(void (*many)(const T*, T*, std::size_t) noexcept, T (*one)(T) noexcept, const std::vector<T>& xs,
                       std::size_t n, const char* note = "") {
  std::vector<T> out(n);
  many(xs.data(), out.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const T want = one(xs[i]);
    EXPECT_EQ(std::memcmp(&out[i], &want, sizeof want), 0) << xs[i] << note;
  }
  // The batch forms may be given one array for both: each kernel must read its inputs before it writes.
  std::vector<T> same(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(n));
  many(same.data(), same.data(), n);
  EXPECT_EQ(std::memcmp(same.data(), out.data(), n * sizeof(T)), 0) << "in place" << note;
}

}  // namespace vesk::helvix
