// The voice filter region: the series-to-parallel blend, drive, feedback, panning, FM, rebuilding
// for new filter types, and rendering at 1x, 2x and 4x without allocating.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "alloc_counter.h"
#include "base/wide_kernels.h"
#include "filter_test_support.h"
#include "helvix/filters/filter_region.h"
#include "helvix/filters/svf_filter.h"
#include "kernel_forms.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using test::settings_at;

LayerFilterValues plain_values(std::uint32_t factor, float rate) {
  LayerFilterValues v;
  v.oversampling = factor;
  v.settings1 = settings_at(1, rate * static_cast<float>(factor), 800.0f, 0.3f, 0.0f);
  v.settings2 = settings_at(1, rate * static_cast<float>(factor), 3000.0f, 0.2f, 0.0f);
  v.type1 = filter_type::kLowPass;
  v.type2 = filter_type::kHighPass;
  v.on1 = v.on2 = 1;
  v.level1 = v.level2 = 1.0f;
  return v;
}

struct Render {
  std::vector<float> left, right;
};

// Runs sub-blocks of 16 frames through the region with the given inputs (at the voice's rate,
// held for every oversampled sample when factor > 1).
Render render(FilterRegion& region, const LayerFilterValues& v, const std::vector<float>& a,
              const std::vector<float>& b, std::size_t frames) {
  Render r;
  const std::size_t f = v.oversampling;
  std::vector<float> in1(16 * f), in2(16 * f), ol(16), orr(16);
  for (std::size_t done = 0; done < frames; done += 16) {
    for (std::size_t i = 0; i < 16 * f; ++i) {
      in1[i] = a[done + i / f];
      in2[i] = b[done + i / f];
    }
    filter_region_process(region, v, {in1, in1}, {in2, in2}, {}, {}, ol, orr, 16);
    r.left.insert(r.left.end(), ol.begin(), ol.end());
    r.right.insert(r.right.end(), orr.begin(), orr.end());
  }
  return r;
}

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
  test::Noise src(seed);
  std::vector<float> v(n);
  for (float& s : v) s = 0.5f * src.next();
  return v;
}

// Blend 0 puts the filters in series (filter 2 of in2 plus filter 1 of in1), blend 1 side by side
// (filter 1 of in1 plus filter 2 of in2). Between them filter 1's level comes first and its scaled
// output feeds filter 2 (a blend off both ends counts both terms). Checked against standalone filters
// at factor 1, mono (the right output cleared) and with balanced pans.
TEST(FilterRegion, BlendRunsTheFiltersInSeriesOrSideBySide) {
  struct Case {
    float blend, level1, level2;
    std::uint8_t stereo;
  };
  const Case cases[] = {{0.0f, 1.0f, 1.0f, 0}, {1.0f, 1.0f, 1.0f, 0}, {0.4f, 0.5f, 1.3f, 0},
                        {0.0f, 2.0f, 0.7f, 0}, {0.25f, 0.3f, 1.0f, 1}};
  const std::vector<float> a = noise(256, 5), b = noise(256, 6);
  for (const Case& c : cases) {
    auto region = filter_region_new(1, 48000.0f);
    voice_filters_build(*region, filter_type::kLowPass | (filter_type::kHighPass << 8));
    LayerFilterValues v = plain_values(1, 48000.0f);
    v.blend = c.blend;
    v.level1 = c.level1;
    v.level2 = c.level2;
    v.stereo = c.stereo;
    v.pan_balance = c.stereo;
    const Render out = render(*region, v, a, b, 256);
    SvfFilter f1(filter_type::kLowPass, 48000.0f), f2(filter_type::kHighPass, 48000.0f);
    f1.prepare(v.settings1);
    f2.prepare(v.settings2);
    for (std::size_t i = 0; i < 256; ++i) {
      float x = a[i];
      f1.process(std::span<float>(&x, 1), {});
      x *= c.level1;
      float z = b[i] + (1.0f - c.blend) * x;
      f2.process(std::span<float>(&z, 1), {});
      z *= c.level2;
      const float expected = c.blend * x + z;
      EXPECT_NEAR(out.left[i], expected, 1e-5f) << "blend " << c.blend << " at " << i;
      EXPECT_EQ(out.right[i], c.stereo ? out.left[i] : 0.0f) << "blend " << c.blend << " at " << i;
    }
  }
}

