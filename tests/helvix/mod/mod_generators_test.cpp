#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/wide_kernels.h"
#include "helvix/mod/mod_generators.h"
#include "helvix/mod/mod_sources.h"
#include "helvix/mod/mod_plan.h"
#include "kernel_forms.h"

namespace vesk::helvix {
namespace {

LfoInputs lfo_in(std::uint8_t shape, std::uint8_t mode, float phase, double rate) {
  LfoInputs in;
  in.params.shape = shape;
  in.params.mode = mode;
  in.params.restart = 1;
  in.params.phase = phase;
  in.rate = rate;
  return in;
}

TEST(LfoStep, ShapesAtTheirStart) {
  LfoState s;
  LfoInputs in = lfo_in(2, 0, 0.0f, 1.0);
  EXPECT_EQ(lfo_step(s, in, 0.25), -1.0f);  // the start does not advance
  EXPECT_EQ(lfo_step(s, in, 0.25), -0.5f);
  const struct {
    std::uint8_t shape;
    float phase;
    float expect;
  } starts[] = {{1, 0.25f, 1.0f}, {1, 0.0f, 0.0f}, {4, 0.5f, -1.0f}, {4, 0.0f, 1.0f}, {3, 0.0f, 1.0f}, {0, 0.25f, 1.0f}};
  for (const auto& c : starts) {
    LfoState st;
    EXPECT_NEAR(lfo_step(st, lfo_in(c.shape, 0, c.phase, 1.0), 0.0), c.expect, 1e-6f) << int(c.shape);
  }
}

TEST(LfoStep, ModesStopWhereTheySay) {
  LfoState one;
  const LfoInputs saw = lfo_in(2, 1, 0.0f, 1.0);
  lfo_step(one, saw, 0.0);
  lfo_step(one, saw, 0.6);
  EXPECT_EQ(lfo_step(one, saw, 0.6), 0.99999988f);
  EXPECT_EQ(lfo_step(one, saw, 5.0), 0.99999988f);

  LfoState env;
  const LfoInputs ramp = lfo_in(3, 2, 0.0f, 1.0);
  lfo_step(env, ramp, 0.0);
  EXPECT_EQ(lfo_step(env, ramp, 3.0), 0.0f);  // holds the middle of the cycle
  lfo_release(env);
  EXPECT_NEAR(lfo_step(env, ramp, 3.0), -1.0f, 1e-6f);

  LfoState loop;
  const LfoInputs tri = lfo_in(2, 3, 0.0f, 1.0);
  lfo_step(loop, tri, 0.0);
  lfo_step(loop, tri, 2.3);
  lfo_release(loop);
  EXPECT_EQ(loop.end_phase, 3.0);
  lfo_step(loop, tri, 5.0);
  EXPECT_EQ(loop.phase, 3.0);
}

TEST(LfoStep, RandomPairsDrawAtMostSixteenTimes) {
  LfoState s;
  s.stream = 1234;
  const LfoInputs in = lfo_in(5, 0, 0.0f, 1.0);
  lfo_step(s, in, 0.0);
  const std::uint64_t after_start = s.stream;
  lfo_step(s, in, 100.0);
  EXPECT_EQ(s.cycle, 100);
  EXPECT_EQ(s.stream, after_start + 16 * kSplitMixGamma);
  const float held = lfo_step(s, in, 0.5);
  EXPECT_EQ(held, s.random_prev);
}

TEST(LfoStep, FadeAndSmoothing) {
  LfoState s;
  LfoInputs in = lfo_in(4, 0, 0.0f, 0.1);
  in.params.fade = 1.0f;
  EXPECT_EQ(lfo_step(s, in, 0.0), 0.0f);
  EXPECT_NEAR(lfo_step(s, in, 0.5), 0.5f, 1e-6f);

  LfoState sm;
  LfoInputs si = lfo_in(4, 0, 0.0f, 1.0);
  si.params.smooth = 0.1f;
  EXPECT_EQ(lfo_step(sm, si, 0.01), 1.0f);  // the first call is not smoothed
  const float v = lfo_step(sm, si, 0.6);    // the square is now -1
  EXPECT_NEAR(v, 1.0f + (-2.0f) * (1.0f - std::exp(-6.0f)), 1e-5f);
}

TEST(LfoStep, DrawnShapeWithPointOffsets) {
  LfoShape shape;
  shape.present = 1;
  shape.count = 2;
  shape.points[0] = {0.25f, 1.0f, 0.0f};
  shape.points[1] = {0.75f, -1.0f, 0.0f};
  LfoPointOffsets off;
  off.y[0] = -0.25f;  // 2 x -0.25 moves the first point's y to 0.5
  off.changed = 1;
  LfoInputs in = lfo_in(7, 0, 0.25f, 1.0);
  in.shape = &shape;
  LfoState s;
  EXPECT_EQ(lfo_step(s, in, 0.0), 1.0f);
  in.offsets = &off;
  LfoState t;
  EXPECT_EQ(lfo_step(t, in, 0.0), 0.5f);
  off.changed = 0;
  LfoState u;
  EXPECT_EQ(lfo_step(u, in, 0.0), 1.0f);
}

// A ramp's sixteen-value run makes its sines side by side: every shape, mode and clock, with fade and
// smoothing, from a fresh start and from a running state, gives lfo_step's bits call for call.
// A drawn LFO shape of two bent points.
LfoShape two_point_shape() {
  LfoShape drawn;
  drawn.present = 1;
  drawn.count = 2;
  drawn.points[0] = {0.25f, 1.0f, 0.3f};
  drawn.points[1] = {0.75f, -1.0f, -0.2f};
  return drawn;
}

TEST(LfoStep, RampRunGivesTheStepsBits) {
  const LfoShape drawn = two_point_shape();
  for (std::uint8_t shape = 0; shape < 8; ++shape) {
    for (std::uint8_t mode = 0; mode < 4; ++mode) {
      for (std::uint8_t restart = 0; restart < 3; ++restart) {
        LfoInputs in = lfo_in(shape, mode, 0.3f, 37.0 + shape);
        in.params.restart = restart;
        in.params.fade = mode == 1 ? 0.0002f : 0.0f;
        in.params.smooth = restart == 1 ? 0.0003f : 0.0f;
        in.bar_clock = 0.75;
        in.free_clock = 12.5;
        in.shape = &drawn;
        for (const int warm : {0, 1, 40}) {
          LfoState s;
          s.stream = 99;
          for (int w = 0; w < warm; ++w) lfo_step(s, in, 0.004);
          if (warm == 40 && mode >= 2) lfo_release(s);
          const double step = 1.0 / 48000.0;
          const LfoState start = s;
          LfoState one = s;
          float expect[15];
          LfoInputs at = in;
          for (int k = 0; k < 15; ++k) {
            at.bar_clock = in.bar_clock + static_cast<double>(k + 1) * step;
            at.free_clock = in.free_clock + static_cast<double>(k + 1) * step;
            expect[k] = lfo_step(one, at, step);
          }
          float got[15];
          lfo_ramp(s, in, step, got, 15);
          for (int k = 0; k < 15; ++k) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(expect[k]))
                << "shape " << int(shape) << " mode " << int(mode) << " restart " << int(restart) << " warm " << warm
                << " at " << k;
          }
          EXPECT_EQ(std::bit_cast<std::uint64_t>(s.phase), std::bit_cast<std::uint64_t>(one.phase));
          EXPECT_EQ(std::bit_cast<std::uint32_t>(s.last_output), std::bit_cast<std::uint32_t>(one.last_output));
          EXPECT_EQ(s.stream, one.stream);
          // A cell's step and its ramp made together: the step's value and state, the ramp's values.
          LfoState apart = start, joined = start;
          float want[16], have[16];
          want[0] = lfo_step(apart, in, 0.004);
          LfoState ramp_copy = apart;
          lfo_ramp(ramp_copy, in, step, want + 1, 15);
          lfo_step_ramp(joined, in, 0.004, step, have, 16);
          for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(have[k]), std::bit_cast<std::uint32_t>(want[k]))
                << "joined: shape " << int(shape) << " mode " << int(mode) << " restart " << int(restart)
                << " warm " << warm << " at " << k;
          }
          EXPECT_EQ(std::bit_cast<std::uint64_t>(joined.phase), std::bit_cast<std::uint64_t>(apart.phase));
          EXPECT_EQ(std::bit_cast<std::uint64_t>(joined.elapsed), std::bit_cast<std::uint64_t>(apart.elapsed));
          EXPECT_EQ(std::bit_cast<std::uint32_t>(joined.last_output), std::bit_cast<std::uint32_t>(apart.last_output));
          EXPECT_EQ(joined.stream, apart.stream);
          EXPECT_EQ(joined.cycle, apart.cycle);
        }
      }
    }
  }
}

