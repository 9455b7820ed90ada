// The multimode SVF, the creative filters and the drawn filter: their worked values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>
#include <bit>

#include "filter_test_support.h"
#include "helvix/filters/filter_core.h"
#include "helvix/filters/svf_filter.h"

namespace vesk::helvix {
namespace {

using test::settings_at;

std::vector<float> impulse_response(FilterCore& f, std::size_t n) {
  std::vector<float> d(n, 0.0f);
  d[0] = 1.0f;
  f.process(d, {});
  return d;
}

double sine_amplitude(FilterCore& f, double freq, double fs) {
  std::vector<float> d(static_cast<std::size_t>(fs / 4));
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<float>(std::sin(2 * 3.141592653589793 * freq * i / fs));
  f.process(d, {});
  // Amplitude from the RMS of the settled second half.
  double sum = 0;
  for (std::size_t i = d.size() / 2; i < d.size(); ++i) sum += static_cast<double>(d[i]) * d[i];
  return std::sqrt(2.0 * sum / static_cast<double>(d.size() - d.size() / 2));
}

TEST(SvfFilter, StagesPeakAndTwoStageForms) {
  SvfFilter peak(filter_type::kPeak, 48000.0f);
  peak.prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 1.0f));
  EXPECT_FALSE(peak.two_stage());  // Peak stays one stage
  test::Noise noise;
  std::vector<float> in(64), out(64);
  for (std::size_t i = 0; i < 64; ++i) in[i] = out[i] = noise.next();
  peak.process(out, {});
  EXPECT_EQ(in, out);  // resonance 0: no boost, the input passes unchanged
  SvfFilter lp(filter_type::kLowPass, 48000.0f);
  lp.prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.5f));
  EXPECT_TRUE(lp.two_stage());
  lp.prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.49f));
  EXPECT_FALSE(lp.two_stage());
  SvfFilter bp(filter_type::kBandPass, 48000.0f);
  bp.prepare(settings_at(1, 48000.0f, 1000.0f, 0.6f, 0.0f));
  EXPECT_NEAR(sine_amplitude(bp, 1000.0, 48000.0), 1.0, 0.01);  // normalised at the cutoff
  // 30 kHz at 48 kHz: g held at 0.4999 fs, the modulation angle at 0.45 fs.
  SvfFilter high(filter_type::kLowPass, 48000.0f);
  high.prepare(settings_at(1, 48000.0f, 30000.0f, 0.0f, 0.0f));
  const float g = high.stage1().a2 / high.stage1().a1;
  EXPECT_NEAR(g, std::tan(3.141592653589793 * 0.4999), 0.02);
  EXPECT_DOUBLE_EQ(high.angle(), 0.45 * 3.141592653589793);
}

// Amplitude responses of the six modes at and away from a 1 kHz cutoff.
TEST(SvfFilter, ModesHaveTheirResponses) {
  const struct {
    FilterType type;
    float resonance, freq;
    double amplitude, tolerance;
  } cases[] = {
      {filter_type::kLowPass, 0.0f, 100.0f, 1.0, 0.01},    {filter_type::kLowPass, 0.0f, 1000.0f, 0.7071, 0.01},
      {filter_type::kLowPass, 0.0f, 10000.0f, 0.0, 0.02},  {filter_type::kHighPass, 0.0f, 10000.0f, 1.0, 0.02},
      {filter_type::kHighPass, 0.0f, 100.0f, 0.0, 0.02},   {filter_type::kNotch, 0.0f, 1000.0f, 0.0, 0.02},
      {filter_type::kNotch, 0.0f, 8000.0f, 1.0, 0.02},     {filter_type::kAllPass, 0.5f, 300.0f, 1.0, 0.01},
      {filter_type::kAllPass, 0.5f, 3000.0f, 1.0, 0.01},   {filter_type::kPeak, 1.0f, 1000.0f, 15.849, 0.2},
      {filter_type::kPeak, 0.5f, 1000.0f, 3.981, 0.05},    {filter_type::kPeak, 1.0f, 100.0f, 1.0, 0.1},
  };
  for (const auto& c : cases) {
    SvfFilter f(c.type, 48000.0f);
    f.prepare(settings_at(1, 48000.0f, 1000.0f, c.resonance, 0.0f));
    EXPECT_NEAR(sine_amplitude(f, c.freq, 48000.0), c.amplitude, c.tolerance) << int(c.type) << " at " << c.freq;
  }
}

