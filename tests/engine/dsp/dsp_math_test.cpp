#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {
namespace {

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// The largest magnitude at lengths around whole and part passes of sixteen and of a block, with each
// special value at every place among small samples (NaN is skipped, -0 counts as 0), against one walk
// over them.
TEST(PeakMagnitude, TheLargestMagnitudeAtEveryLengthAndPlace) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  const float specials[] = {-0.75f, 0.5f, -kInf, kInf, 1e-42f, -1e-44f, kNaN, -0.0f};
  for (const std::size_t n : {1u, 3u, 4u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 512u, 513u}) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
      x[i] = (i % 5 == 0) ? -0.0f : (i % 11 == 4) ? kNaN : 0.2f * std::sin(0.3f * static_cast<float>(i));
    for (const float special : specials) {
      for (std::size_t at = 0; at < n; at += (n > 40 ? 37 : 1)) {
        std::vector<float> y = x;
        y[at] = special;
        float want = 0.0f;
        for (const float v : y)
          if (std::abs(v) > want) want = std::abs(v);
        ASSERT_EQ(bits(dsp::peak_magnitude(y.data(), n)), bits(want)) << n << " " << special << " at " << at;
      }
    }
  }
  // Nothing, and only NaN and negative zeros, give 0; an infinity wins.
  EXPECT_EQ(bits(dsp::peak_magnitude(nullptr, 0)), bits(0.0f));
  const std::vector<float> none(19, kNaN), zeros(19, -0.0f);
  EXPECT_EQ(bits(dsp::peak_magnitude(none.data(), none.size())), bits(0.0f));
  EXPECT_EQ(bits(dsp::peak_magnitude(zeros.data(), zeros.size())), bits(0.0f));
  std::vector<float> loud(19, 1.0f);
  loud[9] = -kInf;
  EXPECT_EQ(bits(dsp::peak_magnitude(loud.data(), loud.size())), bits(kInf));
}

}  // namespace
}  // namespace vesk::engine
