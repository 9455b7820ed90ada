#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/wide_kernels.h"
#include "eval_fixture.h"
#include "helvix/mod/route_transfer.h"
#include "helvix/params/value_taper.h"
#include "kernel_forms.h"

namespace vesk::helvix {
namespace {

using test::EvalRig;
using test::FakeControls;
using test::route;

PlanRoute plain(std::uint8_t curve, std::uint8_t pol) {
  PlanRoute r;
  r.curve = curve;
  r.pol = pol;
  return r;
}

float transfer(const PlanRoute& r, float a, std::uint8_t bipolar = 0, float b = 0.0f, float via = 0.0f) {
  float smoothing = 0.0f;
  return route_transfer(r, nullptr, 0, a, b, via, bipolar, smoothing, true, 0.0);
}

TEST(RouteTransfer, PolarityAndCurves) {
  EXPECT_NEAR(transfer(plain(5, 0), 0.6f), 2.0f / 3.0f, 1e-6f);
  EXPECT_NEAR(transfer(plain(4, 0), 0.5f), 0.5f, 1e-6f);
  EXPECT_NEAR(transfer(plain(1, 1), -0.5f, 1), -0.25f, 1e-6f);
  EXPECT_EQ(transfer(plain(0, 1), 0.0f), -1.0f);     // unipolar source at 0 read by a bipolar route
  EXPECT_EQ(transfer(plain(0, 0), -1.0f, 1), 0.0f);  // bipolar LFO at -1 read by a unipolar route
  EXPECT_NEAR(transfer(plain(2, 0), 0.5f), 0.75f, 1e-6f);
  EXPECT_NEAR(transfer(plain(3, 0), 0.25f), 0.15625f, 1e-6f);
  EXPECT_NEAR(transfer(plain(6, 0), 0.99f), 1.0f, 1e-6f);
  EXPECT_EQ(transfer(plain(7, 0), 0.3f), 0.3f);  // drawn without points: u itself
  EXPECT_EQ(transfer(plain(0, 0), NAN), 0.0f);
}

TEST(RouteTransfer, MorphAndVia) {
  PlanRoute morph = plain(0, 0);
  morph.mode = 1;
  morph.src_b = 7;
  EXPECT_EQ(transfer(morph, 0.2f, 0, 0.9f), 0.2f);  // no via: src
  morph.via = 30;
  morph.via_amount = 1.0f;
  EXPECT_EQ(transfer(morph, 0.2f, 0, 0.9f, 1.0f), 0.9f);
  PlanRoute add = plain(0, 0);
  add.via = 30;
  add.via_amount = 0.5f;
  EXPECT_FLOAT_EQ(transfer(add, 0.8f, 0, 0.0f, 0.0f), 0.4f);
  EXPECT_FLOAT_EQ(transfer(add, 0.8f, 4, 0.0f, 1.0f), 0.8f);  // a bipolar via at 1 is fully open
}

TEST(RouteTransfer, SmoothingIsASlewLimit) {
  PlanRoute r = plain(0, 0);
  r.rise = 0.5f;
  float smoothing = 0.0f;
  const double dt = 16.0 / 48000.0;
  route_transfer(r, nullptr, 0, 0.0f, 0, 0, 0, smoothing, true, dt);
  int cells = 0;
  float v = 0.0f;
  while (v < 1.0f && cells < 2000) {
    v = route_transfer(r, nullptr, 0, 1.0f, 0, 0, 0, smoothing, false, dt);
    if (cells == 0) {
      EXPECT_NEAR(v, 1.0f / 1500.0f, 1e-7f);
    }
    ++cells;
  }
  EXPECT_NEAR(cells, 1500, 1);
  EXPECT_EQ(route_transfer(r, nullptr, 0, 0.0f, 0, 0, 0, smoothing, false, dt), 0.0f);  // fall 0: at once
}

// A ramp destination's sixteen values are the sixteen single transfers times the amount, bit for
// bit, on the portable and the wide kernels alike: every curve and polarity, adding and morphing, no
// via, a held via and a moving one, with and without smoothing, over inputs that cross zero (from
// either zero), pass the ends, sit on the steps' edges and hold NaN or infinities.
TEST(RouteTransfer, RampGivesTheSingleTransfersBits) {
  ModPlan plan;
  plan.destinations.resize(1);
  plan.destinations[0].ramp = 1;
  plan.routes.resize(1);
  ModState state;
  state.scratches.resize(1);
  state.scratch = &state.scratches[0];
  std::array<float, kCellSamples> a, b, via;
  for (std::size_t k = 0; k < kCellSamples; ++k) {
    a[k] = -1.3f + 0.17f * static_cast<float>(k);
    b[k] = 0.9f - 0.11f * static_cast<float>(k);
    via[k] = -1.0f + 0.13f * static_cast<float>(k);
  }
  a[5] = NAN;
  a[2] = -0.0f;
  a[9] = std::numeric_limits<float>::infinity();
  a[12] = 0.75f;
  a[14] = -std::numeric_limits<float>::infinity();
  via[4] = NAN;
  via[8] = -0.0f;
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {false, true}) {
    vesk::use_wide_kernels(wide);
    for (std::uint8_t curve = 0; curve < 8; ++curve) {
      for (std::uint8_t pol = 0; pol < 2; ++pol) {
        for (std::uint8_t mode = 0; mode < 2; ++mode) {
          for (int via_kind = 0; via_kind < 3; ++via_kind) {  // none, held, moving
            for (const std::uint8_t bipolar : {0, 1, 5, 7}) {
              for (const float rise : {0.0f, 0.0002f}) {
                PlanRoute& r = plan.routes[0];
                r = plain(curve, pol);
                r.mode = mode;
                r.src_b = mode == 1 ? 7 : kNone8;
                r.via = via_kind == 0 ? kNone8 : 30;
                r.via_amount = via_kind == 0 ? 0.0f : 0.6f;
                r.rise = rise;
                r.identity = 9;
                RouteInputs in;
                in.ramp_a = a.data();
                in.ramp_b = mode == 1 ? b.data() : nullptr;
                in.via = 0.35f;
                in.ramp_via = via_kind == 2 ? via.data() : nullptr;
                in.bipolar = bipolar;
                in.amount = -0.7f;
                DestAccumulator& acc = state.scratch->accumulators[0];
                state.lane_sums[0].written[0].ramp = 0;
                float smoothing = 0.25f;
                std::uint32_t identity = 9;
                route_evaluate(state, plan, 0, in, smoothing, identity, false, 0.0);
                float one = 0.25f;
                const double step = 1.0 / static_cast<double>(state.sample_rate);
                for (std::size_t k = 0; k < kCellSamples; ++k) {
                  const float want =
                      -0.7f * route_transfer(r, nullptr, 0, a[k], mode == 1 ? b[k] : 0.0f,
                                             via_kind == 2 ? via[k] : 0.35f, bipolar, one, false, step);
                  ASSERT_EQ(std::bit_cast<std::uint32_t>(acc.ramp_sum[k]), std::bit_cast<std::uint32_t>(want))
                      << (wide ? "wide" : "portable") << " curve " << int{curve} << " pol " << int{pol} << " mode "
                      << int{mode} << " via " << via_kind << " bipolar " << int{bipolar} << " rise " << rise << " k "
                      << k;
                }
                ASSERT_EQ(std::bit_cast<std::uint32_t>(smoothing), std::bit_cast<std::uint32_t>(one));
              }
            }
          }
        }
      }
    }
  }
}

// Sums a destination may gather that are not plain numbers in range: zeros of both signs, NaN,
// infinities, sums past either end, a tiny and a subnormal one.
const std::array<float, 9> kOddSums = {0.0f,  -0.0f, NAN, std::numeric_limits<float>::infinity(),
                                       -std::numeric_limits<float>::infinity(), 3.0f, -3.0f, 1e-30f, -1e-45f};

// Uniform draws in [0, 1) from a seed, the same on every run.
struct Draws {
  std::uint64_t seed;
  float operator()() {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<float>(static_cast<double>(seed >> 11) / 9007199254740992.0);
  }
};

// A linear ramp destination's sixteen values, made in lanes, keep the bits of dest_point's linear
// branch on each sum (the base where a sum is 0), on the portable and the wide kernels alike: moving
// sums, sums held over the cell, sums not finite, zeros of both signs, sums past either end, bases
// inside and outside the range.
TEST(DestinationApply, LinearRampOnEveryKernelGivesEachSumsBits) {
  ModPlan plan;
  plan.destinations.resize(1);
  PlanDestination& d = plan.destinations[0];
  d.ramp = 1;
  d.min = -2.5f;
  d.max = 7.0f;
  d.taper = static_cast<std::uint8_t>(TaperKind::Linear);
  d.control = 1;
  ModState state;
  state.scratches.resize(1);
  state.scratch = &state.scratches[0];
  Draws next{77};
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {false, true}) {
    vesk::use_wide_kernels(wide);
    for (int run = 0; run < 400; ++run) {
      const float x = run % 5 == 0 ? 9.0f : -2.5f + 9.5f * next();
      DestAccumulator& acc = state.scratch->accumulators[0];
      for (std::size_t k = 0; k < kCellSamples; ++k) {
        const std::size_t odd = (k + static_cast<std::size_t>(run)) % kOddSums.size();
        acc.ramp_sum[k] = run % 3 == 0 ? kOddSums[odd] : 2.4f * next() - 1.2f;
      }
      if (run % 7 == 1) acc.ramp_sum.fill(acc.ramp_sum[0]);  // held over the cell: one value
      acc.cache_valid = false;
      state.lane_sums[0].written[0].sum = 0;
      state.lane_sums[0].written[0].ramp = 1;
      state.lane_sums[0].written[0].span = 0;
      ModOutput out = mod_values_new(4);
      destination_apply(state, plan, 0, out, false, x);
      ASSERT_EQ(out.ramps.size(), 1u);
      const double position = param_value_to_norm(TaperKind::Linear, x, d.min, d.max);
      const bool in_range = x >= d.min && x <= d.max;
      const float t = in_range ? x
                               : static_cast<float>(param_norm_to_value(TaperKind::Linear, std::clamp(position, 0.0, 1.0),
                                                                        d.min, d.max));
      for (std::size_t k = 0; k < kCellSamples; ++k) {
        const float want = acc.ramp_sum[k] == 0.0f ? t : dest_value_at(d, position + acc.ramp_sum[k]);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out.ramps[0][k]), std::bit_cast<std::uint32_t>(want))
            << (wide ? "wide" : "portable") << " run " << run << " k " << k << " sum " << acc.ramp_sum[k];
      }
    }
  }
}