// A modulation entry of exactly 0 uses the stored coefficients: the same output as no
// modulation; 0.0001 computes new ones.
TEST(FilterTypes, ZeroModulationEqualsNone) {
  for (int type = 6; type < 18; ++type) {
    auto run = [&](std::vector<float> mod) {
      FilterPtr f = filter_build(static_cast<FilterType>(type), 48000.0f);
      f->prepare(settings_at(1, 48000.0f, 700.0f, 0.7f, 0.3f));
      test::Noise noise;
      std::vector<float> d(128);
      for (float& v : d) v = noise.next();
      f->process(d, mod);
      return d;
    };
    EXPECT_EQ(run({}), run(std::vector<float>(128, 0.0f))) << type;
  }
  auto lp = [](float m) {
    FilterPtr f = filter_build(filter_type::kLowPass, 48000.0f);
    f->prepare(settings_at(1, 48000.0f, 700.0f, 0.7f, 0.3f));
    std::vector<float> d(16, 1.0f), mod(16, m);
    f->process(d, mod);
    return d;
  };
  EXPECT_NE(lp(0.0f), lp(0.0001f));
}

TEST(CombFilter, DelayFeedbackAndFractionalRead) {
  FilterPtr comb = filter_build(filter_type::kComb, 48000.0f);
  comb->prepare(settings_at(1, 48000.0f, 1000.0f, 1.0f, 0.0f));
  std::vector<float> ir = impulse_response(*comb, 100);
  EXPECT_EQ(ir[0], 1.0f);
  EXPECT_FLOAT_EQ(ir[48], 0.95f);  // 48 samples, feedback 0.95
  EXPECT_EQ(ir[47], 0.0f);
  // 48.25 samples reads 47.75 back: the fraction leans towards the newer sample.
  comb->reset();
  comb->prepare(settings_at(1, 48000.0f, static_cast<float>(48000.0 / 48.25), 1.0f, 0.0f));
  ir = impulse_response(*comb, 100);
  EXPECT_NEAR(ir[47], 0.25f * 0.95f, 1e-5f);
  EXPECT_NEAR(ir[48], 0.75f * 0.95f, 1e-5f);
  // 20 Hz: 2400 samples.
  comb->reset();
  comb->prepare(settings_at(1, 48000.0f, 20.0f, 1.0f, 0.0f));
  ir = impulse_response(*comb, 2401);
  EXPECT_FLOAT_EQ(ir[2400], 0.95f);
}

TEST(CombFilter, FlangerPolarityFollowsTheVariant) {
  for (const auto& [variant, sign] : {std::pair{0.49f, -1.0f}, {0.5f, 1.0f}}) {
    FilterPtr f = filter_build(filter_type::kFlanger, 48000.0f);
    f->prepare(settings_at(1, 48000.0f, 1000.0f, 1.0f, variant));
    EXPECT_FLOAT_EQ(impulse_response(*f, 49)[48], sign * 0.95f);
  }
}

// A non-finite input makes the sum non-finite, which is written as 0 to the output and the line:
// the echo that sample would have carried is gone, and the next turn of the line repeats 0.
TEST(CombFilter, ANonFiniteInputIsSilencedWithItsEcho) {
  for (const FilterType type : {filter_type::kComb, filter_type::kFlanger}) {
    for (const float bad : {INFINITY, NAN}) {
      FilterPtr f = filter_build(type, 48000.0f);
      f->prepare(settings_at(1, 48000.0f, 1000.0f, 1.0f, 0.5f));
      std::vector<float> d(200, 0.0f);
      d[0] = 1.0f;
      d[48] = bad;  // lands on the impulse's first echo
      f->process(d, {});
      EXPECT_EQ(d[48], 0.0f) << int(type);
      for (const float v : d) {
        EXPECT_TRUE(std::isfinite(v)) << int(type);
      }
      // The flanger has no damping memory: with 0 in the line, nothing echoes after.
      if (type == filter_type::kFlanger) {
        EXPECT_EQ(d[96], 0.0f);
      }
    }
  }
}