// A sine ramp whose phases pass the plain range's end (1e9) part-way, or start past it or at infinity,
// one on a fast rate across whole numbers, and slow ones whose fractions cross 1 - 2^-25 (where the
// place becomes the last one) or a whole number: the step's bits and state, call by call, on the
// portable kernels and on the widest.
TEST(LfoStep, RampAtThePhasesEdgesGivesTheStepsBits) {
  const double step = 1.0 / 48000.0;
  struct Case {
    double phase;
    double rate;
  };
  const Case cases[] = {{1e9 - 0.002, 2000.0}, {1e9 - 0.01, 100.0}, {1e9, 100.0}, {1e9 + 0.5, 100.0},
                        {std::numeric_limits<double>::infinity(), 10.0}, {0.0, 24000.0}, {2.9999, 4000.0},
                        {2.0 - 0x1p-26, 0.0001}, {2.0 - 0x1p-24, 0.0001}, {7.0 - 0x1p-25, 0.00005}};
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {false, true}) {
    vesk::use_wide_kernels(wide);
    for (const Case& c : cases) {
      LfoInputs in = lfo_in(0, 0, 0.0f, c.rate);
      LfoState start;
      lfo_step(start, in, 0.0);  // started
      start.phase = c.phase;
      LfoState apart = start, joined = start;
      float want[16], have[16];
      want[0] = lfo_step(apart, in, step);
      LfoState ramp_copy = apart;
      for (int k = 1; k < 16; ++k) want[k] = lfo_step(ramp_copy, in, step);
      lfo_step_ramp(joined, in, step, step, have, 16);
      for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(have[k]), std::bit_cast<std::uint32_t>(want[k]))
            << "phase " << c.phase << " rate " << c.rate << " at " << k << " wide " << wide;
      }
      EXPECT_EQ(std::bit_cast<std::uint64_t>(joined.phase), std::bit_cast<std::uint64_t>(apart.phase)) << c.phase;
    }
  }
}

// A plain sine ramp shorter than a cell (its places past the ramp made on zeros, unread) gives the
// step's bits call by call and leaves the step's state, on the portable kernels and on the widest.
TEST(LfoStep, ShortSineRampsGiveTheStepsBits) {
  const double step = 1.0 / 48000.0;
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {false, true}) {
    vesk::use_wide_kernels(wide);
    for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{15}}) {
      LfoInputs in = lfo_in(0, 0, 0.0f, 37.0);
      LfoState start;
      lfo_step(start, in, 0.0);  // started
      start.phase = 0.3;
      LfoState apart = start, joined = start;
      std::array<float, 16> want{}, have{};
      want[0] = lfo_step(apart, in, step);
      LfoState ramp_copy = apart;  // the ramp runs on a copy: the state is the first call's
      for (std::size_t k = 1; k < n; ++k) want[k] = lfo_step(ramp_copy, in, step);
      lfo_step_ramp(joined, in, step, step, have.data(), n);
      for (std::size_t k = 0; k < n; ++k) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(have[k]), std::bit_cast<std::uint32_t>(want[k]))
            << "n " << n << " at " << k << " wide " << wide;
      }
      EXPECT_EQ(std::bit_cast<std::uint64_t>(joined.phase), std::bit_cast<std::uint64_t>(apart.phase)) << n;
    }
  }
}

