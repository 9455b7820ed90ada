#include "helvix/fx/eq_unit.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fx_test_support.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::kRate;
using testing::run;
using vesk::test::peak;
using vesk::test::sine;

float peak_after(FxUnit& unit, const TableValues& t, std::vector<float> l, std::size_t from) {
  return peak(run(unit, t, std::move(l)), from);
}

using Complex = std::complex<double>;

// The cookbook section's response at `hz`, worked out here from its textbook coefficients with the
// standard trigonometry, so a slip in the unit's designers or its section run shows.
Complex cookbook(int type, double f0, double q, double db, double hz) {
  const double pi = 3.141592653589793, w0 = 2 * pi * f0 / kRate, c = std::cos(w0), alpha = std::sin(w0) / (2 * q);
  const double a = std::pow(10.0, db / 40), ra = std::sqrt(a);
  double b[3], d[3];
  auto set = [&](double b0, double b1, double b2, double a0, double a1, double a2) {
    b[0] = b0, b[1] = b1, b[2] = b2, d[0] = a0, d[1] = a1, d[2] = a2;
  };
  switch (type) {
    case 0: set(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a); break;
    case 1: set((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha); break;    // low-pass
    case 2: set((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha); break;  // high-pass
    case 3:
      set(a * ((a + 1) - (a - 1) * c + 2 * ra * alpha), 2 * a * ((a - 1) - (a + 1) * c),
          a * ((a + 1) - (a - 1) * c - 2 * ra * alpha), (a + 1) + (a - 1) * c + 2 * ra * alpha,
          -2 * ((a - 1) + (a + 1) * c), (a + 1) + (a - 1) * c - 2 * ra * alpha);
      break;
    case 4:
      set(a * ((a + 1) + (a - 1) * c + 2 * ra * alpha), -2 * a * ((a - 1) + (a + 1) * c),
          a * ((a + 1) + (a - 1) * c - 2 * ra * alpha), (a + 1) - (a - 1) * c + 2 * ra * alpha,
          2 * ((a - 1) - (a + 1) * c), (a + 1) - (a - 1) * c - 2 * ra * alpha);
      break;
    case 5: set(1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha); break;
    case 6: set(alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha); break;
    default: set(1 - alpha, -2 * c, 1 + alpha, 1 + alpha, -2 * c, 1 - alpha); break;
  }
  const Complex z1 = std::polar(1.0, -2 * pi * hz / kRate), z2 = z1 * z1;
  return (b[0] + b[1] * z1 + b[2] * z2) / (d[0] + d[1] * z1 + d[2] * z2);
}

// A band's whole response: the cuts are two Butterworth sections in cascade, every other type one.
Complex band_response(int type, double f0, double q, double db, double hz) {
  if (type == 1 || type == 2) return cookbook(type, f0, 0.5411961, 0, hz) * cookbook(type, f0, 1.306563, 0, hz);
  return cookbook(type, f0, q, db, hz);
}

// What one stereo pass of a sine does to each channel: the complex ratio of the output tone to the
// input tone, over the last 4800 samples (a whole number of cycles of any multiple of 10 Hz).
struct StereoRatio {
  Complex left, right;
};
StereoRatio stereo_ratio(FxUnit& unit, const TableValues& t, double hz, float right_share) {
  const std::size_t n = 14400, from = 9600;
  std::vector<float> l = sine(static_cast<float>(hz), 0.25f, n), r = l;
  for (float& x : r) x *= right_share;
  const std::vector<float> in = l;
  for (std::size_t i = 0; i < n; i += 16)
    unit.process(t.values(), UnitContext{}, std::span(l).subspan(i, 16), std::span(r).subspan(i, 16));
  const Complex ref = vesk::test::tone_of(in, hz, from, kRate);
  return {vesk::test::tone_of(l, hz, from, kRate) / ref, vesk::test::tone_of(r, hz, from, kRate) / ref};
}

TEST(EqUnit, AllBandsOffPassAndTailIsDone) {
  TableValues t;
  auto unit = eq_unit_new("eq1", helvix_param_table(), kRate);
  EXPECT_NEAR(peak_after(*unit, t, sine(440.0f, 0.5f, 4800), 0), 0.5f, 1e-4f);
  EXPECT_TRUE(unit->tail_done());
  EXPECT_EQ(unit->state(t.values())["params"].size(), 83u);
  EXPECT_EQ(unit->state(t.values())["name"], "EQ 1");
}

// With every band off and the output gain at 0 dB the wet path is (M + S) and (M - S) unfiltered:
// a new unit gives back its input bit for bit at any mix, in both channels.
TEST(EqUnit, AllBandsOffGiveTheInputBackBitForBitAtAnyMix) {
  std::uint64_t g = 88172645463325252ull;
  auto noise = [&] {
    g ^= g << 13, g ^= g >> 7, g ^= g << 17;
    return static_cast<float>(static_cast<double>(g >> 11) / 9007199254740992.0 * 2 - 1);
  };
  for (const float mix : {1.0f, 0.3f, 0.123f, 0.0f, 0.7771f}) {
    TableValues t;
    t.set("eq1.mix", mix);
    auto unit = eq_unit_new("eq1", helvix_param_table(), kRate);
    std::vector<float> l(4800), r(4800);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = noise(), r[i] = noise() * 0.01f;
    const std::vector<float> in_l = l, in_r = r;
    for (std::size_t i = 0; i < l.size(); i += 64)
      unit->process(t.values(), UnitContext{}, std::span(l).subspan(i, 64), std::span(r).subspan(i, 64));
    std::size_t differ = 0;
    for (std::size_t i = 0; i < l.size(); ++i)
      differ += std::bit_cast<std::uint32_t>(l[i]) != std::bit_cast<std::uint32_t>(in_l[i]) ||
                std::bit_cast<std::uint32_t>(r[i]) != std::bit_cast<std::uint32_t>(in_r[i]);
    EXPECT_EQ(differ, 0u) << "mix " << mix;
  }
}

// A non-finite sample enters as silence: the output is that of the same signal with 0 in its place,
// bit for bit, with every band off (nothing to filter), one band on, and a setting gliding.
TEST(EqUnit, NonFiniteSamplesEnterAsSilence) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* note;
    float band_on, gain;
  };
  const Case cases[] = {{"bands off", 0, 0}, {"a bell on", 1, 6}, {"bands off, gain gliding", 0, -6}};
  for (const Case& c : cases) {
    TableValues t;
    t.set("eq1.band1.on", c.band_on);
    t.set("eq1.band1.gain", 6);
    auto bad = eq_unit_new("eq1", helvix_param_table(), kRate);
    auto clean = eq_unit_new("eq1", helvix_param_table(), kRate);
    std::vector<float> with_bad = sine(440.0f, 0.5f, 480), with_zero = with_bad;
    const std::size_t spots[] = {3, 17, 40, 41, 200, 333};
    const float values[] = {vesk::test::kNaNf, inf, -inf, vesk::test::kNaNf, -inf, inf};
    for (std::size_t k = 0; k < std::size(spots); ++k) {
      with_bad[spots[k]] = values[k];
      with_zero[spots[k]] = 0.0f;
    }
    run(*bad, t, sine(440.0f, 0.5f, 160));
    run(*clean, t, sine(440.0f, 0.5f, 160));
    if (c.gain != 0) t.set("eq1.out.gain", c.gain);
    const std::vector<float> got = run(*bad, t, with_bad), want = run(*clean, t, with_zero);
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i])) << c.note << " " << i;
    }
  }
}

