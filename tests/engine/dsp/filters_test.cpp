#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "engine/dsp/biquad_design.h"
#include "engine/dsp/control_laws.h"
#include "engine/dsp/four_pole_filter.h"
#include "engine/dsp/gliding_biquad.h"
#include "engine/dsp/two_pole_filter.h"
#include "engine/instance/control_bindings.h"
#include "references.h"
#include "signals.h"

namespace vesk::engine {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Steady-state gain of a per-sample filter for a sine, measured as output RMS / input RMS.
template <typename Step>
double sine_gain(Step step, double hz, double sr) {
  double in2 = 0.0, out2 = 0.0;
  const int settle = static_cast<int>(sr / 2), measure = static_cast<int>(sr / 2);
  for (int i = 0; i < settle + measure; ++i) {
    const double x = std::sin(2.0 * kPi * hz * i / sr);
    const double y = step(x);
    if (i >= settle) in2 += x * x, out2 += y * y;
  }
  return std::sqrt(out2 / in2);
}

TEST(CutoffLaw, MapsTheControlOntoTwentyHertzToSixteenKilohertz) {
  struct Case {
    double x;
    std::uint8_t taper;
    double hz;
  } cases[] = {
      {0.0, kTaperNone, 20.0},
      {1.0, kTaperNone, 16000.0},
      {0.5, kTaperAudio, 20.0 * std::pow(800.0, 9.0 / 99.0)},  // ≈ 36.7 Hz
      {0.5, kTaperLinear, 20.0 * std::sqrt(800.0)},
      {7.0, kTaperNone, 16000.0},  // untapered and unclamped until the final clamp
      {NAN, kTaperLinear, 20.0},   // a taper turns NaN into 0
      {0.5, kTaperReverseAudio, 20.0 * std::pow(800.0, 1.0 - 9.0 / 99.0)},
  };
  for (const Case& c : cases) EXPECT_NEAR(cutoff_law_hz(c.x, c.taper, nullptr), c.hz, 1e-9) << c.x;
  EXPECT_NEAR(cutoff_law_hz(0.5, kTaperAudio, nullptr), 36.7, 0.05);
  const ControlCorrection worn{0.5, 0.1, 0.8};
  EXPECT_NEAR(cutoff_law_hz(1.0, kTaperLinear, &worn), 20.0 * std::pow(800.0, (0.5 + 0.1) * 0.8), 1e-9);
}

TEST(TwoPoleFilter, MorphGoesLowNotchHighAndNaNIsLowPass) {
  // Run three filters on the same input; the notch output must equal low + high, sample for sample.
  TwoPoleState lo, no, hi, nan_state;
  for (int i = 0; i < 200; ++i) {
    const double x = std::sin(0.05 * i) + (i == 3 ? 1.0 : 0.0);
    const double l = engine_two_pole_step(lo, x, 1000.0, 2.0, 0.0, 48000.0);
    const double n = engine_two_pole_step(no, x, 1000.0, 2.0, 0.5, 48000.0);
    const double h = engine_two_pole_step(hi, x, 1000.0, 2.0, 1.0, 48000.0);
    EXPECT_NEAR(n, l + h, 1e-12);
    EXPECT_EQ(engine_two_pole_step(nan_state, x, 1000.0, 2.0, NAN, 48000.0), l);
  }
  auto gain = [](double morph, double hz) {
    TwoPoleState s;
    return sine_gain([&](double x) { return engine_two_pole_step(s, x, 1000.0, 0.7071, morph, 48000.0); }, hz, 48000.0);
  };
  EXPECT_GT(gain(0.0, 100.0), 0.98);
  EXPECT_LT(gain(0.0, 10000.0), 0.02);
  EXPECT_LT(gain(1.0, 100.0), 0.02);
  EXPECT_GT(gain(1.0, 10000.0), 0.98);
  EXPECT_LT(gain(0.5, 1000.0), 0.02);
}

// The trapezoidal state-variable filter is the bilinear transform of the analog one with g =
// tan(π·fc/sr), so each output is the second-order prototype's exactly, with k = 1/q and the morph
// crossing from low to notch to high linearly; cutoff and q clamped to [5, 0.45·sr] and [0.5, 10]. The measure
// is a one-second DFT of f32 samples after the transient has died (the slowest here falls by e^−15
// in the half second): f32 rounding (under 1.2e-7 of the unit input's tone) and that remainder
// (under 1e-6 for a transient ten times the input) leave 1e-5 of the input's size.
TEST(TwoPoleFilter, ResponseIsTheBilinearPrototypesAtEveryMorph) {
  struct Case {
    double fc, q, morph, sr;
    double fc_used, q_used;
  } cases[] = {
      {1000, 0.7071, 0.0, 48000, 1000, 0.7071}, {1000, 4.0, 1.0, 48000, 1000, 4.0},
      {250, 10.0, 0.5, 44100, 250, 10.0},       {5000, 2.0, 0.25, 48000, 5000, 2.0},
      {3000, 0.8, 0.8, 96000, 3000, 0.8},       {30000, 1.0, 0.0, 48000, 21600, 1.0},  // cutoff clamped
      {800, 25.0, 0.0, 48000, 800, 10.0},       {800, 0.1, 1.0, 48000, 800, 0.5},      // q clamped
  };
  for (const Case& c : cases) {
    for (double ratio : {0.25, 0.7, 1.0, 1.5, 4.0}) {
      const double f = std::round(std::fmin(c.fc_used * ratio, 0.45 * c.sr));
      TwoPoleState st;
      const std::complex<double> got = vesk::test::sine_response(
          [&](double x) { return engine_two_pole_step(st, x, c.fc, c.q, c.morph, c.sr); }, f, c.sr);
      const vesk::test::SecondOrder p = vesk::test::second_order_bilinear(f, c.fc_used, 1.0 / c.q_used, c.sr);
      const double t = c.morph;
      const std::complex<double> want =
          t < 0.5 ? p.low * (1.0 - 2.0 * t) + p.notch * (2.0 * t) : p.notch * (2.0 - 2.0 * t) + p.high * (2.0 * t - 1.0);
      EXPECT_LT(std::abs(got - want), 1e-5)
          << "fc " << c.fc << " q " << c.q << " morph " << c.morph << " f " << f;
    }
  }
}

// The four-pole filter is two identical cookbook biquads, each the bilinear prototype at Q from the
// resonance law (1/√2 × 5.65685^r: 1/√2 to 4), so its response is the prototype's squared: low-pass,
// band-pass (0 dB peak each) and high-pass by the mode modulo 3. The same measure and bound.
TEST(FourPoleFilter, ResponseIsTheSquareOfTheBiquadPrototype) {
  struct Case {
    std::uint64_t mode;
    double fc, resonance, sr;
  } cases[] = {{0, 2000, 0.0, 48000}, {0, 300, 1.0, 44100}, {1, 1000, 0.5, 48000},
               {2, 4000, 0.3, 48000}, {2, 600, 1.0, 96000}, {4, 1500, 0.8, 48000}};
  for (const Case& c : cases) {
    const double q = 0.70710678 * std::pow(5.65685425898476, c.resonance);
    for (double ratio : {0.3, 0.8, 1.0, 1.25, 3.0}) {
      const double f = std::round(c.fc * ratio);
      FourPoleFilter filter;
      filter.mode = c.mode;
      const std::complex<double> got = vesk::test::sine_response(
          [&](double x) { return engine_resonance_law(filter, x, c.fc, c.resonance, c.sr); }, f, c.sr);
      const vesk::test::SecondOrder p = vesk::test::second_order_bilinear(f, c.fc, 1.0 / q, c.sr);
      const std::complex<double> one = c.mode % 3 == 0 ? p.low : c.mode % 3 == 1 ? p.band : p.high;
      const std::complex<double> want = one * one;
      EXPECT_LT(std::abs(got - want), 1e-5)
          << "mode " << c.mode << " fc " << c.fc << " r " << c.resonance << " f " << f;
    }
  }
}

TEST(BiquadDesign, ClampsModesAndQ) {
  BiquadCoefs a, b;
  engine_biquad_design(a, 4, 1000.0, 2.0, 48000.0);
  engine_biquad_design(b, 1, 1000.0, 2.0, 48000.0);
  EXPECT_EQ(a.b0, b.b0);
  EXPECT_EQ(a.a2, b.a2);
  engine_biquad_design(a, 0, 1000.0, 20.0, 48000.0);
  engine_biquad_design(b, 0, 1000.0, 8.0, 48000.0);
  EXPECT_EQ(a.a1, b.a1);
  EXPECT_EQ(a.b1, b.b1);
  // Low-pass unity at DC, high-pass unity at Nyquist after normalisation.
  engine_biquad_design(a, 0, 1234.0, 0.9, 44100.0);
  EXPECT_NEAR((a.b0 + a.b1 + a.b2) / (1.0 + a.a1 + a.a2), 1.0, 1e-12);
  engine_biquad_design(a, 2, 1234.0, 0.9, 44100.0);
  EXPECT_NEAR((a.b0 - a.b1 + a.b2) / (1.0 - a.a1 + a.a2), 1.0, 1e-12);
  // A sample rate whose clamp bounds cross stays finite.
  engine_biquad_design(a, 0, 1000.0, 1.0, 1.0);
  EXPECT_TRUE(std::isfinite(a.b0) && std::isfinite(a.a1));
}

TEST(BiquadCoefficients, EightTypesWithHighShelfAboveSevenAndQFloor) {
  const BiquadCoefs t7 = engine_biquad_coefficients(7, 48000.0f, 2000.0f, 0.7f, 6.0f);
  const BiquadCoefs t9 = engine_biquad_coefficients(9, 48000.0f, 2000.0f, 0.7f, 6.0f);
  EXPECT_EQ(t7.b0, t9.b0);
  EXPECT_EQ(t7.a2, t9.a2);
  const BiquadCoefs q0 = engine_biquad_coefficients(5, 48000.0f, 2000.0f, 0.0f, 6.0f);
  const BiquadCoefs q5 = engine_biquad_coefficients(5, 48000.0f, 2000.0f, 0.05f, 6.0f);
  EXPECT_NEAR(q0.b0, q5.b0, 1e-6);
  struct Case {
    std::uint8_t type;
    double hz;
    double db;
  } cases[] = {
      {0, 10.0, 0.0},     {0, 2000.0, -3.0103}, {1, 23000.0, 0.0}, {2, 2000.0, 0.0},
      {3, 2000.0, -300.0}, {4, 500.0, 0.0},     {5, 2000.0, 6.0},   {6, 10.0, 6.0},
      {7, 23000.0, 6.0},
  };
  for (const Case& c : cases) {
    const BiquadCoefs k = engine_biquad_coefficients(c.type, 48000.0f, 2000.0f, 0.70710677f, 6.0f);
    const double db = biquad_magnitude_db(k, c.hz, 48000.0);
    if (c.db < -100.0) EXPECT_LT(db, -100.0) << int(c.type);
    else EXPECT_NEAR(db, c.db, 0.05) << int(c.type);
  }
}

TEST(ResonanceLaw, QRunsFromHalfRootTwoToFourAndTheCascadeIsTwoBiquads) {
  EXPECT_NEAR(resonance_law_q(1.0), 4.0, 1e-7);
  EXPECT_EQ(resonance_law_q(-3.0), resonance_law_q(0.0));
  EXPECT_EQ(resonance_law_q(NAN), 0.70710678);
  FourPoleFilter f;
  engine_resonance_law(f, 1.0, 1000.0, 1.0, 48000.0);
  BiquadCoefs q4;
  engine_biquad_design(q4, 0, 1000.0, 4.0, 48000.0);
  EXPECT_NEAR(f.stage[1].c.b0, q4.b0, 1e-15);
  EXPECT_NEAR(f.stage[0].c.a1, q4.a1, 1e-12);
  // Two Butterworth sections: −6 dB at the cutoff.
  FourPoleFilter g;
  const double at_cutoff =
      sine_gain([&](double x) { return engine_resonance_law(g, x, 1000.0, 0.0, 48000.0); }, 1000.0, 48000.0);
  EXPECT_NEAR(20.0 * std::log10(at_cutoff), -6.02, 0.05);
}

TEST(GlidingBiquad, GlideOneReachesTheTargetAndSettlesOnTheNextStep) {
  GlidingBiquad f = gliding_biquad_at({1.0, 0.0, 0.0, 0.0, 0.0}, 1.0);
  f.target = engine_biquad_coefficients(0, 48000.0f, 1000.0f, 0.7f, 0.0f);
  f.settled = false;
  engine_gliding_biquad_step(f, 0.0f);
  EXPECT_NEAR(f.current.b0, f.target.b0, 1e-15);
  EXPECT_FALSE(f.settled);
  engine_gliding_biquad_step(f, 0.0f);
  EXPECT_TRUE(f.settled);
  // A slow glide moves part of the way.
  GlidingBiquad s = gliding_biquad_at({1.0, 0.0, 0.0, 0.0, 0.0}, 0.25);
  s.target = {0.0, 0.0, 0.0, 0.0, 0.0};
  s.settled = false;
  engine_gliding_biquad_step(s, 0.0f);
  EXPECT_DOUBLE_EQ(s.current.b0, 0.75);
}

// Each step first moves every coefficient by g of its way to the target, so with g = 1 − e^(−1/(τ
// rate)) (the pedal's bands glide with τ = 5 ms) the way left after n steps is e^(−n / (τ rate)): a
// time constant of τ. An FIR b0 + b1 z⁻¹ fed ones answers b0 + b1 of the step before, so its output
// follows the glide sample by sample (to the f32 output's 1e-7). Once the largest way left, measured
// before a step, is under 1e-12, that step lands on the targets and settles.
TEST(GlidingBiquad, CoefficientsGlideWithTheirTimeConstantAndSettleUnder1e12) {
  struct Case {
    double rate, tau;
    BiquadCoefs from, to;
  } cases[] = {
      {48000.0, 0.005, {1.0, 0.0, 0.0, 0.0, 0.0}, {0.25, 0.5, 0.0, 0.0, 0.0}},
      {44100.0, 0.001, {0.2, -0.3, 0.0, 0.0, 0.0}, {1.0, 0.4, 0.0, 0.0, 0.0}},
      {96000.0, 0.02, {0.5, 0.5, 0.0, 0.0, 0.0}, {-0.5, 0.0, 0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    const double g = 1.0 - std::exp(-1.0 / (c.tau * c.rate));
    GlidingBiquad f = gliding_biquad_at(c.from, g);
    f.target = c.to;
    f.settled = false;
    const double way = std::fmax(std::fabs(c.to.b0 - c.from.b0), std::fabs(c.to.b1 - c.from.b1));
    // The step that settles: the first n whose way left before it, way × (1 − g)^n, is under 1e-12.
    const long settles = static_cast<long>(std::ceil(std::log(1e-12 / way) / std::log(1.0 - g)));
    double b1_before = c.from.b1;
    for (long n = 0; n <= settles + 5; ++n) {
      const double left = std::exp(-static_cast<double>(n + 1) / (c.tau * c.rate));
      const double b0 = n >= settles ? c.to.b0 : c.to.b0 + left * (c.from.b0 - c.to.b0);
      const double y = engine_gliding_biquad_step(f, 1.0f);
      if (n > 0) {
        ASSERT_NEAR(y, b0 + b1_before, 2e-7) << c.rate << " step " << n;
      }
      b1_before = n >= settles ? c.to.b1 : c.to.b1 + left * (c.from.b1 - c.to.b1);
      ASSERT_EQ(f.settled, n >= settles) << c.rate << " step " << n;
    }
    EXPECT_EQ(f.current.b0, c.to.b0);
    EXPECT_EQ(f.current.b1, c.to.b1);
  }
}

TEST(ExpCurve, RunsFromZeroToOne) {
  EXPECT_EQ(engine_exp_curve(0.0f), 0.0f);
  EXPECT_NEAR(engine_exp_curve(1.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(engine_exp_curve(0.5f), (std::exp(1.735f) - 1.0f) / 31.136742f, 1e-7f);
  EXPECT_EQ(engine_exp_curve(-2.0f), 0.0f);
  EXPECT_NEAR(engine_exp_curve(3.0f), 1.0f, 1e-6f);
}

TEST(LayerAssignment, ModesSwitchesAndSplitPoint) {
  struct Case {
    std::uint8_t mode, layers;
    std::uint64_t key_mode;
    double note;
    std::vector<int> expected;
  } cases[] = {
      {2, 0, 1, 50, {1}},    {2, 0, 1, 60, {0}},    {2, 0, 2, 50, {0, 1}}, {2, 0, 0, 50, {0}},
      {1, 0, 0, 50, {1}},    {1, 0, 0, 60, {0}},    {1, 1, 0, 50, {1, 0}}, {1, 1, 0, 70, {0}},
      {0, 1, 0, 50, {1, 0}}, {0, 0, 0, 50, {1}},    {4, 1, 0, 80, {1, 0}},
  };
  for (const Case& c : cases) {
    const LayerList l = durvel_layer_assignment({c.mode, c.layers, c.key_mode, 60.0}, c.note);
    std::vector<int> got(l.layer, l.layer + l.count);
    EXPECT_EQ(got, c.expected) << int(c.mode) << "/" << int(c.layers) << "/" << c.key_mode << "/" << c.note;
  }
}

TEST(SweepBypass, SkipsOnlyAnInaudibleIdleSweep) {
  EXPECT_TRUE(engine_sweep_bypassed({0, 19000.0, 0.0, 0.0, 0.0}, 48000.0));
  EXPECT_FALSE(engine_sweep_bypassed({1, 19000.0, 0.0, 0.0, 0.0}, 48000.0));
  EXPECT_FALSE(engine_sweep_bypassed({0, 19000.0, 0.0, 0.5, 0.0}, 48000.0));
  EXPECT_FALSE(engine_sweep_bypassed({0, 1000.0, 1.0, 0.0, 0.0}, 48000.0));
  EXPECT_FALSE(engine_sweep_bypassed({0, 19000.0, 1.0, 0.0, 0.0}, 48000.0));  // lower edge at 9.5 kHz
  // 0.45 × 30 Hz is below 20 Hz: the bounds cross and the test still answers.
  EXPECT_FALSE(engine_sweep_bypassed({0, 19000.0, 0.0, 0.0, 0.0}, 30.0));
}

TEST(FilterGolden, FourPoleAndTwoPoleImpulseResponses) {
  FourPoleFilter f;
  f.mode = 0;
  TwoPoleState s;
  std::vector<double> four, two;
  for (int i = 0; i < 12; ++i) {
    const double x = i == 0 ? 1.0 : 0.0;
    four.push_back(engine_resonance_law(f, x, 2000.0, 0.6, 48000.0));
    two.push_back(engine_two_pole_step(s, x, 2000.0, 3.0, 0.25, 48000.0));
  }
  vesk::test::expect_golden("four_pole", four, std::vector<double>/*GOLDEN:four_pole*/{0.00025605442321754301, 0.0019534126746413062, 0.0073322061438940364, 0.01858525123377288, 0.036708266497913665, 0.061237458124639751, 0.090467834390510704, 0.12177987300522888, 0.15202945622310074, 0.17795591244767389, 0.1965668108037891, 0.20546504484323133}, 1e-12);
  vesk::test::expect_golden("two_pole", two, std::vector<double>/*GOLDEN:two_pole*/{0.48748993038133437, -0.006835645919624822, 0.02765867364301626, 0.0574931794460532, 0.081104168108066865, 0.097463846753711031, 0.10610315626898888, 0.10709620474537665, 0.10101050312388898, 0.088829082498380396, 0.071851906710960811, 0.051584733368298157}, 1e-12);
}

}  // namespace
}  // namespace vesk::engine