// A linear destination's values for a group of voices, made side by side, keep the bits of
// dest_point's linear branch on each voice's sum (the base where a sum is 0 and the base lies in
// range), on the portable and the wide kernels alike: groups of one, a few and a full sixteen, voices
// whose sums were not written (their outputs untouched), sums not finite, zeros of both signs, sums
// past either end, bases inside and outside the range, stepped and continuous destinations.
TEST(DestinationApply, LinearValuesOfAGroupOnEveryKernelGiveEachVoicesBits) {
  ModPlan plan;
  plan.destinations.resize(1);
  PlanDestination& d = plan.destinations[0];
  d.min = -2.5f;
  d.max = 7.0f;
  d.taper = static_cast<std::uint8_t>(TaperKind::Linear);
  d.control = 1;
  ModState state;
  mod_scratches_new(state);
  std::array<ModOutput, kEvalVoices> outs;
  std::array<EvalVoice, kEvalVoices> group{};
  for (std::size_t k = 0; k < kEvalVoices; ++k) group[k].output = &outs[k];
  Draws next{91};
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {false, true}) {
    vesk::use_wide_kernels(wide);
    for (int run = 0; run < 600; ++run) {
      const std::size_t n = run % 3 == 0 ? 1 : run % 3 == 1 ? 5 : kEvalVoices;
      const float x = run % 5 == 0 ? 9.0f : -2.5f + 9.5f * next();
      d.stepped = run % 4 == 3;
      std::array<float, kEvalVoices> sums{};
      LaneSums& group_sums = state.lane_sums[1];
      group_sums.written[0].sum = 0;
      for (std::size_t k = 0; k < n; ++k) {
        EvalScratch& sc = state.scratches[1 + k];
        sums[k] = run % 2 == 0 ? kOddSums[(k + static_cast<std::size_t>(run)) % kOddSums.size()] : 2.4f * next() - 1.2f;
        group_sums.sums[0][k] = sums[k];
        if ((k + static_cast<std::size_t>(run)) % 4 != 1) group_sums.written[0].sum = static_cast<std::uint16_t>(group_sums.written[0].sum | (1u << k));
        sc.accumulators[0].cache_valid = false;
        outs[k] = mod_values_new(4);
      }
      destination_apply_voices(state, plan, 0, group.data(), n, x);
      const double position = param_value_to_norm(TaperKind::Linear, x, d.min, d.max);
      const bool in_range = x >= d.min && x <= d.max;
      for (std::size_t k = 0; k < n; ++k) {
        const char* kernel = wide ? "wide" : "portable";
        if (!lane_written(group_sums, 0, k).sum) {
          EXPECT_TRUE(outs[k].written.empty()) << kernel << " run " << run << " k " << k;
          EXPECT_TRUE(std::isnan(outs[k].values[1])) << kernel << " run " << run << " k " << k;
          continue;
        }
        float want = sums[k] == 0.0f && in_range ? x : dest_value_at(d, position + sums[k]);
        if (d.stepped) want = std::round(want);
        ASSERT_EQ(outs[k].written.size(), 1u);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(outs[k].values[1]), std::bit_cast<std::uint32_t>(want))
            << kernel << " run " << run << " k " << k << " sum " << sums[k] << " x " << x;
      }
    }
  }
}