TEST(EqUnit, LowCutKeepsTheLowsAndHighCutTheHighs) {
  TableValues t;
  t.set("eq1.band1.on", 1);
  t.set("eq1.band1.freq", 1000);
  t.set("eq1.band1.type", 1);  // Low Cut: a low-pass
  auto low_cut = eq_unit_new("eq1", helvix_param_table(), kRate);
  EXPECT_NEAR(peak_after(*low_cut, t, sine(100.0f, 0.5f, 9600), 4800), 0.5f, 0.01f);
  low_cut->reset();
  EXPECT_LT(peak_after(*low_cut, t, sine(5000.0f, 0.5f, 9600), 4800), 0.01f);
  EXPECT_FALSE(low_cut->tail_done());
  t.set("eq1.band1.type", 2);
  auto high_cut = eq_unit_new("eq1", helvix_param_table(), kRate);
  EXPECT_LT(peak_after(*high_cut, t, sine(100.0f, 0.5f, 9600), 4800), 0.01f);
}

// Each band type's complex response (gain and phase) at its centre and on both sides, against its
// cookbook transfer function. The sections run in double and only round to f32 between sections, so
// the measured ratio agrees with the formula to about 1e-6; 1e-4 leaves room for the tone estimate
// and for the few cycles of start-up still ringing after 9600 samples at these Q values.
TEST(EqUnit, EveryBandTypeHasItsCookbookResponse) {
  struct Case {
    const char* note;
    int type;
    float freq, gain, q;
    double probes[3];
  };
  const Case cases[] = {
      {"bell boost", 0, 1000, 9, 2, {1000, 700, 2000}},
      {"bell cut", 0, 250, -12, 0.7f, {250, 60, 1200}},
      {"low cut", 1, 1000, 0, 1, {1000, 300, 3000}},
      {"high cut", 2, 1000, 0, 1, {1000, 300, 3000}},
      {"low shelf", 3, 200, 6, 0.7071f, {200, 40, 4000}},
      {"high shelf", 4, 5000, -8, 0.7071f, {5000, 16000, 500}},
      {"notch", 5, 1000, 0, 1, {1000, 850, 1300}},
      {"band pass", 6, 2000, 0, 1.5f, {2000, 800, 6000}},
      {"all pass", 7, 1000, 0, 1, {1000, 400, 2500}},
  };
  for (const Case& c : cases) {
    for (const double hz : c.probes) {
      TableValues t;
      t.set("eq1.band3.on", 1);
      t.set("eq1.band3.type", static_cast<float>(c.type));
      t.set("eq1.band3.freq", c.freq);
      t.set("eq1.band3.gain", c.gain);
      t.set("eq1.band3.q", c.q);
      auto unit = eq_unit_new("eq1", helvix_param_table(), kRate);
      const StereoRatio got = stereo_ratio(*unit, t, hz, 1.0f);
      const Complex want = band_response(c.type, c.freq, c.q, c.gain, hz);
      EXPECT_LT(std::abs(got.left - want), 1e-4) << c.note << " at " << hz << " Hz: got " << got.left << " want " << want;
      EXPECT_LT(std::abs(got.right - want), 1e-4) << c.note << " at " << hz << " Hz";
    }
  }
}

