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

// The pair's one-instruction conversions against the scalar ones, bit for bit (NaNs as NaNs), each
// value in either lane beside every other: zeros, subnormals, values that round up, down and to even
// or past the largest f32, infinities and NaNs.
TEST(BiquadState, PairConversionsGiveTheScalarConversionsBits) {
  const auto same32 = [](float got, float want) {
    return std::isnan(want) ? std::isnan(got) : std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(want);
  };
  const auto same64 = [](double got, double want) {
    return std::isnan(want) ? std::isnan(got) : std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want);
  };
  constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
  constexpr double dinf = std::numeric_limits<double>::infinity();
  const double doubles[] = {0.0, -0.0, 1.0, 1.0 + 0x1p-24, 1.0 + 0x1p-23 + 0x1p-24, 1.0 + 0x1p-25, -1.0 - 0x1p-24,
                            1e-40, -1e-45, 0x1p-150, 0x1p-149 * 1.5, 4.9e-324, 3.4028235e38, 3.4028236e38, 1e300,
                            -1e300, 1.0 / 3.0, dinf, -dinf, dnan, -dnan};
  for (const double a : doubles) {
    for (const double b : doubles) {
      const PairFloats got = pair_narrow(PairLanes{a, b});
      EXPECT_TRUE(same32(got[0], static_cast<float>(a))) << a << " " << b;
      EXPECT_TRUE(same32(got[1], static_cast<float>(b))) << a << " " << b;
    }
  }
  constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
  constexpr float finf = std::numeric_limits<float>::infinity();
  const float floats[] = {0.0f, -0.0f, 1e-40f, -1e-45f, 0.1f, -3.0f, 3.4028235e38f, finf, -finf, fnan, -fnan};
  for (const float a : floats) {
    for (const float b : floats) {
      const PairLanes got = pair_widen(PairFloats{a, b});
      EXPECT_TRUE(same64(got[0], static_cast<double>(a))) << a << " " << b;
      EXPECT_TRUE(same64(got[1], static_cast<double>(b))) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace vesk::helvix