TEST(FilterRegion, DriveSaturatesAndTakesTheGainBack) {
  auto region = filter_region_new(1, 48000.0f);
  LayerFilterValues v = plain_values(1, 48000.0f);
  v.on1 = v.on2 = 0;
  v.drive_amount = 12.0f;
  const Render out = render(*region, v, std::vector<float>(16, 0.1f), std::vector<float>(16, 0.0f), 16);
  const double g = std::pow(10.0, 12.0 / 20.0);
  const double expected = (0.1 * g - std::pow(0.1 * g, 3) / 3.0) / g;
  EXPECT_NEAR(out.left[5], expected, 1e-5);
  EXPECT_NEAR(out.left[5], 0.0947, 1e-4);
}

// Feedback 0.5 with tone 0 and both filters off: the output repeats halved every sample.
TEST(FilterRegion, FeedbackReturnsThePreviousOutput) {
  auto region = filter_region_new(1, 48000.0f);
  LayerFilterValues v = plain_values(1, 48000.0f);
  v.on1 = v.on2 = 0;
  v.feedback = 0.5f;
  std::vector<float> impulse(16, 0.0f);
  impulse[0] = 1.0f;
  const Render out = render(*region, v, impulse, std::vector<float>(16, 0.0f), 16);
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(out.left[i], std::ldexp(1.0f, -i)) << i;
}

// A loop whose gain passes 1 (filter 1 at level 2, all the feedback) on a steady 0.1: it doubles each
// sample, and unbounded it reached infinity within the first block. The way back holds at 1e4, so
// the loop settles where the low-pass passes that sum: 2 × (0.1 + 1e4), finite at every factor.
TEST(FilterRegion, AFeedbackLoopPastUnityGainHoldsAtItsBound) {
  for (const std::uint32_t factor : {1u, 2u, 4u}) {
    auto region = filter_region_new(factor, 48000.0f);
    voice_filters_build(*region, filter_type::kLowPass | (filter_type::kHighPass << 8));
    LayerFilterValues v = plain_values(factor, 48000.0f);
    v.on2 = 0;
    v.level1 = 2.0f;
    v.feedback = 1.0f;
    const Render out = render(*region, v, std::vector<float>(4800, 0.1f), std::vector<float>(4800, 0.0f), 4800);
    EXPECT_TRUE(vesk::test::all_finite(out.left)) << factor;
    EXPECT_NEAR(out.left.back(), 2.0 * (0.1 + 1e4), 2.0) << factor;
  }
}

// The level of a tone of `freq` Hz through a region with both filters off, fed at the oversampled
// rate (a tone made in double, not a held one, so that no hold shapes it) and read at the voice's
// rate after the oversampler: settle 4800 frames, then correlate over 4800 (whole cycles on 10 Hz
// steps).
double region_gain(const LayerFilterValues& v, double freq) {
  constexpr double kPi = 3.141592653589793;
  const std::size_t f = v.oversampling, frames = 9600;
  auto region = filter_region_new(static_cast<std::uint32_t>(f), 48000.0f);
  const double high = 48000.0 * static_cast<double>(f);
  std::vector<float> in(16 * f), none(16 * f, 0.0f), out(frames), right(16);
  for (std::size_t done = 0; done < frames; done += 16) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      const double n = static_cast<double>(done * f + i);
      in[i] = static_cast<float>(0.25 * std::sin(2.0 * kPi * std::fmod(freq * n, high) / high));
    }
    filter_region_process(*region, v, {in, in}, {none, none}, {}, {}, std::span<float>(out).subspan(done, 16), right, 16);
  }
  return std::abs(vesk::test::tone_of(out, freq, frames / 2, 48000.0)) / 0.25;
}

