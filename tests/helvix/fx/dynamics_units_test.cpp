#include "helvix/fx/dynamics_units.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <complex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fx_test_support.h"
#include "helvix/dsp/biquad.h"
#include "helvix/dsp/level_math.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using testing::TableValues;
using testing::kRate;
using testing::run;
using vesk::test::peak;
using vesk::test::sine;

TEST(DynamicsUnits, GainComputer) {
  EXPECT_DOUBLE_EQ(dyn_gain_computer(-14, -20, 4, 0) - -14, -4.5);
  for (const double ratio : {2.0, 4.0, 8.0}) EXPECT_NEAR(dyn_gain_computer(-20, -20, ratio, 12) - -20, -(1 - 1 / ratio) * 36 / 24, 1e-12);
  EXPECT_DOUBLE_EQ(dyn_gain_computer(-26, -20, 4, 12), -26);
  EXPECT_DOUBLE_EQ(dyn_gain_computer(-40, -20, 4, 0), -40);
}

TEST(CompressorUnit, SettlesToTheComputedReductionAndMixScalesIt) {
  for (const float mix : {1.0f, 2.0f}) {
    TableValues t;
    t.set("comp1.threshold", -20);
    t.set("comp1.knee", 0);
    t.set("comp1.ratio", 4);
    t.set("comp1.mix", mix);
    auto unit = compressor_unit_new("comp1", helvix_param_table(), kRate);
    const float amp = std::pow(10.0f, -14.0f / 20.0f);  // a steady level 6 dB over the threshold
    const auto out = run(*unit, t, std::vector<float>(48000, amp));
    EXPECT_NEAR(20 * std::log10(out.back() / amp), -4.5f * mix, 0.01f) << mix;
  }
  TableValues t;
  t.set("comp1.mix", 0.0f);
  t.set("comp1.makeup", 6.0f);
  auto unit = compressor_unit_new("comp1", helvix_param_table(), kRate);
  const auto in = sine(500.0f, 0.9f, 4800);
  const auto out = run(*unit, t, in);
  EXPECT_NEAR(out[100] / in[100], std::pow(10.0f, 6.0f / 20.0f), 1e-3);
  EXPECT_FALSE(unit->tail_done());
  EXPECT_EQ(unit->state(t.values())["product"], "qorvel-comp");
}

double db(double x) { return 20.0 * std::log10(x); }

// The soft-knee static curve, written out here: no reduction below the knee, the ratio above it,
// and the quadratic joining them across the knee's width W.
double static_curve(double in, double t, double r, double w) {
  const double over = in - t;
  if (2 * over < -w) return in;
  if (2 * over > w || w <= 0) return t + over / r;
  return in + (1 / r - 1) * (over + w / 2) * (over + w / 2) / (2 * w);
}

// A steady signal's gain in dB. Feed-forward, the detector reads the input's level; fed back, it
// reads the output's, so the output settles where out = in + reduction(out), found here by bisection
// (the right side falls as out rises, so there is one crossing). The RMS detector reads a sine at its
// peak level less 3.0103 dB.
double settled_reduction(bool feedback, double in, double t, double r, double w) {
  if (!feedback) return std::min(static_curve(in, t, r, w) - in, 0.0);
  double lo = in - 120, hi = in;
  for (int i = 0; i < 200; ++i) {
    const double out = (lo + hi) / 2;
    (out - in - std::min(static_curve(out, t, r, w) - out, 0.0) > 0 ? hi : lo) = out;
  }
  return (lo + hi) / 2 - in;
}

