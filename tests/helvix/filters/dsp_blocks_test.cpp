// Biquad designers, FFTs and the halfband oversampler.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <complex>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <span>
#include <vector>

#include "base/float_mode.h"
#include "base/wide_kernels.h"
#include "helvix/dsp/biquad.h"
#include "helvix/dsp/fft.h"
#include "helvix/dsp/halfband.h"
#include "kernel_forms.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

TEST(Biquad, LowpassHasUnitGainAtDc) {
  const BiquadCoefs c = biquad_lowpass(1000.0f, 0.7071068f, 48000.0f);
  EXPECT_NEAR((c.b0 + c.b1 + c.b2) / (1.0 + c.a1 + c.a2), 1.0, 1e-12);
  EXPECT_NEAR(biquad_response_db(c, 1000.0f, 48000.0f), -3.0103f, 0.01f);
}

TEST(Biquad, ClampsFrequencyGainAndQ) {
  const auto low = biquad_angle(0.0f, 1.0f, 48000.0f);
  const auto floor = biquad_angle(0.00002f * 48000.0f, 1.0f, 48000.0f);
  EXPECT_DOUBLE_EQ(low.first, floor.first);
  const auto high = biquad_angle(30000.0f, 1.0f, 48000.0f);
  const auto top = biquad_angle(0.4995f * 48000.0f, 1.0f, 48000.0f);
  EXPECT_NEAR(high.first, top.first, 1e-9);
  const BiquadCoefs flat = biquad_peak(1000.0f, 1.0f, 0.0f, 48000.0f);
  EXPECT_DOUBLE_EQ(flat.b0, 1.0 + 0.0 * flat.a1 + (flat.b0 - 1.0));
  EXPECT_NEAR(flat.b0, 1.0, 1e-15);
  EXPECT_NEAR(flat.b2, flat.a2, 1e-15);
  const BiquadCoefs p100 = biquad_peak(1000.0f, 1.0f, 100.0f, 48000.0f);
  const BiquadCoefs p60 = biquad_peak(1000.0f, 1.0f, 60.0f, 48000.0f);
  EXPECT_DOUBLE_EQ(p100.b0, p60.b0);
  EXPECT_NEAR(biquad_response_db(p60, 1000.0f, 48000.0f), 60.0f, 0.01f);
}

TEST(Biquad, NotchAndAllpassResponses) {
  EXPECT_NEAR(biquad_response_db(biquad_bandpass(2000.0f, 3.0f, 48000.0f), 2000.0f, 48000.0f), 0.0f, 1e-3f);
  EXPECT_NEAR(biquad_response_db(biquad_highpass(1000.0f, 0.7071068f, 48000.0f), 20000.0f, 48000.0f), 0.0f, 0.05f);
  EXPECT_LT(biquad_response_db(biquad_notch(2000.0f, 2.0f, 48000.0f), 2000.0f, 48000.0f), -60.0f);
  const BiquadCoefs ap = biquad_allpass(2000.0f, 2.0f, 48000.0f);
  for (const float f : {50.0f, 500.0f, 2000.0f, 9000.0f, 20000.0f}) {
    EXPECT_NEAR(biquad_response_db(ap, f, 48000.0f), 0.0f, 1e-3f) << f;
  }
  EXPECT_NEAR(biquad_response_db(biquad_low_shelf(200.0f, 0.7f, 6.0f, 48000.0f), 20.0f, 48000.0f), 6.0f, 0.1f);
  EXPECT_NEAR(biquad_response_db(biquad_high_shelf(2000.0f, 0.7f, -6.0f, 48000.0f), 20000.0f, 48000.0f), -6.0f, 0.2f);
}

// Every cookbook design is the bilinear transform, prewarped at w0, of its analog prototype: the
// digital response at f is the prototype's at s = j tan(pi f / fs) / tan(pi f0 / fs). The design's
// own z-polynomials are evaluated here, at DC, the corner, an octave either side and high up.
TEST(Biquad, DesignsFollowTheirAnalogPrototypes) {
  using cplx = std::complex<double>;
  constexpr double kFs = 48000.0, kPi = 3.141592653589793;
  struct Design {
    const char* what;
    float f0, q, db;
    BiquadCoefs coefs;
    cplx (*prototype)(cplx s, double q, double a);
  };
  static cplx (*const lp)(cplx, double, double) = [](cplx s, double q, double) { return 1.0 / (s * s + s / q + 1.0); };
  const Design designs[] = {
      {"low-pass", 1000.0f, 0.7071068f, 0.0f, biquad_lowpass(1000.0f, 0.7071068f, 48000.0f), lp},
      {"resonant low-pass", 3000.0f, 6.0f, 0.0f, biquad_lowpass(3000.0f, 6.0f, 48000.0f), lp},
      {"high-pass", 500.0f, 2.0f, 0.0f, biquad_highpass(500.0f, 2.0f, 48000.0f),
       [](cplx s, double q, double) { return s * s / (s * s + s / q + 1.0); }},
      {"band-pass", 2000.0f, 3.0f, 0.0f, biquad_bandpass(2000.0f, 3.0f, 48000.0f),
       [](cplx s, double q, double) { return (s / q) / (s * s + s / q + 1.0); }},
      {"notch", 2000.0f, 2.0f, 0.0f, biquad_notch(2000.0f, 2.0f, 48000.0f),
       [](cplx s, double q, double) { return (s * s + 1.0) / (s * s + s / q + 1.0); }},
      {"all-pass", 700.0f, 0.9f, 0.0f, biquad_allpass(700.0f, 0.9f, 48000.0f),
       [](cplx s, double q, double) { return (s * s - s / q + 1.0) / (s * s + s / q + 1.0); }},
      {"peak boost", 1000.0f, 1.5f, 9.0f, biquad_peak(1000.0f, 1.5f, 9.0f, 48000.0f),
       [](cplx s, double q, double a) { return (s * s + s * a / q + 1.0) / (s * s + s / (a * q) + 1.0); }},
      {"peak cut", 5000.0f, 0.5f, -15.0f, biquad_peak(5000.0f, 0.5f, -15.0f, 48000.0f),
       [](cplx s, double q, double a) { return (s * s + s * a / q + 1.0) / (s * s + s / (a * q) + 1.0); }},
      {"low shelf", 200.0f, 0.7f, 6.0f, biquad_low_shelf(200.0f, 0.7f, 6.0f, 48000.0f),
       [](cplx s, double q, double a) {
         return a * (s * s + std::sqrt(a) / q * s + a) / (a * s * s + std::sqrt(a) / q * s + 1.0);
       }},
      {"high shelf", 2000.0f, 1.2f, -6.0f, biquad_high_shelf(2000.0f, 1.2f, -6.0f, 48000.0f),
       [](cplx s, double q, double a) {
         return a * (a * s * s + std::sqrt(a) / q * s + 1.0) / (s * s + std::sqrt(a) / q * s + a);
       }},
  };
  for (const Design& d : designs) {
    // A is kept as an f32 (the level helpers' type): the prototype takes that A, and the designs
    // are held to 1e-9, the double arithmetic's error (the angle by the quarter-turn series is good
    // to about 1e-15) with room for the conditioning of low corners and high Q.
    const double a = static_cast<float>(std::pow(10.0, static_cast<double>(d.db) / 40.0)), warp = std::tan(kPi * d.f0 / kFs);
    for (const double ratio : {0.0, 0.5, 1.0, 2.0, 8.0}) {
      const double f = std::min(ratio * d.f0, 20000.0);
      const cplx z1 = std::polar(1.0, -2.0 * kPi * f / kFs), z2 = z1 * z1;
      const cplx got = (d.coefs.b0 + d.coefs.b1 * z1 + d.coefs.b2 * z2) / (1.0 + d.coefs.a1 * z1 + d.coefs.a2 * z2);
      const cplx want = d.prototype(cplx(0.0, std::tan(kPi * f / kFs) / warp), d.q, a);
      EXPECT_NEAR(std::abs(got - want), 0.0, 1e-9 * std::max(std::abs(want), 1.0)) << d.what << " at " << f;
    }
  }
}

