#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <span>
#include <vector>

#include "engine/dsp/band_part.h"
#include "engine/dsp/blep_oscillators.h"
#include "engine/dsp/partial_laws.h"
#include "references.h"
#include "signals.h"

namespace vesk::engine {
namespace {

TEST(BlepOscillators, WorkedValues) {
  struct Case {
    const char* what;
    double got;
    double expected;
  } cases[] = {
      {"negative phase wraps", engine_polyblep_pulse(1, -0.25, 0.01, 0.5), engine_polyblep_pulse(1, 0.75, 0.01, 0.5)},
      {"naive saw at dt 0", engine_polyblep_pulse(1, 0.3, 0.0, 0.5), 2 * 0.3 - 1},
      {"pulse width 1 uses 0.95", engine_polyblep_pulse(2, 0.96, 0.0, 1.0), -1.0},
      {"pulse width 0.95 high below", engine_polyblep_pulse(2, 0.94, 0.0, 1.0), 1.0},
      {"blep osc width 1 uses 0.9", engine_blep_osc_sample(false, true, false, 0, 1.0, 0.91, 0.0), -1.0},
      {"saw+pulse mix", engine_saw_pulse_sample({1, 1, 0}, 0.25, 0.0, 0.5), 0.35},
      {"saw only", engine_saw_pulse_sample({1, 0, 0}, 0.25, 0.0, 0.5), -0.5},
      {"none", engine_saw_pulse_sample({0, 0, 0}, 0.25, 0.0, 0.5), 0.0},
      {"mode 2 shape", engine_saw_pulse_sample({2, 0, 0}, 0.25, 0.0, 0.5), 0.0},
      {"triangle", engine_polyblep_pulse(0, 0.25, 0.01, 0.5), 0.0},
      {"square", engine_polyblep_pulse(7, 0.7, 0.0, 0.5), -1.0},
      {"lopsided rise", engine_polyblep_step(1, 0.25, 0.0), 0.0},
      {"lopsided fall end", engine_polyblep_step(1, 0.999999, 0.0), 1.0 - (0.999999 - 0.5) * 2.6666666666666665},
      {"falling ramp", engine_polyblep_step(2, 0.25, 0.0), 0.5},
      {"rising saw", engine_polyblep_step(3, 0.25, 0.0), -0.5},
      {"narrow pulse", engine_polyblep_step(9, 0.1, 0.0), 1.0},
      {"narrow pulse low", engine_polyblep_step(5, 0.2, 0.0), -1.0},
      {"blep osc triangle at start", engine_blep_osc_sample(false, false, true, 0, 0.5, 0.0, 0.0), 1.0},
      {"blep osc saw blended", engine_blep_osc_sample(true, false, false, 1.0, 0.5, 0.5, 0.0), -1.0},
      {"blep osc nothing", engine_blep_osc_sample(false, false, false, 0, 0.5, 0.3, 0.0), 0.0},
      {"blep early", polyblep(0.005, 0.01), 2 * 0.5 - 0.25 - 1},
      {"blep late", polyblep(0.995, 0.01), 0.25 - 1 + 1},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.got, c.expected, 1e-12) << c.what;
}

TEST(BlepOscillators, SawIsBandLimitedAtTheWrap) {
  // Around the wrap the corrected saw moves much less than the naive jump of 2.
  const double dt = 440.0 / 48000.0;
  double largest_step = 0.0, prev = engine_polyblep_pulse(1, 0.0, dt, 0.5);
  for (int i = 1; i < 400; ++i) {
    const double y = engine_polyblep_pulse(1, i * dt, dt, 0.5);
    largest_step = std::fmax(largest_step, std::fabs(y - prev));
    prev = y;
  }
  EXPECT_LT(largest_step, 1.5);  // the naive saw jumps by almost 2
}

TEST(PartialLaws, AmplitudesAndPhases) {
  auto s = [](double y) { return y * y * (3 - 2 * y); };
  struct Case {
    std::int64_t law;
    std::uint64_t n;
    double x, amp, phase;
  } cases[] = {
      {0, 4, 0.3, 0.25, 0},
      {1, 3, 0.3, 1.0 / 3, 0},
      {1, 4, 0.3, 0, 0},
      {2, 4, 0.0, 0.5, 0},
      {3, 2, 0.5, std::pow(2.0, -0.8) * (0.55 * std::sin(3.25 + 2.8) + 1), 1.6},
      {4, 1, 0.0, 1.0, 0},
      {4, 5, 0.9, 0.0, 0},
      {4, 2, 0.1, 0.8 * s(0.7), 0},
      {4, 12, 1.0, 0.3, 0},
      {4, 12, 0.5, 0.0, 0},
      {5, 2, 0.0, (1 + 0.7 * std::exp(-(9.0 / 4)) + 0.05) / 2, 0},
      {6, 4, 0.2, std::pow(4.0, -0.7) * (0.4 * std::sin(0.6 + 8.4) + 1), 0.2 * 0.9 * 4},
      {6, 5, 0.0, std::pow(5.0, -0.7) * 0.3 * (0.4 * std::sin(10.5) + 1), 0},
      {9, 8, 0.0, std::pow(8.0, -0.5), 0},
      {9, 3, 1.0, 0.2 * std::pow(3.0, -0.5),
       ((3ull * 2654435761ull) % 4294967296ull) / 4294967296.0 * 2 * 3.14159265358979323846},
  };
  for (const Case& c : cases) {
    const Partial p = engine_partial_amplitude(c.law, c.n, c.x);
    EXPECT_NEAR(p.amplitude, c.amp, 1e-12) << c.law << "/" << c.n;
    EXPECT_NEAR(p.phase, c.phase, 1e-12) << c.law << "/" << c.n;
  }
}

TEST(BandPart, EndsAfterItsDecayAndDecaysToSilence) {
  EXPECT_FALSE(engine_band_part_ended({0.4, 0, 0, 0.5}, 0.57));
  EXPECT_TRUE(engine_band_part_ended({0.4, 0, 0, 0.5}, 0.5700001));
  BandPartState s{0, 0, 0, 200.0, 1.0, 48000.0, 1234};
  const BandPartValues v{0.2, 0.3, 0.5, 0.5};
  double early = 0.0, late = 0.0;
  for (int i = 0; i < 48000 / 2; ++i) {
    const double y = engine_band_part_tone(s, v, i / 48000.0);
    ASSERT_TRUE(std::isfinite(y));
    if (i < 2400) early = std::fmax(early, std::fabs(y));
    if (i > 12000) late = std::fmax(late, std::fabs(y));
  }
  EXPECT_GT(early, 0.1);
  EXPECT_LT(late, early * 1e-3);
}

// A wave's harmonic k against its Fourier coefficient: at f coprime to the rate, over one second of
// whole cycles, none of the wave's aliases falls on k·f, so a naive wave sampled there would measure
// its coefficient exactly. What is left is the correction, two samples at each edge; over the
// edges' fractional positions (spread evenly at such an f) it scales what the edges give a harmonic
// at ω rad per sample by about 1 − ω²/12 (1.8 % at the 1201 Hz cases' third harmonic, ω = 0.47):
// allowed 1.25 ω²/12 of the edged part's harmonic, and 1e-5 for the f32 samples and the Fourier sums.
TEST(BlepOscillators, HarmonicsAreTheWavesFourierCoefficientsAtTheirPitch) {
  auto sq = [](double t, double w) { return t < w ? 1.0 : -1.0; };
  struct Case {
    const char* what;
    std::function<double(double, double)> osc;  // (phase, dt)
    std::function<double(double)> wave;       // the naive wave over one cycle
    std::function<double(double)> edged;      // the part of it with the edges, where not all of it
  } cases[] = {
      {"triangle", [](double p, double dt) { return engine_polyblep_pulse(0, p, dt, 0.5); },
       [](double t) { return 1 - 4 * std::fabs(t - 0.5); }, [](double) { return 0.0; }},
      {"saw", [](double p, double dt) { return engine_polyblep_pulse(1, p, dt, 0.5); }, [](double t) { return 2 * t - 1; }, nullptr},
      {"pulse 0.3", [](double p, double dt) { return engine_polyblep_pulse(2, p, dt, 0.3); },
       [&](double t) { return sq(t, 0.3); }, nullptr},
      {"pulse width 0.01 uses 0.05", [](double p, double dt) { return engine_polyblep_pulse(2, p, dt, 0.01); },
       [&](double t) { return sq(t, 0.05); }, nullptr},
      {"square", [](double p, double dt) { return engine_polyblep_pulse(3, p, dt, 0.3); },
       [&](double t) { return sq(t, 0.5); }, nullptr},
      {"lopsided triangle", [](double p, double dt) { return engine_polyblep_step(1, p, dt); },
       [](double t) { return t < 0.5 ? 4 * t - 1 : 1 - (t - 0.5) * 2.6666666666666665; }, nullptr},
      {"falling ramp", [](double p, double dt) { return engine_polyblep_step(2, p, dt); }, [](double t) { return 1 - 2 * t; }, nullptr},
      {"rising saw", [](double p, double dt) { return engine_polyblep_step(3, p, dt); }, [](double t) { return 2 * t - 1; }, nullptr},
      {"step square", [](double p, double dt) { return engine_polyblep_step(4, p, dt); }, [&](double t) { return sq(t, 0.5); }, nullptr},
      {"narrow pulse", [](double p, double dt) { return engine_polyblep_step(8, p, dt); }, [&](double t) { return sq(t, 0.15); }, nullptr},
      {"saw and pulse 0.7", [](double p, double dt) { return engine_saw_pulse_sample({1, 1, 0}, p, dt, 0.7); },
       [&](double t) { return (2 * t - 1 + sq(t, 0.7)) * 0.7; }, nullptr},
      {"switches' shape 2", [](double p, double dt) { return engine_saw_pulse_sample({2, 0, 2}, p, dt, 0.4); },
       [&](double t) { return sq(t, 0.4); }, nullptr},
      {"osc saw half triangle", [](double p, double dt) { return engine_blep_osc_sample(true, false, false, 0.5, 0.5, p, dt); },
       [](double t) { return 0.5 * (4 * std::fabs(t - 0.5) - 1) + 0.5 * (2 * t - 1); },
       [](double t) { return 0.5 * (2 * t - 1); }},
      {"osc all three, width 0.95 uses 0.9",
       [](double p, double dt) { return engine_blep_osc_sample(true, true, true, 0.2, 0.95, p, dt); },
       [&](double t) {
         const double tri = 4 * std::fabs(t - 0.5) - 1;
         return (0.2 * tri + 0.8 * (2 * t - 1) + sq(t, 0.9) + tri) / 3;
       },
       [&](double t) { return (0.8 * (2 * t - 1) + sq(t, 0.9)) / 3; }},
  };
  const double sr = 48000.0;
  for (const Case& c : cases) {
    for (const double f : {301.0, 1201.0}) {
      const double dt = f / sr;
      std::vector<float> x(static_cast<std::size_t>(sr));
      for (std::size_t n = 0; n < x.size(); ++n) x[n] = static_cast<float>(c.osc(static_cast<double>(n) * dt, dt));
      for (int k = 1; k <= 3; ++k) {
        const std::complex<double> want = vesk::test::fourier_coefficient(c.wave, k);
        const std::complex<double> got = vesk::test::tone_of(x, k * f, 0, sr);
        const double w = 2.0 * M_PI * k * dt;
        const double edges = std::abs(vesk::test::fourier_coefficient(c.edged ? c.edged : c.wave, k));
        EXPECT_LT(std::abs(got - want), 1.25 * w * w / 12.0 * edges + 1e-5) << c.what << " at " << f << " Hz, harmonic " << k;
      }
    }
  }
}

// A band part sounds a pulse of width w (clamped to 0.02 .. 0.98) at f = base × pitch factor
// (clamped to 20 Hz .. 0.45 rate), centred and scaled by 1 / (|2w − 1| + 1), through a one-pole
// low-pass at 3.5 f (at least 80 Hz), under e^(−6.9078 t / 0.7 D). With the envelope taken out and
// the noise mixed out, its fundamental is that pulse's Fourier coefficient times the low-pass's
// response, to the correction's 1.25 ω²/12 as above (the low-pass's start, at 80 Hz or more, is
// gone after a quarter second). Its pitch from zero crossings is f to 0.5 cents (the first and last
// crossings' times are each off by under a sample in the 40,000 or more between them).
TEST(BandPart, SoundsItsPulseAtItsPitchThroughItsLowPass) {
  struct Case {
    double base, factor, width, sr, f;  // f: the pitch the clamps give
  } cases[] = {
      {200.0, 1.5, 0.5, 48000.0, 300.0}, {100.0, 3.01, 0.3, 44100.0, 301.0}, {10.0, 1.0, 0.5, 48000.0, 20.0},
      {801.0, 1.0, 0.01, 48000.0, 801.0}, {151.0, 1.0, 0.99, 96000.0, 151.0}, {60.0, 20.0, 0.7, 44100.0, 1200.0},
  };
  for (const Case& c : cases) {
    BandPartState s{0, 0, 0, c.base, c.factor, c.sr, 1234};
    const BandPartValues v{1000.0, 0.0, 0.5, c.width};
    const std::size_t settle = static_cast<std::size_t>(c.sr / 4), n = settle + static_cast<std::size_t>(c.sr);
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / c.sr;
      x[i] = static_cast<float>(engine_band_part_tone(s, v, t) / std::exp(-6.9078 * t / 700.0));
    }
    const double w = std::clamp(c.width, 0.02, 0.98), fmax = 0.45 * c.sr;
    const double k = 1.0 - std::exp(-2.0 * M_PI * std::clamp(3.5 * c.f, 80.0, fmax) / c.sr);
    const std::complex<double> lp = k / (1.0 - (1.0 - k) * std::polar(1.0, -2.0 * M_PI * c.f / c.sr));
    const double p0 = std::fmod(static_cast<double>(settle) * c.f / c.sr, 1.0);  // the phase at `settle`
    const std::complex<double> pulse = vesk::test::fourier_coefficient(
        [&](double t) { return ((t < w ? 1.0 : -1.0) - (2 * w - 1)) / (std::fabs(2 * w - 1) + 1); }, 1);
    const std::complex<double> want = pulse * lp * std::polar(1.0, 2.0 * M_PI * p0);
    const std::complex<double> got = vesk::test::tone_of(x, c.f, settle, c.sr);
    const double om = 2.0 * M_PI * c.f / c.sr;
    EXPECT_LT(std::abs(got - want), 1.25 * om * om / 12.0 * std::abs(want) + 1e-5) << c.base << " × " << c.factor;
    const std::span<const float> tail(x.data() + settle, n - settle);
    EXPECT_NEAR(vesk::test::cents(vesk::test::zero_crossing_hz(tail, c.sr), c.f), 0.0, 0.5) << c.base << " × " << c.factor;
  }
}

TEST(OscillatorGolden, BandPartAndLopsidedTriangle) {
  BandPartState s{0, 0, 0, 180.0, 1.5, 44100.0, 99};
  const BandPartValues v{0.3, 0.4, 0.2, 0.3};
  std::vector<double> band, step;
  for (int i = 0; i < 300; ++i) {
    const double y = engine_band_part_tone(s, v, i / 44100.0);
    if (i % 20 == 19) band.push_back(y);
  }
  for (int i = 0; i < 12; ++i) step.push_back(engine_polyblep_step(1, i * 0.09 - 0.02, 0.03));
  vesk::test::expect_golden("band_part", band, std::vector<double>/*GOLDEN:band_part*/{0.55663158621131004, 0.58472560449655242, -0.021973561290979007, -0.19918136565884409, -0.22188970726580848, -0.2149804572772531, -0.26459738209303107, -0.2331114931317991, 0.44473637625686818, 0.52115547881700419, 0.020522528643958482, -0.2278803250482688, -0.25666979200126483, -0.22631484053806769, -0.2721187459693285}, 1e-12);
  vesk::test::expect_golden("lopsided", step, std::vector<double>/*GOLDEN:lopsided*/{-0.31703703703703673, -0.71999999999999997, -0.35999999999999999, 0, 0.35999999999999988, 0.71999999999999975, 0.94666666666666666, 0.70666666666666678, 0.46666666666666679, 0.2266666666666669, -0.013333333333332975, -0.25333333333333319}, 1e-12);
}

}  // namespace
}  // namespace vesk::engine