// Steady levels through both topologies and both detectors against the static curve. A constant
// settles exactly (the envelope closes geometrically, far below 1e-3 dB within the second), so the
// only error is f32 rounding of the gain. A 1 kHz sine through the 10 ms RMS detector leaves a 2 kHz
// ripple of about 0.8 % (0.03 dB) on its level; with attack and release equal the envelope is a plain
// one-pole that smooths it further and keeps its mean (unequal times would rectify it, by up to the
// ripple itself), so the tone's gain lands well within 0.01 dB.
TEST(CompressorUnit, SteadyLevelsSettleOnTheStaticCurveOfEachTopologyAndDetector) {
  struct Case {
    const char* note;
    float topology, detect, threshold, ratio, knee;
    double in_db;  // the constant's level, or the sine's peak
    bool sine;
  };
  const Case cases[] = {
      {"forward, above a hard knee", 0, 0, -20, 4, 0, -8, false},
      {"forward, below the threshold", 0, 0, -20, 8, 0, -25, false},
      {"forward, inside a soft knee", 0, 0, -30, 2, 12, -33, false},
      {"forward, above a soft knee", 0, 0, -10, 20, 6, 0, false},
      {"forward, RMS of a sine", 0, 1, -20, 4, 0, -6, true},
      {"forward, RMS of a sine in the knee", 0, 1, -24, 3, 12, -18, true},
      {"feedback, above a hard knee", 1, 0, -20, 4, 0, -8, false},
      {"feedback, steep ratio", 1, 0, -30, 10, 0, -6, false},
      {"feedback, soft knee", 1, 0, -24, 6, 12, -12, false},
  };
  for (const Case& c : cases) {
    TableValues t;
    t.set("comp1.topology", c.topology);
    t.set("comp1.detect", c.detect);
    t.set("comp1.threshold", c.threshold);
    t.set("comp1.ratio", c.ratio);
    t.set("comp1.knee", c.knee);
    if (c.sine) {
      t.set("comp1.attack", 0.05f);
      t.set("comp1.release", 0.05f);
    }
    auto unit = compressor_unit_new("comp1", helvix_param_table(), kRate);
    const auto amp = static_cast<float>(std::pow(10.0, c.in_db / 20));
    const double level = c.sine ? c.in_db - 10 * std::log10(2.0) : c.in_db;
    const double want = settled_reduction(c.topology > 0, level, c.threshold, c.ratio, c.knee);
    if (c.sine) {
      const std::vector<float> in = sine(1000.0f, amp, 48000), out = run(*unit, t, in);
      const double got = db(std::abs(vesk::test::tone_of(out, 1000, 43200, kRate) / vesk::test::tone_of(in, 1000, 43200, kRate)));
      EXPECT_NEAR(got, want, 0.01) << c.note;
    } else {
      const std::vector<float> out = run(*unit, t, std::vector<float>(48000, amp));
      EXPECT_NEAR(db(out.back() / amp), want, 1e-3) << c.note;
    }
  }
}

// The reduction in dB moves toward its target by 1 - e^(-3 / (time x rate)) of the way each sample,
// the attack's time while it deepens and the release's while it recovers: a step from silence to
// 12 dB over a -20 dB threshold at 4:1 reaches 95 % of its 9 dB within the attack time, and the step
// back to silence gives back 95 % within the release time. Checked sample by sample against
// target x (1 - (1 - a)^n) and the recovery's (1 - r)^n; the constant levels make the target exact, so
// 1e-3 dB covers the gain's f32 rounding.
TEST(CompressorUnit, ReductionMovesWithTheAttackAndReleaseTimes) {
  struct Case {
    float attack, release;
  };
  const Case cases[] = {{0.001f, 0.06f}, {0.01f, 0.12f}, {0.03f, 0.25f}, {0.0002f, 0.02f}};
  for (const Case& c : cases) {
    TableValues t;
    t.set("comp1.threshold", -20);
    t.set("comp1.ratio", 4);
    t.set("comp1.knee", 0);
    t.set("comp1.attack", c.attack);
    t.set("comp1.release", c.release);
    auto unit = compressor_unit_new("comp1", helvix_param_table(), kRate);
    const std::size_t on = 1600, off = on + 48000, end = off + 48000;
    const auto loud = static_cast<float>(std::pow(10.0, -8.0 / 20));
    const auto quiet = static_cast<float>(std::pow(10.0, -60.0 / 20));
    std::vector<float> in(end, quiet);
    for (std::size_t i = on; i < off; ++i) in[i] = loud;
    const std::vector<float> out = run(*unit, t, in);
    const double a = 1 - std::exp(-3 / (c.attack * kRate)), r = 1 - std::exp(-3 / (c.release * kRate));
    const double target = -9;
    double worst = 0;
    for (std::size_t i = 0; i < end; ++i) {
      double want = 0;
      if (i >= on && i < off) want = target * (1 - std::pow(1 - a, static_cast<double>(i - on + 1)));
      if (i >= off) want = target * (1 - std::pow(1 - a, static_cast<double>(off - on))) * std::pow(1 - r, static_cast<double>(i - off + 1));
      worst = std::max(worst, std::fabs(db(out[i] / in[i]) - want));
    }
    EXPECT_LT(worst, 1e-3) << c.attack << " / " << c.release;
    // Read without the formula: 95 % of the way is covered within 1 % of the set time (the exact
    // point is ln 20 / 3 = 0.9986 of it), to the sample.
    const auto first = [&](std::size_t from, auto reached) {
      std::size_t i = from;
      while (i < end && !reached(db(out[i] / in[i]))) ++i;
      return static_cast<double>(i - from + 1);
    };
    const double attack_n = c.attack * kRate, release_n = c.release * kRate;
    EXPECT_NEAR(first(on, [&](double g) { return g <= 0.95 * target; }), attack_n, 0.01 * attack_n + 1) << c.attack;
    EXPECT_NEAR(first(off, [&](double g) { return g >= 0.05 * target; }), release_n, 0.01 * release_n + 1) << c.release;
  }
}

