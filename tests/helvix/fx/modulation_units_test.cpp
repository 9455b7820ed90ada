#include "helvix/fx/modulation_units.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "fx_test_support.h"
#include "helvix/params/param_table.h"
#include "signals.h"

// The swept delay units measured from outside: impulses go in, and the centroid of each copy that
// comes out gives the delay the unit read at that moment. The cubic Lagrange read reproduces a
// straight line exactly, so a copy's centroid sits at its fractional delay.

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::kRate;

constexpr double kTwoPi = 6.283185307179586;

struct Burst {
  double at = 0;    // centroid (samples since the unit was built)
  double area = 0;  // sum of the copy's samples
};

// Copies in an output: runs of non-zero samples separated by at least 16 zeros.
std::vector<Burst> bursts(const std::vector<float>& y) {
  std::vector<Burst> out;
  double sum = 0, moment = 0;
  std::size_t quiet = 16;
  for (std::size_t i = 0; i < y.size(); ++i) {
    if (std::fabs(y[i]) > 1e-9f) {
      quiet = 0;
      sum += y[i];
      moment += static_cast<double>(i) * y[i];
    } else if (++quiet == 16 && sum != 0.0) {
      out.push_back({moment / sum, sum});
      sum = moment = 0;
    }
  }
  if (sum != 0.0) out.push_back({moment / sum, sum});
  return out;
}

// Runs a unit over `n` samples (16 at a time) with the same input on both channels.
void run(FxUnit& unit, const TableValues& t, std::vector<float>& left, std::vector<float>& right) {
  for (std::size_t i = 0; i + 16 <= left.size(); i += 16)
    unit.process(t.values(), UnitContext{}, std::span(left).subspan(i, 16), std::span(right).subspan(i, 16));
}

std::vector<float> impulses(std::size_t n, std::size_t every, std::size_t first) {
  std::vector<float> x(n, 0.0f);
  for (std::size_t i = first; i < n; i += every) x[i] = 1.0f;
  return x;
}

// Every copy of an impulse train arrives where the delay formula puts it: the arrival a of the
// impulse sent at s satisfies a - s = delay(a).
void expect_delays_follow(const std::vector<float>& out, std::size_t every, std::size_t first,
                          const std::function<double(double)>& delay, double lo, double hi, const char* what) {
  const std::vector<Burst> b = bursts(out);
  ASSERT_GT(b.size(), 100u) << what;
  double seen_lo = 1e9, seen_hi = -1e9, worst = 0;
  for (std::size_t k = 0; k < b.size(); ++k) {
    const double sent = static_cast<double>(first + k * every);
    const double measured = b[k].at - sent;
    worst = std::max(worst, std::fabs(measured - delay(b[k].at)));
    seen_lo = std::min(seen_lo, measured);
    seen_hi = std::max(seen_hi, measured);
  }
  EXPECT_LT(worst, 0.35) << what;
  // The sweep reaches both ends of its depth.
  EXPECT_NEAR(seen_lo, lo, 2.0) << what;
  EXPECT_NEAR(seen_hi, hi, 2.0) << what;
}

// The phasor of a sweep is rotated before each sample is read: sample n sees phase + (n + 1) f / rate.
double sweep(double start_turns, double hz, double n) { return std::sin(kTwoPi * (start_turns + (n + 1.0) * hz / kRate)); }

TEST(ChorusUnit, DelaySweepsFiveToTwentyFiveMillisecondsAtItsRate) {
  TableValues t;
  t.set("chor1.voices", 2);
  t.set("chor1.rate", 2.0f);
  t.set("chor1.depth", 1.0f);
  t.set("chor1.mix", 1.0f);
  auto unit = chorus_unit_new("chor1", helvix_param_table(), static_cast<float>(kRate));
  std::vector<float> left = impulses(72000, 240, 2000), right = left;
  run(*unit, t, left, right);
  // Left hears voice 1 (phase 0), right voice 2 a quarter turn on: 15 ms + 10 ms x sine.
  const auto delay = [](double turns) {
    return [turns](double n) { return kRate * std::max(0.015 + 0.01 * sweep(turns, 2.0, n), 0.0); };
  };
  expect_delays_follow(left, 240, 2000, delay(0.0), 240.0, 1200.0, "left");
  expect_delays_follow(right, 240, 2000, delay(0.25), 240.0, 1200.0, "right");
}

