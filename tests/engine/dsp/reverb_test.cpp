#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/dsp/reverb_states.h"
#include "engine/dsp/stereo_reverb.h"
#include "references.h"

namespace vesk::engine {
namespace {

std::vector<std::size_t> lengths(const ReverbChannel& ch) {
  std::vector<std::size_t> out;
  for (const auto& c : ch.combs) out.push_back(c.buffer.size());
  for (const auto& a : ch.allpasses) out.push_back(a.buffer.size());
  return out;
}

TEST(StereoReverb, LineLengthsPerRate) {
  const StereoReverb r = engine_reverb_new(44100.0);
  EXPECT_EQ(lengths(r.left), (std::vector<std::size_t>{1116, 1188, 1277, 1356, 556, 441}));
  EXPECT_EQ(lengths(r.right), (std::vector<std::size_t>{1139, 1211, 1300, 1379, 579, 464}));
  EXPECT_EQ(engine_reverb_new(48000.0).left.combs[0].buffer.size(), 1215u);
  const StereoReverb zero = engine_reverb_new(0.0);
  EXPECT_EQ(lengths(zero.left), (std::vector<std::size_t>{2, 2, 2, 2, 2, 2}));
  EXPECT_EQ(reverb_line_length(1.5, 0, 44100.0), 2u);
  EXPECT_EQ(reverb_line_length(2.5, 0, 44100.0), 3u);  // halves round away from zero
}

TEST(StereoReverb, DecayLawFloorAndCap) {
  auto tail = [](double decay) {
    StereoReverb r = engine_reverb_new(44100.0);
    double energy = 0.0;
    for (int i = 0; i < 20000; ++i) {
      const auto [l, rr] = engine_reverb_process(r, i == 0 ? 1.0 : 0.0, decay);
      if (i > 15000) energy += l * l + rr * rr;
    }
    return energy;
  };
  EXPECT_EQ(tail(0.0), tail(0.05));
  EXPECT_EQ(tail(1e6), tail(1e9));  // both capped at 0.998
  EXPECT_GT(tail(3.0), tail(0.5));
}

TEST(StereoReverb, FirstEchoesArriveAtTheCombLengths) {
  StereoReverb r = engine_reverb_new(44100.0);
  int first_left = -1;
  for (int i = 0; i < 2000 && first_left < 0; ++i) {
    const auto [l, rr] = engine_reverb_process(r, i == 0 ? 1.0 : 0.0, 2.0);
    (void)rr;
    if (l != 0.0) first_left = i;
  }
  EXPECT_EQ(first_left, 1116);  // the shortest comb; the all-passes pass the first echo straight through
}

// Each comb's loop gain is 10^(−3L/(rate·T)), so every comb's content falls by 60 dB in T seconds
// whatever its length L: once a long-held input stops, the tail of that steady level (the damping and
// both all-passes pass DC at unity gain) falls at 60/T dB per second on both channels. The level is
// the mean of the output over windows of 256 samples, the slope a least-squares line through their
// decibels from 0.1 T to 1.5 T after the stop (84 dB). The combs lose their level in steps, one loop
// at a time, 60·L/(rate·T) dB each; a line fitted to values that stray from a line by at most one
// step s over a span D has its slope off by at most 1.5·s/D, which is the tolerance of each case.
TEST(StereoReverb, HeldLevelDecaysBySixtyDecibelsInTheDecayTime) {
  struct Case {
    double rate, decay;
  } cases[] = {{44100.0, 0.5}, {44100.0, 1.0}, {48000.0, 2.5}, {96000.0, 1.5}, {44100.0, 4.0}};
  for (const Case& c : cases) {
    StereoReverb r = engine_reverb_new(c.rate);
    const int hold = static_cast<int>(c.rate * std::fmax(3.0 * c.decay, 1.0));
    for (int i = 0; i < hold; ++i) engine_reverb_process(r, 1.0, c.decay);
    constexpr int kWindow = 256;
    const int from = static_cast<int>(0.1 * c.decay * c.rate), to = static_cast<int>(1.5 * c.decay * c.rate);
    double sx[2] = {}, sy[2] = {}, sxx[2] = {}, sxy[2] = {}, sum[2] = {};
    int count = 0;
    for (int i = 0; i < to; ++i) {
      const auto [l, rr] = engine_reverb_process(r, 0.0, c.decay);
      sum[0] += l, sum[1] += rr;
      if ((i + 1) % kWindow != 0) continue;
      if (i >= from) {
        const double t = (i + 1 - kWindow / 2) / c.rate;
        for (int k = 0; k < 2; ++k) {
          const double db = 20.0 * std::log10(std::fabs(sum[k]) / kWindow);
          sx[k] += t, sy[k] += db, sxx[k] += t * t, sxy[k] += t * db;
        }
        ++count;
      }
      sum[0] = sum[1] = 0.0;
    }
    const std::size_t longest = r.right.combs[3].buffer.size();
    const double step_db = 60.0 * static_cast<double>(longest) / (c.rate * c.decay);
    const double tolerance = 1.5 * step_db / (60.0 * 1.4);
    for (int k = 0; k < 2; ++k) {
      const double slope = (count * sxy[k] - sx[k] * sy[k]) / (count * sxx[k] - sx[k] * sx[k]);
      EXPECT_NEAR(slope / (-60.0 / c.decay), 1.0, tolerance)
          << "rate " << c.rate << " decay " << c.decay << (k ? " right" : " left");
    }
  }
}

TEST(ReverbStates, RoomAndSpringConstruction) {
  const RoomState room = engine_reverb_state_new(60u ^ 0x5eedu, 44100.0);
  EXPECT_EQ(room.early.size(), 1331u);       // trunc(1323) + 8
  EXPECT_EQ(room.long_line.size(), 13230u);
  EXPECT_EQ(room.combs[0].size(), 1117u);
  EXPECT_EQ(room.combs[1].size(), 1357u);
  EXPECT_EQ(room.combs[2].size(), 1558u);
  const std::uint32_t seed = 60u ^ 0x5eedu;
  const std::uint32_t v1 = seed * 2654435761u + 40503u;
  EXPECT_EQ(room.random[0], (v1 >> 8) / 16777216.0 * 2 - 1);
  EXPECT_EQ(engine_reverb_state_new(1, 100.0).rate, 8000.0);
  const SpringLineSet s = engine_spring_line_new(44100.0);
  EXPECT_EQ(s.n, 1024u);
  EXPECT_EQ(s.mask, 1023u);
  EXPECT_EQ(s.buffer.size(), 16u * 1024u);
  EXPECT_EQ(s.allpass.size(), 160u);
  EXPECT_EQ(s.gain[15], 0.9);
  EXPECT_EQ(s.allpass_sections, 7u);
  EXPECT_EQ(engine_spring_line_new(96000.0).n, 2048u);
}

TEST(ReverbGolden, ImpulseTail) {
  StereoReverb r = engine_reverb_new(48000.0);
  std::vector<double> got;
  for (int i = 0; i < 6000; ++i) {
    const auto [l, rr] = engine_reverb_process(r, i < 3 ? 0.8 : 0.0, 1.5);
    if (i % 500 == 499) got.push_back(l), got.push_back(rr);
  }
  vesk::test::expect_golden("reverb", got, std::vector<double>/*GOLDEN:reverb*/{0, 0, 0, 0, 0, 0, 0, 0, 2.0112136209221937e-42, 2.5435721237587749e-12, 3.4508887975168945e-29, -5.2092357094579711e-09, -6.2771164709430181e-41, -2.6671286832424812e-06, 0.0054727677354549087, -0.0013655698858201504, -1.2262917962158197e-08, 4.7706744338031251e-18, 0.04271993413567543, -3.0968227884653427e-11, 5.1828341606354888e-09, 4.6085606442147764e-08, 0.0011483686792672643, 1.4715919547811184e-05}, 1e-9);
}

}  // namespace
}  // namespace vesk::engine