// The five values a style sets, as the compressor uses them.
struct CompressorStyleValues {
  float ratio, knee, attack, release;
  bool rms;
};

// The reduction in dB, sample by sample, of a feed-forward compressor with these values starting
// from rest: the detector's level (the sample's own, or the mean square moving 1 - e^(-1 / (0.01 x
// rate)) of the way each sample), the static curve's reduction for it, and the reduction moving
// toward that by 1 - e^(-3 / (time x rate)), the attack's while it deepens, the release's otherwise.
std::vector<double> compressor_reduction_from_rest(const CompressorStyleValues& s, double threshold, const std::vector<float>& in) {
  const double c = 1 - std::exp(-1 / (0.01 * kRate));
  const double a = 1 - std::exp(-3 / (s.attack * kRate)), r = 1 - std::exp(-3 / (s.release * kRate));
  double ms = 0, env = 0;
  std::vector<double> out;
  for (const float x : in) {
    ms += (static_cast<double>(x) * x - ms) * c;
    const double level = s.rms ? 10 * std::log10(ms) : db(std::fabs(x));
    const double target = std::min(static_curve(level, threshold, s.ratio, s.knee) - level, 0.0);
    env += (target - env) * (target < env ? a : r);
    out.push_back(env);
  }
  return out;
}