TEST(Svf, DesignDefaultsAndEdgeQs) {
  Svf s = svf_default();
  EXPECT_NEAR(s.k, 1.0f / 0.7071068f, 1e-6f);
  svf_design(s, 1000.0f, std::nanf(""), 48000.0f);
  EXPECT_EQ(s.k, 1.4142271f);
  svf_design(s, 1000.0f, 0.0f, 48000.0f);
  EXPECT_EQ(s.k, 50.0f);
  const double g = std::tan(3.141592653589793 * 1000.0 / 48000.0);
  EXPECT_NEAR(s.a2 / s.a1, g, 1e-6);
}

TEST(Fft, PlanSizesAndRoundTrip) {
  EXPECT_EQ(fft_plan_new(1000).size, 1024u);
  EXPECT_EQ(fft_plan_new(0).size, 1u);
  EXPECT_EQ(fft_plan_new(1).cosine.size(), 1u);
  const FftPlan64 plan = fft_plan_new(64);
  std::vector<double> re(64), im(64), re0(64), im0(64);
  for (int i = 0; i < 64; ++i) {
    re[i] = re0[i] = std::sin(0.3 * i) + 0.1 * i;
    im[i] = im0[i] = std::cos(0.7 * i);
  }
  fft_forward(plan, re, im);
  // Bin 3 against a direct DFT.
  double dr = 0, di = 0;
  for (int n = 0; n < 64; ++n) {
    const double a = -2.0 * 3.141592653589793 * 3 * n / 64;
    dr += re0[n] * std::cos(a) - im0[n] * std::sin(a);
    di += re0[n] * std::sin(a) + im0[n] * std::cos(a);
  }
  EXPECT_NEAR(re[3], dr, 1e-9);
  EXPECT_NEAR(im[3], di, 1e-9);
  fft_inverse(plan, re, im);
  for (int i = 0; i < 64; ++i) {
    EXPECT_NEAR(re[i], re0[i], 1e-12);
    EXPECT_NEAR(im[i], im0[i], 1e-12);
  }
}

TEST(Fft, ImpulseIsFlatAndShortArraysAreLeftAlone) {
  const FftPlan32 plan = fft32_plan_new(16);
  std::vector<float> re(16, 0.0f), im(16, 0.0f);
  re[0] = 1.0f;
  fft32_forward(plan, re, im);
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(re[i], 1.0f);
    EXPECT_FLOAT_EQ(im[i], 0.0f);
  }
  std::vector<float> short_re(8, 2.0f), short_im(8, 0.0f);
  fft32_forward(plan, short_re, short_im);
  EXPECT_EQ(short_re[0], 2.0f);
}

// Both transforms against a direct DFT (kernel e^(-2 pi j k m / n), in double) at every bin of every
// size up to 512, and back. Rounding in a radix-2 transform grows as log2 n per value; the bounds
// are a few ulps of the transform's scale (the input's RMS times sqrt n) times log2 n.
TEST(Fft, EveryBinMatchesTheDirectDftInBothPrecisions) {
  constexpr double kPi = 3.141592653589793;
  std::uint32_t seed = 0x2468aceu;
  auto noise = [&] { return static_cast<double>(vesk::test::xorshift32(seed)) / 2147483648.0 - 1.0; };
  for (std::size_t n = 1; n <= 512; n *= 2) {
    std::vector<double> re(n), im(n);
    for (std::size_t i = 0; i < n; ++i) {
      re[i] = noise();
      im[i] = noise();
    }
    std::vector<float> re32(re.begin(), re.end()), im32(im.begin(), im.end());
    std::vector<double> dr(n), di(n);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t m = 0; m < n; ++m) {
        const double a = -2.0 * kPi * static_cast<double>((k * m) % n) / static_cast<double>(n);
        // The f32 transform is compared with the DFT of its own rounded input.
        dr[k] += re32[m] * std::cos(a) - im32[m] * std::sin(a);
        di[k] += re32[m] * std::sin(a) + im32[m] * std::cos(a);
      }
    }
    const std::vector<double> re0 = re, im0 = im;
    for (std::size_t i = 0; i < n; ++i) {
      re[i] = re32[i];
      im[i] = im32[i];
    }
    const FftPlan64 plan = fft_plan_new(n);
    const FftPlan32 plan32 = fft32_plan_new(n);
    fft_forward(plan, re, im);
    fft32_forward(plan32, re32, im32);
    const double stages = std::max(1.0, std::log2(static_cast<double>(n))), scale = std::sqrt(static_cast<double>(n));
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(re[k], dr[k], 8 * 2.2e-16 * scale * stages) << n << " bin " << k;
      EXPECT_NEAR(im[k], di[k], 8 * 2.2e-16 * scale * stages) << n << " bin " << k;
      EXPECT_NEAR(re32[k], dr[k], 8 * 1.2e-7 * scale * stages) << n << " f32 bin " << k;
      EXPECT_NEAR(im32[k], di[k], 8 * 1.2e-7 * scale * stages) << n << " f32 bin " << k;
    }
    fft32_inverse(plan32, re32, im32);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_NEAR(re32[i], static_cast<float>(re0[i]), 8 * 1.2e-7 * stages) << n << " f32 back " << i;
      EXPECT_NEAR(im32[i], static_cast<float>(im0[i]), 8 * 1.2e-7 * stages) << n << " f32 back " << i;
    }
  }
}

