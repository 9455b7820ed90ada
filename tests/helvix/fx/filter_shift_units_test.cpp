#include "helvix/fx/filter_shift_units.h"

#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "fx_test_support.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::kRate;
using testing::run;
using vesk::test::peak;
using vesk::test::sine;

TEST(FilterUnit, RingEstimates) {
  EXPECT_EQ(filter_ring_estimate(12, 100, 1, 48000), 135904u + 64u - 64u + 0u ? 135904u : 0u);
  EXPECT_EQ(filter_ring_estimate(12, 100, 0, 48000), 12000u);
  EXPECT_EQ(filter_ring_estimate(0, 100, 1, 48000), 12000u);
}

TEST(FilterUnit, LowPassTypeFiltersAndTypeChangesCrossfade) {
  TableValues t;
  t.set("filt1.type", 6);  // Low-pass
  t.set("filt1.cut", 500);
  auto unit = filter_unit_new("filt1", helvix_param_table(), kRate);
  const auto high = run(*unit, t, sine(8000.0f, 0.5f, 4800));
  float peak = 0;
  for (std::size_t i = 2400; i < high.size(); ++i) peak = std::max(peak, std::fabs(high[i]));
  EXPECT_LT(peak, 0.05f);
  t.set("filt1.type", 0);  // Ladder, oversampled at quality 1
  const auto after = run(*unit, t, sine(200.0f, 0.5f, 4800), UnitContext{kRate, 120.0f, 1});
  for (const float x : after) ASSERT_TRUE(std::isfinite(x));
  EXPECT_TRUE(unit->tail_done() == false);
  EXPECT_EQ(unit->cost(t.values()), 219.0f);
}

// An oversampled type filters at every host rate, the highest included (where no oversampling fits
// under 384 kHz it runs at the host's rate): a 12 kHz tone through a 2 kHz ladder is far down.
TEST(FilterUnit, OversampledTypesFilterAtEveryHostRate) {
  for (const float rate : {48000.0f, 384000.0f, 705600.0f, 768000.0f}) {
    for (const std::uint8_t quality : {1, 2}) {
      TableValues t;
      t.set("filt1.type", 0);
      t.set("filt1.cut", 2000);
      auto unit = filter_unit_new("filt1", helvix_param_table(), rate);
      const auto n = static_cast<std::size_t>(rate * 0.1f) / 16 * 16;
      const auto out = run(*unit, t, sine(12000.0f, 0.5f, n, rate), UnitContext{rate, 120.0f, quality});
      float level = 0;
      for (std::size_t i = n / 2; i < out.size(); ++i) level = std::max(level, std::fabs(out[i]));
      EXPECT_LT(level, 0.05f) << rate << " Hz at quality " << int(quality);
    }
  }
}

// A type change fades from the old filter to the new over ceil(0.01 x rate) samples, linearly:
// prev + (cur - prev) x (k + 1) / length. A steady level through a low-pass (all of it) fading to a
// high-pass (none of it, once its start has rung out) shows the ramp; a second change inside the fade
// starts a new ramp from the original old filter.
TEST(FilterUnit, TypeChangeFadesLinearlyOverTenMilliseconds) {
  for (const float rate : {48000.0f, 44100.0f}) {
    const auto fade = static_cast<std::size_t>(std::ceil(rate * 0.01));
    TableValues t;
    t.set("filt1.type", 6);
    t.set("filt1.cut", 2000);
    t.set("filt1.mix", 1);
    auto unit = filter_unit_new("filt1", helvix_param_table(), rate);
    auto block = [&](std::size_t n) {
      std::vector<float> l(n, 0.5f), r(n, 0.5f);
      for (std::size_t i = 0; i < n; i += 16) {
        const std::size_t m = std::min<std::size_t>(16, n - i);
        unit->process(t.values(), UnitContext{rate, 120.0f, 0}, std::span(l).subspan(i, m), std::span(r).subspan(i, m));
      }
      return l;
    };
    block(4800);  // the low-pass has settled on the level
    t.set("filt1.type", 7);
    const std::vector<float> first = block(fade + 160);
    for (std::size_t k = 64; k < fade; ++k)
      EXPECT_NEAR(first[k], 0.5 * (1.0 - static_cast<double>(k + 1) / static_cast<double>(fade)), 2e-3) << rate << " at " << k;
    for (std::size_t k = fade; k < first.size(); ++k) EXPECT_NEAR(first[k], 0.0f, 2e-3) << rate << " at " << k;
    // A change 160 samples into a new fade: back to fading from the low-pass.
    t.set("filt1.type", 6);
    block(4800);
    t.set("filt1.type", 7);
    block(160);
    t.set("filt1.type", 8);  // band-pass: none of the level either
    const std::vector<float> second = block(fade);
    for (std::size_t k = 64; k < fade; ++k)
      EXPECT_NEAR(second[k], 0.5 * (1.0 - static_cast<double>(k + 1) / static_cast<double>(fade)), 2e-3) << rate << " again at " << k;
  }
}