// A voice group's route in lanes gives each voice the sum it gives alone: the route's transfer of
// the voice's own source value times its amount, written where the voice had no sum yet and added
// where it had one, whether every voice, none or some had; the sources' values read from the group's
// row where every voice wrote it and from each voice where not, amounts shared or each voice's own,
// groups of one, two, a few and a full sixteen, sums of every odd kind; the lanes past the group keep no
// flag, and a newest voice's route leaves the last voice's value and no sum.
TEST(RouteEvaluate, RoutesInLanesGiveEachVoiceTheSumItGivesAlone) {
  ModPlan plan;
  plan.destinations.resize(3);
  plan.routes.resize(1);
  ModState state;
  mod_scratches_new(state);
  state.motion = 0.5f;
  constexpr std::uint8_t kSrc = 9, kVia = 15;
  state.per_voice[kSrc] = true;
  std::array<ModVoiceState, kEvalVoices> voices;
  LaneVoices lanes;
  lanes.in_order = true;
  for (std::size_t k = 0; k < kEvalVoices; ++k) {
    lanes.states[k] = &voices[k];
    lanes.scratches[k] = &state.scratches[1 + k];
  }
  LaneSums& sums = state.lane_sums[1];
  Draws next{57};
  for (int run = 0; run < 900; ++run) {
    constexpr std::array<std::size_t, 4> kCounts = {1, 2, 5, kEvalVoices};
    const std::size_t n = kCounts[static_cast<std::size_t>(run / 3) % kCounts.size()];
    lanes.count = n;
    PlanRoute& r = plan.routes[0];
    r = plain(static_cast<std::uint8_t>(run % 7), static_cast<std::uint8_t>((run / 7) % 2));
    r.src = kSrc;
    r.via = run % 4 == 0 ? kNone8 : kVia;
    r.via_amount = 0.3f + 0.6f * next();
    r.src_is_generator = static_cast<std::uint8_t>(run % 5 == 0);
    r.identity = 40 + static_cast<std::uint32_t>(run);
    r.destination = static_cast<std::uint16_t>(run % 3);
    state.bipolar[kSrc] = run % 2 == 0;
    state.per_voice[kVia] = run % 8 < 4;
    state.source_values[kVia] = next();
    const bool rows_written = run % 6 < 3;
    state.group_source_rows = rows_written ? (1ULL << kSrc) | (1ULL << kVia) : 0;
    const int prior = run % 9 / 3;  // no voice, every voice, some voices with a sum
    const std::uint16_t d = r.destination;
    sums.written[d] = LaneFlags{};
    std::array<float, kEvalVoices> amounts{}, before{};
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t odd = (k + static_cast<std::size_t>(run)) % kOddSums.size();
      const float a = run % 5 == 1 ? kOddSums[odd] : 2.4f * next() - 1.2f;
      voices[k].source_values[kSrc] = a;
      voices[k].source_values[kVia] = next();
      // A row not written by this group holds another group's values.
      state.group_sources[kSrc][k] = rows_written ? a : 7.0f;
      state.group_sources[kVia][k] = rows_written ? voices[k].source_values[kVia] : -7.0f;
      amounts[k] = 2.2f * next() - 1.1f;
      before[k] = run % 2 == 0 ? kOddSums[(odd + 4) % kOddSums.size()] : next();
      sums.sums[d][k] = before[k];
      if (prior == 1 || (prior == 2 && k % 2 == 1)) sums.written[d].sum = static_cast<std::uint16_t>(sums.written[d].sum | (1u << k));
    }
    const std::uint16_t had = sums.written[d].sum;
    const bool shared = run % 5 == 1 || run % 5 == 3;
    const bool newest = run % 10 == 7;
    route_evaluate_lanes(state, plan, 0, lanes, amounts.data(), shared, newest);
    for (std::size_t k = 0; k < n; ++k) {
      const float via = state.per_voice[kVia] ? voices[k].source_values[kVia] : state.source_values[kVia];
      const std::uint8_t bipolar = state.bipolar[kSrc] ? 1 : 0;
      float shaped = 0.0f;
      const float t = route_transfer(r, nullptr, 0, voices[k].source_values[kSrc], 0.0f, via, bipolar, shaped, true, 0.0);
      float amount = shared ? amounts[0] : amounts[k];
      if (r.src_is_generator) amount *= 1.0f + state.motion;
      if (!std::isnan(amount)) amount = std::clamp(amount, -1.0f, 1.0f);
      const float value = amount * t;
      ASSERT_EQ(voices[k].route_identities[0], r.identity) << "run " << run << " k " << k;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(voices[k].route_smoothing[0]), std::bit_cast<std::uint32_t>(shaped))
          << "run " << run << " k " << k;
      if (newest) {
        if (k + 1 == n) {
          for (const float v : state.newest_route_values[0])
            ASSERT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(value)) << "run " << run;
        }
        ASSERT_EQ(std::bit_cast<std::uint32_t>(sums.sums[d][k]), std::bit_cast<std::uint32_t>(before[k])) << "run " << run;
        continue;
      }
      const float want = ((had >> k) & 1) ? before[k] + value : value;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(sums.sums[d][k]), std::bit_cast<std::uint32_t>(want))
          << "run " << run << " k " << k << " a " << voices[k].source_values[kSrc];
    }
    const std::uint16_t group_bits = static_cast<std::uint16_t>((1u << n) - 1u);
    EXPECT_EQ(sums.written[d].sum, newest ? had : static_cast<std::uint16_t>(had | group_bits)) << "run " << run;
  }
}

