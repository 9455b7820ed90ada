#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <vector>

#include "engine/dsp/analog_stage.h"
#include "engine/dsp/control_laws.h"
#include "engine/dsp/distortion_pedal.h"
#include "base/wide_kernels.h"
#include "kernel_forms.h"
#include "references.h"
#include "signals.h"

namespace vesk::engine {
namespace {

TEST(PedalModel, TheKg2Record) {
  const PedalModel& m = kelver_kg2_model();
  EXPECT_EQ(m.id, "kelver-kg-2");
  EXPECT_EQ(m.name, "Heavy Grind KG-2");
  ASSERT_EQ(m.extra_stages.size(), 2u);
  EXPECT_EQ(m.extra_stages[1].capacitance, 1e-9f);
  EXPECT_EQ(m.clipper_resistance / m.clipper_reference, 220000.0f / 47000.0f);
}

TEST(Pedal, NewPedalSitsAtMidKnobsWithFlatColour) {
  const PedalState p = engine_fx_pedal_new(kelver_kg2_model(), 48000.0f);
  ASSERT_EQ(p.panel.controls.size(), 4u);
  EXPECT_EQ(p.panel.controls[0].key, "level");
  EXPECT_EQ(p.panel.controls[1].key, "color_mix_l");
  EXPECT_EQ(p.panel.controls[2].key, "color_mix_h");
  EXPECT_EQ(p.panel.controls[3].key, "dist");
  for (const PanelControl& c : p.panel.controls) {
    EXPECT_EQ(c.max, 10.0f);
    EXPECT_EQ(c.default_value, 5.0f);
    EXPECT_EQ(c.source, 2);
  }
  for (float pos : p.panel.positions) EXPECT_EQ(pos, 0.5f);
  EXPECT_DOUBLE_EQ(p.opamp_gain, 1.0 + 250000.0 * static_cast<double>(engine_exp_curve(0.5f)) / 22000.0);
  // COLOR MIX L and H at 0 dB: every band's target is a 0 dB peaking filter (a unity response).
  for (const GlidingBiquad& b : p.eq) {
    EXPECT_NEAR(biquad_magnitude_db(b.target, 90.0, 48000.0), 0.0, 1e-9);
    EXPECT_NEAR(biquad_magnitude_db(b.target, 1300.0, 48000.0), 0.0, 1e-9);
  }
  EXPECT_TRUE(p.eq[0].settled);
  EXPECT_DOUBLE_EQ(p.output_gain, 2.0 * engine_exp_curve(0.5f));
  EXPECT_GT(p.colour_range_db, 5.0);
  EXPECT_LT(p.colour_range_db, 21.0);
}

TEST(Pedal, SetControlIgnoresUnknownKeysAndNaN) {
  PedalState p = engine_fx_pedal_new(kelver_kg2_model(), 44100.0f);
  engine_fx_set_control(p, "gain", 0.9f);
  engine_fx_set_control(p, "dist", NAN);
  EXPECT_EQ(p.dist.target, 0.5);
  engine_fx_set_control(p, "dist", 3.0f);
  EXPECT_EQ(p.dist.target, 1.0);
  EXPECT_EQ(p.panel.positions[3], 1.0f);
  engine_fx_set_control(p, "color_mix_h", -1.0f);
  EXPECT_EQ(p.color_h.target, 0.0);
  // The smoothing moves sixteen 10 ms steps per refresh.
  const double before = p.dist.current;
  engine_fx_pedal_refresh(p);
  EXPECT_NEAR(p.dist.current, 1.0 + std::pow(1.0 - p.dist.coefficient, 16.0) * (before - 1.0), 1e-15);
}

TEST(ColourRange, BisectsTheLargestBoostUnderTwentyOneDecibels) {
  const float range = engine_fx_colour_range(48000.0f);
  auto peak_sum = [](double g) {
    const BiquadCoefs a = engine_biquad_coefficients(5, 48000.0f, 950.0f, 1.2f, static_cast<float>(g));
    const BiquadCoefs b = engine_biquad_coefficients(5, 48000.0f, 1300.0f, 1.2f, static_cast<float>(g));
    double m = -1e9;
    for (int j = 0; j < 240; ++j) {
      const double f = 300.0 * std::pow(13.333333, j / 239.0);
      m = std::fmax(m, biquad_magnitude_db(a, f, 48000.0) + biquad_magnitude_db(b, f, 48000.0));
    }
    return m;
  };
  EXPECT_NEAR(peak_sum(range), 21.0, 1e-3);
}

TEST(AnalogStage, WithoutDiodesItSlewsHalfAVoltPerIteration) {
  ClipperStage s = clipper_stage_new({0, 0.0f, 1000.0f, 0.0f, 0, 0}, 48000.0, 1);
  EXPECT_NEAR(analog_stage_newton(s, 3.0), 3.0, 1e-12);  // 6 steps of 0.5 V
  ClipperStage far = clipper_stage_new({0, 0.0f, 1000.0f, 0.0f, 0, 0}, 48000.0, 1);
  EXPECT_NEAR(analog_stage_newton(far, 5.0), 4.0, 1e-12);  // 8 iterations cap the slew at 4 V
  EXPECT_NEAR(analog_stage_newton(far, 5.0), 5.0, 1e-12);
}

TEST(AnalogStage, DiodesClipAndTheSolutionIsFinite) {
  // Two forward diodes carry 1 mA at 1.2 V, one reverse diode at 0.6 V.
  ClipperStage s = clipper_stage_new({0, 0.0f, 220000.0f, 0.0f, 2, 1}, 48000.0, 1);
  double v = 0.0;
  for (int i = 0; i < 50; ++i) v = analog_stage_newton(s, 20.0);
  EXPECT_GT(v, 0.6);
  EXPECT_LT(v, 1.2);
  for (int i = 0; i < 50; ++i) v = analog_stage_newton(s, -20.0);
  EXPECT_LT(v, -0.3);
  EXPECT_GT(v, -0.6);
  EXPECT_EQ(diode_forward_voltage(7, 0.42f), static_cast<double>(0.42f));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::isfinite(analog_stage_newton(s, i % 2 ? 1e30 : -1e30)));
}

// With no capacitor a stage is memoryless: its node voltage v(x) solves the diode equation
// (x − v)/R = Is·(e^(v/(n₁·Vd)) − 1) − Is·(e^(−v/(n₂·Vd)) − 1), Vd = 0.0465336 V, where Is makes one
// diode carry 1 mA at its forward voltage. The expected root comes from bisection of that equation
// (written from the diodes' currents, not from the solver), at input levels from the linear region
// to hard clipping, for each diode type and string length; and the input that sends 1 mA into a
// string of n diodes must put the node at n·Vf. The solver stops on a
// 1e-9 V step and is called until settled, so 1e-9 V is the method's own error. The same stage
// oversampled four times gives the same transfer at DC, through its half-band filters' DC gains.
TEST(AnalogStage, StaticTransferFollowsTheDiodeEquation) {
  constexpr double kVd = 0.0465336;
  struct Row {
    DiodeStage stage;
    double vf;  // the diode type's forward voltage
  } rows[] = {
      {{0, 0.0f, 220000.0f, 0.0f, 2, 1}, 0.6},   // the main clipper's strings
      {{1, 0.0f, 10000.0f, 0.0f, 1, 1}, 0.3},
      {{2, 0.0f, 10000.0f, 0.0f, 1, 3}, 0.25},
      {{3, 0.0f, 4700.0f, 0.0f, 1, 2}, 1.7},
      {{9, 0.42f, 33000.0f, 0.0f, 3, 1}, static_cast<double>(0.42f)},  // a custom forward voltage
  };
  // The windowed taps sum to 0.5 only nearly (0.5000084): at DC the two interpolators' second
  // phases gain (2Σc)² and the two decimators (0.5 + Σc)². Since dv/dx ≤ 1, the factor-4 stage's DC
  // output lies within |v|·((0.5 + Σc)² − 1) + |x|·((2Σc)² − 1) of v(x), plus f32 rounding.
  double tap_sum = 0.0;
  for (int k = 0; k < 32; ++k) tap_sum += halfband_taps()[k];
  const double down_gain = (0.5 + tap_sum) * (0.5 + tap_sum), up_gain = 4.0 * tap_sum * tap_sum;
  for (const Row& row : rows) {
    const DiodeStage& d = row.stage;
    const double is = 0.001 / (std::exp(row.vf / kVd) - 1.0);
    const double vt1 = d.forward_diodes * kVd, vt2 = d.reverse_diodes * kVd, r = d.resistance;
    auto kcl = [&](double x, double v) {
      return (x - v) / r - is * (std::exp(v / vt1) - 1.0) + is * (std::exp(-v / vt2) - 1.0);
    };
    auto root = [&](double x) {  // kcl falls with v; the root lies between 0 and x
      double lo = std::fmin(0.0, x), hi = std::fmax(0.0, x);
      for (int i = 0; i < 200; ++i) (kcl(x, 0.5 * (lo + hi)) > 0.0 ? lo : hi) = 0.5 * (lo + hi);
      return 0.5 * (lo + hi);
    };
    // The input that drives 1 mA into the forward string at v = n₁·Vf (and likewise backwards), the
    // other string's leakage Is·(e^(∓v/Vt) − 1) added to what R carries.
    const double at_fwd = d.forward_diodes * row.vf, at_rev = -(d.reverse_diodes * row.vf);
    const double one_ma_fwd = at_fwd + r * (0.001 - is * (std::exp(-at_fwd / vt2) - 1.0));
    const double one_ma_rev = at_rev - r * (0.001 - is * (std::exp(at_rev / vt1) - 1.0));
    for (double x : {0.001, 0.05, -0.05, 0.3, -0.3, 1.0, -1.0, 3.0, -3.0, 8.0, -8.0, one_ma_fwd, one_ma_rev}) {
      ClipperStage s = clipper_stage_new(d, 48000.0, 1);
      double v = 0.0;
      for (int i = 0; i < 40; ++i) v = analog_stage_newton(s, x);
      const double want = root(x);
      EXPECT_NEAR(v, want, 1e-9) << "type " << d.diode_type << " x " << x;
      ClipperStage four = clipper_stage_new(d, 48000.0, 4);
      float y = 0.0f;
      for (int i = 0; i < 200; ++i) y = engine_analog_stage_solve(four, static_cast<float>(x));
      EXPECT_NEAR(y, want, std::fabs(want) * (down_gain - 1.0) + std::fabs(x) * (up_gain - 1.0) + 1e-6)
          << "factor 4, type " << d.diode_type << " x " << x;
    }
    // The 1 mA points themselves.
    ClipperStage s = clipper_stage_new(d, 48000.0, 1);
    double v = 0.0;
    for (int i = 0; i < 40; ++i) v = analog_stage_newton(s, one_ma_fwd);
    EXPECT_NEAR(v, at_fwd, 1e-9) << "type " << d.diode_type;
    for (int i = 0; i < 40; ++i) v = analog_stage_newton(s, one_ma_rev);
    EXPECT_NEAR(v, at_rev, 1e-9) << "type " << d.diode_type;
  }
}

// Stages solved side by side give, lane by lane, the bits of each stage's own solves one after
// another: any number of lanes up to the most, runs of different lengths (some empty), stages of
// every kind (a lane that stops early must keep its value while the others go on), every form, and
// blocks of quiet noise, hard clipping, silence, full-scale jumps and values that are not finite.
// Runs of one length in a set of lanes are taken in whole: lengths of whole blocks of four samples
// and not, sets in whole beside sets not, sets with lanes no stage uses or without a run (as a
// pipeline's filling and draining leave them, some lanes or a whole set idle), and runs too long for
// it; every lane starts from a voltage of its own.
TEST(AnalogStage, SolvesSideBySideGiveEachStagesOwnBits) {
  const DiodeStage kinds[] = {
      {0, 0.0f, 220000.0f, 1e-10f, 2, 1}, {1, 0.0f, 10000.0f, 0.0f, 1, 1},
      {0, 0.0f, 10000.0f, 1e-9f, 1, 1},   {0, 0.0f, 1000.0f, 0.0f, 0, 0},  // no diodes: slews 0.5 V a step
  };
  const struct {
    std::size_t lanes;
    std::size_t lens[kStageLanes];
  } cases[] = {{1, {64}}, {3, {5, 0, 64}}, {4, {64, 63, 1, 64}}, {5, {7, 64, 64, 0, 33}},
               {kStageLanes, {64, 64, 64, 64, 64, 64}}, {kStageLanes, {1, 0, 17, 64, 2, 40}},
               {2, {64, 64}},        {3, {7, 7, 7}},   {4, {1, 1, 1, 1}},         {5, {32, 32, 32, 32, 9}},
               {kStageLanes, {30, 30, 30, 30, 5, 5}},  {kStageLanes, {6, 6, 6, 6, 64, 0}},
               {kStageLanes, {0, 0, 0, 0, 13, 13}},    {kStageLanes, {70, 70, 70, 70, 70, 70}},
               {kStageLanes, {64, 64, 0, 0, 0, 0}},    {kStageLanes, {0, 0, 23, 23, 23, 23}},
               {5, {0, 9, 0, 9, 9}},                   {kStageLanes, {64, 64, 64, 64, 0, 0}},
               {kStageLanes, {0, 64, 0, 64, 0, 64}},   {kStageLanes, {0, 0, 0, 0, 64, 64}},
               {kStageLanes, {0, 0, 0, 0, 0, 0}}};
  constexpr int kBlocks = 5;
  std::uint32_t noise = 0x1234567u;
  const vesk::test::KernelFormScope restore_forms;
  for (const int form : {0, 1, 2}) {
    vesk::test::use_kernel_form(form);
    for (const auto& c : cases) {
      std::vector<ClipperStage> side(c.lanes), alone(c.lanes);
      std::vector<std::vector<float>> runs(c.lanes), want(c.lanes);
      std::vector<ClipperStage*> stages(c.lanes);
      std::vector<float*> run_ptrs(c.lanes);
      for (std::size_t l = 0; l < c.lanes; ++l) {
        side[l] = alone[l] = clipper_stage_new(kinds[l % 4], 48000.0, 4);
        side[l].v = alone[l].v = 0.25 * static_cast<double>(l % 3) - 0.25;
        for (int block = 0; block < kBlocks; ++block) {
          for (std::size_t j = 0; j < c.lens[l]; ++j) {
            vesk::test::xorshift32(noise);
            const float unit = static_cast<float>(noise / 4294967296.0 - 0.5);
            const float jumps[] = {20.0f, -20.0f, 1e30f, -1e30f, 0.0f, 3e-39f};
            const float odd[] = {NAN, INFINITY, -INFINITY, 1.0f};
            switch (block) {
              case 0: runs[l].push_back(2.0f * unit); break;
              case 1: runs[l].push_back(20.0f * unit); break;  // clips hard
              case 2: runs[l].push_back(0.0f); break;
              case 3: runs[l].push_back(jumps[(j + l) / 3 % 6]); break;  // a few samples at each level
              default: runs[l].push_back(j % 5 == l % 5 ? odd[(j / 5 + l) % 4] : unit); break;
            }
          }
        }
        want[l] = runs[l];
        for (float& x : want[l]) x = static_cast<float>(analog_stage_newton(alone[l], x));
        stages[l] = &side[l];
      }
      for (int block = 0; block < kBlocks; ++block) {
        for (std::size_t l = 0; l < c.lanes; ++l) run_ptrs[l] = runs[l].data() + block * c.lens[l];
        engine_analog_stage_solve_lanes(stages.data(), run_ptrs.data(), c.lens, c.lanes);
      }
      for (std::size_t l = 0; l < c.lanes; ++l) {
        const bool same = runs[l].empty() ||
                          std::memcmp(runs[l].data(), want[l].data(), runs[l].size() * sizeof(float)) == 0;
        EXPECT_TRUE(same) << c.lanes << " lanes, lane " << l << " form " << form;
        EXPECT_EQ(side[l].v, alone[l].v) << l;
      }
    }
  }
}

// Solves side by side that start at each of `starts` (each sign, each kind of stage in lane 0, two
// samples a lane) give, lane by lane, each stage's own bits.
void expect_own_bits_from(std::span<const double> starts) {
  const DiodeStage kinds[] = {
      {0, 0.0f, 220000.0f, 1e-10f, 2, 1}, {1, 0.0f, 10000.0f, 0.0f, 1, 1},
      {0, 0.0f, 10000.0f, 1e-9f, 1, 1},   {0, 0.0f, 10000.0f, 1e-9f, 1, 3},
  };
  const vesk::test::KernelFormScope restore_forms;
  for (const int form : {0, 1, 2}) {
    vesk::test::use_kernel_form(form);
    for (const double start : starts)
      for (const double v : {start, -start})
        for (std::size_t first = 0; first < 4; ++first) {  // the kind in lane 0
          ClipperStage side[kStageLanes], alone[kStageLanes];
          float runs[kStageLanes][2], want[kStageLanes][2];
          ClipperStage* stages[kStageLanes];
          float* run_ptrs[kStageLanes];
          const std::size_t lens[kStageLanes] = {2, 2, 2, 2, 2, 2};
          for (std::size_t l = 0; l < kStageLanes; ++l) {
            side[l] = alone[l] = clipper_stage_new(kinds[(first + l) % 4], 48000.0, 4);
            side[l].v = alone[l].v = v;
            for (std::size_t j = 0; j < 2; ++j) {
              runs[l][j] = static_cast<float>(v + 0.1 * static_cast<double>(l) - 0.2 * static_cast<double>(j));
              want[l][j] = static_cast<float>(analog_stage_newton(alone[l], runs[l][j]));
            }
            stages[l] = &side[l];
            run_ptrs[l] = runs[l];
          }
          engine_analog_stage_solve_lanes(stages, run_ptrs, lens, kStageLanes);
          for (std::size_t l = 0; l < kStageLanes; ++l) {
            EXPECT_EQ(std::memcmp(runs[l], want[l], sizeof runs[l]), 0)
                << std::hexfloat << v << " lane " << l << " form " << form;
            EXPECT_EQ(side[l].v, alone[l].v) << std::hexfloat << v << " lane " << l << " form " << form;
          }
        }
  }
}

// The exp's first step rounds y·128/ln 2 to an integer, with y = v / vt1 or -v / vt2. Each start below
// lies within an ulp of a turn of that rounding for one diode string's scale (one, two or three
// diodes) and is one where rounding v·128/(ln 2·vt) instead gives the other integer, and the exp from
// that integer differs from the exp from y's own.
TEST(AnalogStage, SolvesSideBySideFromTheExpsRoundingTurns) {
  const double starts[] = {
      -0x1.20192fef6daaap-2, 0x1.51e227776608dp+1, 0x1.5a7690d196a46p+1, -0x1.5cf25e792b731p+1,  // one diode
      -0x1.20192fef6daaap-1, 0x1.51e227776608dp+2, 0x1.5a7690d196a46p+2, -0x1.5cf25e792b731p+2,  // two
      0x1.292974e1f3c83p+0,  -0x1.b025c7e7247ffp-1, -0x1.1657636f5bec4p+1, 0x1.fc9d814d223b2p+2,  // three
  };
  expect_own_bits_from(starts);
}

// The exp's argument is clamped to 60 and its polynomial covers magnitudes from 2^-54: starts whose
// quotient y lies on either side of those edges, for each diode string's scale, give each stage's own
// bits (the fast way's range is tested on v, not on y).
TEST(AnalogStage, SolvesSideBySideFromTheExpsRangeEdges) {
  std::vector<double> starts;
  for (const double scale : {0.0465336, 2 * 0.0465336, 3 * 0.0465336})
    for (const double edge : {60.0, 0x1p-54}) {
      double at = std::nextafter(std::nextafter(edge * scale, 0.0), 0.0);  // two ulps below to two above
      for (int k = 0; k < 5; ++k, at = std::nextafter(at, 1.0)) starts.push_back(at);
    }
  expect_own_bits_from(starts);
}

TEST(Oversampler, FactorsAndHalfbandTaps) {
  EXPECT_EQ(engine_oversampler_new(3).factor, 2u);
  EXPECT_EQ(engine_oversampler_new(0).factor, 1u);
  EXPECT_EQ(engine_oversampler_new(9).factor, 4u);
  double sum = 0.0;
  for (int k = 0; k < 32; ++k) sum += halfband_taps()[k];
  EXPECT_NEAR(sum, 0.5, 1e-3);
  // Up then down by two passes a slow sine with a fixed delay and unity gain.
  HalfbandUp up;
  HalfbandDown down;
  double peak = 0.0;
  for (int i = 0; i < 400; ++i) {
    float a, b;
    engine_halfband_up(up, static_cast<float>(std::sin(0.05 * i)), a, b);
    const float y = engine_halfband_down(down, a, b);
    if (i > 200) peak = std::fmax(peak, std::fabs(y));
  }
  EXPECT_NEAR(peak, 1.0, 0.01);
}

// The half-band filters' runs, cut at every length up to past two pieces, give in every form the bits
// of each output's own window sum (taps in order, in doubles, from zeros); among the inputs, spikes,
// negative zeros, subnormal floats and the largest floats (whose sums overflow a float).
TEST(Oversampler, HalfbandRunsGiveEachOutputsWindowSum) {
  const double* c = halfband_taps();
  std::uint32_t noise = 0x51ed2701u;
  std::vector<float> in;
  for (int i = 0; i < 3000; ++i) {
    vesk::test::xorshift32(noise);
    float x = static_cast<float>(noise / 4294967296.0 - 0.5) * (i % 97 == 0 ? 1e6f : 1.0f);
    if (i % 61 == 0) x = -0.0f;
    if (i % 89 == 0) x = (i % 2 ? -1.0f : 1.0f) * std::numeric_limits<float>::denorm_min() * static_cast<float>(i);
    if (i % 503 == 0) x = std::numeric_limits<float>::max();
    in.push_back(x);
  }
  // Input i of a signal with zeros before it.
  auto at = [](const std::vector<float>& x, long i) { return i < 0 ? 0.0f : x[static_cast<std::size_t>(i)]; };
  std::vector<float> want_up, want_down;
  for (long i = 0; i < static_cast<long>(in.size()); ++i) {
    double sum = 0.0;
    for (int k = 0; k < 32; ++k) sum = sum + c[k] * static_cast<double>(at(in, i - k));
    want_up.push_back(at(in, i - 16));
    want_up.push_back(static_cast<float>(2.0 * sum));
  }
  std::vector<float> first, second;
  for (std::size_t i = 0; i < in.size() / 2; ++i) {
    first.push_back(in[2 * i]);
    second.push_back(in[2 * i + 1]);
  }
  for (long i = 0; i < static_cast<long>(first.size()); ++i) {
    double sum = 0.5 * static_cast<double>(at(second, i - 16));
    for (int k = 0; k < 32; ++k) sum = sum + c[k] * static_cast<double>(at(first, i - k));
    want_down.push_back(static_cast<float>(sum));
  }
  const vesk::test::KernelFormScope restore_forms;
  for (const int form : {0, 1, 2}) {
    vesk::test::use_kernel_form(form);
    HalfbandUp up;
    HalfbandDown down;
    std::vector<float> got_up(2 * in.size()), got_down(first.size());
    for (std::size_t from = 0, len = 1; from < in.size(); len = len % 70 + 1) {
      const std::size_t m = std::min(len, in.size() - from);
      engine_halfband_up_run(up, in.data() + from, m, got_up.data() + 2 * from);
      from += m;
    }
    for (std::size_t from = 0, len = 70; from < first.size(); len = len == 1 ? 70 : len - 1) {
      const std::size_t m = std::min(len, first.size() - from);
      engine_halfband_down_run(down, in.data() + 2 * from, m, got_down.data() + from);
      from += m;
    }
    EXPECT_EQ(std::memcmp(got_up.data(), want_up.data(), want_up.size() * sizeof(float)), 0) << form;
    EXPECT_EQ(std::memcmp(got_down.data(), want_down.data(), want_down.size() * sizeof(float)), 0) << form;
  }
}

// A clipping stage's way up and down, at factors 2 and 4 and in every form, at every run length up to
// a stretch, gives the bits of its half-band filters' own runs one after the other (each filter's
// history carried on between runs); among the inputs, negative zeros, subnormal floats and the
// largest floats.
TEST(Oversampler, StageRunsGiveTheirFiltersRunsInTurn) {
  std::uint32_t noise = 0x2b7e1516u;
  auto next_input = [&noise](std::size_t i) {
    vesk::test::xorshift32(noise);
    float x = static_cast<float>(noise / 4294967296.0 - 0.5);
    if (i % 37 == 0) x = -0.0f;
    if (i % 41 == 0) x = std::numeric_limits<float>::denorm_min() * static_cast<float>(i % 7 + 1);
    if (i % 173 == 0) x = (i % 2 ? -1.0f : 1.0f) * std::numeric_limits<float>::max();
    return x;
  };
  const vesk::test::KernelFormScope restore_forms;
  for (const std::uint32_t factor : {2u, 4u}) {
    for (const int form : {0, 1, 2}) {
      vesk::test::use_kernel_form(form);
      ClipperStage s = clipper_stage_new({0, 0.0f, 1000.0f, 0.0f, 0, 0}, 48000.0, factor);
      Oversampler want = s.oversampler;
      std::size_t at = 0;
      for (int round = 0; round < 3; ++round) {
        for (std::size_t m = 1; m <= kStageRun; ++m) {
          std::vector<float> x(m), up(4 * m), want_up(4 * m), mid(2 * m);
          for (float& v : x) v = next_input(at++);
          ASSERT_EQ(engine_analog_stage_up(s, x.data(), m, up.data()), factor * m);
          if (factor == 2) {
            engine_halfband_up_run(want.up_a, x.data(), m, want_up.data());
          } else {
            engine_halfband_up_run(want.up_a, x.data(), m, mid.data());
            engine_halfband_up_run(want.up_b, mid.data(), 2 * m, want_up.data());
          }
          EXPECT_EQ(std::memcmp(up.data(), want_up.data(), factor * m * sizeof(float)), 0) << factor << form << m;
          // Down from a run of new inputs (the way up's outputs are smooth; these are not).
          std::vector<float> over(factor * m), y(m), want_y(m);
          for (float& v : over) v = next_input(at++);
          engine_analog_stage_down(s, over.data(), m, y.data());
          if (factor == 2) {
            engine_halfband_down_run(want.down_a, over.data(), m, want_y.data());
          } else {
            engine_halfband_down_run(want.down_b, over.data(), 2 * m, mid.data());
            engine_halfband_down_run(want.down_a, mid.data(), m, want_y.data());
          }
          EXPECT_EQ(std::memcmp(y.data(), want_y.data(), m * sizeof(float)), 0) << factor << form << m;
        }
      }
    }
  }
}

TEST(Pedal, DistortsASineIntoBoundedFiniteOutput) {
  for (float sr : {48000.0f, 96000.0f, 3000.0f, 100.0f}) {  // the last two cross the feedback-pole clamp
    PedalState p = engine_fx_pedal_new(kelver_kg2_model(), sr);
    engine_fx_set_control(p, "dist", 1.0f);
    std::vector<float> in(2048), out(2048);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265 * 220.0 * i / sr));
    engine_fx_chain_step(p, in, out);
    double peak = 0.0;
    for (float y : out) {
      ASSERT_TRUE(std::isfinite(y)) << sr;
      peak = std::fmax(peak, std::fabs(y));
    }
    EXPECT_LE(peak, 1.4) << sr;
    if (sr == 48000.0f) {
      EXPECT_GT(peak, 0.05);
    }
  }
}