// The 12 dB high-pass ahead of the filters is a trapezoidal state-variable high-pass of Q 0.7071 at
// the oversampled rate R: s^2 / (s^2 + sqrt 2 s + 1) at s = j tan(pi f / R) / tan(pi fc / R). The
// feedback loop returns the last output, shaped by its tone: y = x / (1 - a z^-1 T) with
// T = |t| L + (1 - |t|) for a darker tone and 2 - that for a brighter one, L the one-pole
// c / (1 - (1 - c) z^-1), c = 1 - exp(-2 pi fl / R) (fl 300 Hz dark, 1000 Hz bright).
TEST(FilterRegion, HighPassAndFeedbackToneFollowTheirTransferFunctions) {
  using cplx = std::complex<double>;
  constexpr double kPi = 3.141592653589793;
  auto highpass = [](double fc, double rate) {
    return [=](double f) { return std::abs(vesk::test::second_order_bilinear(f, fc, std::sqrt(2.0), rate).high); };
  };
  auto loop = [](double amount, double tone, double rate) {
    return [=](double f) {
      const cplx zi = std::polar(1.0, -2.0 * kPi * f / rate);
      const double c = 1.0 - std::exp(-2.0 * kPi * (tone < 0 ? 300.0 : 1000.0) / rate), t = std::fabs(tone);
      cplx shaped = t * c / (1.0 - (1.0 - c) * zi) + (1.0 - t);
      if (tone > 0) shaped = 2.0 - shaped;
      return std::abs(1.0 / (1.0 - amount * zi * shaped));
    };
  };
  struct Case {
    const char* what;
    std::uint32_t factor;
    float highpass, feedback, tone;
    std::function<double(double)> expected;
    std::vector<double> freqs;
  };
  const Case cases[] = {
      {"high-pass 100 Hz", 1, 100.0f, 0.0f, 0.0f, highpass(100, 48000), {50, 100, 200, 800, 4000}},
      {"high-pass 1 kHz", 1, 1000.0f, 0.0f, 0.0f, highpass(1000, 48000), {250, 500, 1000, 2000, 10000}},
      {"high-pass 2 kHz, twofold", 2, 2000.0f, 0.0f, 0.0f, highpass(2000, 96000), {500, 1000, 2000, 4000, 12000}},
      {"feedback plain", 1, 0.0f, 0.6f, 0.0f, loop(0.6, 0.0, 48000), {100, 6000, 12000, 20000}},
      {"feedback dark", 1, 0.0f, 0.8f, -1.0f, loop(0.8, -1.0, 48000), {50, 300, 1000, 5000}},
      {"feedback half bright", 1, 0.0f, 0.5f, 0.5f, loop(0.5, 0.5, 48000), {50, 1000, 3000, 12000}},
  };
  for (const Case& c : cases) {
    LayerFilterValues v = plain_values(c.factor, 48000.0f);
    v.on1 = v.on2 = 0;
    v.highpass = c.highpass;
    v.feedback = c.feedback;
    v.feedback_tone = c.tone;
    for (const double f : c.freqs) {
      const double want = c.expected(f);
      // 0.05 dB, as for the filters' own responses (f32 states; the oversampler's passband ripple at
      // these frequencies is far smaller).
      EXPECT_NEAR(region_gain(v, f), want, std::max(0.006 * want, 1e-4)) << c.what << " at " << f;
    }
  }
}

