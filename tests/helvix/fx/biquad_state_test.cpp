#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "helvix/fx/biquad_state.h"
#include "helvix/fx/fx_unit.h"
#include "signals.h"

namespace vesk::helvix {
namespace {

// The pair flushes against the scalar ones, bit for bit (the reverb's four-lane states take the same
// template as the pair's), each value in either lane beside every other:
// signed zeros, the thresholds and their neighbours, subnormals, the largest finite values,
// infinities and NaNs of both signs.
TEST(BiquadState, LaneFlushesGiveTheScalarFlushesBits) {
  constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
  constexpr float finf = std::numeric_limits<float>::infinity();
  const float floats[] = {0.0f, -0.0f, 1e-30f, -1e-30f, std::nextafter(1e-30f, 0.0f), std::nextafter(1e-30f, 1.0f),
                          -std::nextafter(1e-30f, 0.0f), 1e-40f, -1e-45f, std::numeric_limits<float>::min(), 0.5f,
                          -3.0f, 3.4028235e38f, -3.4028235e38f, finf, -finf, fnan, -fnan};
  for (const float a : floats) {
    for (const float b : floats) {
      const PairFloats got = pair_flush_sample(PairFloats{a, b});
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[0]), std::bit_cast<std::uint32_t>(flush_sample(a))) << a << " " << b;
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[1]), std::bit_cast<std::uint32_t>(flush_sample(b))) << a << " " << b;
    }
  }
  constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
  constexpr double dinf = std::numeric_limits<double>::infinity();
  const double doubles[] = {0.0, -0.0, 1e-200, -1e-200, std::nextafter(1e-200, 0.0), std::nextafter(1e-200, 1.0),
                            -std::nextafter(1e-200, 0.0), 1e-100, 4.9e-324, -4.9e-324,
                            std::numeric_limits<double>::min(), 1.0, -2.5, 1.7976931348623157e308,
                            -1.7976931348623157e308, dinf, -dinf, dnan, -dnan};
  for (const double a : doubles) {
    for (const double b : doubles) {
      const PairLanes got = pair_flush_state(PairLanes{a, b});
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[0]), std::bit_cast<std::uint64_t>(flush_state(a))) << a << " " << b;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[1]), std::bit_cast<std::uint64_t>(flush_state(b))) << a << " " << b;
    }
  }
}

// The pair's one-instruction conversions against the scalar ones, bit for bit (NaNs as NaNs), each
// value in either lane beside every other: zeros, subnormals, values that round up, down and to even
// or past the largest f32, infinities and NaNs.
TEST(BiquadState, PairConversionsGiveTheScalarConversionsBits) {
  const auto same32 = [](float got, float want) {
    return std::isnan(want) ? std::isnan(got) : std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(want);
  };
  const auto same64 = [](double got, double want) {
    return std::isnan(want) ? std::isnan(got) : std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want);
  };
  constexpr double dnan = std::numeric_limits<double>::quiet_NaN();
  constexpr double dinf = std::numeric_limits<double>::infinity();
  const double doubles[] = {0.0, -0.0, 1.0, 1.0 + 0x1p-24, 1.0 + 0x1p-23 + 0x1p-24, 1.0 + 0x1p-25, -1.0 - 0x1p-24,
                            1e-40, -1e-45, 0x1p-150, 0x1p-149 * 1.5, 4.9e-324, 3.4028235e38, 3.4028236e38, 1e300,
                            -1e300, 1.0 / 3.0, dinf, -dinf, dnan, -dnan};
  for (const double a : doubles) {
    for (const double b : doubles) {
      const PairFloats got = pair_narrow(PairLanes{a, b});
      EXPECT_TRUE(same32(got[0], static_cast<float>(a))) << a << " " << b;
      EXPECT_TRUE(same32(got[1], static_cast<float>(b))) << a << " " << b;
    }
  }
  constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
  constexpr float finf = std::numeric_limits<float>::infinity();
  const float floats[] = {0.0f, -0.0f, 1e-40f, -1e-45f, 0.1f, -3.0f, 3.4028235e38f, finf, -finf, fnan, -fnan};
  for (const float a : floats) {
    for (const float b : floats) {
      const PairLanes got = pair_widen(PairFloats{a, b});
      EXPECT_TRUE(same64(got[0], static_cast<double>(a))) << a << " " << b;
      EXPECT_TRUE(same64(got[1], static_cast<double>(b))) << a << " " << b;
    }
  }
}