TEST(Halfband, FactorsAndPassband) {
  EXPECT_EQ(halfband_new(0).factor, 1u);
  EXPECT_EQ(halfband_new(3).factor, 2u);
  EXPECT_EQ(halfband_new(9).factor, 4u);
  for (const std::uint32_t f : {2u, 4u}) {
    Halfband up = halfband_new(f), down = halfband_new(f);
    // A 1 kHz tone at 48 kHz survives the round trip at its level; a tone near the oversampled
    // Nyquist is removed by the decimator.
    std::vector<float> in(4096), over(4096 * f), back(4096);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(2 * 3.141592653589793 * 1000 * i / 48000.0));
    EXPECT_EQ(halfband_upsample(up, in, over), in.size());
    EXPECT_EQ(halfband_downsample(down, over, back), in.size());
    double peak = 0;
    for (std::size_t i = 2048; i < back.size(); ++i) peak = std::max(peak, std::fabs(static_cast<double>(back[i])));
    EXPECT_NEAR(peak, 1.0, 0.01) << f;
    Halfband d2 = halfband_new(f);
    std::vector<float> hi(4096 * f);
    for (std::size_t i = 0; i < hi.size(); ++i) hi[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    halfband_downsample(d2, hi, back);
    double hp = 0;
    for (std::size_t i = 2048; i < back.size(); ++i) hp = std::max(hp, std::fabs(static_cast<double>(back[i])));
    EXPECT_LT(hp, 1e-3) << f;
  }
}

// The response of each direction against its branches. A branch is a chain of first-order
// all-passes (a + z^-1) / (1 + a z^-1) at the lower rate of its stage; a stage's two branches,
// one a sample later, average to H(z) = (B0(z^2) + z^-1 B1(z^2)) / 2 at the higher rate, and
// factor 4 is stage A's H_A(z) times stage B's H_B(z^2). Downsampling passes a tone at f with
// |H(f)| and folds one from the stopband back with |H(f)|; upsampling keeps the tone with |H(f)|
// and leaves its image at 48 kHz - f with |H(48 kHz - f)|.
TEST(Halfband, ResponsesFollowTheirAllpassBranches) {
  using cplx = std::complex<double>;
  constexpr double kBase = 48000.0, kPi = 3.141592653589793;
  const std::vector<double> steep[2] = {{0.0457282551, 0.33250165, 0.663202524, 0.933855951},
                                        {0.168087885, 0.504486322, 0.803781211}};
  const std::vector<double> wide[2] = {{0.0456300564, 0.408605784}, {0.181047648, 0.75563097}};
  auto branch = [](const std::vector<double>& coefs, cplx zi) {
    cplx g = 1.0;
    for (const double a : coefs) g *= (a + zi) / (1.0 + a * zi);
    return g;
  };
  auto stage = [&](const std::vector<double>* b, cplx zi) { return 0.5 * (branch(b[0], zi * zi) + zi * branch(b[1], zi * zi)); };
  // |H| at f Hz for a factor (the higher rate is factor x 48 kHz).
  auto response = [&](std::uint32_t factor, double f) {
    const cplx zi = std::polar(1.0, -2.0 * kPi * f / (factor * kBase));
    return std::abs(factor == 2 ? stage(steep, zi) : stage(wide, zi) * stage(steep, zi * zi));
  };
  auto folded = [](double f) {
    const double g = std::fmod(f, kBase);
    return g > kBase / 2 ? kBase - g : g;
  };
  // Tones on 10 Hz steps: whole cycles in 4800 samples at 48 kHz. Passband, edge, transition and
  // stopband of each factor.
  const struct {
    std::uint32_t factor;
    std::vector<double> tones;
  } cases[] = {{2, {1000, 10000, 18000, 20000, 21000, 22500, 25500, 27000, 30000, 40000, 46000}},
               {4, {1000, 15000, 20000, 22500, 26000, 30000, 45000, 50000, 70000, 93000}}};
  const std::size_t settle = 4800, window = 4800;
  // The tones are made in double and rounded once: a phase kept in f32 would smear them by far more
  // than the stopband lets through.
  auto tone = [](double f, std::size_t n, double rate) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(std::sin(2.0 * kPi * std::fmod(f * static_cast<double>(i), rate) / rate));
    return x;
  };
  for (const auto& c : cases) {
    const double high = c.factor * kBase;
    for (const double f : c.tones) {
      const double want = response(c.factor, f);
      // f32 arithmetic leaves a floor near 1e-7 of full scale; 3e-6 (-110 dB) is far below any
      // stopband these branches give and far above that floor. In the passband, 1e-4 (0.001 dB).
      const double tol = std::max(1e-4 * want, 3e-6);
      Halfband down = halfband_new(c.factor);
      const std::vector<float> in = tone(f, (settle + window) * c.factor, high);
      std::vector<float> out(settle + window);
      ASSERT_EQ(halfband_downsample(down, in, out), out.size());
      EXPECT_NEAR(std::abs(vesk::test::tone_of(out, folded(f), settle, kBase)), want, tol) << "down " << c.factor << " at " << f;
      if (f >= kBase / 2) continue;
      Halfband up = halfband_new(c.factor);
      const std::vector<float> base = tone(f, settle + window, kBase);
      std::vector<float> over((settle + window) * c.factor);
      ASSERT_EQ(halfband_upsample(up, base, over), base.size());
      EXPECT_NEAR(std::abs(vesk::test::tone_of(over, f, settle * c.factor, high)), want, tol) << "up " << c.factor << " at " << f;
      EXPECT_NEAR(std::abs(vesk::test::tone_of(over, kBase - f, settle * c.factor, high)), response(c.factor, kBase - f), tol)
          << "up " << c.factor << " image of " << f;
    }
  }
}

// A state with a factor halfband_new never gives is a fault of the code: every entry stops on it.
TEST(HalfbandDeathTest, AFactorNotMadeByItsMakerStops) {
  std::vector<float> in(16), out(64);
  for (const auto& [factor, text] : {std::pair{0u, "chunk size must be non-zero"}, std::pair{3u, "a halfband factor is 1, 2 or 4"},
                                     std::pair{8u, "a halfband factor is 1, 2 or 4"}}) {
    Halfband h = halfband_new(2);
    h.factor = factor;
    EXPECT_DEATH((void)halfband_upsample(h, in, out), text) << factor;
    EXPECT_DEATH((void)halfband_downsample(h, out, in), text) << factor;
    Halfband h2 = h;
    Halfband* both[2] = {&h, &h2};
    const std::span<const float> ins[2] = {in, in};
    const std::span<float> outs[2] = {out, out};
    EXPECT_DEATH(halfband_upsample_many(both, ins, outs, 2), text) << factor;
  }
}