// The mix blends the filtered and the dry signal linearly: with the wet response H (measured at mix
// 1), mix m gives m H + (1 - m), phase included, so an all-pass at half mix cuts a notch where it
// turns half a cycle. The filter runs the same at every mix, so only f32 rounding separates them.
TEST(FilterUnit, MixBlendsTheFilteredAndTheDrySignal) {
  for (const float type : {11.0f, 6.0f, 8.0f}) {  // All-pass, Low-pass, Band-pass
    for (const double hz : {300.0, 1000.0, 2000.0, 6000.0}) {
      const auto tone = [&](float mix) {
        TableValues t;
        t.set("filt1.type", type);
        t.set("filt1.cut", 1500);
        t.set("filt1.res", 0.3f);
        t.set("filt1.mix", mix);
        auto unit = filter_unit_new("filt1", helvix_param_table(), kRate);
        const std::vector<float> in = sine(static_cast<float>(hz), 0.25f, 14400), out = run(*unit, t, in);
        return vesk::test::tone_of(out, hz, 9600, kRate) / vesk::test::tone_of(in, hz, 9600, kRate);
      };
      const std::complex<double> wet = tone(1);
      for (const float mix : {0.0f, 0.25f, 0.5f, 0.8f}) {
        const std::complex<double> want = static_cast<double>(mix) * wet + (1.0 - mix);
        EXPECT_LT(std::abs(tone(mix) - want), 1e-5) << "type " << type << " mix " << mix << " at " << hz << " Hz";
      }
    }
  }
}

TEST(ShifterUnit, MovesEveryPartialByTheShift) {
  for (const float shift : {100.0f, -100.0f}) {
    TableValues t;
    t.set("shift1.freq", shift);
    t.set("shift1.mix", 1.0f);
    auto unit = shifter_unit_new("shift1", helvix_param_table(), kRate);
    const auto out = run(*unit, t, sine(1000.0f, 0.5f, 48000));
    // Over the second half, once the shifter has settled.
    EXPECT_NEAR(vesk::test::zero_crossing_hz(std::span(out).subspan(out.size() / 2), kRate), 1000.0 + shift, 2.0) << shift;
  }
  TableValues still;
  still.set("shift1.freq", 0.0f);
  auto pass = shifter_unit_new("shift1", helvix_param_table(), kRate);
  const auto in = sine(300.0f, 0.5f, 480);
  EXPECT_EQ(run(*pass, still, in), in);
  EXPECT_EQ(pass->tail_length(still.values()), 18500u);
}

// The feedback path's gain at f: the 100 Hz DC blocker (1 - z^-1) / (1 - R z^-1) and two one-pole
// low-passes c / (1 - (1 - c) z^-1) with c = 1 - e^(-2 pi 15000 / rate).
double shifter_feedback_gain(double f) {
  const double pi = 3.141592653589793, r = 1 - 2 * pi * 100 / kRate, c = 1 - std::exp(-2 * pi * 15000 / kRate);
  const std::complex<double> z1 = std::polar(1.0, -2 * pi * f / kRate);
  const std::complex<double> lp = c / (1.0 - (1 - c) * z1);
  return std::abs((1.0 - z1) / (1.0 - r * z1) * lp * lp);
}

// Single sideband: a sine at f comes out at f + shift at its own level, with the mirror image at
// f - shift gone (the splitter's quarter period holds to about 0.01 degree, which leaves the image
// near -80 dB; 1e-3 of the level bounds it and the level's error). With feedback each pass adds the
// next step: the partial at f + k shift has the level fb^(k-1) x the feedback path's gain at each
// earlier partial. Each partial is its own frequency, a whole number of cycles in the window.
TEST(ShifterUnit, ShiftsOneSidebandAndFeedbackClimbsInSteps) {
  struct Case {
    float shift, fb;
    double in_hz;
    int partials;
  };
  const Case cases[] = {{100, 0, 1000, 1},    {-100, 0, 1000, 1},   {1500, 0, 300, 1},  {-2000, 0, 12000, 1},
                        {-250, 0, 5000, 1},   {40, 0, 15000, 1},    {100, 0.6f, 1000, 5}, {-150, 0.8f, 3000, 5},
                        {700, 0.5f, 200, 4}};
  const float amp = 0.25f;
  for (const Case& c : cases) {
    TableValues t;
    t.set("shift1.freq", c.shift);
    t.set("shift1.fb", c.fb);
    t.set("shift1.mix", 1);
    auto unit = shifter_unit_new("shift1", helvix_param_table(), kRate);
    const std::vector<float> out = run(*unit, t, sine(static_cast<float>(c.in_hz), amp, 14400));
    double want = amp;
    for (int k = 1; k <= c.partials; ++k) {
      const double hz = c.in_hz + k * static_cast<double>(c.shift);
      EXPECT_NEAR(std::abs(vesk::test::tone_of(out, hz, 9600, kRate)), want, 1e-3 * amp)
          << c.shift << " Hz, fb " << c.fb << ", partial " << k;
      want *= c.fb * shifter_feedback_gain(hz);
    }
    EXPECT_LT(std::abs(vesk::test::tone_of(out, c.in_hz - c.shift, 9600, kRate)), 1e-3 * amp) << c.shift << " Hz: the image";
  }
}