TEST(FilterRegion, PanAndChannelOffsets) {
  auto region = filter_region_new(2, 48000.0f);
  voice_filters_build(*region, filter_type::kLowPass | (filter_type::kHighPass << 8));
  LayerFilterValues v = plain_values(2, 48000.0f);
  v.on1 = v.on2 = 0;
  v.blend = 1.0f;
  v.pan1 = -1.0f;
  v.stereo = 1;
  const Render out = render(*region, v, std::vector<float>(64, 0.5f), std::vector<float>(64, 0.0f), 64);
  EXPECT_NEAR(out.left[63], 1.0f, 1e-3f);  // both channels carry 0.5, both panned hard left
  EXPECT_NEAR(out.right[63], 0.0f, 1e-6f);
  // One octave up on the left filter 1: it runs at 2000 Hz while the right stays at 1000 Hz.
  v = plain_values(2, 48000.0f);
  v.settings1.cutoff = 1000.0f;
  v.cut_offset_left = 1.0f;
  v.stereo = 1;
  render(*region, v, std::vector<float>(16, 0.0f), std::vector<float>(16, 0.0f), 16);
  const double pi = 3.141592653589793;
  EXPECT_NEAR(static_cast<SvfFilter*>(region->slots[0].current.filter)->angle(), 2000.0 / 96000.0 * pi, 1e-9);
  EXPECT_NEAR(static_cast<SvfFilter*>(region->slots[2].current.filter)->angle(), 1000.0 / 96000.0 * pi, 1e-9);
  EXPECT_NEAR(static_cast<SvfFilter*>(region->slots[1].current.filter)->angle(), 3000.0 / 96000.0 * pi, 1e-9);
  // A rate that leaves no range above 10 Hz for an offset cutoff is a broken contract, not a quiet hold.
  auto slow = filter_region_new(1, 16.0f);
  LayerFilterValues w = plain_values(1, 16.0f);
  w.cut_offset_left = 1.0f;
  EXPECT_DEATH(render(*slow, w, std::vector<float>(16, 0.0f), std::vector<float>(16, 0.0f), 16),
               "room above 10 Hz for an offset cutoff");
}

TEST(FilterRegion, FmSourceIsInterpolatedToTheOversampledRate) {
  auto region = filter_region_new(4, 48000.0f);
  LayerFilterValues v = plain_values(4, 48000.0f);
  v.fm1 = 2.0f;
  std::vector<float> fm(16), in(64, 0.0f), out(16), outr(16);
  for (int i = 0; i < 16; ++i) fm[i] = static_cast<float>(i);
  filter_region_process(*region, v, {in, in}, {in, in}, {}, fm, out, outr, 16);
  EXPECT_FLOAT_EQ(region->fm1[0], 0.0f);
  EXPECT_FLOAT_EQ(region->fm1[5], 2.0f * 1.25f);
  for (int i = 60; i < 64; ++i) EXPECT_FLOAT_EQ(region->fm1[i], 30.0f) << i;
}

// A voice that remembers the pair actually built rebuilds filter 1 for a Sound with types (6, 0).
TEST(FilterRegion, RemembersThePairActuallyBuilt) {
  auto region = filter_region_new(4, 48000.0f);
  EXPECT_EQ(region->slots[0].type, filter_type::kMorphSvf);
  EXPECT_EQ(region->slots[1].type, filter_type::kLadder);
  EXPECT_TRUE(voice_filters_ensure(*region, filter_type::kLowPass | (filter_type::kLadder << 8)));
  EXPECT_EQ(region->slots[0].type, filter_type::kLowPass);
  EXPECT_EQ(region->slots[2].type, filter_type::kLowPass);
  EXPECT_FALSE(voice_filters_ensure(*region, filter_type::kLowPass | (filter_type::kLadder << 8)));
}

TEST(FilterRegion, OnsetResetsOnlyFromResetFilter) {
  auto region = filter_region_new(1, 48000.0f);
  LayerFilterValues v = plain_values(1, 48000.0f);
  v.feedback = 0.5f;
  render(*region, v, noise(16, 3), noise(16, 4), 16);
  voice_filters_reset(*region, 1);
  EXPECT_NE(region->feedback_memory[0], 0.0f);
  voice_filters_reset(*region, 2);
  EXPECT_EQ(region->feedback_memory[0], 0.0f);
  const Render quiet = render(*region, v, std::vector<float>(16, 0.0f), std::vector<float>(16, 0.0f), 16);
  for (const float s : quiet.left) EXPECT_EQ(s, 0.0f);
}