// A linear control 0..100, a log control 20..20000 and a choice of 8 positions.
FakeControls small_sound() {
  return FakeControls({{"mac.m1", 0, 1, 0.5f},
                       {"mac.m2", 0, 1, 1.0f},
                       {"mod.1.amount", -1, 1, 0.5f},
                       {"mod.2.amount", -1, 1, 0.6f},
                       {"mod.3.amount", -1, 1, 0.6f},
                       {"x.lin", 0, 100, 20},
                       {"x.log", 20, 20000, 200, TaperKind::Log},
                       {"x.pick", 0, 7, 2, TaperKind::Linear, 32, 8},
                       {"x.idle", 0, 1, 0.3f}});
}

TEST(DestinationApply, PositionSpaceWorkedValues) {
  const FakeControls c = small_sound();
  EvalRig rig(c, c.defaults());
  rig.install({route(1, "mac.m1", "x.lin")});
  rig.eval_block();
  EXPECT_FLOAT_EQ(rig.sound("x.lin"), 45.0f);
  EXPECT_TRUE(std::isnan(rig.sound("x.idle")));

  rig.install({route(1, "mac.m1", "x.log")});
  rig.base[rig.index("mod.1.amount")] = 0.25f;
  rig.base[rig.index("mac.m1")] = 1.0f;
  rig.next_cell();
  rig.eval_block();
  EXPECT_NEAR(rig.sound("x.log"), 200.0f * std::pow(2.0f, 0.25f * std::log2(1000.0f)), 0.01f);

  Route bi = route(1, "mac.m1", "x.lin");
  bi.bipolar = true;
  rig.base[rig.index("mac.m1")] = 0.0f;
  rig.base[rig.index("mod.1.amount")] = 0.5f;
  rig.base[rig.index("x.lin")] = 60.0f;
  rig.install({bi});
  rig.next_cell();
  rig.eval_block();
  EXPECT_FLOAT_EQ(rig.sound("x.lin"), 10.0f);  // half the travel down
}