// Where the feedback's 15 kHz low-pass lies at or above half the rate, full feedback still dies away
// after an impulse (with the low-pass filtering nothing the loop kept its top: at 24 kHz it grew,
// at 22.05 kHz it lost only 0.6 dB a second, long after the unit reported its tail done).
TEST(ShifterUnit, FullFeedbackDiesAwayAtLowRates) {
  const float rates[] = {16000, 22050, 24000, 30000};
  for (const float rate : rates) {
    TableValues t;
    t.set("shift1.freq", 1486);
    t.set("shift1.fb", 0.95f);
    t.set("shift1.mix", 1);
    auto unit = shifter_unit_new("shift1", helvix_param_table(), rate);
    const std::size_t n = static_cast<std::size_t>(rate * 1.5f) / 16 * 16;
    std::vector<float> in(n, 0.0f);
    in[0] = 1.0f;
    const std::vector<float> out = run(*unit, t, in, UnitContext{rate, 120.0f, 1});
    EXPECT_LT(peak(out, n - static_cast<std::size_t>(rate / 4)), 1e-3) << rate << " Hz: the last quarter second";
  }
}

// A type change that changes the unit's oversampling at quality 1 (Low-pass at the base rate and
// Ladder at twice it, either way round) fades out the old filter at the rate it now runs at: its
// level through the fade is the one it has where no factor changes (quality 0), not that of its
// coefficients made for the other rate (a cutoff of half or twice its setting).
TEST(FilterUnit, AFadeAcrossAFactorChangeKeepsTheOldFiltersCutoff) {
  for (const auto& [from, to] : {std::pair{6, 0}, std::pair{0, 6}})
    for (const float rate : {44100.0f, 48000.0f}) {
      auto fade_level = [rate, from, to](std::uint8_t quality) {
        TableValues t;
        t.set("filt1.type", static_cast<float>(from));
        t.set("filt1.cut", 1000);
        t.set("filt1.mix", 1);
        auto unit = filter_unit_new("filt1", helvix_param_table(), rate);
        const std::size_t n = static_cast<std::size_t>(rate * 0.2f) / 16 * 16;
        const std::size_t m = static_cast<std::size_t>(rate * 0.01f) / 16 * 16;
        const std::vector<float> x = vesk::test::sine(4000.0f, 0.5f, n + m, rate);
        const UnitContext ctx{rate, 120.0f, quality};
        run(*unit, t, std::vector<float>(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n)), ctx);
        t.set("filt1.type", static_cast<float>(to));
        const std::vector<float> after =
            run(*unit, t, std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(n), x.end()), ctx);
        // The fade's second millisecond: mostly the old filter (a fifth of the new one at most).
        const std::size_t ms = static_cast<std::size_t>(rate / 1000.0f);
        return vesk::test::peak(after, ms, 2 * ms);
      };
      const float base = fade_level(0), oversampled = fade_level(1);
      ASSERT_GT(base, 0.001f);
      EXPECT_NEAR(oversampled, base, 0.15f * base) << "type " << from << " to " << to << " at " << rate << " Hz";
    }
}

// A quality change that changes an analogue type's oversampling (Ladder: the base rate at quality 0,
// twice it at quality 1) gives the filter its cutoff at the new rate at once: a 4 kHz tone through a
// 1 kHz ladder keeps the level it settles at. Ramped from coefficients made for the other rate, the
// cutoff stood at twice or half its setting and took up to 4096 samples to come back.
TEST(FilterUnit, AQualityChangeKeepsAnAnalogueTypesCutoff) {
  for (const float rate : {44100.0f, 48000.0f})
    for (const auto& [from, to] : {std::pair{0, 1}, std::pair{1, 0}}) {
      TableValues t;
      t.set("filt1.type", 0);
      t.set("filt1.cut", 1000);
      t.set("filt1.mix", 1);
      auto unit = filter_unit_new("filt1", helvix_param_table(), rate);
      const std::size_t n = static_cast<std::size_t>(rate * 0.2f) / 16 * 16;
      const std::vector<float> x = vesk::test::sine(4000.0f, 0.5f, 2 * n, rate);
      run(*unit, t, std::vector<float>(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n)),
          UnitContext{rate, 120.0f, static_cast<std::uint8_t>(from)});
      const std::vector<float> after = run(*unit, t, std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(n), x.end()),
                                           UnitContext{rate, 120.0f, static_cast<std::uint8_t>(to)});
      const std::size_t ms = static_cast<std::size_t>(rate / 1000.0f);
      const float settled = vesk::test::peak(after, n - 20 * ms, n);
      ASSERT_GT(settled, 0.001f);
      for (std::size_t k = 0; k < 8; ++k)
        EXPECT_NEAR(vesk::test::peak(after, (2 + 10 * k) * ms, (10 + 10 * k) * ms), settled, 0.1f * settled)
            << rate << " Hz, quality " << from << " to " << to << ", " << 10 * k << " ms after";
    }
}

}  // namespace
}  // namespace vesk::helvix
