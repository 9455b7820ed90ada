#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "helvix/fx/biquad_state.h"
#include "helvix/fx/fx_unit.h"

namespace vesk::helvix {
namespace {

// The pair flushes against the scalar ones, bit for bit (the reverb's four-lane states take the same
// template as the pair's), each value in either lane beside every other:
// signed zeros, the thresholds and their neighbours, subnormals, the largest finite values,
// infinities and NaNs of both signs.
TEST(BiquadState, LaneFlushesGiveTheScalarFlushesBits) {
  constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
  constexpr float finf = std::numeric_limits<float>::infinity();
  const float floats[] = {0.0f, -0.0f, 1e-30f, -1e-30f, std::nextafter(1e-30f, 0.0f), std::nextafter(1e-30f, 1.0f),
                          -std::nextafter(1e-30f, 0.0f), 1e-40f, -1e-45f, std::numeric_limits<float>::min(), 0.5f,
                          -3.0f, 3.4028235e38f, -3.4028235e38f, finf, -finf, fnan, -fnan};
  for (const float a : floats) {
    for (const float b : floats) {
      const PairFloats got = pair_flush_sample(PairFloats{a, b});
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[0]), std::bit_cast<std::uint32_t>(flush_sample(a))) << a << " " << b;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[1]), std::bit_cast<std::uint32_t>(flush_sample(b))) << a << " " << b;
    }
  }
  constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
  constexpr double dinf = std::numeric_limits<double>::infinity();
  const double doubles[] = {0.0, -0.0, 1e-200, -1e-200, std::nextafter(1e-200, 0.0), std::nextafter(1e-200, 1.0),
                            -std::nextafter(1e-200, 0.0), 1e-100, 4.9e-324, -4.9e-324,
                            std::numeric_limits<double>::min(), 1.0, -2.5, 1.7976931348623157e308,
                            -1.7976931348623157e308, dinf, -dinf, dnan, -dnan};
  for (const double a : doubles) {
    for (const double b : doubles) {
      const PairLanes got = pair_flush_state(PairLanes{a, b});
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[0]), std::bit_cast<std::uint64_t>(flush_state(a))) << a << " " << b;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[1]), std::bit_cast<std::uint64_t>(flush_state(b))) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace vesk::helvix