// LFOs on inputs of their own (shapes, rates, smoothing, fade, drawn), stepped together: each gives
// the bits and leaves the state its own lfo_step gives.
TEST(LfoStep, EachOnItsOwnInputsGivesTheStepsBits) {
  const LfoShape drawn = two_point_shape();
  constexpr std::size_t kCount = 19;  // more than one run of sixteen
  std::array<LfoState, kCount> apart{}, together{};
  std::array<LfoInputs, kCount> ins;
  std::array<double, kCount> dt;
  for (std::size_t k = 0; k < kCount; ++k) {
    ins[k] = lfo_in(static_cast<std::uint8_t>(k % 8), static_cast<std::uint8_t>(k % 4), 0.1f * static_cast<float>(k % 5),
                    3.0 + static_cast<double>(k));
    ins[k].params.restart = static_cast<std::uint8_t>(k % 3);
    ins[k].params.smooth = k % 2 ? 0.002f : 0.0f;
    ins[k].params.fade = k % 3 == 0 ? 0.01f : 0.0f;
    ins[k].free_clock = 0.5 * static_cast<double>(k);
    ins[k].shape = &drawn;
    dt[k] = 0.0003 * static_cast<double>(1 + k % 4);
    apart[k].stream = together[k].stream = 7 + k;
  }
  std::array<LfoState*, kCount> states;
  for (std::size_t k = 0; k < kCount; ++k) states[k] = &together[k];
  for (int call = 0; call < 30; ++call) {
    std::array<float, kCount> got;
    lfo_step_each(states.data(), ins.data(), dt.data(), got.data(), kCount);
    for (std::size_t k = 0; k < kCount; ++k) {
      const float want = lfo_step(apart[k], ins[k], dt[k]);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(want)) << k << " call " << call;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(together[k].phase), std::bit_cast<std::uint64_t>(apart[k].phase)) << k;
    }
  }
}

// LFOs on the same inputs (every shape, with and without smoothing and a fade-in), each by its own
// dt and stepped together: each gives the bits and leaves the state its own lfo_step gives.
TEST(LfoStep, ManyOnTheSameInputsGiveTheStepsBits) {
  const LfoShape drawn = two_point_shape();
  constexpr std::size_t kCount = 19;  // more than one run of sixteen
  for (std::uint8_t shape = 0; shape < 8; ++shape) {
    for (const float smooth : {0.0f, 0.002f}) {
      for (const float fade : {0.0f, 0.01f}) {
        LfoInputs in = lfo_in(shape, 0, 0.2f, 5.0 + shape);
        in.params.smooth = smooth;
        in.params.fade = fade;
        in.shape = &drawn;
        std::array<LfoState, kCount> apart{}, together{};
        std::array<LfoState*, kCount> states;
        std::array<double, kCount> dt;
        for (std::size_t k = 0; k < kCount; ++k) {
          apart[k].stream = together[k].stream = 3 + k;
          states[k] = &together[k];
          dt[k] = 0.0003 * static_cast<double>(k % 5);
        }
        for (int call = 0; call < 30; ++call) {
          std::array<float, kCount> got;
          lfo_step_many(states.data(), in, dt.data(), got.data(), kCount);
          for (std::size_t k = 0; k < kCount; ++k) {
            const float want = lfo_step(apart[k], in, dt[k]);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(want))
                << "shape " << int(shape) << " smooth " << smooth << " fade " << fade << " lfo " << k;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(together[k].last_output),
                      std::bit_cast<std::uint32_t>(apart[k].last_output));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(together[k].phase), std::bit_cast<std::uint64_t>(apart[k].phase));
          }
        }
      }
    }
  }
}

