/*
 * Checks the convolution unit against results that can be worked out by hand. Each test builds a
 * unit from an impulse, or from none, and passes its settings in separately through a TableValues.
 * Two tests compare the rendered output with the expected samples; the third looks at in-place
 * processing, resampling and tail lengths.
 */
#include "helvix/fx/convolution_unit.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fx_test_support.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::kRate;
using testing::run;

TEST(ConvolveUnit, MatchesDirectConvolutionWithoutLatency) {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  auto impulse = std::make_shared<ImpulseResponse>();
  impulse->left.resize(6000);
  for (std::size_t k = 0; k < impulse->left.size(); ++k) impulse->left[k] = noise(rng) * std::exp(-static_cast<float>(k) / 1500.0f) * 0.05f;
  impulse->sample_rate = kRate;
  TableValues t;
  t.set("conv1.mix", 1.0f);
  auto unit = convolve_unit_build("conv1", helvix_param_table(), impulse, kRate);
  std::vector<float> in(12000);
  for (float& x : in) x = noise(rng) * 0.3f;
  const auto out = run(*unit, t, in, {}, 37);  // chunk sizes that do not line up with any partition
  double worst = 0;
  // A stride of 7 saves time yet shares no factor with 37, so the checks still reach every
  // position within a chunk.
  for (std::size_t n = 0; n < in.size(); n += 7) {
    double expected = 0;
    // The sum stops at k = n because the input before sample 0 is silence. It is compared with
    // out[n] itself, so even one sample of latency would show.
    for (std::size_t k = 0; k <= n && k < impulse->left.size(); ++k) expected += impulse->left[k] * in[n - k];
    worst = std::max(worst, std::fabs(expected - out[n]));
  }
  EXPECT_LT(worst, 2e-4);
}

TEST(ConvolveUnit, UnitImpulseAndPredelay) {
  auto impulse = std::make_shared<ImpulseResponse>();
  impulse->left = {1.0f};
  TableValues t;
  t.set("conv1.mix", 1.0f);
  auto unit = convolve_unit_build("conv1", helvix_param_table(), impulse, kRate);
  std::vector<float> in(512);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.05f * static_cast<float>(i));
  const auto out = run(*unit, t, in);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-6f) << i;
  t.set("conv1.pre", 0.1f);
  // A new unit starts with no sine left in its history; 0.1 s at 48 kHz puts the click at sample
  // 4800.
  auto delayed = convolve_unit_build("conv1", helvix_param_table(), impulse, kRate);
  std::vector<float> click(6000, 0.0f);
  click[0] = 1.0f;
  const auto heard = run(*delayed, t, click);
  EXPECT_NEAR(heard[4800], 1.0f, 1e-6f);
  EXPECT_NEAR(heard[100], 0.0f, 1e-6f);
}

TEST(ConvolveUnit, WithoutImpulseItPassesDryAndImpulsesAreResampled) {
  TableValues t;
  auto dry = convolve_unit_build("conv1", helvix_param_table(), nullptr, kRate);
  std::vector<float> in = {0.5f, NAN, -0.25f};
  std::vector<float> r = in;
  dry->process(t.values(), UnitContext{}, in, r);
  // Even with no impulse, the NaN is replaced by zero in the caller's buffer.
  EXPECT_EQ(in[1], 0.0f);
  EXPECT_EQ(dry->tail_length(t.values()), 0u);
  const std::vector<float> half_rate(1000, 0.5f);
  EXPECT_EQ(resample_impulse(half_rate, 24000, 48000).size(), 2000u);
  auto impulse = std::make_shared<ImpulseResponse>();
  impulse->left.assign(24000, 0.01f);
  impulse->sample_rate = 24000.0f;
  t.set("conv1.mix", 1.0f);
  auto unit = convolve_unit_build("conv1", helvix_param_table(), impulse, kRate);
  // 24000 samples at 24 kHz last one second, hence 48000 at the unit's rate.
  EXPECT_EQ(unit->tail_length(t.values()), 48000u);
  t.set("conv1.len", 0.01f);
  // The same unit now reports 0.01 x 48000 = 480, so the length is read on each call, not fixed at
  // build.
  EXPECT_EQ(unit->tail_length(t.values()), 480u);
}

}  // namespace
}  // namespace vesk::helvix