TEST(ChorusUnit, VoicesTapTheLinesWithTheirWeights) {
  // One impulse a sixteenth of a sweep in: the four phasors (0, 1/4, 1/2, 3/4 turn) then give four
  // distinct delays, so each copy shows apart with its weight.
  const double hz = 0.5;
  const std::size_t sent = static_cast<std::size_t>(kRate / hz / 16.0);
  const auto arrival = [&](int voice) {
    double a = static_cast<double>(sent) + 720.0;
    for (int i = 0; i < 50; ++i)
      a = static_cast<double>(sent) + kRate * (0.015 + 0.01 * sweep(0.25 * voice, hz, a));
    return a;
  };
  struct Case {
    float voices;
    std::vector<std::pair<int, double>> left, right;  // (voice 0..3, weight)
  };
  const Case cases[] = {
      {1, {{0, 0.5}}, {{0, 0.5}}},
      {2, {{0, 1.0}}, {{1, 1.0}}},
      {3, {{0, 1.0}, {2, 0.5}}, {{1, 1.0}, {2, 0.5}}},
      {4.4f, {{0, 1.0}, {2, 0.5}, {3, 0.5}}, {{1, 1.0}, {2, 0.5}, {3, 0.5}}},
      {0, {{0, 0.5}}, {{0, 0.5}}},
  };
  for (const Case& c : cases) {
    TableValues t;
    t.set("chor1.voices", c.voices);
    t.set("chor1.rate", static_cast<float>(hz));
    t.set("chor1.depth", 1.0f);
    t.set("chor1.mix", 1.0f);
    auto unit = chorus_unit_new("chor1", helvix_param_table(), static_cast<float>(kRate));
    std::vector<float> left(sent + 2400, 0.0f);
    left[sent] = 1.0f;
    std::vector<float> right = left;
    run(*unit, t, left, right);
    for (int ch = 0; ch < 2; ++ch) {
      const auto& want = ch == 0 ? c.left : c.right;
      std::vector<Burst> got = bursts(ch == 0 ? left : right);
      ASSERT_EQ(got.size(), want.size()) << c.voices << " channel " << ch;
      std::vector<std::pair<double, double>> expected;
      for (const auto& [voice, weight] : want) expected.push_back({arrival(voice), weight});
      std::sort(expected.begin(), expected.end());
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(got[k].at, expected[k].first, 0.35) << c.voices << " channel " << ch;
        // A copy read while its delay moves is stretched a little (by 1 / (1 - slope), slope < 0.04).
        EXPECT_NEAR(got[k].area, expected[k].second, 0.04 * expected[k].second) << c.voices << " channel " << ch;
      }
    }
  }
}

TEST(EnsembleUnit, CopiesSitAtTheirBaseDelaysWobbledByBothSweeps) {
  TableValues t;
  t.set("ens1.voices", 2);
  t.set("ens1.detune", 1.0f);
  t.set("ens1.width", 1.0f);
  t.set("ens1.mix", 1.0f);
  auto unit = ensemble_unit_new("ens1", helvix_param_table(), static_cast<float>(kRate));
  std::vector<float> left = impulses(120000, 400, 4000), right = left;
  run(*unit, t, left, right);
  // Width 1 with two voices: copy 0 only on the left, copy 1 only on the right. Each copy's delay is
  // its base (12 or 22 ms) + 2.5 ms of the 1.13 Hz sweep + 1.2 ms of the 0.47 Hz sweep, the phases
  // spread by the golden ratio.
  const double golden = 0.6180339887498949;
  const auto delay = [golden](int k) {
    return [golden, k](double n) {
      const double fast = sweep((k + 1) * golden, 1.13, n), slow = sweep((k + 1) * golden + 0.2912859970626636, 0.47, n);
      return kRate * ((12.0 + 10.0 * k) * 0.001 + 0.0025 * fast + 0.0012 * slow);
    };
  };
  // Over 2.5 s both sweeps come near their ends together only loosely, so the span is checked
  // against the delays the formula itself reaches at the copies.
  for (int k = 0; k < 2; ++k) {
    const std::vector<Burst> b = bursts(k == 0 ? left : right);
    ASSERT_GT(b.size(), 250u);
    double lo = 1e9, hi = -1e9;
    for (const Burst& x : b) {
      lo = std::min(lo, delay(k)(x.at));
      hi = std::max(hi, delay(k)(x.at));
    }
    EXPECT_GT(hi - lo, 0.8 * kRate * 0.0037) << k;  // most of the 2 x 3.7 ms swing is covered
    expect_delays_follow(k == 0 ? left : right, 400, 4000, delay(k), lo, hi, k == 0 ? "copy 0" : "copy 1");
  }
}