// LFOs stepped together from phases at the edges of the plain range and of the floor (negative,
// -0, whole numbers, fractions that round to 1, past 1e9): each gives the bits and the phase its
// own lfo_step gives, on shared inputs and on inputs of its own.
TEST(LfoStep, ManyAtThePhasesEdgesGiveTheStepsBits) {
  struct Case {
    double phase;
    double dt;
  };
  const Case cases[] = {{-0.0, -0.0},       {-1e-20, 0.0},     {-1.0, 0.0},        {-2.5, 0.001},
                        {-1e9, 0.0},        {-1e9 - 1.0, 0.0}, {1e9, 0.0},         {0.5, 0.0},
                        {2.0 - 0x1p-26, 0.0}, {-0x1p-30, 0.0}, {7.0 - 0x1p-24, 0.0}, {3.0, 0.0001}};
  constexpr std::size_t kCount = std::size(cases);
  const LfoInputs in = lfo_in(0, 0, 0.0f, 3.0);
  std::array<LfoState, kCount> apart{}, many{}, each{};
  std::array<LfoState*, kCount> many_at, each_at;
  std::array<double, kCount> dt;
  const std::array<LfoInputs, kCount> ins = [&] {
    std::array<LfoInputs, kCount> all;
    all.fill(in);
    return all;
  }();
  for (std::size_t k = 0; k < kCount; ++k) {
    lfo_step(apart[k], in, 0.0);  // started
    apart[k].phase = cases[k].phase;
    many[k] = each[k] = apart[k];
    many_at[k] = &many[k];
    each_at[k] = &each[k];
    dt[k] = cases[k].dt;
  }
  // The places the advances leave for the sines: the fraction of the phase reached, as a float below 1.
  std::array<LfoState, kCount> advanced = many;
  std::array<LfoState*, kCount> advanced_at;
  for (std::size_t k = 0; k < kCount; ++k) advanced_at[k] = &advanced[k];
  std::array<float, kCount> places, unused;
  std::array<bool, kCount> starting;
  lfo_advance_many(advanced_at.data(), in, dt.data(), places.data(), starting.data(), unused.data(), kCount);
  std::array<float, kCount> got_many, got_each;
  lfo_step_many(many_at.data(), in, dt.data(), got_many.data(), kCount);
  lfo_step_each(each_at.data(), ins.data(), dt.data(), got_each.data(), kCount);
  for (std::size_t k = 0; k < kCount; ++k) {
    const float want = lfo_step(apart[k], in, dt[k]);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got_many[k]), std::bit_cast<std::uint32_t>(want)) << cases[k].phase;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got_each[k]), std::bit_cast<std::uint32_t>(want)) << cases[k].phase;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(many[k].phase), std::bit_cast<std::uint64_t>(apart[k].phase));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(each[k].phase), std::bit_cast<std::uint64_t>(apart[k].phase));
    const double f = apart[k].phase - std::floor(apart[k].phase);
    const float place = f >= 1.0 - 0x1p-25 ? 0.99999994f : static_cast<float>(f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(places[k]), std::bit_cast<std::uint32_t>(place)) << cases[k].phase;
  }
}

struct EnvRun {
  EnvelopeState state{0.0, 0.0f, 0.0f, 0, 0, 0};
  EnvelopeShape shape = default_envelope_shape();
  EnvelopeParams params{0.1f, 0.2f, 0.5f, 0.3f, 0.0f};
  float step(double dt) {
    envelope_step(state, shape, params, nullptr, dt);
    return state.output;
  }
};

// The generators' floor by truncation is the library's floor, bit for bit, at every edge: zeros of
// both signs, the smallest values, just below and at whole numbers, where doubles stop having
// fractions, just below and at 2^63 and past it, infinities, NaN and negatives.
TEST(FloorByTruncation, GivesTheLibrarysFloor) {
  const double inf = std::numeric_limits<double>::infinity();
  const double cases[] = {0.0, -0.0, 5e-324, 1e-300, 0.25, 0.5, std::nextafter(1.0, 0.0), 1.0, 1.5, 1e9 + 0.75,
                          4503599627370495.5, 4503599627370496.0, 4503599627370497.0, 9007199254740993.0,
                          std::nextafter(9223372036854775808.0, 0.0), 9223372036854775808.0, 1e19, 1.7e308, inf,
                          -inf, std::numeric_limits<double>::quiet_NaN(), -5e-324, -0.5, -1.0, -1.5, -1e9 - 0.75,
                          -9223372036854775808.0, -1e19};
  for (const double x : cases) {
    const double want = std::floor(x);
    const double got = floor_by_truncation(x);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << x;
      continue;
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << x;
  }
}

TEST(EnvelopeStep, DefaultShapeAttackDecaySustainRelease) {
  EnvRun e;
  EXPECT_NEAR(e.step(0.05), envelope_segment(0.5, 5.0f), 1e-6f);
  EXPECT_NEAR(e.step(0.15), 1.0f - 0.5f * envelope_segment(0.5, 5.0f), 1e-5f);  // through the peak
  EXPECT_EQ(e.state.stage, 1);
  e.step(0.11);
  EXPECT_EQ(e.state.phase, 1);
  EXPECT_EQ(e.step(1.0), 0.5f);
  e.params.sustain = 0.7f;
  EXPECT_EQ(e.step(0.0), 0.7f);  // a moving sustain is followed at once
  e.state.release_request = 1;
  e.step(0.0);
  EXPECT_EQ(e.state.phase, 2);
  EXPECT_EQ(e.state.stage, 2);
  e.step(0.15);
  EXPECT_NEAR(e.state.output, 0.7f * (1.0f - envelope_segment(0.5, 5.0f)), 1e-6f);
  e.step(0.2);
  EXPECT_EQ(e.state.phase, 3);
  EXPECT_EQ(e.state.output, 0.0f);
}

// A ramp is the same values as its steps one by one, bit for bit, wherever the envelope stands: inside
// a stage, crossing into the next, in sustain, releasing, on the final release ramp, with offsets.
TEST(EnvelopeStep, RampGivesTheStepsBits) {
  EnvelopeStageOffsets off;
  off.level[1] = -0.1f;
  off.time[0] = 0.05f;
  off.changed = 1;
  int fast = 0;
  for (const float curve : {-1.0f, -0.97f, 0.0f, 0.4f, 1.0f}) {
    for (const double step : {1.0 / 48000.0, 1.0 / 44100.0, 0.004, 0.0}) {
      for (const EnvelopeStageOffsets* o : {static_cast<const EnvelopeStageOffsets*>(nullptr), static_cast<const EnvelopeStageOffsets*>(&off)}) {
        EnvRun e;
        e.params = EnvelopeParams{0.01f, 0.02f, 0.5f, 0.015f, curve};
        for (int at = 0; at < 260; ++at) {
          if (at == 150) e.state.release_request = 1;
          if (at == 200) e.state = EnvelopeState{0.0, 0.4f, 0.4f, 2, 255, 0};  // the final release ramp
          e.step(at < 40 ? 0.00002 * at : 0.0007);
          float got[15], expect[15];
          envelope_ramp(e.state, e.shape, e.params, o, step, got, 15);
          EnvelopeState one = e.state;
          for (int k = 0; k < 15; ++k) {
            envelope_step(one, e.shape, e.params, o, step);
            expect[k] = one.output;
          }
          for (int k = 0; k < 15; ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[k]), std::bit_cast<std::uint32_t>(expect[k]))
                << "curve " << curve << " step " << step << " at " << at << " k " << k;
          fast += one.stage == e.state.stage && one.phase == e.state.phase && (one.phase == 0 || one.phase == 2);
        }
      }
    }
  }
  EXPECT_GT(fast, 1000);  // most ramps stayed inside their stage
}