// Every factor, with and without feedback, stereo and mono, through type rebuilds, variant
// crossfades and FM: no heap allocation once the region exists.
TEST(FilterRegion, RendersWithoutAllocatingAtEveryFactor) {
  auto region = filter_region_new(4, 48000.0f);
  std::vector<float> in1(64), in2(64), direct(64), fm(16), ol(16), orr(16);
  test::Noise src(9);
  const float curve[64] = {0.5f, 1.0f, 0.0f, 0.7f};
  vesk::test::AllocationScope scope;
  std::size_t blocks = 0, fading = 0;
  for (const std::uint32_t factor : {1u, 2u, 4u}) {
    for (const float feedback : {0.0f, 0.6f}) {
      for (int t = 0; t < 18; t += 1) {
        voice_filters_ensure(*region, static_cast<std::uint32_t>(t) | (static_cast<std::uint32_t>(17 - t) << 8));
        filter_stage_set_curve(*region, 0, curve);
        for (int b = 0; b < 6; ++b, ++blocks) {
          LayerFilterValues v = plain_values(factor, 48000.0f);
          v.type1 = static_cast<FilterType>(t);
          v.type2 = static_cast<FilterType>(17 - t);
          v.settings1.variant = v.settings2.variant = (b % 3) * 0.4f;  // crosses thresholds: fades
          filter_settings_set_quality(v.settings1, static_cast<std::uint8_t>(b % 3));
          v.feedback = feedback;
          v.feedback_tone = b % 2 == 0 ? -0.5f : 0.5f;
          v.drive_amount = 6.0f;
          v.highpass = 80.0f;
          v.fm1 = 1.0f;
          v.fm2 = -0.5f;
          v.stereo = b % 2;
          v.pan_balance = (b / 2) % 2;
          v.blend = 0.5f;
          v.cut_offset_left = 0.2f;
          for (float& s : in1) s = src.next();
          for (float& s : in2) s = src.next();
          for (float& s : fm) s = src.next();
          filter_region_process(*region, v, {in1, in1}, {in2, in2}, {direct, direct}, fm, ol, orr, 16);
          for (const float s : ol) ASSERT_TRUE(std::isfinite(s));
          for (const FilterSlot& slot : region->slots) fading += slot.state != SlotState::Steady ? 1 : 0;
        }
      }
    }
  }
  EXPECT_EQ(scope.count(), 0u) << blocks << " sub-blocks";
  EXPECT_GT(fading, blocks / 4);  // variant crossfades ran through many of them
}