// A value at factor 1 and what it becomes: kept where 1e-30 <= |x| <= the largest finite value,
// else +0.
struct FactorOneCase {
  float in;
  float out;
};
constexpr float kBig = 3.4028235e38f;
const FactorOneCase kFactorOneCases[] = {
    {0.25f, 0.25f},   {-3.0f, -3.0f}, {1e-30f, 1e-30f}, {-1e-30f, -1e-30f}, {9.9e-31f, 0.0f},
    {-9.9e-31f, 0.0f}, {1e-40f, 0.0f}, {-0.0f, 0.0f},    {kBig, kBig},       {-kBig, -kBig},
    {INFINITY, 0.0f}, {-INFINITY, 0.0f}, {NAN, 0.0f},   {-NAN, 0.0f}};

// At factor 1 both ways only clean each value; every value at every place of runs of 0 to 11 (whole
// fours and the rest).
TEST(Halfband, FactorOneKeepsOrClearsEachValue) {
  for (std::size_t n = 0; n < 12; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      for (const FactorOneCase& c : kFactorOneCases) {
        std::vector<float> in(n, 0.5f), up(n, 7.0f), down(n, 7.0f);
        in[at] = c.in;
        Halfband u = halfband_new(1), d = halfband_new(1);
        ASSERT_EQ(halfband_upsample(u, in, up), n);
        ASSERT_EQ(halfband_downsample(d, in, down), n);
        for (std::size_t i = 0; i < n; ++i) {
          const float want = i == at ? c.out : 0.5f;
          EXPECT_EQ(std::bit_cast<std::uint32_t>(up[i]), std::bit_cast<std::uint32_t>(want)) << n << " " << at << " " << c.in;
          EXPECT_EQ(std::bit_cast<std::uint32_t>(down[i]), std::bit_cast<std::uint32_t>(want)) << n << " " << at << " " << c.in;
        }
      }
    }
  }
}

// Channels at factor 1 in one call, up and down, keep or clear each value as one call per channel
// does, in the portable and the wide form: every value at every place of the usual chunk of 16 (which
// the wide form flushes in one run), and with one channel's chunk, at any place among the channels, of
// another length (which sends it and those after it through calls of their own). Past the count
// nothing is written.
TEST(Halfband, FactorOneChannelsKeepOrClearEachValue) {
  constexpr std::size_t kCases = std::size(kFactorOneCases);
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {false, true}) {
    use_wide_kernels(wide);
    for (int channels = 1; channels <= 4; ++channels) {
      for (const std::size_t last : {16u, 12u, 17u}) {
        for (std::size_t shift = 0; shift < kCases; ++shift) {
          Halfband states[4] = {halfband_new(1), halfband_new(1), halfband_new(1), halfband_new(1)};
          Halfband* held[4] = {&states[0], &states[1], &states[2], &states[3]};
          // Each channel's values start at another case; its outputs are 3 longer than its input. The
          // channel of length `last` moves with the shift.
          std::vector<float> in[4], up[4], down[4];
          std::span<const float> ins[4];
          std::span<float> ups[4], downs[4];
          for (int ch = 0; ch < channels; ++ch) {
            for (std::size_t i = 0; i < (ch == static_cast<int>(shift) % channels ? last : 16); ++i)
              in[ch].push_back(kFactorOneCases[(i + shift + 5 * ch) % kCases].in);
            ins[ch] = in[ch];
            ups[ch] = up[ch] = std::vector<float>(in[ch].size() + 3, 7.0f);
            downs[ch] = down[ch] = up[ch];
          }
          halfband_upsample_many(held, ins, ups, channels);
          halfband_downsample_many(held, ins, downs, channels);
          for (int ch = 0; ch < channels; ++ch) {
            for (std::size_t i = 0; i < up[ch].size(); ++i) {
              const float want = i < in[ch].size() ? kFactorOneCases[(i + shift + 5 * ch) % kCases].out : 7.0f;
              ASSERT_EQ(std::bit_cast<std::uint32_t>(up[ch][i]), std::bit_cast<std::uint32_t>(want))
                  << "up wide " << wide << " channels " << channels << " last " << last << " channel " << ch << " at "
                  << i;
              ASSERT_EQ(std::bit_cast<std::uint32_t>(down[ch][i]), std::bit_cast<std::uint32_t>(want))
                  << "down wide " << wide << " channels " << channels << " last " << last << " channel " << ch
                  << " at " << i;
            }
          }
        }
      }
    }
  }
}

// Sample-by-sample state: any chunking of the same signal gives the same samples.
TEST(Halfband, ChunksContinueSeamlessly) {
  for (const std::uint32_t f : {2u, 4u}) {
    std::vector<float> in(64 * f);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(0.37 * i));
    Halfband whole = halfband_new(f), chunked = halfband_new(f);
    std::vector<float> a(64), b(64);
    EXPECT_EQ(halfband_downsample(whole, in, a), 64u);
    for (std::size_t c = 0; c < 64; c += 8) {
      halfband_downsample(chunked, std::span<const float>(in).subspan(c * f, 8 * f), std::span<float>(b).subspan(c, 8));
    }
    EXPECT_EQ(a, b) << f;
    Halfband up1 = halfband_new(f), up2 = halfband_new(f);
    std::vector<float> u1(64 * f), u2(64 * f);
    halfband_upsample(up1, std::span<const float>(in).first(64), u1);
    for (std::size_t c = 0; c < 64; c += 16) {
      halfband_upsample(up2, std::span<const float>(in).subspan(c, 16), std::span<float>(u2).subspan(c * f, 16 * f));
    }
    EXPECT_EQ(u1, u2) << f;
  }
}

// One allpass branch as its plain recurrence, sample by sample.
struct Branch {
  AllpassBranch b;
  float run(float x) {
    auto flush = [](float v) { return std::fabs(v) >= 1e-30f && std::fabs(v) <= 3.4028235e38f ? v : 0.0f; };
    x = flush(x);
    for (int i = 0; i < b.count; ++i) {
      const float y = flush(b.x_prev[i] + b.coef[i] * (x - b.y_prev[i]));
      b.x_prev[i] = x;
      b.y_prev[i] = y;
      x = y;
    }
    return x;
  }
};