TEST(DestinationApply, ZeroSumKeepsTheBaseAndSumsClampAtTheEnds) {
  const FakeControls c = small_sound();
  EvalRig rig(c, c.defaults());
  rig.base[rig.index("mod.1.amount")] = 0.0f;
  rig.base[rig.index("x.log")] = 1234.567f;
  rig.install({route(1, "mac.m1", "x.log")});
  rig.eval_block();
  EXPECT_EQ(rig.sound("x.log"), 1234.567f);  // no round trip through the taper

  rig.base[rig.index("x.lin")] = 0.0f;
  rig.install({route(2, "mac.m2", "x.lin"), route(3, "mac.m2", "x.lin")});
  rig.next_cell();
  rig.eval_block();
  EXPECT_EQ(rig.sound("x.lin"), 100.0f);

  rig.base[rig.index("mod.1.amount")] = 0.1f;
  rig.base[rig.index("mac.m1")] = 1.0f;
  rig.install({route(1, "mac.m1", "x.pick")});
  rig.next_cell();
  rig.eval_block();
  EXPECT_EQ(rig.sound("x.pick"), 3.0f);  // round(2.7)
}

// A linear destination's value at a position reads NaN as 0 and limits the position to 0..1 before
// lo + (hi - lo) * p, with the sign of a zero position kept: the same bits as that formula, on
// positions not finite, past either end and zeros of both signs, on ranges starting at either zero.
TEST(DestinationApply, LinearDestValueAtLimitsThePositionAsTheFormulaSays) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::array<double, 11> positions = {NAN, -NAN, -inf, inf, -1.0, -0.0, 0.0, 0.25, 1.0, 1.5, -1e-300};
  for (const float lo : {0.0f, -0.0f, -2.5f}) {
    PlanDestination d;
    d.min = lo;
    d.max = 4.0f;
    d.taper = static_cast<std::uint8_t>(TaperKind::Linear);
    for (const double position : positions) {
      double p = std::isnan(position) ? 0.0 : position;
      p = p < 0.0 ? 0.0 : (1.0 < p ? 1.0 : p);
      const double min = d.min, max = d.max;
      const float want = static_cast<float>(min + (max - min) * p);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(dest_value_at(d, position)), std::bit_cast<std::uint32_t>(want))
          << "min " << lo << " position " << position;
    }
  }
}

