#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine::dsp {
namespace {

// The largest magnitude, by its bits, of the lengths around each step of four and thirty-two and a
// block's, with one sample of interest put at every place in turn over a background: the vector form
// and the portable one agree, and both give what the case expects.
TEST(PeakMagnitude, TheVectorFormGivesThePortableValueAtEveryLengthAndPlace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const float big = std::numeric_limits<float>::max();
  struct Case {
    float background;
    float placed;
    float expected;  // the peak of the placed sample with some of the background
    float alone;     // the peak of the placed sample alone
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f, 0.0f},        {0.0f, -0.0f, 0.0f, 0.0f},       {0.25f, -0.5f, 0.5f, 0.5f},
      {-0.25f, 0.125f, 0.25f, 0.125f}, {0.0f, nan, 0.0f, 0.0f},         {0.5f, -nan, 0.5f, 0.0f},
      {nan, 0.75f, 0.75f, 0.75f},      {nan, -nan, 0.0f, 0.0f},         {0.5f, -inf, inf, inf},
      {-inf, 1.0f, inf, 1.0f},         {0.0f, tiny, tiny, tiny},        {-tiny, 1e-40f, 1e-40f, 1e-40f},
      {-1e-40f, -tiny, 1e-40f, tiny},  {1.0f, -big, big, big},          {-big, nan, big, 0.0f},
      {-0.0f, -0.0f, 0.0f, 0.0f},
  };
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
  for (const std::size_t n : {127u, 128u, 129u, 511u, 512u, 513u}) lengths.push_back(n);
  for (const Case& c : cases) {
    for (const std::size_t n : lengths) {
      for (std::size_t at = 0; at < n; ++at) {
        std::vector<float> x(n, c.background);
        x[at] = c.placed;
        // NaNs after the placed sample in its lane keep the lane's maximum.
        for (std::size_t j = at + 4; j < n; j += 4) x[j] = nan;
        const bool background = at > 0 || at + 1 < n;
        const float vector = peak_magnitude(x.data(), n);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(vector), std::bit_cast<std::uint32_t>(peak_magnitude_portable(x.data(), n)))
            << "background " << c.background << ", " << c.placed << " at " << at << " of " << n;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(vector), std::bit_cast<std::uint32_t>(background ? c.expected : c.alone))
            << "background " << c.background << ", " << c.placed << " at " << at << " of " << n;
      }
    }
  }
  EXPECT_EQ(std::bit_cast<std::uint32_t>(peak_magnitude(nullptr, 0)), 0u);
}

}  // namespace
}  // namespace vesk::engine::dsp