// The oversampler's branches, whichever way they are run, give the bits of the plain recurrence run
// sample by sample: y = flush(x_prev + c (x - y_prev)) per section, branch outputs interleaved going
// up and halved sums going down; tiny, infinite and NaN inputs included.
TEST(Halfband, MatchesTheSampleBySampleRecurrence) {
  std::vector<float> in(200);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(std::sin(0.23 * i) + 0.3 * std::cos(1.9 * i));
  in[17] = 1e-35f;
  in[40] = INFINITY;
  in[41] = std::nanf("");
  for (const std::uint32_t f : {2u, 4u}) {
    Halfband h = halfband_new(f);
    Branch a0{halfband_branch(h.up, false, 0)}, a1{halfband_branch(h.up, false, 1)};
    Branch b0{halfband_branch(h.up, true, 0)}, b1{halfband_branch(h.up, true, 1)};
    std::vector<float> want;
    for (const float x : in) {
      const float u[2] = {b0.run(x), b1.run(x)};
      for (const float v : u) {
        if (f == 2) {
          want.push_back(v);
        } else {
          want.push_back(a0.run(v));
          want.push_back(a1.run(v));
        }
      }
    }
    std::vector<float> got(in.size() * f);
    for (std::size_t c = 0; c < in.size(); c += 50)
      halfband_upsample(h, std::span<const float>(in).subspan(c, 50), std::span<float>(got).subspan(c * f, 50 * f));
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << f << " up " << i;

    Branch d0{halfband_branch(h.down, false, 0)}, d1{halfband_branch(h.down, false, 1)};
    Branch e0{halfband_branch(h.down, true, 0)}, e1{halfband_branch(h.down, true, 1)};
    std::vector<float> down_want;
    for (std::size_t i = 0; i + f <= in.size(); i += f) {
      const float* x = in.data() + i;
      if (f == 2) {
        down_want.push_back(0.5f * (e0.run(x[1]) + e1.run(x[0])));
      } else {
        const float u0 = 0.5f * (d0.run(x[1]) + d1.run(x[0]));
        const float u1 = 0.5f * (d0.run(x[3]) + d1.run(x[2]));
        down_want.push_back(0.5f * (e0.run(u1) + e1.run(u0)));
      }
    }
    std::vector<float> down(in.size() / f);
    ASSERT_EQ(halfband_downsample(h, in, down), down_want.size());
    for (std::size_t i = 0; i < down.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(down[i]), std::bit_cast<std::uint32_t>(down_want[i])) << f << " down " << i;
  }
}

// Two channels side by side give each channel's own bits, at every factor, over chunks longer than
// the oversampler's pieces; channels of different factors fall back to one call each.
TEST(Halfband, ChannelPairsMatchSeparateCalls) {
  std::vector<float> l(150), r(150);
  for (std::size_t i = 0; i < l.size(); ++i) {
    l[i] = static_cast<float>(std::sin(0.31 * i));
    r[i] = static_cast<float>(std::cos(0.17 * i) * 0.5);
  }
  r[33] = std::nanf("");
  for (const std::uint32_t f : {1u, 2u, 4u}) {
    Halfband pl = halfband_new(f), pr = halfband_new(f), sl = halfband_new(f), sr = halfband_new(f);
    std::vector<float> a(l.size() * f), b(l.size() * f), c(l.size() * f), d(l.size() * f);
    halfband_upsample_pair(pl, pr, l, r, a, b);
    halfband_upsample(sl, l, c);
    halfband_upsample(sr, r, d);
    EXPECT_EQ(0, std::memcmp(a.data(), c.data(), a.size() * 4)) << f;
    EXPECT_EQ(0, std::memcmp(b.data(), d.data(), b.size() * 4)) << f;
    std::vector<float> da(l.size()), db(l.size()), dc(l.size()), dd(l.size());
    halfband_downsample_pair(pl, pr, a, b, da, db);
    halfband_downsample(sl, c, dc);
    halfband_downsample(sr, d, dd);
    EXPECT_EQ(0, std::memcmp(da.data(), dc.data(), da.size() * 4)) << f;
    EXPECT_EQ(0, std::memcmp(db.data(), dd.data(), db.size() * 4)) << f;
  }
  Halfband two = halfband_new(2), four = halfband_new(4), two_alone = halfband_new(2), four_alone = halfband_new(4);
  std::vector<float> a(64), b(64), c(64), d(64);
  halfband_upsample_pair(two, four, std::span<const float>(l).first(16), std::span<const float>(r).first(16), a, b);
  halfband_upsample(two_alone, std::span<const float>(l).first(16), c);
  halfband_upsample(four_alone, std::span<const float>(r).first(16), d);
  EXPECT_EQ(0, std::memcmp(a.data(), c.data(), 32 * 4));
  EXPECT_EQ(0, std::memcmp(b.data(), d.data(), 64 * 4));
}

// One to four channels in one loop (up to two vectors of lanes) give each channel's own bits, at
// both factors, up and down; a channel of another factor makes every channel run alone.
TEST(Halfband, ManyChannelsMatchSeparateCalls) {
  constexpr std::size_t kIn = 150;
  std::vector<float> src[4];
  for (int ch = 0; ch < 4; ++ch) {
    src[ch].resize(kIn);
    for (std::size_t i = 0; i < kIn; ++i) src[ch][i] = static_cast<float>(std::sin(0.11 * (ch + 1) * i) * (1.0 - 0.2 * ch));
  }
  src[2][40] = INFINITY;
  for (const std::uint32_t f : {2u, 4u}) {
    for (int channels = 1; channels <= 4; ++channels) {
      Halfband many[4], alone[4];
      Halfband* states[4];
      std::vector<float> up[4], up_alone[4], down[4], down_alone[4];
      std::span<const float> in[4], up_in[4];
      std::span<float> up_out[4], down_out[4];
      for (int ch = 0; ch < channels; ++ch) {
        many[ch] = halfband_new(f);
        alone[ch] = halfband_new(f);
        states[ch] = &many[ch];
        up[ch].assign(kIn * f, 0.0f);
        up_alone[ch].assign(kIn * f, 0.0f);
        down[ch].assign(kIn, 0.0f);
        down_alone[ch].assign(kIn, 0.0f);
        in[ch] = src[ch];
        up_out[ch] = up[ch];
        up_in[ch] = up[ch];
        down_out[ch] = down[ch];
      }
      halfband_upsample_many(states, in, up_out, channels);
      halfband_downsample_many(states, up_in, down_out, channels);
      for (int ch = 0; ch < channels; ++ch) {
        halfband_upsample(alone[ch], src[ch], up_alone[ch]);
        halfband_downsample(alone[ch], up_alone[ch], down_alone[ch]);
        EXPECT_EQ(0, std::memcmp(up[ch].data(), up_alone[ch].data(), up[ch].size() * 4)) << f << " " << channels;
        EXPECT_EQ(0, std::memcmp(down[ch].data(), down_alone[ch].data(), down[ch].size() * 4)) << f << " " << channels;
      }
    }
  }
  Halfband mixed[3] = {halfband_new(4), halfband_new(2), halfband_new(4)};
  Halfband alone[3] = {halfband_new(4), halfband_new(2), halfband_new(4)};
  Halfband* states[3] = {&mixed[0], &mixed[1], &mixed[2]};
  std::vector<float> out[3], want[3];
  std::span<const float> in[3];
  std::span<float> outs[3];
  for (int ch = 0; ch < 3; ++ch) {
    out[ch].assign(64, 0.0f);
    want[ch].assign(64, 0.0f);
    in[ch] = std::span<const float>(src[ch]).first(16);
    outs[ch] = out[ch];
  }
  halfband_upsample_many(states, in, outs, 3);
  for (int ch = 0; ch < 3; ++ch) {
    halfband_upsample(alone[ch], in[ch], want[ch]);
    EXPECT_EQ(0, std::memcmp(out[ch].data(), want[ch].data(), 64 * 4)) << ch;
  }
}