// Block runs (one channel, and two side by side), cut at odd lengths, in both vector widths give the
// bits of sample-by-sample steps, and those stay pinned by a hash: two channels with their own knobs,
// a quiet stretch, a knob move at sample 1500.
TEST(Pedal, BlockRunsGiveTheSampleStepsBits) {
  constexpr std::size_t kFrames = 3000, kMove = 1500;
  const struct {
    float rate;
    std::uint64_t hash;
  } cases[] = {{44100.0f, 0x17df397e5bc39ff3ull}, {96000.0f, 0x6fae4201d355fabaull}};
  std::vector<float> x(kFrames), y(kFrames);
  std::uint32_t noise = 0x2545f491u;
  for (std::size_t i = 0; i < kFrames; ++i) {
    vesk::test::xorshift32(noise);
    const bool quiet = i > 800 && i < 1100;
    x[i] = quiet ? 0.0f
                 : static_cast<float>(0.4 * std::sin(static_cast<double>(i) * 0.031) + 0.1 * (noise / 4294967296.0 - 0.5));
    y[i] = quiet ? 0.0f : static_cast<float>(0.6 * std::sin(static_cast<double>(i) * 0.017));
  }
  auto fresh = [](float rate, PedalState& a, PedalState& b) {
    a = engine_fx_pedal_new(kelver_kg2_model(), rate);
    b = engine_fx_pedal_new(kelver_kg2_model(), rate);
    engine_fx_set_control(a, "dist", 0.9f);
    engine_fx_set_control(b, "color_mix_h", 0.2f);
    engine_fx_set_control(b, "level", 0.7f);
  };
  const vesk::test::KernelFormScope restore_forms;
  for (const auto& c : cases) {
    for (const bool wide : {false, true}) {
      vesk::use_wide_kernels(wide);
      PedalState a, b;
      fresh(c.rate, a, b);
      std::vector<float> want_x(kFrames), want_y(kFrames);
      std::uint64_t hash = 14695981039346656037ull;
      for (std::size_t i = 0; i < kFrames; ++i) {
        if (i == kMove) engine_fx_set_control(a, "dist", 0.3f);
        want_x[i] = engine_fx_pedal_sample(a, x[i]);
        want_y[i] = engine_fx_pedal_sample(b, y[i]);
        for (const float v : {want_x[i], want_y[i]}) hash = (hash ^ std::bit_cast<std::uint32_t>(v)) * 1099511628211ull;
      }
      EXPECT_EQ(hash, c.hash) << c.rate << wide;
      // Runs of 1, 7, 37, 173 ... frames, the knob moving between two of them.
      PedalState pa, pb, single_a, single_b;
      fresh(c.rate, pa, pb);
      fresh(c.rate, single_a, single_b);
      std::vector<float> got_x = x, got_y = y, mono_x(kFrames);
      const std::size_t lengths[] = {1, 7, 37, 173};
      for (std::size_t at = 0, k = 0; at < kFrames; ++k) {
        const std::size_t len = std::min(lengths[k % 4], (at < kMove ? kMove : kFrames) - at);
        if (at == kMove) {
          engine_fx_set_control(pa, "dist", 0.3f);
          engine_fx_set_control(single_a, "dist", 0.3f);
        }
        engine_fx_pedal_run_pair(pa, &got_x[at], pb, &got_y[at], len);
        engine_fx_chain_step(single_a, std::span<const float>(&x[at], len), std::span<float>(&mono_x[at], len));
        at += len;
      }
      EXPECT_EQ(std::memcmp(got_x.data(), want_x.data(), kFrames * sizeof(float)), 0) << c.rate << wide;
      EXPECT_EQ(std::memcmp(got_y.data(), want_y.data(), kFrames * sizeof(float)), 0) << c.rate << wide;
      EXPECT_EQ(std::memcmp(mono_x.data(), want_x.data(), kFrames * sizeof(float)), 0) << c.rate << wide;
    }
  }
}