// The band acts on the middle or the side as the unit's and the band's channels choose. A sine on the
// left alone is half middle and half side, so a band with response H gives left (Hm + Hs) / 2 and
// right (Hm - Hs) / 2, where Hm and Hs are H on the paths the band filters and 1 on the others.
TEST(EqUnit, ChannelsChooseWhetherABandFiltersTheMiddleOrTheSide) {
  struct Case {
    const char* note;
    float unit_channel, band_chan;
    bool mid, side;
  };
  const Case cases[] = {
      {"stereo unit, stereo band", 0, 0, true, true}, {"stereo unit, mid band", 0, 1, true, false},
      {"stereo unit, side band", 0, 2, false, true},  {"mid unit, stereo band", 1, 0, true, false},
      {"mid unit, side band", 1, 2, false, false},    {"side unit, stereo band", 2, 0, false, true},
      {"side unit, mid band", 2, 1, false, false},
  };
  const double hz = 1000;
  const Complex h = cookbook(0, 1000, 1, 12, hz);  // +12 dB at the bell's centre
  for (const Case& c : cases) {
    TableValues t;
    t.set("eq1.channel", c.unit_channel);
    t.set("eq1.band1.on", 1);
    t.set("eq1.band1.chan", c.band_chan);
    t.set("eq1.band1.gain", 12);
    auto unit = eq_unit_new("eq1", helvix_param_table(), kRate);
    const StereoRatio got = stereo_ratio(*unit, t, hz, 0.0f);
    const Complex hm = c.mid ? h : 1.0, hs = c.side ? h : 1.0;
    EXPECT_LT(std::abs(got.left - (hm + hs) / 2.0), 1e-4) << c.note << ": " << got.left;
    EXPECT_LT(std::abs(got.right - (hm - hs) / 2.0), 1e-4) << c.note << ": " << got.right;
  }
}