// A non-finite sample is filtered as it is: every state-variable memory it reaches fails the
// update's range check and is cleared, so the filter goes on from rest; its own output is written
// as 0. The multimode types (one and two stages) and the formant and resonator bands alike.
TEST(SvfFilter, NonFiniteInputClearsTheMemoriesItReaches) {
  struct Case {
    FilterType type;
    float variant;
  };
  std::vector<Case> cases;
  for (int type = 6; type <= 11; ++type)
    for (const float variant : {0.0f, 1.0f}) cases.push_back({static_cast<FilterType>(type), variant});
  cases.push_back({filter_type::kFormant, 0.3f});
  cases.push_back({filter_type::kResonator, 0.3f});
  for (const Case& c : cases) {
    for (const float bad : {INFINITY, -INFINITY, NAN}) {
      auto fresh = [&] {
        FilterPtr f = filter_build(c.type, 48000.0f);
        f->prepare(settings_at(1, 48000.0f, 900.0f, 0.7f, c.variant));
        return f;
      };
      FilterPtr hit = fresh();
      std::vector<float> loud(256, 0.8f);
      hit->process(loud, {});
      std::vector<float> after(64, 0.25f);
      after[0] = bad;
      hit->process(after, {});
      EXPECT_EQ(after[0], 0.0f) << int(c.type);
      // From rest: the rest of the block is what a fresh filter makes of it.
      FilterPtr rest = fresh();
      std::vector<float> want(64, 0.25f);
      rest->process(std::span<float>(want).subspan(1), {});
      for (std::size_t i = 1; i < 64; ++i) EXPECT_EQ(after[i], want[i]) << int(c.type) << " variant " << c.variant << " at " << i;
    }
  }
}

// With fixed coefficients the phaser is a chain of stable allpasses: a loud plain signal keeps its
// level (nodes far beyond 8 pass). Audio-rate FM, where the coefficients jump every sample, is
// where the nodes are bounded, and the output stays finite and bounded there.
TEST(PhaserFilter, LoudInputKeepsItsLevelAndFmStaysBounded) {
  for (const float amplitude : {1.0f, 16.0f, 100.0f}) {
    FilterPtr f = filter_build(filter_type::kPhaser, 48000.0f);
    f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 1.0f));
    EXPECT_NEAR(sine_amplitude(*f, 3000.0, 48000.0 ) , 1.0, 0.01);
    f->reset();
    f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 1.0f));
    std::vector<float> d(12000);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = amplitude * static_cast<float>(std::sin(2 * 3.141592653589793 * 3000.0 * i / 48000.0));
    f->process(d, {});
    double sum = 0;
    for (std::size_t i = 6000; i < d.size(); ++i) sum += static_cast<double>(d[i]) * d[i];
    EXPECT_NEAR(std::sqrt(2.0 * sum / 6000.0), amplitude, 0.01 * amplitude) << amplitude;
  }
  FilterPtr fm = filter_build(filter_type::kPhaser, 48000.0f);
  fm->prepare(settings_at(1, 48000.0f, 1000.0f, 1.0f, 1.0f));
  test::Noise noise;
  std::vector<float> d(48000), mod(48000);
  for (std::size_t i = 0; i < d.size(); ++i) {
    d[i] = noise.next();
    mod[i] = (i % 2 == 0) ? 4.0f : -4.0f;  // the coefficients jump every sample
  }
  fm->process(d, mod);
  for (const float v : d) {
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_LE(std::fabs(v), 8.0f);
  }
}

TEST(PhaserFilter, StageCountsFromTheVariant) {
  for (const auto& [variant, stages] : {std::pair{0.0f, 1}, {0.17f, 2}, {1.0f, 6}}) {
    FilterPtr f = filter_build(filter_type::kPhaser, 48000.0f);
    f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, variant));
    EXPECT_EQ(f->cost(0), 2.0f * stages + 1.0f) << variant;
    EXPECT_NEAR(sine_amplitude(*f, 3000.0, 48000.0), 1.0, 0.01);  // all-pass
  }
}

TEST(FormantAndResonator, BandsSitWhereTheyShould) {
  // The resonator's partials at multiples of the cutoff ring; between them it is quiet.
  FilterPtr res = filter_build(filter_type::kResonator, 48000.0f);
  res->prepare(settings_at(1, 48000.0f, 1000.0f, 1.0f, 0.0f));
  const double on = sine_amplitude(*res, 3000.0, 48000.0);
  res->reset();
  const double off = sine_amplitude(*res, 2500.0, 48000.0);
  EXPECT_GT(on, 10.0 * off);
  FilterPtr formant = filter_build(filter_type::kFormant, 48000.0f);
  formant->prepare(settings_at(1, 48000.0f, 8000.0f, 0.0f, 0.0f));
  EXPECT_NEAR(sine_amplitude(*formant, 800.0, 48000.0), 1.0, 0.05);  // band 1 at 0 dB, normalised
}

