#include "helvix/fx/distortion_units.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fx_test_support.h"
#include "helvix/dsp/biquad.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::kRate;
using testing::run;
using vesk::test::peak;
using vesk::test::sine;

TEST(DistortionUnit, CurvesShapeAsExpected) {
  TableValues t;
  t.set("dist1.drive", 0.0f);
  t.set("dist1.tone", 0.0f);
  struct Case {
    float mode;
    float amp;
    float expected_peak;
  };
  const Case cases[] = {{1, 0.5f, 0.5f}, {1, 2.0f, 1.0f}, {2, 1.0f, 1.0f}, {3, 1.0f, 0.6366f}};  // rectified: the blockers take its mean away
  for (const Case& c : cases) {
    t.set("dist1.mode", c.mode);
    auto unit = dist_unit_build("dist1", helvix_param_table(), kRate);
    const auto out = run(*unit, t, sine(200.0f, c.amp, 9600));
    EXPECT_NEAR(peak(out, 4800), c.expected_peak, 0.06f) << c.mode << " " << c.amp;
  }
  t.set("dist1.mode", 0);
  t.set("dist1.drive", 36.0f);
  auto soft = dist_unit_build("dist1", helvix_param_table(), kRate);
  EXPECT_NEAR(peak(run(*soft, t, sine(200.0f, 0.001f, 9600)), 4800), 0.001f, 0.0002f);
  EXPECT_TRUE(soft->tail_done() == false);
  soft->reset();
  EXPECT_TRUE(soft->tail_done());
}

TEST(SaturationUnit, ConsoleIsTanhAndMixZeroIsDry) {
  TableValues t;
  t.set("sat1.mode", 1);
  t.set("sat1.drive", 0.0f);
  auto unit = sat_unit_build("sat1", helvix_param_table(), kRate);
  EXPECT_NEAR(peak(run(*unit, t, sine(200.0f, 2.0f, 9600)), 4800), std::tanh(2.0f), 0.05f);
  t.set("sat1.mix", 0.0f);
  auto dry = sat_unit_build("sat1", helvix_param_table(), kRate);
  const auto in = sine(300.0f, 0.3f, 320);
  EXPECT_EQ(run(*dry, t, in), in);
  EXPECT_TRUE(dry->tail_done());
  EXPECT_EQ(unit->tail_length(t.values()), 10551u);
  const nlohmann::json doc = unit->state(t.values());
  EXPECT_EQ(doc["name"], "Saturation 1");
  EXPECT_EQ(doc["params"].size(), 21u);
}

TEST(SaturationUnit, TapeAddsHissToSilence) {
  TableValues t;
  t.set("sat1.mode", 0);
  auto unit = sat_unit_build("sat1", helvix_param_table(), kRate);
  const auto out = run(*unit, t, std::vector<float>(4800, 0.0f));
  EXPECT_GT(peak(out, 0), 1e-4f);
  EXPECT_LT(peak(out, 0), 0.01f);
}

std::complex<double> response(const BiquadCoefs& c, double freq) {
  const auto [re, im] = biquad_response(c, static_cast<float>(freq), kRate);
  return {re, im};
}

// At zero wow the Tape path is the Console path through the Tape emphasis pairs and the Tape curve's
// slope 2/pi: the oversampler gets the two curve samples of each input sample in order, so the top
// octave keeps its level and no fraction of a sample is added.
TEST(SaturationUnit, TapeAtZeroWowHasTheConsoleResponseThroughItsShelves) {
  TableValues t;
  t.set("sat1.drive", 0.0f);
  t.set("sat1.tone", 0.0f);
  t.set("sat1.tape.wow", 0.0f);
  t.set("sat1.tape.bias", 0.0f);
  t.set("sat1.tape.speed", 22.5f);
  const BiquadCoefs shelves[4] = {biquad_high_shelf(45.0f, 0.7071068f, 3.0f, kRate), biquad_low_shelf(45.0f, 0.7071068f, -3.0f, kRate),
                                  biquad_low_shelf(45.0f, 0.7071068f, -3.0f, kRate), biquad_high_shelf(45.0f, 0.7071068f, 3.0f, kRate)};
  for (const double freq : {1000.0, 6000.0, 12000.0, 18000.0, 21000.0}) {
    std::complex<double> out[2];
    for (int mode = 0; mode < 2; ++mode) {
      t.set("sat1.mode", static_cast<float>(mode));
      auto unit = sat_unit_build("sat1", helvix_param_table(), kRate);
      out[mode] = vesk::test::tone_of(run(*unit, t, sine(static_cast<float>(freq), 0.02f, 9600)), freq, 4800, kRate);
    }
    std::complex<double> expected = out[1] * (2.0 / 3.141592653589793);
    for (const BiquadCoefs& c : shelves) expected *= response(c, freq);
    EXPECT_LT(std::abs(out[0] / expected - 1.0), 0.012) << freq << " Hz: " << 20.0 * std::log10(std::abs(out[0] / expected))
                                                        << " dB, " << std::arg(out[0] / expected) << " rad";
  }
}