// One channel of the oversampler as the plain recurrence: up, each input through the steep stage's
// two branches and (factor 4) each of their outputs through the wide stage's two; down, half the sum
// of the branches over each pair (the later sample in branch 0), the wide stage first at factor 4.
struct PlainChannel {
  std::uint32_t f;
  Branch a0, a1, b0, b1, c0, c1, d0, d1;  // up: wide a, steep b; down: wide c, steep d
  explicit PlainChannel(std::uint32_t factor)
      : f(factor), a0{branch_of(factor, true, false, 0)}, a1{branch_of(factor, true, false, 1)},
        b0{branch_of(factor, true, true, 0)}, b1{branch_of(factor, true, true, 1)},
        c0{branch_of(factor, false, false, 0)}, c1{branch_of(factor, false, false, 1)},
        d0{branch_of(factor, false, true, 0)}, d1{branch_of(factor, false, true, 1)} {}
  // Branch k of a new state's copy (up or down), stage B (steep) or A.
  static AllpassBranch branch_of(std::uint32_t factor, bool up, bool steep, int k) {
    const Halfband h = halfband_new(factor);
    return halfband_branch(up ? h.up : h.down, steep, k);
  }
  void up(float x, std::vector<float>& out) {
    for (const float u : {b0.run(x), b1.run(x)}) {
      if (f == 2) {
        out.push_back(u);
      } else {
        out.push_back(a0.run(u));
        out.push_back(a1.run(u));
      }
    }
  }
  float down(const float* x) {
    if (f == 2) return 0.5f * (d0.run(x[1]) + d1.run(x[0]));
    const float u0 = 0.5f * (c0.run(x[1]) + c1.run(x[0]));
    const float u1 = 0.5f * (c0.run(x[3]) + c1.run(x[2]));
    return 0.5f * (d0.run(u1) + d1.run(u0));
  }
};

// Every branch's memories, bit for bit, including the sections a branch does not use (which stay
// zero).
void expect_same_memories(const AllpassBranch& got, const AllpassBranch& want, const char* what) {
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got.x_prev[i]), std::bit_cast<std::uint32_t>(want.x_prev[i])) << what << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got.y_prev[i]), std::bit_cast<std::uint32_t>(want.y_prev[i])) << what << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(got.coef[i]), std::bit_cast<std::uint32_t>(want.coef[i])) << what << i;
  }
  ASSERT_EQ(got.count, want.count) << what;
}

// A channel's state holds the plain recurrence's memories, branch for branch: the forms hand the state
// on between runs, and other forms (or single calls) must be able to continue from it.
void expect_channel_memories(const Halfband& h, const PlainChannel& p) {
  const struct {
    AllpassBranch got;
    const Branch& want;
    const char* name;
  } branches[] = {{halfband_branch(h.up, false, 0), p.a0, "up a0 "},
                  {halfband_branch(h.up, false, 1), p.a1, "up a1 "},
                  {halfband_branch(h.up, true, 0), p.b0, "up b0 "},
                  {halfband_branch(h.up, true, 1), p.b1, "up b1 "},
                  {halfband_branch(h.down, false, 0), p.c0, "down a0 "},
                  {halfband_branch(h.down, false, 1), p.c1, "down a1 "},
                  {halfband_branch(h.down, true, 0), p.d0, "down b0 "},
                  {halfband_branch(h.down, true, 1), p.d1, "down b1 "}};
  for (const auto& b : branches) expect_same_memories(b.got, b.want.b, b.name);
}