TEST(DestinationApply, DestValueAtUsesTheSpanForLogRanges) {
  PlanDestination d;
  d.min = 20.0f;
  d.max = 20000.0f;
  d.taper = 1;
  d.span = std::log2(1000.0);
  EXPECT_EQ(dest_value_at(d, 0.0), 20.0f);
  EXPECT_NEAR(dest_value_at(d, 0.5), 632.456f, 0.01f);
  EXPECT_EQ(dest_value_at(d, 2.0), 20000.0f);
  d.taper = 3;
  d.min = 0.001f;
  d.max = 20.0f;
  d.span = std::log2(20000.0);
  EXPECT_EQ(dest_value_at(d, 0.0), 0.0f);
  EXPECT_EQ(dest_value_at(d, 0.005), 0.001f);
  EXPECT_NEAR(dest_value_at(d, 1.0), 20.0f, 1e-4f);
}

// Every taper without a span takes the table's own mapping; the linear one is written out in place,
// so it is checked bit for bit against it (edges, outside values, NaN, a negative zero).
TEST(DestinationApply, DestValueAtGivesTheTablesBitsWithoutASpan) {
  const double positions[] = {0.0, -0.0, 1e-300, 0.25, 0.3333333333333333, 0.5, 0.999999, 1.0, 1.5, -0.5,
                              std::nan(""), 7e-3, 0.01, 0.7071};
  const struct {
    float min, max;
  } ranges[] = {{0.0f, 1.0f}, {-100.0f, 100.0f}, {-4.0f, 4.0f}, {0.05f, 0.5f}, {20.0f, 20000.0f}, {-60.0f, 0.0f}, {3.0f, 3.0f}};
  for (const std::uint8_t taper : {0, 1, 2, 3}) {
    for (const auto& r : ranges) {
      PlanDestination d;
      d.min = r.min;
      d.max = r.max;
      d.taper = taper;
      for (const double p : positions) {
        const double q = std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0);
        const auto expect = static_cast<float>(param_norm_to_value(static_cast<TaperKind>(taper), q, d.min, d.max));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(dest_value_at(d, p)), std::bit_cast<std::uint32_t>(expect))
            << int(taper) << " " << r.min << ".." << r.max << " at " << p;
      }
    }
  }
}