TEST(EqUnit, DynamicBellCutsOnlyAboveTheThreshold) {
  TableValues t;
  t.set("eq1.band1.on", 1);
  t.set("eq1.band1.freq", 1000);
  t.set("eq1.band1.gain", -12);
  t.set("eq1.band1.dyn", 1);
  t.set("eq1.band1.threshold", -24);
  auto unit = eq_unit_new("eq1", helvix_param_table(), kRate);
  EXPECT_NEAR(peak_after(*unit, t, sine(1000.0f, 0.01f, 24000), 20000), 0.01f, 0.001f);  // -40 dB: below
  auto loud = eq_unit_new("eq1", helvix_param_table(), kRate);
  EXPECT_NEAR(20 * std::log10(peak_after(*loud, t, sine(1000.0f, 0.5f, 24000), 20000) / 0.5f), -12.0f, 0.6f);
}

// A dynamic bell applies (1 - dyn) g always and the rest of g times its envelope, which follows
// t = clamp((level dB - threshold) / 6, 0, 1) of the detector's rectified output sample by sample.
// For a sine at the band's centre the detector passes it unchanged, so t runs over
// (P + 20 log10 |sin|) / 6 for a peak P dB over the threshold; with attack and release equal the
// envelope settles on the mean of t over a cycle's samples. The gain at
// the centre is then g ((1 - dyn) + dyn x mean t) dB. The envelope's 0.1 s pole leaves a ripple of
// about 1e-3 of its value at twice the tone's frequency, so 0.02 dB.
TEST(EqUnit, DynamicBandGainFollowsTheMeanOfItsDetector) {
  struct Case {
    float gain, dyn;
    double over_db;  // the sine's peak above the threshold
  };
  const Case cases[] = {{-12, 1, -3},  {-12, 1, 1.5}, {-12, 1, 3},  {-12, 1, 4.5}, {-12, 1, 6},
                        {-12, 1, 9},   {-12, 1, 15},  {-12, 0.5f, 3}, {8, 1, 4.5},  {8, 0.25f, 9}};
  const double pi = 3.141592653589793, threshold = -24;
  for (const Case& c : cases) {
    // A 1 kHz cycle is 48 samples, and t is taken at those: the sine's own phases k / 48.
    double mean_t = 0;
    for (int k = 0; k < 48; ++k) {
      const double level = std::fabs(std::sin(2 * pi * k / 48));
      if (level > 0) mean_t += std::clamp((c.over_db + 20 * std::log10(level)) / 6, 0.0, 1.0) / 48;
    }
    const double want = c.gain * ((1 - c.dyn) + c.dyn * mean_t);
    TableValues t;
    t.set("eq1.band1.on", 1);
    t.set("eq1.band1.freq", 1000);
    t.set("eq1.band1.gain", c.gain);
    t.set("eq1.band1.dyn", c.dyn);
    t.set("eq1.band1.threshold", static_cast<float>(threshold));
    t.set("eq1.band1.attack", 0.1f);
    t.set("eq1.band1.release", 0.1f);
    auto unit = eq_unit_new("eq1", helvix_param_table(), kRate);
    const auto amp = static_cast<float>(std::pow(10.0, (threshold + c.over_db) / 20));
    const std::vector<float> in = sine(1000.0f, amp, 48000), out = run(*unit, t, in);
    const double got = 20 * std::log10(std::abs(vesk::test::tone_of(out, 1000, 43200, kRate) / vesk::test::tone_of(in, 1000, 43200, kRate)));
    EXPECT_NEAR(got, want, 0.02) << c.gain << " dB, dyn " << c.dyn << ", " << c.over_db << " dB over (mean t " << mean_t << ")";
  }
}

TEST(EqUnit, TailGrowsWithQAndIsZeroAtMixZero) {
  TableValues t;
  t.set("eq1.band1.on", 1);
  auto unit = eq_unit_new("eq1", helvix_param_table(), kRate);
  peak_after(*unit, t, std::vector<float>(64, 0.0f), 0);
  const std::uint32_t narrow_before = unit->tail_length(t.values());
  t.set("eq1.band1.q", 10);
  peak_after(*unit, t, std::vector<float>(48000, 0.0f), 0);
  EXPECT_GT(unit->tail_length(t.values()), narrow_before);
  t.set("eq1.mix", 0);
  EXPECT_EQ(unit->tail_length(t.values()), 0u);
}

}  // namespace
}  // namespace vesk::helvix