// Every form the oversampler runs in (one to four channels side by side, the portable and both wide
// kernels, runs of any length continuing one another: runs too short to fill its pipeline of sections,
// runs that just fill it and longer ones) gives each channel the bits of the plain recurrence, up and
// down, tiny, infinite and NaN inputs included, and leaves each channel's state as the recurrence's.
TEST(Halfband, EveryFormMatchesThePlainRecurrence) {
  const std::size_t runs[] = {1, 2, 5, 16, 63, 64, 65, 130, 3, 4, 6, 7};
  std::size_t total = 0;
  for (const std::size_t n : runs) total += n;
  std::vector<float> src[4], hi[4];
  for (int ch = 0; ch < 4; ++ch) {
    for (std::size_t i = 0; i < total; ++i) src[ch].push_back(static_cast<float>(std::sin(0.37 * (ch + 1) * i) * (1.0 - 0.2 * ch)));
    for (std::size_t i = 0; i < 4 * total; ++i) hi[ch].push_back(static_cast<float>(std::cos(0.13 * (ch + 2) * i) + 0.1 * ch));
    // A stretch fading through the guard's threshold (memories turning tiny, then cleared) and one of
    // alternating near-largest values (sums overflowing to infinities), in both inputs.
    for (std::size_t i = 150; i < 250; ++i) src[ch][i] *= static_cast<float>(std::pow(10.0, -0.4 * (i - 150.0)));
    for (std::size_t i = 260; i < 268; ++i) src[ch][i] = i % 2 ? 3e38f : -3e38f;
    for (std::size_t i = 600; i < 1000; ++i) hi[ch][i] *= static_cast<float>(std::pow(10.0, -0.1 * (i - 600.0)));
    for (std::size_t i = 1100; i < 1116; ++i) hi[ch][i] = i % 2 ? -3.3e38f : 3.3e38f;
    src[ch][7 + 11 * ch] = 1e-35f;
    src[ch][40 + ch] = INFINITY;
    src[ch][100 + 3 * ch] = std::nanf("");
    hi[ch][9 + 5 * ch] = -INFINITY;
    hi[ch][300 + ch] = std::nanf("");
    hi[ch][51] = 2e-38f;
  }
  const vesk::test::KernelFormScope restore_forms;
  for (const int kernels : {0, 1, 2}) {
    const vesk::test::KernelForm& form = vesk::test::use_kernel_form(kernels);
    for (const std::uint32_t f : {2u, 4u}) {
      for (int channels = 1; channels <= 4; ++channels) {
        Halfband many[4] = {halfband_new(f), halfband_new(f), halfband_new(f), halfband_new(f)};
        std::vector<PlainChannel> plain(4, PlainChannel(f));
        Halfband* states[4] = {&many[0], &many[1], &many[2], &many[3]};
        std::size_t at = 0;
        for (const std::size_t n : runs) {
          std::vector<float> up[4], down[4];
          std::span<const float> up_in[4], down_in[4];
          std::span<float> up_out[4], down_out[4];
          for (int ch = 0; ch < channels; ++ch) {
            up[ch].assign(n * f, -1.0f);
            down[ch].assign(n, -1.0f);
            up_in[ch] = std::span<const float>(src[ch]).subspan(at, n);
            down_in[ch] = std::span<const float>(hi[ch]).subspan(at * f, n * f);
            up_out[ch] = up[ch];
            down_out[ch] = down[ch];
          }
          if (channels == 1) {
            EXPECT_EQ(halfband_upsample(many[0], up_in[0], up_out[0]), n);
            EXPECT_EQ(halfband_downsample(many[0], down_in[0], down_out[0]), n);
          } else {
            halfband_upsample_many(states, up_in, up_out, channels);
            halfband_downsample_many(states, down_in, down_out, channels);
          }
          for (int ch = 0; ch < channels; ++ch) {
            std::vector<float> want;
            for (const float x : up_in[ch]) plain[ch].up(x, want);
            ASSERT_EQ(0, std::memcmp(want.data(), up[ch].data(), want.size() * 4))
                << "up f " << f << " channels " << channels << " run " << n << " at " << at << " channel " << ch
                << " wide " << form.wide << form.registers;
            for (std::size_t i = 0; i < n; ++i) {
              const float d = plain[ch].down(down_in[ch].data() + i * f);
              ASSERT_EQ(std::bit_cast<std::uint32_t>(d), std::bit_cast<std::uint32_t>(down[ch][i]))
                  << "down f " << f << " channels " << channels << " run " << n << " at " << at << " channel " << ch
                  << " wide " << form.wide << form.registers;
            }
            SCOPED_TRACE(testing::Message() << "f " << f << " channels " << channels << " run " << n << " channel "
                                            << ch << " wide " << form.wide << form.registers);
            expect_channel_memories(many[ch], plain[ch]);
          }
          at += n;
        }
      }
    }
  }
}

// A call hands on everything the next one needs in the channel's state: a signal taken through many
// short calls gives the bits of one long call of the portable form, in every form, one to four
// channels, up and down. The calls' lengths end runs too short to fill the pipeline, runs that end
// with its fill, and runs of either parity of whole steps, and in a second pass every call is one
// sample long; the signal falls to exact silence, fades through the guard's threshold and
// overflows, so the memories cross call boundaries held, tiny and cleared, one section's cleared
// while the next one's is still held (and the wide forms' cheaper runs, tried first, fail and are
// made again). Both in the host's floating-point mode and in the render mode.
TEST(Halfband, ShortCallsContinueAsOneLongCall) {
  const std::vector<std::size_t> mixed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 1, 3, 17, 2, 5, 10, 4, 6, 1, 11, 16, 7, 3, 15};
  const std::vector<std::size_t> ones = {1};
  constexpr std::size_t kTotal = 3000;
  std::vector<float> src[4], hi[4];
  for (int ch = 0; ch < 4; ++ch) {
    for (std::size_t i = 0; i < kTotal; ++i) {
      // Bursts of tone, each followed by exact silence long enough to clear every memory.
      const bool sounding = (i + 37 * ch) % 1600 < 300;
      src[ch].push_back(sounding ? static_cast<float>(std::sin(0.29 * (ch + 1) * i) * (1.0 - 0.15 * ch)) : 0.0f);
    }
    for (std::size_t i = 0; i < 4 * kTotal; ++i) {
      const bool sounding = (i + 91 * ch) % 6400 < 1200;
      hi[ch].push_back(sounding ? static_cast<float>(std::cos(0.17 * (ch + 2) * i) + 0.05 * ch) : 0.0f);
    }
    for (std::size_t i = 100; i < 180; ++i) src[ch][i] *= static_cast<float>(std::pow(10.0, -0.45 * (i - 100.0)));
    for (std::size_t i = 200; i < 206; ++i) src[ch][i] = i % 2 ? 3.2e38f : -3.2e38f;
    for (std::size_t i = 400; i < 800; ++i) hi[ch][i] *= static_cast<float>(std::pow(10.0, -0.11 * (i - 400.0)));
    for (std::size_t i = 900; i < 912; ++i) hi[ch][i] = i % 2 ? -3.3e38f : 3.3e38f;
    src[ch][250 + 7 * ch] = std::nanf("");
    hi[ch][1000 + 3 * ch] = INFINITY;
  }
  // Each factor in the host's floating-point mode and in the render mode (subnormals flushed, so that
  // sums and products near the threshold turn to +-0 instead).
  const struct {
    std::uint32_t f;
    bool flushing;
  } cases[] = {{2, false}, {4, false}, {2, true}, {4, true}};
  const vesk::test::KernelFormScope restore_forms;
  for (const auto& c : cases) {
    const std::uint32_t f = c.f;
    std::optional<RenderFloatMode> mode;
    if (c.flushing) mode.emplace();
    // The reference: each channel alone in one call of the portable form.
    vesk::test::use_kernel_form(0);
    std::vector<float> up_want[4], down_want[4];
    for (int ch = 0; ch < 4; ++ch) {
      Halfband h = halfband_new(f);
      up_want[ch].assign(kTotal * f, 0.0f);
      down_want[ch].assign(kTotal, 0.0f);
      ASSERT_EQ(halfband_upsample(h, src[ch], up_want[ch]), kTotal);
      ASSERT_EQ(halfband_downsample(h, std::span<const float>(hi[ch]).first(kTotal * f), down_want[ch]), kTotal);
    }
    for (const int kernels : {0, 1, 2}) {
      const vesk::test::KernelForm& form = vesk::test::use_kernel_form(kernels);
      for (const std::vector<std::size_t>* lengths : {&mixed, &ones}) {
        for (int channels = 1; channels <= 4; ++channels) {
          Halfband many[4] = {halfband_new(f), halfband_new(f), halfband_new(f), halfband_new(f)};
          Halfband* states[4] = {&many[0], &many[1], &many[2], &many[3]};
          std::vector<float> up[4], down[4];
          for (int ch = 0; ch < channels; ++ch) {
            up[ch].assign(kTotal * f, -1.0f);
            down[ch].assign(kTotal, -1.0f);
          }
          for (std::size_t at = 0, k = 0; at < kTotal; ++k) {
            const std::size_t n = std::min((*lengths)[k % lengths->size()], kTotal - at);
            std::span<const float> up_in[4], down_in[4];
            std::span<float> up_out[4], down_out[4];
            for (int ch = 0; ch < channels; ++ch) {
              up_in[ch] = std::span<const float>(src[ch]).subspan(at, n);
              down_in[ch] = std::span<const float>(hi[ch]).subspan(at * f, n * f);
              up_out[ch] = std::span<float>(up[ch]).subspan(at * f, n * f);
              down_out[ch] = std::span<float>(down[ch]).subspan(at, n);
            }
            halfband_upsample_many(states, up_in, up_out, channels);
            halfband_downsample_many(states, down_in, down_out, channels);
            at += n;
          }
          for (int ch = 0; ch < channels; ++ch) {
            for (std::size_t i = 0; i < kTotal * f; ++i)
              ASSERT_EQ(std::bit_cast<std::uint32_t>(up[ch][i]), std::bit_cast<std::uint32_t>(up_want[ch][i]))
                  << "up f " << f << " channels " << channels << " channel " << ch << " sample " << i << " wide "
                  << form.wide << form.registers << " calls of " << lengths->size() << " lengths flushing " << c.flushing;
            for (std::size_t i = 0; i < kTotal; ++i)
              ASSERT_EQ(std::bit_cast<std::uint32_t>(down[ch][i]), std::bit_cast<std::uint32_t>(down_want[ch][i]))
                  << "down f " << f << " channels " << channels << " channel " << ch << " sample " << i << " wide "
                  << form.wide << form.registers << " calls of " << lengths->size() << " lengths flushing " << c.flushing;
          }
        }
      }
    }
  }
}