// A switch of style loads the style's five values even though the parameters still read what they
// did; each then stays the style's until its own parameter moves away from that reading. A unit with
// no style applied yet (new, or just reset) takes the parameters as they are. Each history runs a
// block per step and rests half a second (the ratio and knee glides end); the last step's changes
// come with the probe, one block from rest (-12 dB inside Glue's knee, 0 dB above it, then -60 dB),
// whose gain sample by sample shows ratio, knee, attack, release and detector at once. The changes
// that come with the probe leave the ratio and knee where they were, so nothing glides in it.
TEST(CompressorUnit, AStyleSwitchLoadsTheStyleWhileANewOrResetUnitTakesTheParameters) {
  struct Step {
    std::vector<std::pair<const char*, float>> set;
    bool reset = false;
  };
  struct Case {
    const char* note;
    std::vector<Step> history;
    Step with_probe;
    CompressorStyleValues want;
  };
  const Step glue_style = {{{"comp1.style", 2}}};
  const Step own = {{{"comp1.style", 2}, {"comp1.ratio", 5}, {"comp1.knee", 0}, {"comp1.attack", 0.002f}, {"comp1.release", 0.05f},
                     {"comp1.detect", 1}}};
  const CompressorStyleValues glue = {8, 24, 0.03f, 0.25f, true}, defaults = {2, 6, 0.01f, 0.12f, false};
  const Case cases[] = {
      {"Clean to Glue, the parameters still at Clean's", {{}, glue_style}, {}, glue},
      {"Clean to Glue in the probe's own block", {{{{"comp1.ratio", 8}, {"comp1.knee", 24}}}}, glue_style, glue},
      {"Clean to Glue, then the ratio moved to 3", {{}, glue_style, {{{"comp1.ratio", 3}}}}, {}, {3, 24, 0.03f, 0.25f, true}},
      {"Clean to Glue, then the attack moved", {{}, glue_style}, {{{"comp1.attack", 0.002f}}}, {8, 24, 0.002f, 0.25f, true}},
      {"Clean to Glue, the ratio moved and back", {{}, glue_style, {{{"comp1.ratio", 3}}}, {{{"comp1.ratio", 2}}}}, {}, glue},
      {"new on Glue, parameters at their defaults", {}, glue_style, defaults},
      {"new on Glue, parameters set, several blocks", {own, {}, {}}, {}, {5, 0, 0.002f, 0.05f, true}},
      {"new on Glue, then switched to Punch", {own, {{{"comp1.style", 1}}}}, {}, {4, 0, 0.003f, 0.08f, false}},
      {"Clean to Glue, then reset", {{}, glue_style}, {{}, true}, defaults},
      {"Clean to Glue, reset, then Drum", {{}, glue_style, {{}, true}, {{{"comp1.style", 4}}}}, {}, {6, 4, 0.001f, 0.06f, false}},
  };
  std::vector<float> probe(24000, static_cast<float>(std::pow(10.0, -12.0 / 20)));
  probe.resize(36000, 1.0f);
  probe.resize(84000, static_cast<float>(std::pow(10.0, -60.0 / 20)));
  for (const Case& c : cases) {
    TableValues t;
    auto unit = compressor_unit_new("comp1", helvix_param_table(), kRate);
    const auto apply = [&](const Step& step) {
      for (const auto& [key, value] : step.set) t.set(key, value);
      if (step.reset) unit->reset();
    };
    for (const Step& step : c.history) {
      apply(step);
      run(*unit, t, std::vector<float>(16, 0.0f));
    }
    if (!c.history.empty()) run(*unit, t, std::vector<float>(24000, 0.0f));
    apply(c.with_probe);
    const std::vector<float> out = run(*unit, t, probe, {}, probe.size());
    const std::vector<double> want = compressor_reduction_from_rest(c.want, -18, probe);
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < probe.size(); ++i) {
      const double err = std::fabs(db(out[i] / probe[i]) - want[i]);
      if (err > worst) worst = err, at = i;
    }
    EXPECT_LT(worst, 1e-3) << c.note << ", worst at sample " << at;
  }
}

// Fed back, the detector reads the previous output, so a lone peak after a quiet stretch passes
// whole and the reduction lands on the sample after it: a x (its reduction by the static curve), a
// the attack's step. Fed forward, the peak itself takes that step and the next sample recovers by
// the release's.
TEST(CompressorUnit, FeedbackPassesAnIsolatedPeakWholeAndReducesTheSampleAfter) {
  const struct {
    float topology, peak;
  } cases[] = {{0, 1.0f}, {0, 4.0f}, {1, 1.0f}, {1, 4.0f}, {1, 0.2f}};
  const float attack = 0.0001f, release = 2.5f, threshold = -40, ratio = 20;
  const double a = 1 - std::exp(-3 / (attack * kRate)), r = 1 - std::exp(-3 / (release * kRate));
  for (const auto& c : cases) {
    TableValues t;
    t.set("comp1.topology", c.topology);
    t.set("comp1.threshold", threshold);
    t.set("comp1.ratio", ratio);
    t.set("comp1.knee", 0);
    t.set("comp1.attack", attack);
    t.set("comp1.release", release);
    auto unit = compressor_unit_new("comp1", helvix_param_table(), kRate);
    const std::size_t at = 960;
    std::vector<float> in(2 * at, static_cast<float>(std::pow(10.0, -60.0 / 20)));  // well under the threshold
    in[at] = c.peak;
    const std::vector<float> out = run(*unit, t, in);
    const double peak_db = db(c.peak);
    const double step = a * std::min(static_curve(peak_db, threshold, ratio, 0) - peak_db, 0.0);
    for (std::size_t i = 0; i < at; ++i) ASSERT_EQ(out[i], in[i]) << i;
    if (c.topology > 0) {
      EXPECT_EQ(out[at], in[at]) << c.peak;
      EXPECT_NEAR(db(out[at + 1] / in[at + 1]), step, 1e-4) << c.peak;
    } else {
      EXPECT_NEAR(db(out[at] / in[at]), step, 1e-4) << c.peak;
      EXPECT_NEAR(db(out[at + 1] / in[at + 1]), step * (1 - r), 1e-4) << c.peak;
    }
  }
}