// Two to eight voices' regions processed together give what each gives alone, bit for bit: ladders in
// both stages (their channels side by side, four, eight or sixteen at once), a multimode stage, different
// settings per voice, FM on some voices only, feedback (sample by sample) in one voice for some chunks,
// mono in another for some.
TEST(FilterRegion, RegionsTogetherMatchOneAfterTheOther) {
  struct Case {
    FilterType type1, type2;
    std::size_t count;
  };
  for (const Case c : {Case{filter_type::kLadder, filter_type::kLadder, 2}, Case{filter_type::kLowPass, filter_type::kLadder, 2},
                       Case{filter_type::kLadder, filter_type::kBandPass, 2}, Case{filter_type::kLadder, filter_type::kLadder, 4},
                       Case{filter_type::kLadder, filter_type::kLowPass, 3}, Case{filter_type::kLowPass, filter_type::kLadder, 4},
                       Case{filter_type::kLadder, filter_type::kLadder, 8}, Case{filter_type::kLowPass, filter_type::kLadder, 8},
                       Case{filter_type::kLadder, filter_type::kBandPass, 6}, Case{filter_type::kLadder, filter_type::kLadder, 7}}) {
    constexpr std::size_t kMost = 8;
    std::unique_ptr<FilterRegion> together[kMost], alone[kMost];
    const std::uint32_t types = c.type1 | (static_cast<std::uint32_t>(c.type2) << 8);
    for (std::size_t i = 0; i < c.count; ++i) {
      together[i] = filter_region_new(4, 48000.0f);
      alone[i] = filter_region_new(4, 48000.0f);
      voice_filters_build(*together[i], types);
      voice_filters_build(*alone[i], types);
    }
    test::Noise src(99u + c.type1 + 7u * static_cast<std::uint32_t>(c.count));
    for (int chunk = 0; chunk < 40; ++chunk) {
      LayerFilterValues v[kMost];
      float in1[kMost][2][64], in2[kMost][2][64], direct[kMost][64], fm[16];
      for (std::size_t i = 0; i < c.count; ++i) {
        const float fi = static_cast<float>(i);
        v[i] = plain_values(4, 48000.0f);
        v[i].type1 = c.type1;
        v[i].type2 = c.type2;
        v[i].settings1 = settings_at(2, 192000.0f, 400.0f + 300.0f * static_cast<float>((chunk + static_cast<int>(i)) % 5),
                                     0.5f + 0.1f * fi, 0.0f);
        v[i].settings2 = settings_at(2, 192000.0f, 2000.0f, 0.3f, 0.0f, 0.4f);
        v[i].stereo = (i == 1 && chunk % 7 == 3) ? 0 : 1;
        v[i].pan_balance = 1;
        v[i].blend = 0.3f * fi;
        v[i].feedback = (i == c.count - 2 && chunk >= 20 && chunk < 26) ? 0.4f : 0.0f;
        v[i].fm1 = i % 2 == 1 ? 0.5f : 0.0f;
        for (int ch = 0; ch < 2; ++ch)
          for (int k = 0; k < 64; ++k) {
            in1[i][ch][k] = (chunk % 4 == 1 ? 5.0f : 0.7f) * src.next();
            in2[i][ch][k] = 0.2f * src.next();
          }
        for (float& d : direct[i]) d = 0.1f * src.next();
      }
      for (float& x : fm) x = src.next();
      float out_together[kMost][2][16], out_alone[kMost][2][16];
      RegionJob jobs[kMost];
      for (std::size_t i = 0; i < c.count; ++i) {
        const std::span<const float> f = i % 2 == 1 ? std::span<const float>(fm) : std::span<const float>();
        jobs[i] = {together[i].get(), &v[i], {in1[i][0], in1[i][1]}, {in2[i][0], in2[i][1]}, {direct[i], direct[i]},
                   f, out_together[i][0], out_together[i][1], 16};
      }
      filter_region_process_group(std::span<const RegionJob>(jobs, c.count));
      for (std::size_t i = 0; i < c.count; ++i)
        filter_region_process(*alone[i], v[i], {in1[i][0], in1[i][1]}, {in2[i][0], in2[i][1]}, {direct[i], direct[i]},
                              i % 2 == 1 ? std::span<const float>(fm) : std::span<const float>(), out_alone[i][0],
                              out_alone[i][1], 16);
      for (std::size_t i = 0; i < c.count; ++i)
        for (int ch = 0; ch < 2; ++ch)
          for (int k = 0; k < 16; ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out_together[i][ch][k]), std::bit_cast<std::uint32_t>(out_alone[i][ch][k]))
                << "types " << int(c.type1) << "/" << int(c.type2) << " voices " << c.count << " chunk " << chunk
                << " voice " << i << " channel " << ch << " frame " << k;
    }
  }
}