// Envelopes stepped together are the same values as stepped one at a time: cached and uncached
// curvatures, lines, stage ends, releases and zero steps side by side.
TEST(EnvelopeStep, ManyGiveTheSingleStepsBits) {
  constexpr int kCount = 21;
  for (const float curve : {-1.0f, 0.0f, 0.6f}) {
    EnvRun proto;
    proto.params = EnvelopeParams{0.01f, 0.02f, 0.5f, 0.015f, curve};
    std::array<EnvelopeState, kCount> many, one;
    std::array<double, kCount> dt;
    for (int k = 0; k < kCount; ++k) {
      many[k] = one[k] = proto.state;
      dt[k] = k % 7 == 0 ? 0.0 : 0.0003 * (k % 5 + 1);
    }
    std::array<EnvelopeState*, kCount> states;
    for (int k = 0; k < kCount; ++k) states[k] = &many[k];
    for (int at = 0; at < 300; ++at) {
      for (int k = 0; k < kCount; ++k) {
        if (at == 40 + 5 * k) many[k].release_request = one[k].release_request = 1;
        if (at == 120 && k % 3 == 0) many[k].cached_z = one[k].cached_z = -1.0f;
      }
      envelope_step_many(states.data(), proto.shape, proto.params, nullptr, dt.data(), kCount);
      for (int k = 0; k < kCount; ++k) {
        envelope_step(one[k], proto.shape, proto.params, nullptr, dt[k]);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(many[k].output), std::bit_cast<std::uint32_t>(one[k].output))
            << "curve " << curve << " at " << at << " envelope " << k;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(many[k].progress), std::bit_cast<std::uint64_t>(one[k].progress));
        ASSERT_EQ(many[k].phase, one[k].phase);
        ASSERT_EQ(many[k].stage, one[k].stage);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(many[k].cached_denominator),
                  std::bit_cast<std::uint32_t>(one[k].cached_denominator));
      }
    }
  }
}

TEST(EnvelopeStep, SegmentCurvature) {
  EXPECT_NEAR(envelope_segment(0.5, 5.0f), (1 - std::exp(-2.5)) / (1 - std::exp(-5.0)), 2e-6);
  EXPECT_NEAR(envelope_segment(0.5, 5.0f), 0.9241f, 1e-4f);
  EXPECT_EQ(envelope_segment(0.3, 0.0f), 0.3f);
  EXPECT_EQ(envelope_segment(0.0, 5.0f), 0.0f);
  EXPECT_EQ(envelope_segment(1.0, 5.0f), 1.0f);
  EnvelopeShape shape = default_envelope_shape();
  const EnvelopeParams p{1, 1, 0.5f, 1, -1.0f};
  EXPECT_EQ(envelope_stage_point(shape, p, nullptr, 0).z, 0.0f);  // total curvature -1: a line
  EXPECT_EQ(envelope_stage_point(shape, EnvelopeParams{1, 1, 0.5f, 1, 1.0f}, nullptr, 0).z, 20.0f);
}

TEST(EnvelopeStep, ZeroAttackLoopsAndReleases) {
  EnvRun zero;
  zero.params.attack = 0.0f;
  zero.step(0.1);
  EXPECT_EQ(zero.state.stage, 1);
  EXPECT_NEAR(zero.state.output, 1.0f - 0.5f * envelope_segment(0.5, 5.0f), 1e-6f);

  EnvRun early;  // release during the attack
  early.step(0.05);
  const float at = early.state.output;
  early.state.release_request = 1;
  early.step(0.0);
  EXPECT_EQ(early.state.stage, 2);
  EXPECT_EQ(early.state.start_level, at);

  EnvRun looped;
  StageEnvelope def;
  def.stages = {{1, 1, 0}, {1, 0.2f, 0}, {1, 0.8f, 0}, {1, 0.5f, 0}, {1, 0, 0}};
  def.pk = 0;
  def.sus = 3;
  def.loop = std::pair{1u, 2u};
  looped.shape = envelope_shape_from_curve(def);
  for (int i = 0; i < 200; ++i) {
    looped.step(0.013);
    ASSERT_NE(looped.state.phase, 1);
  }
  EXPECT_EQ(looped.state.phase, 0);
  EXPECT_GE(looped.state.stage, 1);
  EXPECT_LE(looped.state.stage, 2);

  EnvRun no_sustain;
  no_sustain.shape.sustain = 255;
  no_sustain.step(10.0);
  EXPECT_EQ(no_sustain.state.phase, 3);
  EXPECT_EQ(no_sustain.state.output, 0.0f);
}

TEST(EnvelopeStep, StageOffsetsMoveTimesAndLevels) {
  EnvelopeShape shape = default_envelope_shape();
  EnvelopeStageOffsets off;
  off.level[0] = -0.25f;
  off.time[0] = 0.1f;
  off.changed = 1;
  const EnvelopeParams p{0.1f, 0.2f, 0.5f, 0.3f, 0.0f};
  const StagePoint sp = envelope_stage_point(shape, p, &off, 0);
  EXPECT_EQ(sp.level, 0.75f);
  EXPECT_FLOAT_EQ(sp.duration, 0.1f);  // the only stage of its group keeps the whole attack
  off.changed = 0;
  EXPECT_EQ(envelope_stage_point(shape, p, &off, 0).level, 1.0f);
}