TEST(LimiterUnit, NeverPassesTheCeiling) {
  // Not even by a rounding step: the hard limit on a peak sample itself lands at or under the ceiling.
  for (const float ceiling : {-0.3f, -1.0f, -3.0f, -6.0f, -12.0f})
    for (const float gain : {6.0f, 12.0f, 24.0f})
      for (const float freq : {997.0f, 1000.0f, 3000.0f, 7919.0f}) {
        TableValues t;
        t.set("lim1.gain", gain);
        t.set("lim1.ceiling", ceiling);
        auto unit = limiter_unit_new("lim1", helvix_param_table(), kRate);
        const auto out = run(*unit, t, sine(freq, 0.5f, 9600));
        EXPECT_LE(peak(out, 0), db_to_gain(ceiling)) << ceiling << " dB, +" << gain << " dB, " << freq << " Hz";
      }
  TableValues quiet;
  auto transparent = limiter_unit_new("lim1", helvix_param_table(), kRate);
  const auto in = sine(997.0f, 0.5f, 4800);
  EXPECT_EQ(run(*transparent, quiet, in), in);
  EXPECT_TRUE(transparent->tail_done());
}

// Runs left and right through a unit (16 samples at a time) and gives both outputs.
std::pair<std::vector<float>, std::vector<float>> run_stereo(FxUnit& unit, const TableValues& t, std::vector<float> l,
                                                             std::vector<float> r) {
  for (std::size_t i = 0; i + 16 <= l.size(); i += 16) unit.process(t.values(), UnitContext{}, std::span(l).subspan(i, 16), std::span(r).subspan(i, 16));
  return {l, r};
}

// The static curve: a steady level p gets the gain min(10^(-r/20), cg / p, 1), r the knee's
// reduction in dB for over = level - ceiling: 0 below -K/2, (over + K/2)^2 / 2K inside, over above.
TEST(LimiterUnit, SteadyLevelsFollowTheKneeOfEachStyle) {
  const double knees[3] = {0.5, 2.0, 1.0};  // CLEAN, DENSE, PUNCH
  const double ceiling_db = -6.0;
  for (int style = 0; style < 3; ++style) {
    const double K = knees[style];
    for (const double over : {-K / 2 - 0.5, -K / 4, 0.0, K / 4, K / 2 + 1.0}) {
      TableValues t;
      t.set("lim1.style", static_cast<float>(style));
      t.set("lim1.ceiling", static_cast<float>(ceiling_db));
      t.set("lim1.release", 0.001f);
      t.set("lim1.hold", 0.0f);
      auto unit = limiter_unit_new("lim1", helvix_param_table(), kRate);
      const auto level = static_cast<float>(std::pow(10.0, (ceiling_db + over) / 20.0));
      const auto out = run(*unit, t, std::vector<float>(9600, level));
      const double r = over <= -K / 2 ? 0.0 : over < K / 2 ? (over + K / 2) * (over + K / 2) / (2 * K) : over;
      const double want = std::min(-r, std::min(-over, 0.0));
      EXPECT_NEAR(db(out.back() / level), want, 0.01) << "style " << style << " over " << over;
    }
  }
}