// The region's work built for the wide kernels gives the portable build's bits, one region at a time
// and in groups: every factor, with and without drive, high-pass, feedback and its tone, stereo and
// mono, balanced pans or not, FM, direct signals shorter than the chunk, a chunk shorter than 16.
TEST(FilterRegion, WideAndPortableFormsGiveTheSameBits) {
  struct Case {
    std::uint32_t factor;
    float drive, highpass, feedback, tone;
    std::uint8_t stereo, pan_balance;
    std::size_t frames, direct;
  };
  const Case cases[] = {
      {1, 0.0f, 0.0f, 0.0f, 0.0f, 1, 1, 16, 64},   {2, 0.0f, 0.0f, 0.0f, 0.0f, 1, 1, 16, 64},
      {4, 0.0f, 0.0f, 0.0f, 0.0f, 1, 1, 16, 64},   {4, 6.0f, 120.0f, 0.0f, 0.0f, 1, 0, 16, 64},
      {1, 3.0f, 0.0f, 0.0f, 0.0f, 0, 0, 16, 64},   {2, 0.0f, 300.0f, 0.0f, 0.0f, 1, 1, 11, 64},
      {4, 2.0f, 80.0f, 0.5f, 0.6f, 1, 1, 16, 64},  {1, 0.0f, 0.0f, 0.3f, -0.4f, 0, 0, 16, 64},
      {4, 0.0f, 0.0f, 0.0f, 0.0f, 1, 0, 16, 10},   {2, 12.0f, 2000.0f, 0.0f, 0.0f, 0, 1, 7, 3},
  };
  for (const Case& c : cases) {
    for (const bool grouped : {false, true}) {
      constexpr std::size_t kVoices = 3;
      std::vector<float> out[2];
      const vesk::test::KernelFormScope restore_forms;
      for (int wide = 0; wide < 2; ++wide) {
        use_wide_kernels(wide != 0);
        std::unique_ptr<FilterRegion> regions[kVoices];
        for (auto& r : regions) {
          r = filter_region_new(c.factor, 48000.0f);
          voice_filters_build(*r, filter_type::kLadder | (static_cast<std::uint32_t>(filter_type::kLowPass) << 8));
        }
        test::Noise src(7u + c.factor);
        for (int chunk = 0; chunk < 24; ++chunk) {
          LayerFilterValues v[kVoices];
          float in1[kVoices][2][64], in2[kVoices][2][64], direct[kVoices][64], fm[16], ol[kVoices][16], orr[kVoices][16];
          for (std::size_t i = 0; i < kVoices; ++i) {
            v[i] = plain_values(c.factor, 48000.0f);
            v[i].type1 = filter_type::kLadder;
            v[i].settings1 = settings_at(1, 48000.0f * static_cast<float>(c.factor),
                                         500.0f + 200.0f * static_cast<float>((chunk + static_cast<int>(i)) % 4), 0.6f, 0.0f);
            v[i].drive_amount = c.drive;
            v[i].highpass = c.highpass;
            v[i].feedback = c.feedback;
            v[i].feedback_tone = c.tone;
            v[i].stereo = c.stereo;
            v[i].pan_balance = c.pan_balance;
            v[i].pan1 = -0.3f;
            v[i].pan2 = 0.2f * static_cast<float>(i);
            v[i].blend = 0.25f * static_cast<float>(i);
            v[i].fm1 = i == 1 ? 0.7f : 0.0f;
            v[i].fm2 = i == 2 ? -0.4f : 0.0f;
            for (int ch = 0; ch < 2; ++ch)
              for (int k = 0; k < 64; ++k) {
                in1[i][ch][k] = (chunk % 5 == 2 ? 4.0f : 0.6f) * src.next();
                in2[i][ch][k] = chunk % 3 == 0 ? 0.0f : 0.3f * src.next();
              }
            for (float& d : direct[i]) d = 0.1f * src.next();
          }
          for (float& x : fm) x = src.next();
          const std::size_t k = c.frames * c.factor;
          RegionJob jobs[kVoices];
          for (std::size_t i = 0; i < kVoices; ++i)
            jobs[i] = {regions[i].get(), &v[i], {{in1[i][0], k}, {in1[i][1], k}}, {{in2[i][0], k}, {in2[i][1], k}},
                       {{direct[i], std::min(c.direct, k)}, {direct[i], std::min(c.direct, k)}},
                       std::span<const float>(fm, c.frames), std::span<float>(ol[i], c.frames),
                       std::span<float>(orr[i], c.frames), c.frames};
          if (grouped) {
            filter_region_process_group(std::span<const RegionJob>(jobs, kVoices));
          } else {
            for (const RegionJob& j : jobs)
              filter_region_process(*j.region, *j.values, j.in1, j.in2, j.direct, j.fm_source, j.out_left, j.out_right,
                                    j.frames);
          }
          for (std::size_t i = 0; i < kVoices; ++i) {
            out[wide].insert(out[wide].end(), ol[i], ol[i] + c.frames);
            if (c.stereo) out[wide].insert(out[wide].end(), orr[i], orr[i] + c.frames);
          }
        }
      }
      ASSERT_EQ(out[0].size(), out[1].size());
      for (std::size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[0][i]), std::bit_cast<std::uint32_t>(out[1][i]))
            << "factor " << c.factor << " drive " << c.drive << " feedback " << c.feedback << " grouped " << grouped
            << " at " << i;
    }
  }
}