TEST(DrawnFilter, CurvesBecomeMinimumPhaseTaps) {
  auto response_at_dc_and_first = [](FilterCore& f) {
    const std::vector<float> ir = impulse_response(f, 64);
    double sum = 0;
    for (const float v : ir) sum += v;
    return std::pair{static_cast<double>(ir[0]), sum};
  };
  FilterPtr fresh = filter_build(filter_type::kDrawn, 48000.0f);
  test::Noise noise;
  std::vector<float> in(200), out(200);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = out[i] = noise.next();
  fresh->process(out, {});
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 1e-6f);  // unit impulse
  const struct {
    std::vector<float> points;
    double gain;
  } cases[] = {{std::vector<float>(64, 1.0f), 1.0},    {std::vector<float>(64, 0.0f), 1e-6},
               {std::vector<float>{0.5f}, 0.5},        {std::vector<float>{2.0f, std::nanf("")}, 1.0},
               {std::vector<float>{0.25f, 0.25f}, 0.25}};
  for (const auto& c : cases) {
    FilterPtr f = filter_build(filter_type::kDrawn, 48000.0f);
    f->set_curve(c.points);
    const auto [first, sum] = response_at_dc_and_first(*f);
    EXPECT_NEAR(first, c.gain, 1e-5 * std::max(c.gain, 1e-3)) << c.points.size();
    EXPECT_NEAR(sum, c.gain, 1e-4) << c.points.size();
  }
  // 70 points: the first 64 count (here all 1), the rest (0) are ignored.
  std::vector<float> seventy(70, 1.0f);
  for (std::size_t i = 64; i < 70; ++i) seventy[i] = 0.0f;
  FilterPtr f70 = filter_build(filter_type::kDrawn, 48000.0f);
  f70->set_curve(seventy);
  EXPECT_NEAR(impulse_response(*f70, 4)[0], 1.0f, 1e-6f);
  // Mix: variant 0 passes dry, 0.5 mixes half and half.
  FilterPtr quiet = filter_build(filter_type::kDrawn, 48000.0f);
  const float half[1] = {0.0f};
  quiet->set_curve(half);
  quiet->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.0f));
  EXPECT_FLOAT_EQ(impulse_response(*quiet, 2)[0], 1.0f);
  quiet->reset();
  quiet->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.5f));
  EXPECT_NEAR(impulse_response(*quiet, 2)[0], 0.5f, 1e-5f);
}

// The drawn curve is the filter's magnitude: at each bin frequency k fs / 128 of the design, the
// response of the 64 taps is the curve read at log2 of that frequency (20 Hz..20 kHz over the
// points, linearly between them, held beyond). A curve that changes smoothly over the bins has a
// short cepstrum: its minimum-phase response dies away well inside the 64 taps, and what the
// truncation and the f32 taps change is far below the 0.01 dB allowed here. (A curve that moves
// between the bins of the lowest few hundred hertz, where the points crowd, is drawn only as
// closely as 64 taps can follow it.)
TEST(DrawnFilter, ResponseFollowsTheCurveInLogFrequency) {
  auto curve_at = [](const std::vector<float>& p, double f) {
    const double lf = std::clamp(std::log2(std::max(f, 0.5)), std::log2(20.0), std::log2(20000.0));
    const double pos = (lf - std::log2(20.0)) / (std::log2(20000.0) - std::log2(20.0)) * static_cast<double>(p.size() - 1);
    const std::size_t j = static_cast<std::size_t>(pos);
    return j + 1 >= p.size() ? static_cast<double>(p.back()) : p[j] + (p[j + 1] - p[j]) * (pos - static_cast<double>(j));
  };
  // Flat up to point 40 (about 1.6 kHz), then a smooth fall of one octave in level, and a smooth dip
  // over the top points.
  std::vector<float> fall(64, 1.0f), dip(64, 1.0f);
  for (std::size_t i = 40; i < 64; ++i) {
    const double u = static_cast<double>(i - 40) / 23.0;
    fall[i] = static_cast<float>(std::exp2(-u * u * (3.0 - 2.0 * u)));
    dip[i] = static_cast<float>(1.0 - 0.3 * std::sin(3.141592653589793 * u) * std::sin(3.141592653589793 * u));
  }
  for (const float rate : {48000.0f, 96000.0f}) {
    for (const std::vector<float>* curve : {&fall, &dip}) {
      FilterPtr f = filter_build(filter_type::kDrawn, rate);
      f->set_curve(*curve);
      f->prepare(settings_at(1, rate, 1000.0f, 0.0f, 1.0f));
      const std::vector<float> ir = impulse_response(*f, 64);
      double mean_log = 0;
      for (int k = 0; k <= 64; ++k) mean_log += (k == 0 || k == 64 ? 1.0 : 2.0) * std::log(curve_at(*curve, rate * k / 128.0)) / 128.0;
      // Minimum phase: the first tap is the exponential of the mean log magnitude (the cepstrum at
      // 0), the largest any response of this magnitude can start with.
      EXPECT_NEAR(ir[0], std::exp(mean_log), 1e-3 * std::exp(mean_log)) << rate;
      for (int k = 0; k <= 64; ++k) {
        std::complex<double> h;
        for (std::size_t j = 0; j < ir.size(); ++j) h += static_cast<double>(ir[j]) * std::polar(1.0, -2.0 * 3.141592653589793 * k * static_cast<double>(j) / 128.0);
        const double want = curve_at(*curve, rate * k / 128.0);
        EXPECT_NEAR(20.0 * std::log10(std::abs(h) / want), 0.0, 0.01) << (curve == &fall ? "fall" : "dip") << " at " << rate << ", bin " << k;
      }
    }
  }
}

