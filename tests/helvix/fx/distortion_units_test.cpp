#include "helvix/fx/distortion_units.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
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

// The harmonic k of curve(A sin): its Fourier amplitude over one cycle, summed finely enough that
// even the hard clip's corners leave under 1e-6.
// The 5 Hz DC blocker's gain at f: |(1 - z^-1) / (1 - R z^-1)|, R = 1 - 2 pi 5 / rate.
double blocker_gain(double f) {
  const double r = 1 - 31.41592653589793 / kRate;
  const std::complex<double> z1 = std::polar(1.0, -6.283185307179586 * f / kRate);
  return std::abs((1.0 - z1) / (1.0 - r * z1));
}

// Each curve's first harmonics against the Fourier series of its transfer curve at that drive, for
// the distortion's four curves and the saturation's Console and Tube (its Tape curve sits between
// emphasis shelves and under hiss, and is checked on its own). The sine's level reaches the curve
// through the first 5 Hz blocker and each harmonic leaves through the second, both worked in; the
// halfband pair keeps the magnitude of everything under 20 kHz flat (its phase turns, so harmonics
// are compared by magnitude, not the waveform by its peaks). At 110 Hz the curve's aliases at twice
// the rate fall between the harmonics over a 4800-sample window. What is left is the oversampler's
// passband ripple (far below 1e-6) and the f32 rounding of some ten steps of the path, so 1e-5 of
// full scale (times the output gain).
TEST(ShapingUnits, HarmonicsFollowTheTransferCurve) {
  using Curve = std::function<double(double)>;
  const auto soft = [](double g) { return Curve([g](double u) { return std::tanh(g * u) / g; }); };
  const auto hard = [](double g) { return Curve([g](double u) { return std::clamp(g * u, -1.0, 1.0); }); };
  const auto fold = [](double g) {
    return Curve([g](double u) {
      const double v = std::fabs(g * u), m = v - 2 * std::floor(v / 2), f = m <= 1 ? m : 2 - m;
      return std::copysign(f, u);
    });
  };
  const auto rectify = [](double g) { return Curve([g](double u) { return std::fabs(g * u) / std::max(g, 1.0); }); };
  const auto console = [](double g, double out) { return Curve([g, out](double u) { return out * std::tanh(g * u); }); };
  const auto tube = [](double g, double b, double out) {
    return Curve([g, b, out](double u) { return out * (std::tanh(g * u + b) - std::tanh(b)) / (1 - std::tanh(b)); });
  };
  struct Setting {
    const char* key;
    float value;
  };
  struct Case {
    const char* note;
    const char* unit;
    float amp;
    std::vector<Setting> settings;
    Curve curve;
    double out_gain = 1;
  };
  const auto gain = [](double db) { return std::pow(10.0, db / 20); };
  const Case cases[] = {
      {"soft, 12 dB", "dist1", 0.5f, {{"mode", 0}, {"drive", 12}}, soft(gain(12))},
      {"soft, 30 dB", "dist1", 0.2f, {{"mode", 0}, {"drive", 30}}, soft(gain(30))},
      {"hard, clipping", "dist1", 0.8f, {{"mode", 1}, {"drive", 6}}, hard(gain(6))},
      {"hard, under the clip", "dist1", 0.7f, {{"mode", 1}, {"drive", 0}}, hard(1)},
      {"fold, folding back", "dist1", 0.75f, {{"mode", 2}, {"drive", 6}}, fold(gain(6))},
      {"fold, past zero", "dist1", 0.6f, {{"mode", 2}, {"drive", 12}}, fold(gain(12))},
      {"rectify, no drive", "dist1", 0.5f, {{"mode", 3}, {"drive", 0}}, rectify(1)},
      {"rectify, driven", "dist1", 0.5f, {{"mode", 3}, {"drive", 18}}, rectify(gain(18))},
      {"console, 6 dB", "sat1", 0.5f, {{"mode", 1}, {"drive", 6}}, console(gain(6), 1)},
      {"console, 24 dB, output -6 dB", "sat1", 0.3f, {{"mode", 1}, {"drive", 24}, {"output", -6}}, console(gain(24), gain(-6)), gain(-6)},
      {"tube, bias 0.3", "sat1", 0.5f, {{"mode", 2}, {"drive", 6}, {"tube.bias", 0.3f}}, tube(gain(6), 0.3, 1)},
      {"tube, bias -0.7", "sat1", 0.4f, {{"mode", 2}, {"drive", 12}, {"tube.bias", -0.7f}}, tube(gain(12), -0.7, 1)},
      {"tube, no bias, output +6 dB", "sat1", 0.5f, {{"mode", 2}, {"drive", 3}, {"tube.bias", 0}, {"output", 6}}, tube(gain(3), 0, gain(6)), gain(6)},
  };
  const double f = 110;
  for (const Case& c : cases) {
    TableValues t;
    const std::string id = c.unit;
    t.set(id + ".tone", 0);
    t.set(id + ".mix", 1);
    for (const Setting& s : c.settings) t.set(id + "." + s.key, s.value);
    auto unit = id == "dist1" ? dist_unit_build("dist1", helvix_param_table(), kRate) : sat_unit_build("sat1", helvix_param_table(), kRate);
    const std::vector<float> out = run(*unit, t, sine(static_cast<float>(f), c.amp, 24000));
    const double reaching = c.amp * blocker_gain(f);
    for (int k = 1; k <= 6; ++k) {
      // Harmonic k of curve(A sin), summed finely enough that even the hard clip's corners leave
      // under 1e-6.
      const auto shaped = [&](double turns) { return c.curve(reaching * std::sin(6.283185307179586 * turns)); };
      const double want = std::abs(vesk::test::fourier_coefficient(shaped, k)) * blocker_gain(k * f);
      const double got = std::abs(vesk::test::tone_of(out, k * f, 19200, kRate));
      EXPECT_NEAR(got, want, 1e-5 * c.out_gain) << c.note << ", harmonic " << k;
    }
  }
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

// The tone control tilts around 1200 Hz: a high shelf of +3T dB after a low shelf of -3T dB. With
// the curve in its straight part (Hard under the clip; Console at 1e-3 of full scale, where tanh bends
// by 3e-7) a sine's gain is that pair's magnitude times the two 5 Hz blockers'; the oversampler's
// phase is left out by comparing magnitudes. f32 rounding and the oversampler's ripple leave under
// 1e-5 of the gain, so 1e-4.
TEST(ShapingUnits, ToneTiltsAroundTwelveHundredHertz) {
  struct Case {
    const char* unit;
    float mode, amp;
  };
  const Case units[] = {{"dist1", 1, 0.25f}, {"sat1", 1, 0.001f}};
  for (const Case& u : units) {
    for (const float tone : {-1.0f, -0.4f, 0.5f, 1.0f}) {
      for (const double hz : {110.0, 600.0, 1200.0, 3000.0, 9000.0}) {
        TableValues t;
        const std::string id = u.unit;
        t.set(id + ".mode", u.mode);
        t.set(id + ".drive", 0);
        t.set(id + ".tone", tone);
        t.set(id + ".mix", 1);
        auto unit = id == "dist1" ? dist_unit_build("dist1", helvix_param_table(), kRate) : sat_unit_build("sat1", helvix_param_table(), kRate);
        const std::vector<float> in = sine(static_cast<float>(hz), u.amp, 24000), out = run(*unit, t, in);
        const double want = std::abs(response(biquad_high_shelf(1200.0f, 0.7071068f, 3.0f * tone, kRate), hz) *
                                     response(biquad_low_shelf(1200.0f, 0.7071068f, -3.0f * tone, kRate), hz)) *
                            blocker_gain(hz) * blocker_gain(hz);
        const double got = std::abs(vesk::test::tone_of(out, hz, 19200, kRate) / vesk::test::tone_of(in, hz, 19200, kRate));
        EXPECT_NEAR(got / want, 1.0, 1e-4) << id << " tone " << tone << " at " << hz << " Hz";
      }
    }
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

// The hold captures a new input whenever its phase, advanced by rate / sample rate a sample, wraps:
// over a second it captures `rate` times (to within one), the captures lie floor or ceil of
// sample rate / rate apart, and in between each output is the last captured input on the grid of
// Q = 2^(bits - 1) (round half up, limited to -1..1). A ramp of distinct values shows which input a
// sample holds.
TEST(LofiUnit, HoldCapturesAtItsRateAndQuantisesToItsGrid) {
  struct Case {
    float sample_rate, rate, bits;
  };
  const Case cases[] = {{48000, 48000, 24}, {48000, 24000, 16}, {48000, 11025, 24}, {48000, 8000, 10},
                        {48000, 7000, 24},  {48000, 200, 24},   {44100, 22050, 12}, {44100, 3000, 8}};
  for (const Case& c : cases) {
    TableValues t;
    t.set("lofi1.rate", c.rate);
    t.set("lofi1.bits", c.bits);
    t.set("lofi1.noise", 0);
    t.set("lofi1.mix", 1);
    auto unit = lofi_unit_build("lofi1", helvix_param_table(), c.sample_rate);
    const auto n = static_cast<std::size_t>(c.sample_rate) / 16 * 16;
    std::vector<float> in(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = -1.1f + 2.2f * static_cast<float>(i) / static_cast<float>(n);  // clips at both ends
    const std::vector<float> out = run(*unit, t, in);
    const float q = std::pow(2.0f, c.bits - 1);
    const auto on_grid = [&](float x) { return std::clamp(std::floor(x * q + 0.5f) / q, -1.0f, 1.0f); };
    // Captures are counted where the ramp is inside -0.99..0.99: in the clipped ends a capture onto
    // the same limit cannot be seen.
    const auto inside = [&](std::size_t i) { return std::fabs(in[i]) < 0.99f; };
    std::size_t held = 0, captures = 0, span = 0, shortest = n, longest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i == 0 || out[i] != on_grid(in[held])) {
        if (i > 0 && inside(held) && inside(i)) {
          shortest = std::min(shortest, i - held);
          longest = std::max(longest, i - held);
        }
        held = i;
        captures += inside(i);
      }
      span += inside(i);
      ASSERT_EQ(out[i], on_grid(in[held])) << c.rate << " at " << i;
    }
    // A capture onto the same grid level as the last one is not seen either, so these are counted
    // only where the ramp moves by more than a grid step between captures (the 16- and 24-bit cases;
    // the coarse grids are checked for what they hold only).
    const double wanted = static_cast<double>(c.rate) / c.sample_rate;
    if (2.2 / wanted / static_cast<double>(n) > 1.0 / q) {
      EXPECT_NEAR(static_cast<double>(captures), wanted * static_cast<double>(span), 1.0) << c.rate;
      EXPECT_EQ(shortest, static_cast<std::size_t>(std::floor(1 / wanted))) << c.rate;
      EXPECT_EQ(longest, static_cast<std::size_t>(std::ceil(1 / wanted))) << c.rate;
    }
  }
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