TEST(EnsembleUnit, SixCopiesAddUnscaledAndWidthZeroPutsEveryCopyOnBothSides) {
  TableValues t;
  t.set("ens1.voices", 6);
  t.set("ens1.detune", 0.0f);
  t.set("ens1.width", 0.0f);
  t.set("ens1.mix", 1.0f);
  auto unit = ensemble_unit_new("ens1", helvix_param_table(), static_cast<float>(kRate));
  std::vector<float> left(4000, 0.0f);
  left[100] = 1.0f;
  std::vector<float> right = left;
  run(*unit, t, left, right);
  for (const auto* ch : {&left, &right}) {
    const std::vector<Burst> b = bursts(*ch);
    ASSERT_EQ(b.size(), 6u);
    for (std::size_t k = 0; k < 6; ++k) {
      EXPECT_NEAR(b[k].at - 100.0, kRate * (12.0 + 10.0 * static_cast<double>(k)) * 0.001, 1e-3) << k;
      EXPECT_NEAR(b[k].area, 1.0, 1e-6) << k;
    }
  }
}

TEST(FlangerUnit, DelaySweepsFromATenthOfAMillisecondToTheDepth) {
  struct Case {
    float depth;
    float hz;
  };
  for (const Case c : {Case{1.0f, 2.0f}, Case{0.5f, 5.0f}}) {
    TableValues t;
    t.set("flng1.rate", c.hz);
    t.set("flng1.depth", c.depth);
    t.set("flng1.fb", 0.0f);
    t.set("flng1.mix", 1.0f);
    auto unit = flanger_unit_new("flng1", helvix_param_table(), static_cast<float>(kRate));
    std::vector<float> left = impulses(72000, 240, 2000), right = left;
    run(*unit, t, left, right);
    const double depth = c.depth, hz = c.hz;
    const auto delay = [depth, hz](double n) {
      return kRate * (9.9 * depth * (0.5 + 0.5 * sweep(0.0, hz, n)) + 0.1) * 0.001;
    };
    const double lo = kRate * 0.0001, hi = kRate * (0.1 + 9.9 * depth) * 0.001;
    expect_delays_follow(left, 240, 2000, delay, lo, hi, "left");
    expect_delays_follow(right, 240, 2000, delay, lo, hi, "right");
  }
}

TEST(FlangerUnit, FeedbackRepeatsAtTheDelayWithItsSign) {
  // Depth 0 at 50 kHz: a fixed comb of 0.1 ms, exactly 5 samples; each pass through the line
  // scales the copy by fb.
  for (const float fb : {0.5f, -0.5f}) {
    TableValues t;
    t.set("flng1.depth", 0.0f);
    t.set("flng1.fb", fb);
    t.set("flng1.mix", 1.0f);
    auto unit = flanger_unit_new("flng1", helvix_param_table(), 50000.0f);
    std::vector<float> left(64, 0.0f);
    left[16] = 1.0f;
    std::vector<float> right = left;
    run(*unit, t, left, right);
    for (std::size_t i = 0; i < left.size(); ++i) {
      const bool copy = i > 16 && (i - 16) % 5 == 0;
      const double want = copy ? std::pow(static_cast<double>(fb), static_cast<double>((i - 16) / 5 - 1)) : 0.0;
      EXPECT_NEAR(left[i], want, 1e-5) << fb << " at " << i;
    }
  }
}

// The tail is the longest read delay times the passes a repeat needs to fall by 60 dB (the feedback's
// magnitude counts, so -0.95 gives as many as 0.95), plus the first; the unit is done 16 samples
// after that much silent input, and has no tail at mix 0.
TEST(FlangerUnit, TailLastsTheRepeatsOfTheLongestDelay) {
  struct Case {
    float depth, fb, mix;
    std::uint32_t repeats;
  };
  // 0.95: ceil(log(0.001) / log(0.95)) = 135; 0.5: ceil(9.97) = 10.
  const Case cases[] = {{0.37f, 0.95f, 1.0f, 135}, {0.37f, -0.95f, 0.5f, 135}, {0.37f, 0.5f, 1.0f, 10},
                        {0.37f, 0.0f, 1.0f, 0},    {1.0f, -0.5f, 0.25f, 10},   {0.37f, 0.95f, 0.0f, 0}};
  for (const Case& c : cases) {
    TableValues t;
    t.set("flng1.depth", c.depth);
    t.set("flng1.fb", c.fb);
    t.set("flng1.mix", c.mix);
    auto unit = flanger_unit_new("flng1", helvix_param_table(), static_cast<float>(kRate));
    const double longest = (0.1 + 9.9 * static_cast<double>(c.depth)) * 0.001 * kRate;
    const auto want = c.mix > 0 ? static_cast<std::uint32_t>(std::ceil(longest * (c.repeats + 1))) : 0u;
    EXPECT_EQ(unit->tail_length(t.values()), want) << c.depth << " " << c.fb << " " << c.mix;
    if (c.mix == 0) continue;
    std::vector<float> left(16, 0.0f), right(16, 0.0f);
    left[0] = 0.5f;
    unit->process(t.values(), UnitContext{}, left, right);
    std::uint32_t silent = 15;
    float l = 0, r = 0;
    while (!unit->tail_done() && silent < 100000) {
      l = r = 0;
      unit->process(t.values(), UnitContext{}, std::span(&l, 1), std::span(&r, 1));
      ++silent;
    }
    EXPECT_EQ(silent, want + 16) << c.depth << " " << c.fb;
  }
}