// After the last peak the gain holds for hold x rate samples, then recovers by
// 1 - e^(-1 / (release x rate)) of the way each sample.
TEST(LimiterUnit, GainHoldsThenReleasesAtItsRate) {
  TableValues t;
  t.set("lim1.ceiling", -12.0f);
  t.set("lim1.hold", 0.05f);
  t.set("lim1.release", 0.08f);
  auto unit = limiter_unit_new("lim1", helvix_param_table(), kRate);
  std::vector<float> in(64, 1.0f);  // a short loud burst, then a quiet steady level to read the gain by
  in.resize(64 + 14400, 0.01f);
  const auto out = run(*unit, t, in);
  std::vector<double> g(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) g[i] = static_cast<double>(out[i]) / in[i];
  std::size_t last_drop = 0;
  for (std::size_t i = 1; i < g.size(); ++i)
    if (g[i] < g[i - 1]) last_drop = i;
  ASSERT_LT(last_drop, 200u);
  std::size_t held = 0;
  while (last_drop + held + 1 < g.size() && std::fabs(g[last_drop + held + 1] / g[last_drop] - 1.0) < 1e-6) ++held;
  EXPECT_EQ(held, 2400u);  // 0.05 s at 48 kHz
  // Recovery: 1 - g falls to 1/e of its held value after release x rate samples.
  const std::size_t start = last_drop + held;
  const double gap = 1.0 - g[start];
  std::size_t n = 0;
  while (start + n < g.size() && 1.0 - g[start + n] > gap / std::exp(1.0)) ++n;
  EXPECT_NEAR(static_cast<double>(n), 0.08 * kRate, 0.01 * 0.08 * kRate);
}

// LINK gives both channels the lower gain; "L" and "R" limit only their own channel and pass the
// other at unity gain.
TEST(LimiterUnit, LinkChoosesWhichChannelsLimit) {
  const struct {
    float link;
    bool left_limited, right_limited;
  } cases[] = {{0, true, true}, {1, false, false}, {2, false, true}};
  const std::vector<float> quiet = sine(997.0f, 0.05f, 9600), loud = sine(997.0f, 1.0f, 9600);
  for (const auto& c : cases) {
    TableValues t;
    t.set("lim1.link", c.link);
    t.set("lim1.ceiling", -6.0f);
    auto unit = limiter_unit_new("lim1", helvix_param_table(), kRate);
    // A quiet left channel under a loud right one.
    const auto [l, r] = run_stereo(*unit, t, quiet, loud);
    EXPECT_EQ(peak(l, 4800) < 0.045f, c.left_limited) << c.link;
    EXPECT_EQ(peak(r, 4800) < 0.9f, c.right_limited) << c.link;
    if (!c.right_limited) {
      EXPECT_EQ(std::vector<float>(r.begin() + 4800, r.end()), std::vector<float>(loud.begin() + 4800, loud.end()));
    }
  }
}

TEST(MultibandUnit, NeutralSettingsKeepTheLevel) {
  TableValues t;
  t.set("mb1.mix", 0.0f);
  auto unit = multiband_unit_new("mb1", helvix_param_table(), kRate);
  for (const float freq : {60.0f, 700.0f, 3000.0f, 12000.0f}) {
    unit->reset();
    const auto out = run(*unit, t, sine(freq, 0.5f, 24000));
    EXPECT_NEAR(peak(out, 12000), 0.5f, 0.02f) << freq;
  }
  EXPECT_TRUE(unit->tail_done());
  EXPECT_GT(unit->tail_length(t.values()), 0u);
  EXPECT_EQ(unit->state(t.values())["params"].size(), 28u);
}

// The band tree written out from its sections: split at f2, the low side through the all-pass at f3
// and split at f1, the high side through the all-pass at f1 and split at f3; each split a pair of
// identical Butterworth sections (Q 0.70710677), so a fourth-order Linkwitz-Riley crossover.
std::array<std::complex<double>, 4> band_responses(double f1, double f2, double f3, double freq) {
  const auto h = [freq](const BiquadCoefs& c) {
    const auto [re, im] = biquad_response(c, static_cast<float>(freq), kRate);
    return std::complex<double>(re, im);
  };
  const float q = 0.70710677f;
  auto lp = [&](double f) { const auto x = h(biquad_lowpass(static_cast<float>(f), q, kRate)); return x * x; };
  auto hp = [&](double f) { const auto x = h(biquad_highpass(static_cast<float>(f), q, kRate)); return x * x; };
  auto ap = [&](double f) { return h(biquad_allpass(static_cast<float>(f), q, kRate)); };
  const auto low = lp(f2) * ap(f3), high = hp(f2) * ap(f1);
  return {low * lp(f1), low * hp(f1), high * lp(f3), high * hp(f3)};
}