CombinerInputs cmb(std::uint8_t op, float m, float a, bool bipolar, float b = 0.0f) {
  CombinerInputs in;
  in.operation = op;
  in.amount = m;
  in.a = a;
  in.b = b;
  in.a_bipolar = bipolar;
  return in;
}

TEST(CombinerStep, OperationsWorkedValues) {
  const struct {
    std::uint8_t op;
    float m, a;
    bool bipolar;
    float b, expect;
  } cases[] = {{4, 0.0f, 0.3f, false, 0, 0.0f},  {4, 0.0f, 0.6f, false, 0, 1.0f}, {4, 0.0f, -0.2f, true, 0, -1.0f},
               {8, 0.5f, 0.2f, true, 0, 1.0f},   {8, 0.5f, 0.2f, false, 0, 0.0f}, {6, 0.7f, 0.4f, false, 0, 0.4f},
               {0, 0.5f, 0.2f, false, 0.4f, 0.4f}, {1, 1.0f, 0.5f, false, 0.5f, 0.25f}, {2, 1.0f, 0.3f, true, 0, -0.3f},
               {2, 1.0f, 0.3f, false, 0, 0.7f}, {3, 1.0f, -0.6f, true, 0, 0.6f},  {7, 0.25f, 0.0f, false, 1.0f, 0.25f},
               {0, 1.0f, 0.9f, false, 0.9f, 1.0f}, {0, NAN, NAN, false, NAN, 0.0f}};
  for (const auto& c : cases) {
    CombinerState s;
    EXPECT_NEAR(combiner_step(s, cmb(c.op, c.m, c.a, c.bipolar, c.b), 0.001f), c.expect, 1e-6f) << int(c.op);
  }
}

TEST(CombinerStep, LagAndFollowerTimeConstants) {
  CombinerState lag;
  combiner_step(lag, cmb(5, 0.5f, 0.0f, false), 0.0f);
  const float v = combiner_step(lag, cmb(5, 0.5f, 1.0f, false), 0.0707107f);
  EXPECT_NEAR(v, 1.0f - std::exp(-1.0f), 2e-4f);  // tau ~ 70.7 ms
  CombinerState fol;
  combiner_step(fol, cmb(9, 0.5f, 1.0f, false), 0.0f);
  EXPECT_NEAR(combiner_step(fol, cmb(9, 0.5f, 0.0f, false), 0.1f), std::exp(-1.0f), 2e-4f);
  EXPECT_NEAR(combiner_step(fol, cmb(9, 0.5f, -1.0f, false), 0.001f), 1.0f - (1.0f - std::exp(-1.0f)) * std::exp(-1.0f),
              2e-4f);
}

TEST(RandomStep, TypesFollowTheirRules) {
  RandomParams p;
  p.rate = 1.0f;
  p.type = 3;
  p.steps = 4;
  p.chance = 0.0f;
  RandomState turing;
  turing.stream = 99;
  std::vector<float> seen;
  seen.push_back(random_step(turing, p, 0, 0, 0.0));
  for (int i = 0; i < 11; ++i) seen.push_back(random_step(turing, p, 0, 0, 1.0));
  for (int i = 4; i < 12; ++i) EXPECT_EQ(seen[i], seen[i - 4]);
  p.chance = 1.0f;
  const float before = turing.cur;
  random_step(turing, p, 0, 0, 1.0);
  EXPECT_NE(turing.cur, before);

  p.type = 4;
  p.steps = 4;
  std::vector<float> voices;
  for (std::uint32_t start = 0; start < 8; ++start) {
    RandomState v;
    v.stream = 1000 + start;  // the voice's own stream is not used
    voices.push_back(random_step(v, p, 777, start, 0.0));
  }
  for (int i = 4; i < 8; ++i) EXPECT_EQ(voices[i], voices[i - 4]);
  EXPECT_NE(voices[0], voices[1]);

  p.type = 2;
  p.smooth = 0.25f;
  p.chance = 0.5f;
  RandomState bin;
  bin.stream = 5;
  random_step(bin, p, 0, 0, 0.0);
  random_step(bin, p, 0, 0, 0.5);
  for (int step = 0; step < 40; ++step) {
    const float at_step = random_step(bin, p, 0, 0, 0.5);  // crosses a whole step
    const float prev = bin.prev, cur = bin.cur;
    EXPECT_EQ(at_step, prev);  // the glide starts from the previous value
    EXPECT_TRUE(cur == 0.0f || cur == 1.0f);
    EXPECT_FLOAT_EQ(random_step(bin, p, 0, 0, 0.125), prev + 0.5f * (cur - prev));
    EXPECT_EQ(random_step(bin, p, 0, 0, 0.375), cur);
  }

  p.type = 0;
  RandomState jump;
  jump.stream = 3;
  random_step(jump, p, 0, 0, 0.0);
  const std::uint64_t stream = jump.stream;
  random_step(jump, p, 0, 0, 100.0);
  EXPECT_EQ(jump.stream, stream + 16 * kSplitMixGamma);
  EXPECT_EQ(jump.counter, 100);

  p.type = 5;
  RandomState drift;
  drift.stream = 8;
  const float d0 = random_step(drift, p, 0, 0, 0.0);
  EXPECT_NEAR(d0, 0.55f * drift.drift[0].prev + 0.3f * drift.drift[1].prev + 0.15f * drift.drift[2].prev, 1e-6f);
  for (int i = 0; i < 100; ++i) EXPECT_LE(std::fabs(random_step(drift, p, 0, 0, 0.37)), 1.0f);
}