TEST(DrawnFilter, RedesignsOnlyForANewRate) {
  // A falling curve: a new rate moves the bins over the drawn frequencies, so the taps change.
  const std::vector<float> curve = {1.0f, 0.8f, 0.5f, 0.2f, 0.05f};
  FilterPtr f = filter_build(filter_type::kDrawn, 48000.0f);
  f->set_curve(curve);
  f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 1.0f));
  const std::vector<float> a = impulse_response(*f, 64);
  f->reset();
  f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 1.0f));
  EXPECT_EQ(impulse_response(*f, 64), a);
  f->reset();
  f->prepare(settings_at(1, 96000.0f, 1000.0f, 0.0f, 1.0f));
  EXPECT_NE(impulse_response(*f, 64), a);
}

// The drawn filter keeps a non-finite sample in its history: the 64 outputs it reaches are written
// as 0, and from the one after, the filter plays as if the sample had been 0.
TEST(DrawnFilter, ANonFiniteSampleSilencesTheOutputsItReaches) {
  const std::vector<float> curve = {1.0f, 0.8f, 0.5f, 0.2f};
  auto played = [&](float at_ten) {
    FilterPtr f = filter_build(filter_type::kDrawn, 48000.0f);
    f->set_curve(curve);
    f->prepare(settings_at(1, 48000.0f, 1000.0f, 0.0f, 0.7f));
    test::Noise noise;
    std::vector<float> d(200);
    for (float& v : d) v = noise.next();
    d[10] = at_ten;
    f->process(d, {});
    return d;
  };
  const std::vector<float> clean = played(0.0f);
  for (const float bad : {INFINITY, -INFINITY, NAN}) {
    const std::vector<float> hit = played(bad);
    for (std::size_t i = 0; i < hit.size(); ++i) {
      if (i >= 10 && i < 74) {
        EXPECT_EQ(hit[i], 0.0f) << i;
      } else {
        EXPECT_EQ(hit[i], clean[i]) << i;
      }
    }
  }
}

// Above 0.45 of the rate the peak filter's cutoff stands at 0.45 of the rate.
TEST(SvfFilter, PeakCutoffStopsAtFortyFiveHundredthsOfTheRate) {
  SvfFilter at(filter_type::kPeak, 48000.0f), above(filter_type::kPeak, 48000.0f);
  FilterSettings s;
  s.sample_rate = 48000.0f;
  s.resonance = 0.5f;
  s.cutoff = 0.45f * 48000.0f;
  at.prepare(s);
  s.cutoff = 0.46f * 48000.0f;
  above.prepare(s);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(above.stage1().a1), std::bit_cast<std::uint32_t>(at.stage1().a1));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(above.stage1().a2), std::bit_cast<std::uint32_t>(at.stage1().a2));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(above.stage1().a3), std::bit_cast<std::uint32_t>(at.stage1().a3));
  EXPECT_EQ(above.angle(), at.angle());
}

// Cutoffs are held to 1 Hz at the bottom, not more: 1.5 Hz is an angle of 1.5 / rate turns.
TEST(SvfFilter, CutoffAngleIsHeldToOneHertzAtTheBottom) {
  for (const FilterType type : {filter_type::kLowPass, filter_type::kPeak}) {
    SvfFilter f(type, 48000.0f), floor(type, 48000.0f);
    FilterSettings s;
    s.sample_rate = 48000.0f;
    s.cutoff = 1.5f;
    f.prepare(s);
    EXPECT_EQ(f.angle(), 1.5 / 48000.0 * 3.141592653589793) << int(type);
    s.cutoff = 0.25f;
    floor.prepare(s);
    EXPECT_EQ(floor.angle(), 1.0 / 48000.0 * 3.141592653589793) << int(type);
  }
}

}  // namespace
}  // namespace vesk::helvix