// A run in which one value comes up among loud ones: the wide forms try a cheaper run first and must
// notice a value the guard changes (tiny of either sign, +-0, infinite, NaN) and make the run again,
// giving the portable form's bits and state. Every memory and input is -1, where each section gives
// -1 + c (-1 - (-1)) = -1, except the input memory of the steep stage's last section of branch 0,
// which holds the value: that section's first output is the value itself (at factor 2 the first
// output sample going up).
TEST(Halfband, CheapRunsGiveWayToEveryValueTheGuardChanges) {
  const float values[] = {1e-35f,   -1e-35f,   9.9e-31f, -9.9e-31f, 0.0f, -0.0f, INFINITY,
                          -INFINITY, std::nanf(""), 1e-30f, -1e-30f,  0.5f, 3e38f};
  const vesk::test::KernelFormScope restore_forms;
  for (const float v : values) {
    for (const std::uint32_t f : {2u, 4u}) {
      for (int channels = 1; channels <= 4; ++channels) {
        Halfband got[4], want[4];
        std::vector<float> in[4], hi[4], up[4], up_want[4], down[4], down_want[4];
        std::span<const float> up_in[4], down_in[4];
        std::span<float> up_out[4], down_out[4];
        for (int ch = 0; ch < channels; ++ch) {
          Halfband h = halfband_new(f);
          for (HalfbandStages* st : {&h.up, &h.down}) {
            // (branch 1 has three sections: its fourth's memories stay 0)
            for (int i = 0; i < 7; ++i) st->b.x_prev[i] = st->b.y_prev[i] = -1.0f;
            for (int i = 0; i < 4; ++i) st->a.x_prev[i] = st->a.y_prev[i] = -1.0f;
          }
          if (ch == channels - 1) {
            h.up.b.x_prev[6] = v;
            h.down.b.x_prev[6] = v;
          }
          got[ch] = want[ch] = h;
          in[ch].assign(16, -1.0f);
          hi[ch].assign(16 * f, -1.0f);
          up[ch].assign(16 * f, -1.0f);
          up_want[ch] = up[ch];
          down[ch].assign(16, -1.0f);
          down_want[ch] = down[ch];
        }
        Halfband* got_states[4] = {&got[0], &got[1], &got[2], &got[3]};
        Halfband* want_states[4] = {&want[0], &want[1], &want[2], &want[3]};
        for (const bool wide : {false, true}) {
          use_wide_kernels(wide);
          for (int ch = 0; ch < channels; ++ch) {
            up_in[ch] = in[ch];
            down_in[ch] = hi[ch];
            up_out[ch] = wide ? up[ch] : up_want[ch];
            down_out[ch] = wide ? down[ch] : down_want[ch];
          }
          halfband_upsample_many(wide ? got_states : want_states, up_in, up_out, channels);
          halfband_downsample_many(wide ? got_states : want_states, down_in, down_out, channels);
        }
        for (int ch = 0; ch < channels; ++ch) {
          SCOPED_TRACE(testing::Message() << "value " << v << " f " << f << " channels " << channels << " channel " << ch);
          ASSERT_EQ(0, std::memcmp(up[ch].data(), up_want[ch].data(), up[ch].size() * 4));
          ASSERT_EQ(0, std::memcmp(down[ch].data(), down_want[ch].data(), down[ch].size() * 4));
          for (const bool is_up : {true, false}) {
            for (const bool steep : {true, false}) {
              for (int k = 0; k < 2; ++k) {
                expect_same_memories(halfband_branch(is_up ? got[ch].up : got[ch].down, steep, k),
                                     halfband_branch(is_up ? want[ch].up : want[ch].down, steep, k), "memory ");
              }
            }
          }
        }
      }
    }
  }
}

TEST(Halfband, FlushesNonFiniteAndResets) {
  Halfband h = halfband_new(2);
  std::vector<float> in = {std::nanf(""), INFINITY, 1e-35f, 1.0f};
  std::vector<float> out(2);
  halfband_downsample(h, in, out);
  EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[1]));
  halfband_reset(h);
  EXPECT_EQ(h.down.b.x_prev[0], 0.0f);
  EXPECT_EQ(h.factor, 2u);
}

}  // namespace
}  // namespace vesk::helvix