// A sample-and-hold generator at r steps a second takes a new value exactly when the time run
// passes a whole number of steps, and holds it in between.
TEST(RandomStep, SampleAndHoldStepsAtItsRate) {
  for (const float rate : {0.5f, 3.7f, 19.0f, 120.0f}) {
    RandomParams p;
    p.type = 1;
    p.rate = rate;
    RandomState s;
    s.stream = 77;
    float last = random_step(s, p, 0, 0, 0.0);
    // dt = 1/1024 s: where a whole step lands on a call, dt x rate is a binary fraction and its sum
    // exact; elsewhere a call is at least 1e-4 of a step from a whole one.
    const double dt = 1.0 / 1024;
    int changes = 0;
    for (int call = 1; call <= 10240; ++call) {
      const float v = random_step(s, p, 0, 0, dt);
      const auto steps_now = static_cast<long>(std::floor(call * dt * rate));
      const auto steps_before = static_cast<long>(std::floor((call - 1) * dt * rate));
      if (steps_now == steps_before) {
        ASSERT_EQ(v, last) << "rate " << rate << " call " << call;
      } else {
        ASSERT_NE(v, last) << "rate " << rate << " call " << call;  // a new draw (equal with odds 2^-24)
        ++changes;
      }
      last = v;
    }
    EXPECT_EQ(changes, static_cast<int>(std::floor(10.0 * rate))) << "rate " << rate;
  }
}

// The smooth and stepped types read their value from the pair the step leaves: the smooth type
// eases with a smoothstep of the place inside the step, the stepped one glides over its first part.
TEST(RandomStep, SmoothAndSteppedValuesComeFromThePair) {
  for (const std::uint8_t type : {std::uint8_t{0}, std::uint8_t{1}}) {
    RandomParams p;
    p.type = type;
    p.rate = 3.7f;
    p.smooth = 0.3f;
    RandomState s;
    s.stream = 41;
    random_step(s, p, 0, 0, 0.0);
    for (int call = 0; call < 200; ++call) {
      const double dt = call % 7 == 0 ? 0.0 : 0.0013 * static_cast<double>(1 + call % 5);
      const float got = random_step(s, p, 0, 0, dt);
      const float f = static_cast<float>(s.position - std::floor(s.position));
      const float want = type == 0 ? s.prev + (s.cur - s.prev) * (f * f * (3.0f - 2.0f * f))
                                   : (f < p.smooth ? s.prev + (f / p.smooth) * (s.cur - s.prev) : s.cur);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want)) << int(type) << " " << call;
      ASSERT_EQ(s.counter, static_cast<std::int64_t>(std::floor(s.position)));
    }
  }
}

// Over whole cycles each shape follows its formula at g, the place in the cycle: the phase offset
// plus the time run times the rate. The values are f32 of an f32 g, so they agree to a few ulps.
TEST(LfoStep, ShapesFollowTheirFormulasAcrossTheCycleAtTheirRate) {
  const auto frac = [](double x) { return x - std::floor(x); };
  const struct {
    std::uint8_t shape;
    double (*value)(double g);
  } shapes[] = {
      {0, [](double g) { return std::sin(2 * M_PI * g); }},
      {1, [](double g) {
         const double h = (g + 0.25) - std::floor(g + 0.25);
         return 1 - 4 * std::fabs(h - 0.5);
       }},
      {2, [](double g) { return 2 * g - 1; }},
      {3, [](double g) { return 1 - 2 * g; }},
      {4, [](double g) { return g < 0.5 ? 1.0 : -1.0; }},
  };
  for (const auto& c : shapes) {
    for (const double rate : {0.37, 2.5, 41.0}) {
      for (const float offset : {0.0f, 0.3f}) {
        LfoState s;
        const LfoInputs in = lfo_in(c.shape, 0, offset, rate);
        const double dt = 0.0013;
        double t = 0;
        for (int call = 0; call < 1000; ++call) {
          const float got = lfo_step(s, in, call == 0 ? 0.0 : dt);
          if (call > 0) t += dt;
          const double g = frac(static_cast<double>(offset) + t * rate);
          // The square's edges: a g within rounding of 0.5 or 1 may fall either side.
          if (c.shape == 4 && (std::fabs(g - 0.5) < 1e-9 || g < 1e-9 || g > 1 - 1e-9)) continue;
          ASSERT_NEAR(got, c.value(g), 2e-6) << "shape " << int(c.shape) << " rate " << rate << " offset "
                                             << offset << " call " << call;
        }
      }
    }
  }
}