// By block, the short ways (filter 2's input read where it lies, balanced sums written with the direct
// signal in one pass, a level of 1 left unapplied) give the bits of the general ways, which inputs and
// direct signals one sample shorter than the chunk take (their missing last sample is the zero the full
// ones hold there).
TEST(FilterRegion, ShortWaysMatchTheGeneralWays) {
  for (const std::uint32_t factor : {1u, 4u}) {
    for (int on = 0; on < 4; ++on) {
      for (const bool grouped : {false, true}) {
        constexpr std::size_t kVoices = 2;
        std::unique_ptr<FilterRegion> full[kVoices], shorter[kVoices];
        for (std::size_t i = 0; i < kVoices; ++i) {
          full[i] = filter_region_new(factor, 48000.0f);
          shorter[i] = filter_region_new(factor, 48000.0f);
          const std::uint32_t types = filter_type::kLowPass | (static_cast<std::uint32_t>(filter_type::kBandPass) << 8);
          voice_filters_build(*full[i], types);
          voice_filters_build(*shorter[i], types);
        }
        test::Noise src(31u + factor + 5u * static_cast<std::uint32_t>(on));
        for (int chunk = 0; chunk < 12; ++chunk) {
          const std::size_t k = 16 * factor;
          LayerFilterValues v[kVoices];
          float in1[kVoices][2][64], in2[kVoices][2][64], direct[kVoices][2][64];
          float out[2][kVoices][2][16];
          for (std::size_t i = 0; i < kVoices; ++i) {
            v[i] = plain_values(factor, 48000.0f);
            v[i].type2 = filter_type::kBandPass;
            v[i].on1 = (on & 1) != 0 ? 1 : 0;
            v[i].on2 = (on & 2) != 0 ? 1 : 0;
            v[i].level1 = i == 0 ? 1.0f : 0.7f;
            v[i].level2 = i == 0 ? 1.0f : 1.3f;
            v[i].stereo = 1;
            v[i].pan_balance = 1;
            v[i].pan1 = -0.4f;
            v[i].pan2 = 0.3f * static_cast<float>(i);
            v[i].blend = 0.2f + 0.5f * static_cast<float>(i);
            for (int ch = 0; ch < 2; ++ch) {
              for (std::size_t j = 0; j < 64; ++j) {
                in1[i][ch][j] = 0.6f * src.next();
                in2[i][ch][j] = chunk % 4 == 0 ? -0.0f : 0.3f * src.next();
                direct[i][ch][j] = chunk % 3 == 0 ? -0.0f : 0.1f * src.next();
              }
              in2[i][ch][k - 1] = 0.0f;
              direct[i][ch][k - 1] = 0.0f;
            }
          }
          for (int way = 0; way < 2; ++way) {
            const std::size_t m = way == 0 ? k : k - 1;
            RegionJob jobs[kVoices];
            for (std::size_t i = 0; i < kVoices; ++i)
              jobs[i] = {way == 0 ? full[i].get() : shorter[i].get(), &v[i], {{in1[i][0], k}, {in1[i][1], k}},
                         {{in2[i][0], m}, {in2[i][1], m}}, {{direct[i][0], m}, {direct[i][1], m}}, {},
                         out[way][i][0], out[way][i][1], 16};
            if (grouped) {
              filter_region_process_group(std::span<const RegionJob>(jobs, kVoices));
            } else {
              for (const RegionJob& j : jobs)
                filter_region_process(*j.region, *j.values, j.in1, j.in2, j.direct, j.fm_source, j.out_left,
                                      j.out_right, j.frames);
            }
          }
          for (std::size_t i = 0; i < kVoices; ++i)
            for (int ch = 0; ch < 2; ++ch)
              for (int j = 0; j < 16; ++j)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out[0][i][ch][j]), std::bit_cast<std::uint32_t>(out[1][i][ch][j]))
                    << "factor " << factor << " on " << on << " grouped " << grouped << " chunk " << chunk << " voice "
                    << i << " channel " << ch << " frame " << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vesk::helvix