// The one-pole low-pass y += k(x − y) at ω rad per sample: k / (1 − (1 − k) e^(−jω)).
std::complex<double> one_pole(double k, double w) { return k / (1.0 - (1.0 - k) * std::polar(1.0, -w)); }

// The cookbook peaking biquad at f0, Q and gain dB, at ω: (b0 + b1 z⁻¹ + b2 z⁻²) / (a0 + a1 z⁻¹ + a2 z⁻²).
std::complex<double> peaking(double f0, double q, double db, double w, double sr) {
  const double a = std::pow(10.0, db / 40.0), w0 = 2.0 * M_PI * f0 / sr, alpha = std::sin(w0) / (2.0 * q),
               c = std::cos(w0);
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
  return (1.0 + alpha * a - 2.0 * c * z1 + (1.0 - alpha * a) * z2) /
         (1.0 + alpha / a - 2.0 * c * z1 + (1.0 - alpha / a) * z2);
}

// With a small input every stage of the pedal is linear and the chain's response is the product of
// its parts': the input high-pass 1 − LP(3.386 Hz), the op-amp gain 1 + r / 22 kΩ (r = 250 kΩ ×
// exp_curve(DIST)), the rail's tanh (slope: the pre-clip drive 6), the feedback pole LP(1 / (2π (22 kΩ
// + r) 100 pF), clamped to 2 kHz .. 0.45 rate), the coupling high-pass 1 − LP(72.05 Hz), the clipper
// input scale 220 k / 47 k, the clipping stages, the DC blocker (1 − z⁻¹) / (1 − e^(−2π 5 / rate) z⁻¹),
// the peaking bands at 90 Hz (±21 dB by COLOR MIX L) and 950 and 1300 Hz (± the colour range by COLOR
// MIX H), all at Q 1.2, and the limiter's slope, the output gain 2 exp_curve(LEVEL). The clipping
// stages (R and C with their diodes barely conducting, four times oversampled) are measured on their
// own at the level they see in the chain; the rest is the formula. What is left is f32 rounding
// along the way (the bands' f32 samples under a 21 dB boost), the tanh's cubic terms (arguments
// under 1e-3, so under 1e-6 relative) and what is left of the 3.4 Hz high-pass's start after the
// half-second settle (e^(−10) × 3.4 / f, under 1e-5): 1e-4 on the magnitude and 1e-5 rad on the phase.
TEST(Pedal, SmallSignalResponseIsTheProductOfItsStages) {
  struct Case {
    float sr, dist, color_l, color_h, level;
  } cases[] = {
      {48000.0f, 1.0f, 0.9f, 0.2f, 0.7f}, {44100.0f, 0.0f, 0.1f, 1.0f, 1.0f}, {96000.0f, 0.8f, 0.0f, 0.7f, 0.3f},
  };
  const double freqs[] = {20, 90, 300, 1300, 3000, 15000};
  auto exp_curve = [](double x) { return (std::exp(3.47 * x) - 1.0) / 31.136742; };
  const PedalModel& m = kelver_kg2_model();
  for (const Case& c : cases) {
    const double sr = c.sr;
    const double r = 250000.0 * exp_curve(c.dist), gain = 1.0 + r / 22000.0;
    const double pole = std::clamp(1.0 / (2.0 * M_PI * (22000.0 + r) * 1e-10), 2000.0, 0.45 * sr);
    const double k_in = 1.0 - std::exp(-2.0 * M_PI * 3.386275 / sr), k_fb = 1.0 - std::exp(-2.0 * M_PI * pole / sr),
                 k_cp = 1.0 - std::exp(-2.0 * M_PI * 72.048408 / sr), dc_r = std::exp(-2.0 * M_PI * 5.0 / sr);
    const double range = engine_fx_colour_range(c.sr), out_gain = 2.0 * exp_curve(c.level);
    // An input that leaves about 1 mV at the clipper (the diodes conduct from some 0.3 V).
    const double amp = 1e-3 / (gain * 6.0 * 220000.0 / 47000.0);
    for (const double f : freqs) {
      const double w = 2.0 * M_PI * f / sr;
      const std::complex<double> front = (1.0 - one_pole(k_in, w)) * gain * 6.0 * one_pole(k_fb, w) *
                                         (1.0 - one_pole(k_cp, w)) * (220000.0 / 47000.0);
      std::vector<ClipperStage> stages{clipper_stage_new({m.diode_type, m.custom_forward_voltage, m.clipper_resistance,
                                                          m.clipper_capacitance, m.forward_diodes, m.reverse_diodes},
                                                         sr, 4)};
      for (const DiodeStage& d : m.extra_stages) stages.push_back(clipper_stage_new(d, sr, 4));
      const double stage_amp = amp * std::abs(front);
      const std::complex<double> clip = vesk::test::sine_response(
          [&](double x) {
            float y = static_cast<float>(stage_amp * x);
            for (ClipperStage& s : stages) y = engine_analog_stage_solve(s, y);
            return y / stage_amp;
          },
          f, sr);
      const std::complex<double> z1 = std::polar(1.0, -w);
      const std::complex<double> back = (1.0 - z1) / (1.0 - dc_r * z1) * peaking(90, 1.2, (c.color_l - 0.5) * 42.0, w, sr) *
                                        peaking(950, 1.2, (c.color_h - 0.5) * 2.0 * range, w, sr) *
                                        peaking(1300, 1.2, (c.color_h - 0.5) * 2.0 * range, w, sr) * out_gain;
      const std::complex<double> want = front * clip * back;
      PedalState p = engine_fx_pedal_new(m, c.sr);
      engine_fx_set_control(p, "dist", c.dist);
      engine_fx_set_control(p, "color_mix_l", c.color_l);
      engine_fx_set_control(p, "color_mix_h", c.color_h);
      engine_fx_set_control(p, "level", c.level);
      const std::complex<double> got = vesk::test::sine_response(
          [&](double x) { return engine_fx_pedal_sample(p, static_cast<float>(amp * x)) / amp; }, f, sr);
      EXPECT_NEAR(std::abs(got) / std::abs(want), 1.0, 1e-4) << sr << " dist " << c.dist << " at " << f << " Hz";
      EXPECT_NEAR(std::arg(got / want), 0.0, 1e-5) << sr << " dist " << c.dist << " at " << f << " Hz";
    }
  }
}