// An envelope stepped a sample at a time follows its stages as their formulas say: each stage takes
// its group's time (attack up to the peak, decay up to the sustain stage, release after it) in
// proportion to its drawn time, moves from where the last one ended to its level along
// (1 - e^(-z q)) / (1 - e^(-z)) with z from the stage's and the setting's curvature, holds the sustain
// setting, and on release runs the later stages from the level it held.
TEST(EnvelopeStep, StagesTakeTheirTimesAlongTheirCurves) {
  struct Case {
    const char* name;
    StageEnvelope def;  // no stages: the default shape
    EnvelopeParams params;
  };
  StageEnvelope drawn;
  drawn.stages = {{1, 0.6f, 0.3f}, {3, 1, -0.2f}, {1, 0.7f, 0}, {1, 0, 0}, {2, 0.2f, 0.1f}, {2, 0, -0.6f}};
  drawn.pk = 1;
  drawn.sus = 3;
  const Case cases[] = {
      {"default, curve -1", {}, {0.05f, 0.12f, 0.4f, 0.2f, -1.0f}},
      {"default, curve -0.5", {}, {0.05f, 0.12f, 0.4f, 0.2f, -0.5f}},
      {"default, curve 0", {}, {0.05f, 0.12f, 0.4f, 0.2f, 0.0f}},
      {"default, curve 0.5", {}, {0.05f, 0.12f, 0.4f, 0.2f, 0.5f}},
      {"default, curve 1", {}, {0.3f, 0.02f, 0.8f, 0.5f, 1.0f}},
      {"drawn, two stages a group", drawn, {0.08f, 0.1f, 0.3f, 0.16f, 0.2f}},
  };
  constexpr double kRate = 48000.0;
  for (const Case& c : cases) {
    const EnvelopeShape shape = c.def.stages.empty() ? default_envelope_shape() : envelope_shape_from_curve(c.def);
    StageEnvelope def = c.def;
    if (def.stages.empty()) {
      def.stages = {{1, 1, 0}, {1, 0, 0}, {1, 0, 0}};
      def.pk = 0;
      def.sus = 1;
    }
    const std::size_t count = def.stages.size(), sus = *def.sus;
    // Each stage's group time and the group's summed drawn times.
    const auto group = [&](std::size_t i) { return i <= def.pk ? 0 : i > sus ? 2 : 1; };
    const double times[3] = {c.params.attack, c.params.decay, c.params.release};
    double sums[3] = {};
    for (std::size_t i = 0; i < count; ++i) sums[group(i)] += def.stages[i].t;
    struct Segment {
      double begin, duration, from, to, z;
    };
    const auto segment = [&](std::size_t i, double begin, double from) {
      const double e = std::clamp(static_cast<double>(def.stages[i].c) + c.params.curve, -1.0, 1.0);
      const double to = i == sus ? c.params.sustain : def.stages[i].l;
      const int g = group(i);
      return Segment{begin, times[g] * def.stages[i].t / sums[g], from, to, e > 0 ? 5 * (1 + 3 * e) : 5 * (1 + e)};
    };
    const double release_at = 0.5;  // seconds, well into the sustain
    std::vector<Segment> segments;
    double t = 0, level = 0;
    for (std::size_t i = 0; i <= sus; ++i) {
      segments.push_back(segment(i, t, level));
      t += segments.back().duration;
      level = segments.back().to;
    }
    ASSERT_LT(t, release_at) << c.name;
    segments.push_back({t, release_at - t, level, level, 0});  // the sustain held
    t = release_at;
    for (std::size_t i = sus + 1; i < count; ++i) {
      segments.push_back(segment(i, t, level));
      t += segments.back().duration;
      level = segments.back().to;
    }
    const double end = t;
    const auto want = [&](double at) {
      for (const Segment& s : segments) {
        if (at >= s.begin + s.duration) continue;
        const double q = (at - s.begin) / s.duration;
        const double shape_q = s.z < 0.05 ? q : (1 - std::exp(-s.z * q)) / (1 - std::exp(-s.z));
        return s.from + (s.to - s.from) * shape_q;
      }
      return level;
    };

    EnvelopeState state{0.0, 0.0f, 0.0f, 0, 0, 0};
    const std::size_t release_sample = static_cast<std::size_t>(release_at * kRate);
    for (std::size_t k = 1; k < static_cast<std::size_t>((end + 0.05) * kRate); ++k) {
      envelope_step(state, shape, c.params, nullptr, 1.0 / kRate);
      // The next call holds the sustain once more and takes the request: the release runs from then.
      if (k + 1 == release_sample) state.release_request = 1;
      const double at = static_cast<double>(k) / kRate;
      // f32 values through the library's exp2, on stage times rounded to f32: within 2e-5.
      ASSERT_NEAR(state.output, want(at), 2e-5) << c.name << " at " << at << " s";
    }
    EXPECT_EQ(state.phase, 3) << c.name;
  }
}

// Three instant stages looped end to start: every call runs into the completion limit, and where it
// stops tells how many completions one call may make.
TEST(EnvelopeStep, OneCallMakesAtMostEightyStageCompletions) {
  EnvelopeShape shape{};
  shape.count = 3;
  shape.peak = 0;
  shape.sustain = 255;
  shape.loop_start = 0;
  shape.loop_end = 2;
  shape.level[0] = 0.25f;
  shape.level[1] = 0.5f;
  shape.level[2] = 0.75f;
  // time and sums stay 0: every stage takes no time.
  const EnvelopeParams params{0.1f, 0.2f, 0.5f, 0.3f, 0.0f};
  EnvelopeState s{0.0, 0.0f, 0.0f, 0, 0, 0};
  envelope_step(s, shape, params, nullptr, 0.01);
  // 80 completions: stages 0,1,2,0,1,2,...; the 80th completes stage 1 (80 = 3 * 26 + 2).
  EXPECT_EQ(s.phase, 0);
  EXPECT_EQ(s.stage, 2);
  EXPECT_EQ(s.output, 0.5f);
}
// Close to a stage's end (but short of the last 2^-25 of it) the output is still the segment's
// curve, not the stage's level.
TEST(EnvelopeStep, NearTheEndOfAStageTheOutputFollowsTheCurve) {
  const EnvelopeShape shape = default_envelope_shape();
  const EnvelopeParams params{1.0f, 0.2f, 0.5f, 0.3f, -0.99f};  // z = 5 * (1 - 0.99): nearly straight
  EnvelopeState s{0.0, 0.0f, 0.0f, 0, 0, 0};
  envelope_step(s, shape, params, nullptr, 1.0 - 0x1p-21);
  ASSERT_EQ(s.phase, 0);
  ASSERT_EQ(s.stage, 0);
  const float z = 5.0f * (1.0f + (-0.99f));
  const float want = envelope_segment(s.progress, z);
  EXPECT_LT(want, 1.0f);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(s.output), std::bit_cast<std::uint32_t>(want));
}

}  // namespace
}  // namespace vesk::helvix