// A source held over the cell gives a ramp destination sixteen equal values, the bits the same route
// gives a plain destination of the same range; with a ramped LFO added, the values move per sample.
TEST(RampDestination, HeldSourceGivesOneValueSixteenTimes) {
  const FakeControls c({{"mod.1.amount", -1, 1, 0.37f},
                        {"mod.2.amount", -1, 1, 0.37f},
                        {"mod.3.amount", -1, 1, 0.5f},
                        {"mac.m1", 0, 1, 0.61f},
                        {"lfo.1.poly", 0, 1, 1.0f},
                        {"lfo.1.rate", 0.01f, 100, 37.0f, TaperKind::Log},
                        {"x.vol", 0, 1, 0.2f, TaperKind::Linear, 4},
                        {"x.cut", 0, 1, 0.2f}});
  EvalRig rig(c, c.defaults(), 48000.0f);
  rig.install({route(1, "mac.m1", "x.vol"), route(2, "mac.m1", "x.cut"), route(3, "lfo.1", "x.vol")});
  for (int cell = 0; cell < 4; ++cell) {
    rig.eval_block();
    ASSERT_EQ(rig.state->output.ramp_controls.size(), 1u);
    const auto& ramp = rig.state->output.ramps[0];
    for (std::size_t k = 1; k < 16; ++k) EXPECT_NE(ramp[k], ramp[k - 1]) << k;  // the LFO moves each sample
    rig.next_cell();
  }
  EvalRig held(c, c.defaults(), 48000.0f);
  held.install({route(1, "mac.m1", "x.vol"), route(2, "mac.m1", "x.cut")});
  held.eval_block();
  ASSERT_EQ(held.state->output.ramp_controls.size(), 1u);
  for (const float v : held.state->output.ramps[0])
    EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>(held.sound("x.cut")));
}

}  // namespace
}  // namespace vesk::helvix

