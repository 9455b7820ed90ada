#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "engine/dsp/phase_steps.h"

namespace vesk::engine::dsp {
namespace {

// The plain loop the run stands for: one addition a sample.
double plain_steps(double phase, double inc, std::size_t n, std::uint32_t& wraps) {
  wraps = 0;
  for (std::size_t i = 0; i < n; ++i) {
    phase += inc;
    if (phase >= 1.0) {
      phase -= 1.0;
      ++wraps;
    }
  }
  return phase;
}

void expect_plain(double phase, double inc, std::size_t n) {
  std::uint32_t got_wraps = 7, want_wraps = 0;
  const double got = phase_steps(phase, inc, n, got_wraps);
  const double want = plain_steps(phase, inc, n, want_wraps);
  ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want))
      << std::hexfloat << "phase " << phase << " inc " << inc << " n " << n;
  ASSERT_EQ(got_wraps, want_wraps) << std::hexfloat << "phase " << phase << " inc " << inc << " n " << n;
}

// LFO rates at the usual sample rates, from every kind of start (zero, tiny, each binade's edges,
// just below 1), over runs from none to several blocks: the same bits and wraps as the plain loop.
TEST(PhaseSteps, RunsGiveThePlainLoopsBitsAndWraps) {
  const double starts[] = {0.0, 0x1p-1074, 0x1p-1000, 1e-300, 1e-9, 0.1, 0.25, std::nextafter(0.25, 0.0),
                           0.5, std::nextafter(0.5, 0.0), 0.75, std::nextafter(1.0, 0.0), 0.999999};
  std::vector<double> incs;
  for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
    for (const double hz : {0.01, 0.1, 1.0, 3.7, 5.0, 20.0, 100.0, 1000.0, 12000.0}) incs.push_back(hz / rate);
  for (const double inc : {0.5, 0.25, 0x1p-20, 0x1p-60, 1e-17, 0.9999}) incs.push_back(inc);
  for (const double start : starts)
    for (const double inc : incs)
      for (const std::size_t n : {0u, 1u, 2u, 3u, 16u, 511u, 512u, 513u, 4096u}) expect_plain(start, inc, n);
}

// Where an increment lies exactly halfway between grid points of the phase's binade, ties round to
// even and the step alternates; steps of no size, negative, non-finite and of 1 or more go one by one.
TEST(PhaseSteps, TiesAndOddIncrementsGiveThePlainLoopsBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const double start : {0.3, 0.6, 0.0, 0.125})
    for (const std::size_t n : {1u, 7u, 512u, 3000u}) {
      int e = 0;
      (void)std::frexp(start == 0.0 ? 0.3 : start, &e);
      const double unit = std::ldexp(1.0, e - 53);
      for (const double inc : {0.5 * unit, 1.5 * unit, 1e6 * unit + 0.5 * unit, 0.25 * unit, 0.0, -1e-4, nan,
                               inf, -inf, 1.0, 1.5, 0x1p-1074})
        expect_plain(start, inc, n);
    }
  for (const double start : {nan, inf, 1.0, 1.5, -0.25, -0.0}) expect_plain(start, 1e-4, 512);
}

// Random starts and increments over the whole range a phase and a rate can take.
TEST(PhaseSteps, RandomRunsGiveThePlainLoopsBits) {
  std::mt19937_64 random(58);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const double start = unit(random);
    const double inc = std::ldexp(unit(random), -static_cast<int>(random() % 40));
    expect_plain(start, inc, 1 + random() % 1024);
  }
}

}  // namespace
}  // namespace vesk::engine::dsp