// With a different make-up per band and no compression, the output is the sum of the four band
// responses times their gains; the crossovers sit where the spacing rule puts them.
TEST(MultibandUnit, BandsSplitAtTheirCrossovers) {
  const struct {
    float x1, x2, x3;
    double f1, f2, f3;
  } layouts[] = {{120, 1200, 6000, 120, 1200, 6000}, {1000, 1500, 2500, 1000, 2000, 4000}, {8000, 9000, 9500, 5000, 10000, 20000}};
  const double makeup[4] = {6.0, -6.0, 12.0, 0.0};
  for (const auto& l : layouts) {
    TableValues t;
    t.set("mb1.xover1.freq", l.x1);
    t.set("mb1.xover2.freq", l.x2);
    t.set("mb1.xover3.freq", l.x3);
    t.set("mb1.mix", 0.0f);
    for (int b = 0; b < 4; ++b) t.set("mb1.band" + std::to_string(b + 1) + ".makeup", static_cast<float>(makeup[b]));
    for (const double freq : {100.0, 500.0, 1200.0, 2000.0, 3000.0, 6000.0, 9000.0, 15000.0}) {
      auto unit = multiband_unit_new("mb1", helvix_param_table(), kRate);
      const auto out = run(*unit, t, sine(static_cast<float>(freq), 0.1f, 24000));
      const auto bands = band_responses(l.f1, l.f2, l.f3, freq);
      std::complex<double> want;
      for (int b = 0; b < 4; ++b) want += bands[b] * std::pow(10.0, makeup[b] / 20.0);
      EXPECT_NEAR(db(std::abs(vesk::test::tone_of(out, freq, 12000, kRate)) / 0.1), db(std::abs(want)), 0.1) << l.x1 << " at " << freq;
    }
  }
}

// A steady tone in one band: that band's gain settles at the gain computer's reduction for the
// band's own peak level, times mix; the other bands, never over their thresholds, pass.
TEST(MultibandUnit, EachBandReducesByItsOwnComputerTimesMix) {
  const double f1 = 100, f2 = 1000, f3 = 8000;
  const struct {
    int band;
    double freq;
  } tones[] = {{0, 40.0}, {1, 316.0}, {2, 2800.0}, {3, 20000.0}};
  for (const auto& tone : tones) {
    for (const float mix : {1.0f, 2.0f}) {
      TableValues t;
      t.set("mb1.xover1.freq", static_cast<float>(f1));
      t.set("mb1.xover2.freq", static_cast<float>(f2));
      t.set("mb1.xover3.freq", static_cast<float>(f3));
      t.set("mb1.mix", mix);
      for (int b = 0; b < 4; ++b) {
        const std::string key = "mb1.band" + std::to_string(b + 1);
        t.set(key + ".threshold", b == tone.band ? -24.0f : 0.0f);
        t.set(key + ".ratio", 3.0f);
        t.set(key + ".knee", 0.0f);
        t.set(key + ".attack", 0.0001f);
        t.set(key + ".release", 2.5f);
      }
      auto unit = multiband_unit_new("mb1", helvix_param_table(), kRate);
      const double amplitude = 0.5;
      const auto out = run(*unit, t, sine(static_cast<float>(tone.freq), static_cast<float>(amplitude), 48000));
      const auto bands = band_responses(f1, f2, f3, tone.freq);
      std::complex<double> want;
      for (int b = 0; b < 4; ++b) {
        const double in = db(std::abs(bands[b]) * amplitude);
        const double reduction = std::min(dyn_gain_computer(in, b == tone.band ? -24.0 : 0.0, 3.0, 0.0) - in, 0.0);
        want += bands[b] * std::pow(10.0, reduction * mix / 20.0);
      }
      EXPECT_NEAR(db(std::abs(vesk::test::tone_of(out, tone.freq, 24000, kRate)) / amplitude), db(std::abs(want)), 0.25)
          << "band " << tone.band + 1 << " mix " << mix;
      EXPECT_LT(db(std::abs(want)), -10.0 * mix);  // the tone's band was reduced
    }
  }
}

}  // namespace
}  // namespace vesk::helvix