// The phaser's response to a steady sine, from its stages: stage k breaks at S x 160 x 1.5^k Hz
// (S the sweep factor), is the first-order allpass (c - z^-1) / (1 - c z^-1) with c = (1 - t) / (1 + t),
// t = tan(pi f_k / rate), and the last stage's output feeds back into the chain a sample later, so
// H = mix A / (1 - fb z^-1 A) + (1 - mix), A the product of the active stages.
std::complex<double> phaser_response(int poles, double fb, double mix, double sweep_factor, double hz) {
  const double pi = 3.141592653589793;
  const std::complex<double> z1 = std::polar(1.0, -2 * pi * hz / kRate);
  std::complex<double> a = 1.0;
  for (int k = 0; k < poles; ++k) {
    const double t = std::tan(pi * sweep_factor * 160.0 * std::pow(1.5, k) / kRate), c = (1 - t) / (1 + t);
    a *= (c - z1) / (1.0 - c * z1);
  }
  return mix * a / (1.0 - fb * z1 * a) + (1 - mix);
}

// Gain and phase at chosen frequencies against that response: at rest (depth 0) for several pole
// counts, feedbacks and mixes, and at the sweep's extremes, where a 0.05 Hz sweep of depth d has moved
// every break by 2^(+-1.5 d). The rest cases differ from the formula only by f32 rounding of the
// coefficients and states (about 1e-6, raised at most tenfold by the feedback loop), hence 1e-4. At
// the extremes the window of 4800 samples sits on the sine's peak, where it stays within 1.2e-4 of
// +-1, so the breaks are known to about 1.3e-4 of their frequency; with six stages' phase turning by
// roughly a radian each per unit of log frequency that is under 1e-3 of the response, hence 2e-3.
TEST(PhaserUnit, ResponseIsTheFedBackAllpassChainMixedWithTheDry) {
  struct Case {
    const char* note;
    float poles, depth, fb, mix;
    std::size_t end;  // the measured window is the 4800 samples before this
    double sweep_factor;
    double tolerance;
  };
  const double s = std::pow(2.0, 1.5);
  const Case cases[] = {
      {"six poles, no feedback, half mix", 6, 0, 0, 0.5f, 24000, 1, 1e-4},
      {"two poles", 2, 0, 0, 0.5f, 24000, 1, 1e-4},
      {"twelve poles, positive feedback", 12, 0, 0.6f, 0.5f, 48000, 1, 1e-4},
      {"four poles, negative feedback, mostly wet", 4, 0, -0.7f, 0.8f, 48000, 1, 1e-4},
      {"wet only: the chain alone", 6, 0, 0, 1, 24000, 1, 1e-4},
      {"depth 1 at the sweep's top", 6, 1, 0, 0.5f, 242400, s, 2e-3},
      {"depth 1 at the sweep's bottom", 6, 1, 0, 0.5f, 722400, 1 / s, 2e-3},
      {"depth 0.5 at the top, with feedback", 8, 0.5f, 0.4f, 0.5f, 242400, std::pow(2.0, 0.75), 2e-3},
  };
  for (const Case& c : cases) {
    for (const double hz : {150.0, 400.0, 1000.0, 2500.0, 7000.0}) {
      TableValues t;
      t.set("phas1.poles", c.poles);
      t.set("phas1.rate", 0.05f);
      t.set("phas1.depth", c.depth);
      t.set("phas1.fb", c.fb);
      t.set("phas1.mix", c.mix);
      auto unit = phaser_unit_new("phas1", helvix_param_table(), static_cast<float>(kRate));
      const std::vector<float> in = vesk::test::sine(static_cast<float>(hz), 0.25f, c.end);
      std::vector<float> left = in, right = in;
      run(*unit, t, left, right);
      const std::size_t from = c.end - 4800;
      const std::complex<double> ref = vesk::test::tone_of(in, hz, from, kRate);
      const std::complex<double> want = phaser_response(static_cast<int>(c.poles), c.fb, c.mix, c.sweep_factor, hz);
      const std::complex<double> got_l = vesk::test::tone_of(left, hz, from, kRate) / ref;
      const std::complex<double> got_r = vesk::test::tone_of(right, hz, from, kRate) / ref;
      EXPECT_LT(std::abs(got_l - want), c.tolerance) << c.note << " at " << hz << " Hz: got " << got_l << " want " << want;
      EXPECT_LT(std::abs(got_r - want), c.tolerance) << c.note << " at " << hz << " Hz";
    }
  }
}

}  // namespace
}  // namespace vesk::helvix
