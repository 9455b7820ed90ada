#include "helvix/dsp/series_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/wide_kernels.h"
#include "batch_bits.h"
#include "kernel_forms.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

using vesk::test::kNaN;
using vesk::test::kInf;

TEST(SeriesMath, Exp2GivesExactPowersAndTheStatedValues) {
  struct Case {
    double x;
    double expected;
  };
  const Case cases[] = {
      {0, 1},
      {1, 2},
      {-1, 0.5},
      {10.5, 1448.1546878700497},
      {5000, std::ldexp(1.0, 1023)},
      {-5000, std::ldexp(1.0, -1022)},
      {kNaN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(helvix_exp2_clamped(c.x), c.expected) << c.x;
}

TEST(SeriesMath, Exp2AgreesWithTheExactFunctionAcrossItsRange) {
  for (double x = -1000.0; x <= 1000.0; x += 0.731) {
    const double exact = std::exp2(x);
    EXPECT_NEAR(helvix_exp2_clamped(x) / exact, 1.0, 2e-15) << x;
  }
}

TEST(SeriesMath, Log2HandlesEdgesAndSubnormals) {
  struct Case {
    double x;
    double expected;
  };
  const Case cases[] = {
      {1, 0},
      {8, 3},
      {0.5, -1},
      {0, -1074},
      {-3, -1074},
      {kNaN, -1074},
      {kInf, 1024},
      {std::numeric_limits<double>::denorm_min(), -1074},
  };
  for (const Case& c : cases) EXPECT_EQ(helvix_log2_checked(c.x), c.expected) << c.x;
  EXPECT_DOUBLE_EQ(helvix_log2_checked(std::ldexp(1.0, -1070)), -1070.0);
}

TEST(SeriesMath, Log2AgreesWithTheExactFunction) {
  for (double x = 1e-300; x < 1e300; x *= 7.3) {
    EXPECT_NEAR(helvix_log2_checked(x), std::log2(x), 1e-15 * std::fabs(std::log2(x)) + 1e-15) << x;
  }
  for (double x = 0.5; x < 2.0; x += 0.001) {
    EXPECT_NEAR(helvix_log2_checked(x), std::log2(x), 1e-15) << x;
  }
}

TEST(SeriesMath, SinTurnsHitsQuarterTurnsAndRejectsNonFinitePhases) {
  EXPECT_EQ(sin_turns(0.25f), 1.0f);
  EXPECT_NEAR(sin_turns_f64(0.5), 0.0, 1e-15);
  EXPECT_EQ(sin_turns(std::numeric_limits<float>::infinity()), 0.0f);
  EXPECT_EQ(sin_turns(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_EQ(sin_turns_f64(4e15), 0.0);
  EXPECT_EQ(cos_turns(std::numeric_limits<float>::quiet_NaN()), 1.0f);
  EXPECT_EQ(cos_turns(0.0f), 1.0f);
}

TEST(SeriesMath, SinTurnsAgreesWithTheExactSineUpToTenTurns) {
  const double two_pi = 6.283185307179586;
  for (double x = -10.0; x <= 10.0; x += 0.00917) {
    EXPECT_NEAR(sin_turns_f64(x), std::sin(two_pi * x), 1e-14) << x;
  }
}

TEST(SeriesMath, SinCosTurnsGivesEachQuadrant) {
  struct Case {
    double x;
    double sin;
    double cos;
  };
  const Case cases[] = {
      {0.0, 0, 1}, {0.25, 1, 0}, {0.5, 0, -1}, {0.75, -1, 0}, {-0.25, -1, 0}, {3.0, 0, 1},
  };
  for (const Case& c : cases) {
    const auto [s, co] = sin_cos_turns(c.x);
    EXPECT_NEAR(s, c.sin, 1e-15) << c.x;
    EXPECT_NEAR(co, c.cos, 1e-15) << c.x;
  }
  for (double bad : {kNaN, kInf, -kInf, 1e300}) {
    EXPECT_EQ(sin_cos_turns(bad), std::make_pair(0.0, 1.0)) << bad;
  }
  EXPECT_EQ(quarter_sin_cos(0.0), std::make_pair(0.0, 1.0));
}

TEST(SeriesMath, SinCosTurnsAgreesWithTheExactFunctions) {
  const double two_pi = 6.283185307179586;
  for (double x = -3.0; x <= 3.0; x += 0.0137) {
    const auto [s, c] = sin_cos_turns(x);
    EXPECT_NEAR(s, std::sin(two_pi * x), 1e-14) << x;
    EXPECT_NEAR(c, std::cos(two_pi * x), 1e-14) << x;
  }
}

TEST(SeriesMath, TanhSaturatesAndKeepsSign) {
  EXPECT_EQ(helvix_tanh(25.0f), 1.0f);
  EXPECT_EQ(helvix_tanh(-25.0f), -1.0f);
  EXPECT_EQ(helvix_tanh(std::numeric_limits<float>::quiet_NaN()), 0.0f);
  EXPECT_FALSE(std::signbit(helvix_tanh(-0.0f)));
  EXPECT_EQ(helvix_tanh(0.03f), static_cast<float>(std::tanh(static_cast<double>(0.03f))));
  for (float x = -6.0f; x <= 6.0f; x += 0.0173f) {
    EXPECT_NEAR(helvix_tanh(x), std::tanh(static_cast<double>(x)), 1.2e-7) << x;
  }
}

// The batch forms run several series side by side; they must give each single call's bits, for
// edge values and for runs that do not fill the lanes.
TEST(SeriesMath, BatchFormsGiveTheSingleCallsBits) {
  std::vector<double> xs = {kNaN, kInf, -kInf, 0.0, -0.0, -1022.5, -2000.0, 1023.0, 1500.0, 1e-300, -1e-300, 0.5, -0.5};
  std::uint64_t state = 12345;
  for (int i = 0; i < 300; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    xs.push_back((static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * (i < 150 ? 60.0 : 0.2));
  }
  for (const std::size_t n : {xs.size(), std::size_t{1}, std::size_t{7}, std::size_t{9}}) {
    expect_batch_bits(helvix_exp2_clamped_many, helvix_exp2_clamped, xs, n);
  }
  std::vector<double> logs = {0.0, -0.0, -1.0, kNaN, kInf, 4.9e-324, 1e-310, 1.0, 1.4142135623730951, 0.7071067811865476, 1e300};
  for (const double x : xs) logs.push_back(std::fabs(x) * 1e3);
  expect_batch_bits(helvix_log2_checked_many, helvix_log2_checked, logs, logs.size());
  std::vector<float> fs;
  for (const double x : xs) fs.push_back(static_cast<float>(x));
  fs.insert(fs.end(), {0.04f, 0.0399999f, 20.0f, 20.000002f, -0.04f, -20.0f, 1e-40f});
  // Floats whose tanh needs the exponential's thirteenth term (twelve give other bits).
  for (const float x : {0.255184174f, 0.3005732f, 0.32933715f, 0.345671594f, 0.627784669f, 0.686899722f, 1.03622603f}) {
    fs.insert(fs.end(), {x, -x});
  }
  expect_batch_bits(helvix_tanh_many, helvix_tanh, fs, fs.size());
  // Tanh runs eight or thirty-two lanes a call: runs that fill one, leave some unused or spill into the next,
  // with every kernel (the wide ones on processors with fused multiply-add divide their series without
  // the divider, by fused steps that must round as the division does: a dense spread over the
  // exponential's whole range checks that; the exponential's batch, unrounded to floats, shows a
  // step that rounds otherwise).
  std::vector<float> dense = fs;
  for (int i = 0; i < 40000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
    dense.push_back(static_cast<float>((i % 2 == 0 ? 1.0 : -1.0) * (i < 20000 ? 0.04 + 19.96 * u : 0.04 + 0.5 * u)));
  }
  std::vector<double> dense_exp = xs;
  for (int i = 0; i < 40000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
    dense_exp.push_back(i < 20000 ? (u - 0.5) * 2100.0 : (u - 0.5) * 4.0);
  }
  const vesk::test::KernelFormScope restore_forms;
  for (const int form : {0, 1, 2}) {
    const std::string note = std::string(" ") + vesk::test::use_kernel_form(form).name;
    for (const std::size_t n : {std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{32}, std::size_t{33}}) {
      expect_batch_bits(helvix_tanh_many, helvix_tanh, fs, n, note.c_str());
    }
    expect_batch_bits(helvix_tanh_many, helvix_tanh, dense, dense.size(), note.c_str());
    expect_batch_bits(helvix_exp2_clamped_many, helvix_exp2_clamped, dense_exp, dense_exp.size(), note.c_str());
    // The exponential runs eight, sixteen or thirty-two lanes a call: runs that fill each, leave some
    // unused or spill into the next.
    for (const std::size_t n : {std::size_t{1}, std::size_t{8}, std::size_t{9}, std::size_t{16}, std::size_t{17},
                                std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{41}, std::size_t{64}}) {
      expect_batch_bits(helvix_exp2_clamped_many, helvix_exp2_clamped, xs, n, note.c_str());
    }
  }
}

// Every float whose tanh takes the exponential (|x| in [0.04, 20]), batch against single call, on
// each kernel: what lets the batch stop the exponential's series early. Slow (about 20 s a kernel),
// so run by hand (--gtest_also_run_disabled_tests) after a change to tanh's lanes.
TEST(SeriesMath, DISABLED_TanhEveryFloatOfTheExponentialsRange) {
  const std::uint32_t first = std::bit_cast<std::uint32_t>(0.039f), last = std::bit_cast<std::uint32_t>(20.5f);
  std::vector<float> in(4096), out(4096);
  const vesk::test::KernelFormScope restore_forms;
  for (const int form : {0, 1, 2}) {
    const vesk::test::KernelForm& kernels = vesk::test::use_kernel_form(form);
    std::size_t differing = 0;
    for (const std::uint32_t sign : {0u, 0x80000000u}) {
      for (std::uint32_t base = first; base <= last; base += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, last - base + 1);
        for (std::size_t i = 0; i < n; ++i) in[i] = std::bit_cast<float>((base + static_cast<std::uint32_t>(i)) | sign);
        helvix_tanh_many(in.data(), out.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
          const float want = helvix_tanh(in[i]);
          differing += std::bit_cast<std::uint32_t>(out[i]) != std::bit_cast<std::uint32_t>(want);
        }
      }
    }
    EXPECT_EQ(differing, 0u) << "wide " << kernels.wide << ", 32 registers " << kernels.registers;
  }
}

// The sine's batch form, with both kernels: edge phases (halves, quarters, the reflection points,
// huge and non-finite ones) and runs that do not fill the lanes.
TEST(SeriesMath, SineBatchGivesTheSingleCallsBits) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> xs = {0.0f, -0.0f, 0.25f, -0.25f, 0.5f, -0.5f, 0.75f, 1.0f, 0.2499999f, 0.2500001f,
                           0.9999999f, 1e-30f, 4e15f, 3e15f, -5e15f, 3.4028235e38f, vesk::test::kNaNf, inf, -inf};
  std::uint64_t state = 777;
  for (int i = 0; i < 200; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    xs.push_back(static_cast<float>((static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * (i < 100 ? 2.0 : 1e4)));
  }
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {false, true}) {
    vesk::use_wide_kernels(wide);
    for (const std::size_t n : {xs.size(), std::size_t{1}, std::size_t{7}, std::size_t{9}}) {
      expect_batch_bits(sin_turns_many, sin_turns, xs, n, wide ? " wide" : " portable");
    }
    std::vector<double> ds = {0.9999999999, 4e15, 3.9999999999e15, 1e300, 0.12345678901234};
    for (const float x : xs) ds.push_back(x);
    for (const std::size_t n : {ds.size(), std::size_t{1}, std::size_t{7}, std::size_t{9}, std::size_t{16},
                                std::size_t{17}}) {
      expect_batch_bits(sin_turns_f64_many, sin_turns_f64, ds, n, wide ? " wide f64" : " portable f64");
    }
  }
}

// The sine batch whose series divides by corrected reciprocals, on every kernel: the edge phases
// above, phases whose series underflow (tiny and subnormal ones, either sign), and a dense spread of
// places in the cycle, where a reciprocal off by one rounding would show; the fused kernels take runs
// of eight vectors (64 lanes with 32 registers, 32 with 16), then four, two or a padded short run:
// lengths that fill those runs, leave a full run of four or two vectors or a short run after them.
TEST(SeriesMath, SineBatchOnEveryKernelGivesTheSingleCallsBits) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> xs = {0.0f, -0.0f, 0.25f, -0.25f, 0.5f, -0.5f, 0.75f, 1.0f, 0.2499999f, 0.2500001f,
                           0.9999999f, 1e-30f, -1e-30f, 1e-12f, -3e-20f, 1e-45f, -1e-45f, 1.2e-38f, 4e15f,
                           3e15f, -5e15f, 3.4028235e38f, vesk::test::kNaNf, inf, -inf};
  std::uint64_t state = 4242;
  for (int i = 0; i < 60000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
    xs.push_back(static_cast<float>(i % 3 == 0 ? (u - 0.5) * 2e-6 : (u - 0.5) * 8.0));
  }
  const vesk::test::KernelFormScope restore_forms;
  for (const int form : {0, 1, 2}) {
    const std::string note = std::string(" ") + vesk::test::use_kernel_form(form).name;
    for (const std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{16},
                                std::size_t{17}, std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{48},
                                std::size_t{57}, std::size_t{64}, std::size_t{80}, std::size_t{96}, std::size_t{130},
                                xs.size()}) {
      expect_batch_bits(sin_turns_many, sin_turns, xs, n, note.c_str());
    }
    // The double form, whose last bits the float rounding would mostly hide.
    std::vector<double> ds = {0.9999999999, 4e15, 3.9999999999e15, 1e300, 0.12345678901234, 1e-300, -4.9e-324};
    for (const float x : xs) ds.push_back(static_cast<double>(x) * 1.0000001);
    expect_batch_bits(sin_turns_f64_many, sin_turns_f64, ds, ds.size(), note.c_str());
    for (const std::size_t n : {std::size_t{8}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{32},
                                std::size_t{48}, std::size_t{57}, std::size_t{64}, std::size_t{80}, std::size_t{96}}) {
      expect_batch_bits(sin_turns_f64_many, sin_turns_f64, ds, n, note.c_str());
    }
  }
}

TEST(SeriesMath, FloatHelpersRoundTheDoubleResultOnce) {
  EXPECT_EQ(helvix_exp2(3.0f), 8.0f);
  EXPECT_EQ(helvix_log2(0.0f), -1074.0f);
  EXPECT_EQ(helvix_log2(0.25f), -2.0f);
}

// The cosine's batch form on both kernels: a grid of 1/1024 turns (every quarter, where the phase a
// quarter on reflects, exactly), each with its float neighbours, then huge and non-finite phases;
// runs of 1, 7 and 9 leave lanes unused.
TEST(SeriesMath, CosineBatchGivesTheSingleCallsBits) {
  std::vector<float> xs;
  for (int i = -3000; i <= 3000; i += 7) {
    const float x = static_cast<float>(i) / 1024.0f;
    xs.insert(xs.end(), {x, std::nextafter(x, 1e9f), std::nextafter(x, -1e9f)});
  }
  const float inf = std::numeric_limits<float>::infinity();
  xs.insert(xs.end(), {-0.0f, 1e-30f, 4e15f, -4e15f, 3.9999998e15f, -5e15f, 3.4028235e38f, vesk::test::kNaNf, inf, -inf});
  const vesk::test::KernelFormScope restore_forms;
  for (const bool wide : {false, true}) {
    vesk::use_wide_kernels(wide);
    for (const std::size_t n : {xs.size(), std::size_t{1}, std::size_t{7}, std::size_t{9}})
      expect_batch_bits(cos_turns_many, cos_turns, xs, n, wide ? " wide" : " portable");
  }
}

}  // namespace
}  // namespace vesk::helvix