TEST(LofiUnit, QuantisesAndHolds) {
  TableValues t;
  t.set("lofi1.bits", 1);
  t.set("lofi1.rate", 48000);
  auto unit = lofi_unit_build("lofi1", helvix_param_table(), kRate);
  for (const float x : run(*unit, t, sine(100.0f, 0.9f, 960))) EXPECT_TRUE(x == -1.0f || x == 0.0f || x == 1.0f) << x;
  t.set("lofi1.bits", 24);
  t.set("lofi1.rate", 8000);
  auto hold = lofi_unit_build("lofi1", helvix_param_table(), kRate);
  const auto out = run(*hold, t, sine(100.0f, 0.9f, 960));
  int changes = 0;
  for (std::size_t i = 1; i < 96; ++i) changes += out[i] != out[i - 1];
  EXPECT_NEAR(changes, 16, 2);
  t.set("lofi1.mix", 0.0f);
  EXPECT_EQ(hold->tail_length(t.values()), 0u);
}

// The noise is one xorshift64* stream seeded from the instance id's length, left drawn before
// right, each draw (2r - 1) x noise / Q added before rounding to the grid of Q = 2^(bits - 1).
TEST(LofiUnit, NoiseIsUpToOneStepFromItsSeededStream) {
  const struct {
    float bits, noise, input;
  } cases[] = {{8, 1.0f, 0.0f}, {8, 0.5f, 0.0f}, {4, 1.0f, 0.25f / 8.0f}, {12, 1.0f, 0.3f}, {1, 1.0f, 0.0f}};
  for (const auto& c : cases) {
    TableValues t;
    t.set("lofi1.bits", c.bits);
    t.set("lofi1.rate", 48000);
    t.set("lofi1.noise", c.noise);
    t.set("lofi1.mix", 1);
    auto unit = lofi_unit_build("lofi1", helvix_param_table(), kRate);
    std::vector<float> l(4800, c.input), r = l;
    for (std::size_t i = 0; i < l.size(); i += 16)
      unit->process(t.values(), UnitContext{}, std::span(l).subspan(i, 16), std::span(r).subspan(i, 16));
    std::uint64_t state = (std::uint64_t{5} * 68719477171ULL) ^ 11400714819323198485ULL;  // "lofi1"
    const auto draw = [&] {
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      return static_cast<float>((state * 2685821657736338717ULL) >> 40) * (1.0f / 16777216.0f);
    };
    const float q = std::pow(2.0f, c.bits - 1.0f);
    int steps[3] = {};
    for (std::size_t i = 0; i < l.size(); ++i) {
      for (float* out : {&l[i], &r[i]}) {
        const float e = (2.0f * draw() - 1.0f) * c.noise / q;
        const float want = std::clamp(std::floor((c.input + e) * q + 0.5f) / q, -1.0f, 1.0f);
        ASSERT_EQ(*out, want) << c.bits << " " << c.noise << " at " << i;
        const float from_input = std::round((*out - c.input) * q);
        if (std::fabs(from_input) <= 1.0f) ++steps[static_cast<int>(from_input) + 1];
      }
    }
    // Noise 1 on a level of the grid: a step down, none, a step up in proportion 1 : 2 : 1; noise
    // 0.5 never leaves the level.
    if (c.input == 0.0f && c.bits > 1) {
      const double n = 2.0 * static_cast<double>(l.size());
      const double want_down = c.noise == 1.0f ? 0.25 : 0.0;
      EXPECT_NEAR(steps[0] / n, want_down, 0.02) << c.bits << " " << c.noise;
      EXPECT_NEAR(steps[2] / n, want_down, 0.02) << c.bits << " " << c.noise;
    }
  }
}

}  // namespace
}  // namespace vesk::helvix