// Runs of 16 kept unflushed and redone with the flushes where flushes_keep finds a change, as the
// delay's tone takes them, against the flushing chain sample by sample, bit for bit (outputs and
// states): a burst dying into silence (the states fall through the flush's threshold to zero), states
// that start below the threshold, at -0, as NaN or infinite, and the usual case of noise, where no
// run may be redone.
TEST(BiquadState, KeptRunsRedoneWhereFlushesChangeGiveTheFlushingBits) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double s1, s2;       // section 0, left lane
    std::size_t burst;   // noise samples before the rest
    float rest;          // the input after the burst
    bool redone;         // whether some run must be redone
  };
  constexpr std::size_t kFrames = 60000, kRun = 16;
  const Case cases[] = {
      {0.0, 0.0, kFrames, 0.0f, false},
      {0.0, 0.0, 200, 0.0f, true},
      {0.0, 0.0, 0, -0.0f, true},
      {1e-201, 0.0, 0, 0.0f, true},
      {0.0, -1e-250, 0, 0.0f, true},
      {kNan, 0.0, kFrames, 0.0f, true},
      {0.0, std::numeric_limits<double>::infinity(), kFrames, 0.0f, true},
  };
  const std::array<BiquadCoefs, 2> coefs = {biquad_highpass(120.0f, 0.7071f, 48000.0f),
                                            biquad_lowpass(5200.0f, 0.7071f, 48000.0f)};
  for (const Case& c : cases) {
    std::array<std::array<BiquadState, 2>, 2> start{};
    start[0][0] = BiquadState{c.s1, c.s2};
    std::vector<PairFloats> in(kFrames, PairFloats{c.rest, c.rest});
    std::uint32_t noise = 99;
    for (std::size_t i = 0; i < c.burst; ++i) {
      in[i] = PairFloats{static_cast<float>(vesk::test::xorshift32(noise)) / 4294967296.0f - 0.5f,
                         static_cast<float>(vesk::test::xorshift32(noise)) / 4294967296.0f - 0.5f};
    }
    PairSections<2> want, got;
    want.load(start);
    got.load(start);
    std::vector<PairFloats> want_out(kFrames), got_out(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) want_out[i] = want.run(coefs, in[i]);
    bool redone = false;
    for (std::size_t at = 0; at < kFrames; at += kRun) {
      std::array<std::array<BiquadState, 2>, 2> before{};
      got.store(before);
      std::array<double, 8 * kRun> made;
      std::array<float, 4 * kRun> outs;
      for (std::size_t j = 0; j < kRun; ++j) got_out[at + j] = got.run_kept(coefs, in[at + j], &made[8 * j], &outs[4 * j]);
      if (!flushes_keep(made.data(), made.size(), outs.data(), outs.size())) {
        redone = true;
        got.load(before);
        for (std::size_t j = 0; j < kRun; ++j) got_out[at + j] = got.run(coefs, in[at + j]);
      }
    }
    EXPECT_EQ(redone, c.redone) << c.s1 << " " << c.s2 << " " << c.burst;
    EXPECT_EQ(std::memcmp(got_out.data(), want_out.data(), kFrames * sizeof(PairFloats)), 0) << c.s1 << " " << c.burst;
    std::array<std::array<BiquadState, 2>, 2> got_states{}, want_states{};
    got.store(got_states);
    want.store(want_states);
    EXPECT_EQ(std::memcmp(&got_states, &want_states, sizeof got_states), 0) << c.s1 << " " << c.s2 << " " << c.burst;
  }
}

}  // namespace
}  // namespace vesk::helvix