namespace vesk::helvix {
namespace {

using test::VoiceRig;

// Unison spans: a unipolar route of amount A shifts by A/2 and spans A/2 each way; a bipolar one
// keeps the centre and spans A each way.
TEST(UnisonSpan, CentreAndTopOfTheSpread) {
  const FakeControls c({{"mod.1.amount", -1, 1, 0.4f}, {"a.f1.res", 0, 1, 0.5f}, {"a.f1.drive", 0, 10, 2}});
  for (const bool bipolar : {false, true}) {
    EvalRig rig(c, c.defaults());
    Route r = route(1, "perf.unisonindex", "a.f1.res");
    r.bipolar = bipolar;
    rig.install({r});
    rig.eval_block();
    VoiceRig v(c.count());
    const ModVoiceInput in = rig.voice_input(60, 1, 0);
    mod_voice_start(*rig.state, v.state, in);
    mod_eval_voice(*rig.state, rig.position, v.state, in, v.output);
    ASSERT_EQ(v.output.span_count, 1u);
    EXPECT_EQ(v.output.spans[0].control, rig.index("a.f1.res"));
    if (bipolar) {
      EXPECT_TRUE(std::isnan(v.output.values[rig.index("a.f1.res")]));  // centre kept: nothing written
      EXPECT_FLOAT_EQ(v.output.spans[0].value, 0.9f);
    } else {
      EXPECT_FLOAT_EQ(v.output.values[rig.index("a.f1.res")], 0.7f);
      EXPECT_FLOAT_EQ(v.output.spans[0].value, 0.9f);
    }
  }
}

// A ramp destination gets 16 values per cell from a ramped LFO source.
TEST(RampDestination, SixteenValuesFromTheSourceRamp) {
  const FakeControls c({{"mod.1.amount", -1, 1, 1.0f},
                        {"lfo.1.poly", 0, 1, 1.0f},
                        {"lfo.1.shape", 0, 7, 2.0f},
                        {"lfo.1.rate", 0.01f, 100, 100.0f, TaperKind::Log},
                        {"lfo.1.trig", 0, 2, 1.0f},
                        {"x.vol", 0, 1, 0.0f, TaperKind::Linear, 4}});
  EvalRig rig(c, c.defaults(), 1600.0f);
  rig.install({route(1, "lfo.1", "x.vol")});
  rig.eval_block();
  ASSERT_EQ(rig.state->output.ramp_controls.size(), 1u);
  const auto& ramp = rig.state->output.ramps[0];
  // A saw at 100 Hz sampled at 1600 Hz moves 1/16 of a cycle per sample; a unipolar route reads
  // its -1..1 as 0..1, so the control climbs 1/16 of its travel per sample.
  for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(ramp[k], static_cast<float>(k) / 16.0f, 1e-5f) << k;
  EXPECT_EQ(rig.sound("x.vol"), ramp[0]);
}

}  // namespace
}  // namespace vesk::helvix