// LEVEL scales what comes out of the equaliser by g = 2 exp_curve(LEVEL) into the limiter
// 1.4 tanh(g y / 1.4), after everything with state: two pedals driven alike but for LEVEL see the
// same y. At LEVEL 0.02 (g ≈ 0.0046) the limiter barely bends and its inverse gives y; at the large
// levels the output must be the curve at that y. The small pedal's f32 output carries y to 1e-7
// relative (y under 10), so the curve's value to 1e-5.
TEST(Pedal, OutputLimiterIsTheTanhCurveOfTheLevelTimesTheBands) {
  struct Case {
    float level, color_l, color_h;
    double reaches;  // how far up the curve the case gets (|out| / 1.4)
  } cases[] = {{1.0f, 0.5f, 0.5f, 0.2}, {0.8f, 1.0f, 1.0f, 0.65}, {1.0f, 1.0f, 0.8f, 0.9}};
  auto exp_curve = [](double x) { return (std::exp(3.47 * x) - 1.0) / 31.136742; };
  const double g_small = 2.0 * exp_curve(0.02);
  for (const Case& c : cases) {
    PedalState small = engine_fx_pedal_new(kelver_kg2_model(), 48000.0f);
    PedalState big = engine_fx_pedal_new(kelver_kg2_model(), 48000.0f);
    for (PedalState* p : {&small, &big}) {
      engine_fx_set_control(*p, "dist", 1.0f);
      engine_fx_set_control(*p, "color_mix_l", c.color_l);
      engine_fx_set_control(*p, "color_mix_h", c.color_h);
    }
    engine_fx_set_control(small, "level", 0.02f);
    engine_fx_set_control(big, "level", c.level);
    const double g = 2.0 * exp_curve(c.level);
    double furthest = 0.0, worst = 0.0;
    for (int i = 0; i < 24000; ++i) {
      const float x = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 110.0 * i / 48000.0));
      const double lo = engine_fx_pedal_sample(small, x), hi = engine_fx_pedal_sample(big, x);
      if (i < 14400) continue;  // 300 ms: the LEVEL knobs' 10 ms glides are done
      const double y = 1.4 * std::atanh(lo / 1.4) / g_small;
      worst = std::fmax(worst, std::fabs(hi - 1.4 * std::tanh(g * y / 1.4)));
      furthest = std::fmax(furthest, std::fabs(hi) / 1.4);
    }
    EXPECT_LT(worst, 1e-5) << c.level << " " << c.color_l;
    EXPECT_GT(furthest, c.reaches) << c.level << " " << c.color_l;
    EXPECT_LT(furthest, 1.0) << c.level << " " << c.color_l;
  }
}

TEST(PedalGolden, FirstSamplesOfADrivenSine) {
  PedalState p = engine_fx_pedal_new(kelver_kg2_model(), 48000.0f);
  engine_fx_set_control(p, "dist", 0.8f);
  engine_fx_set_control(p, "color_mix_h", 0.7f);
  std::vector<double> got;
  for (int i = 0; i < 400; ++i) {
    const float y = engine_fx_pedal_sample(p, 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 330.0 * i / 48000.0)));
    if (i % 25 == 24) got.push_back(y);
  }
  vesk::test::expect_golden("pedal", got, std::vector<double>/*GOLDEN:pedal*/{0, 0, -1.4973623448434907e-17, -7.8934470071345686e-11, 4.0043632907327265e-06, 0.051647577434778214, 0.052262146025896072, 0.050376594066619873, -0.044001739472150803, -0.043542500585317612, -0.042034946382045746, 0.053165294229984283, 0.052180901169776917, 0.050065029412508011, -0.044807281345129013, -0.043636523187160492}, 1e-6);
}

}  // namespace
}  // namespace vesk::engine
