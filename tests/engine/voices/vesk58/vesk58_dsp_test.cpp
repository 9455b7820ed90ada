#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/float_mode.h"
#include "base/wide_kernels.h"
#include "engine/dsp/dsp_math.h"
#include "engine/voices/vesk58/effect_chain.h"
#include "engine/voices/vesk58/output_stage.h"
#include "engine/voices/vesk58/prewarp.h"
#include "engine/voices/vesk58/spring_tank.h"
#include "engine/voices/vesk58/voice_osc.h"
#include "engine/voices/vesk58/voice_render.h"
#include "helvix/dsp/level_math.h"
#include "kernel_forms.h"
#include "signals.h"

namespace vesk::test {
namespace {
using namespace engine::vesk58;

VoiceOscState at_attack() {
  VoiceOscState v;
  v.gate = 1;
  v.fenv_stage = kAttack;
  v.aenv_stage = kAttack;
  return v;
}

TEST(Vesk58Oscillators, AttackLastsItsSamples) {
  const struct {
    double rate, attack;
    int samples;
  } cases[] = {{48000, 0.001, 48}, {32000, 0.001, 32}, {44100, 0.00001, 1}, {1000, 0.0005, 1}};
  for (const auto& c : cases) {
    PartSettings s;
    s.aenv_a = c.attack;
    const PartDerived d = derive_part(s, c.rate);
    VoiceOscState v = at_attack();
    int n = 0;
    while (v.aenv_stage == kAttack && n < 100000) {
      vesk58_voice_sample(v, s, d);
      ++n;
    }
    EXPECT_EQ(n, c.samples) << c.rate << " " << c.attack;
    EXPECT_EQ(v.aenv_value, 1.0);
  }
}

TEST(Vesk58Oscillators, ReleaseEndsExactlyAtZero) {
  PartSettings s;
  s.aenv_r = 0.05;
  const PartDerived d = derive_part(s, 48000);
  VoiceOscState v;
  v.aenv_stage = kRelease;
  v.aenv_value = 1.0;
  const double share = 1.0 - std::exp(-4.6 / (48000 * 0.05));
  double expected = 1.0;
  int n = 0;
  while (v.aenv_stage == kRelease) {
    vesk58_voice_sample(v, s, d);
    expected -= expected * share;
    ++n;
    if (v.aenv_stage == kRelease) {
      EXPECT_DOUBLE_EQ(v.aenv_value, expected);
    }
  }
  EXPECT_EQ(v.aenv_value, 0.0);
  EXPECT_LT(expected, 0.0001);
  // 4.6 time constants reach 1 %; 0.0001 takes twice as long: about 2 x release time.
  EXPECT_NEAR(n, 2.0 * 0.05 * 48000, 100);
}

// The decay and release steps take 1 − e^(−4.6 / (sr × time)) of the remaining distance each
// sample, so they cover 99 % of the way to their goal (the sustain level, or silence) in their time:
// e^−4.6 is 1.005 %, so the 1 % mark falls 0.11 % after the time (a time under one sample counts as
// one). The filter
// attack, like the amp's, rises linearly to 1 in its time. Both envelopes are read from the voice's
// outputs: the amplitude (velocity 1, no LFO) and the cutoff offset (envelope × f_env × 5 octaves at
// note 60).
TEST(Vesk58Oscillators, EnvelopeSegmentsReachTheirGoalsInTheirTimes) {
  enum Segment { kDecay, kFall, kRise };
  struct Case {
    bool filter;
    Segment segment;
    double rate, time, sustain;
  } cases[] = {
      {false, kDecay, 48000, 0.4, 0.6},  {true, kDecay, 48000, 0.4, 0.3},   {false, kDecay, 44100, 2.0, 0.0},
      {true, kDecay, 96000, 0.05, 0.8},  {false, kFall, 48000, 0.3, 0.6},   {true, kFall, 44100, 1.5, 0.3},
      {false, kFall, 32000, 0.01, 0.5},  {true, kRise, 48000, 0.25, 0.5},   {true, kRise, 44100, 0.003, 0.5},
      {false, kDecay, 48000, 1e-6, 0.2},  // under a sample: the mark on the second
  };
  for (const Case& c : cases) {
    PartSettings s;
    s.amp_vel = 0.0;
    s.f_env = 1.0;
    s.f_key = 0.0;
    double& time = c.filter ? (c.segment == kDecay ? s.fenv_d : c.segment == kFall ? s.fenv_r : s.fenv_a)
                            : (c.segment == kDecay ? s.aenv_d : c.segment == kFall ? s.aenv_r : s.aenv_a);
    time = c.time;
    (c.filter ? s.fenv_s : s.aenv_s) = c.sustain;
    const PartDerived d = derive_part(s, c.rate);
    VoiceOscState v;
    v.pitch = 60;
    v.gate = c.segment != kFall;
    const std::uint8_t stage = c.segment == kDecay ? kDecaySustain : c.segment == kFall ? kRelease : kAttack;
    (c.filter ? v.fenv_stage : v.aenv_stage) = stage;
    (c.filter ? v.fenv_value : v.aenv_value) = c.segment == kRise ? 0.0 : 1.0;
    const double goal = c.segment == kDecay ? c.sustain : c.segment == kFall ? 0.0 : 1.0;
    const double start = c.segment == kRise ? 0.0 : 1.0;
    // The rise's mark is its end; the others' is 99 % of the way.
    const double mark = c.segment == kRise ? 0.0 : 0.01 * std::fabs(goal - start);
    int n = 0;
    for (; n < 10 * static_cast<int>(c.rate * c.time) + 10; ++n) {
      const VoiceSampleOut o = vesk58_voice_sample(v, s, d);
      const double value = c.filter ? o.cutoff_offset / 5.0 : o.amplitude;
      if (std::fabs(value - goal) <= mark) break;
    }
    // The mark is passed on the first whole sample at or after the time (in samples, at least one),
    // or one later where the time is a whole number of samples and the summed f64 steps land a hair
    // short of it.
    const double want = std::fmax(c.rate * c.time, 1.0) * (c.segment == kRise ? 1.0 : std::log(100.0) / 4.6);
    const std::string what = std::string(c.filter ? "filter " : "amp ") + std::to_string(c.segment) + " rate " +
                             std::to_string(c.rate) + " time " + std::to_string(c.time);
    EXPECT_GE(n + 1, want - 1e-9) << what;
    EXPECT_LE(n + 1, want + 1.0) << what;
  }
}

// The LFO steps its phase by rate / sr and shapes it into a wave from −1 to 1, read here through
// the cutoff offset (two octaves per unit of LFO, with no envelope or key tracking): its frequency
// from the zero crossings over four seconds, its extremes ±1 (a sine
// sampled within half a step of its peak, 1 − cos(π·rate/sr) short), and the triangle starting at 0
// and rising. The sample-and-hold takes a new value once a cycle: as many changes as cycles.
TEST(Vesk58Oscillators, LfoWavesRunAtTheirRateBetweenMinusOneAndOne) {
  struct Case {
    std::uint32_t wave;
    double rate_hz, sr;
  } cases[] = {{0, 5.0, 48000}, {0, 0.7, 44100}, {1, 3.3, 48000}, {1, 11.0, 96000},
               {2, 2.0, 48000}, {3, 6.5, 44100}, {4, 4.0, 48000}};
  for (const Case& c : cases) {
    PartSettings s;
    s.lfo_wave = c.wave;
    s.lfo_rate = c.rate_hz;
    s.lfo_filter = 1.0;
    s.f_env = 0.0;
    s.f_key = 0.0;
    const PartDerived d = derive_part(s, c.sr);
    VoiceOscState v;
    v.pitch = 60;
    const std::size_t n = static_cast<std::size_t>(4 * c.sr);
    std::vector<float> lfo(n);
    for (std::size_t i = 0; i < n; ++i) lfo[i] = static_cast<float>(vesk58_voice_sample(v, s, d).cutoff_offset / 2.0);
    const std::string what = "wave " + std::to_string(c.wave) + " rate " + std::to_string(c.rate_hz);
    const double duration = static_cast<double>(n) / c.sr;
    if (c.wave == 4) {
      int changes = 0;
      for (std::size_t i = 1; i < n; ++i) changes += lfo[i] != lfo[i - 1];
      EXPECT_NEAR(changes, c.rate_hz * duration, 1.0) << what;
      EXPECT_LE(peak(lfo), 1.0f) << what;
      continue;
    }
    // Both ends of the span (at least the duration less two periods) sit within a sample of a crossing.
    EXPECT_NEAR(zero_crossing_hz(lfo, c.sr) / c.rate_hz, 1.0, 2.0 / (c.sr * (duration - 2.0 / c.rate_hz))) << what;
    const auto [lo, hi] = std::minmax_element(lfo.begin(), lfo.end());
    const double short_by = c.wave == 0 ? 1.0 - std::cos(std::numbers::pi * c.rate_hz / c.sr) : 2.0 * c.rate_hz / c.sr;
    EXPECT_NEAR(*hi, 1.0, short_by + 1e-6) << what;
    EXPECT_NEAR(*lo, -1.0, short_by + 1e-6) << what;
    if (c.wave == 1) {
      EXPECT_NEAR(lfo[0], 4.0 * c.rate_hz / c.sr, 1e-6) << what;  // one step up from 0
    }
  }
}

TEST(Vesk58Oscillators, LfoAmountOnAmplitude) {
  const struct {
    double lfo_phase_before;  // the SQUARE wave reads +1 below half a turn, -1 above
    double expected;
  } cases[] = {{0.1, 1.0}, {0.6, 0.5}};
  for (const auto& c : cases) {
    PartSettings s;
    s.lfo_amp = 1.0;
    s.lfo_wave = 3;
    s.lfo_rate = 0.05;
    s.amp_vel = 0.0;
    s.amp_mode = true;  // Gate: the envelope leaves the amplitude alone
    VoiceOscState v;
    v.gate = 1;
    v.lfo_phase = c.lfo_phase_before;
    const VoiceSampleOut o = vesk58_voice_sample(v, s, derive_part(s, 48000));
    EXPECT_DOUBLE_EQ(o.amplitude, c.expected);
  }
}

// Each oscillator plays 440 × 2^((tuning + note + coarse + fine / 100 + detune / 100 − 69) / 12) Hz
// and each wave has its level: the RMS of an ideal saw or triangle is 1/√3, of a sine 1/√2, of a
// square 1 and of a pulse of width w the same, its mean 2w − 1 aside. Pitch is measured from the
// upward zero crossings over one second (each end within a sample: 2 samples of the span, under
// 0.08 cent); the band-limiting step rounds the two samples at each edge, changing the RMS by a
// few times the increment per sample (dt), so the level tolerance is 3·dt.
TEST(Vesk58Oscillators, EachWavePlaysItsPitchAtItsLevel) {
  struct Case {
    int osc;             // 1 or 2
    std::uint32_t wave;  // that oscillator's wave number
    double note, coarse, fine, tuning, detune_cents, rate;
    double rms;  // of the ideal wave, about its mean
  } cases[] = {
      {1, 0, 57, 0, 0, 0, 0, 48000, 1 / std::sqrt(3.0)},      {1, 2, 69, 7, -30, 0, 0, 44100, 1.0},
      {1, 3, 45, -12, 0, 0.5, 0, 48000, 1 / std::sqrt(3.0)},  {1, 4, 81, 0, 50, 0, 0, 96000, 1 / std::sqrt(2.0)},
      {1, 1, 60, 0, 0, 0, 8, 48000, 2 * std::sqrt(0.2 * 0.8)},  // PULSE, width 0.2
      {2, 0, 57, 0, 6, 0, 0, 48000, 1 / std::sqrt(3.0)},      {2, 1, 50, 12, -20, -1, 0, 44100, 1.0},
      {2, 2, 64, -5, 0, 0, 0, 48000, 1 / std::sqrt(3.0)},     {2, 3, 72, 0, 33, 0, -12, 48000, 1 / std::sqrt(2.0)},
  };
  for (const Case& c : cases) {
    PartSettings s;
    s.tuning_offset = c.tuning;
    if (c.osc == 1) {
      s.osc1_wave = c.wave, s.osc1_coarse = c.coarse, s.osc1_fine = c.fine, s.osc1_pw = 0.2;
      s.mix_osc1 = 1.0, s.mix_osc2 = 0.0;
    } else {
      s.osc2_wave = c.wave, s.osc2_coarse = c.coarse, s.osc2_fine = c.fine;
      s.mix_osc1 = 0.0, s.mix_osc2 = 1.0;
    }
    const PartDerived d = derive_part(s, c.rate);
    VoiceOscState v;
    v.pitch = c.note;
    v.detune_cents = c.detune_cents;
    const std::size_t n = static_cast<std::size_t>(c.rate);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(vesk58_voice_sample(v, s, d).left);
    const double want_hz =
        440.0 * std::pow(2.0, (c.tuning + c.note + c.coarse + c.fine / 100.0 + c.detune_cents / 100.0 - 69.0) / 12.0);
    const std::string what = "osc " + std::to_string(c.osc) + " wave " + std::to_string(c.wave);
    EXPECT_NEAR(cents(zero_crossing_hz(out, c.rate), want_hz), 0.0, 0.08) << what;
    double mean = 0.0;
    for (float x : out) mean += x;
    mean /= static_cast<double>(n);
    double sq = 0.0;
    for (float x : out) sq += (x - mean) * (x - mean);
    EXPECT_NEAR(std::sqrt(sq / static_cast<double>(n)), c.rms, 3.0 * want_hz / c.rate) << what;
  }
}

TEST(Vesk58Oscillators, SupersawWithoutDetuneIsTwelveEqualSaws) {
  PartSettings s;
  s.osc1_wave = 6;
  s.osc1_ss_detune = 0.0;
  s.osc1_ss_spread = 0.0;
  s.mix_osc1 = 1.0;
  s.mix_osc2 = 0.0;
  PartSettings saw = s;
  saw.osc1_wave = 0;
  const PartDerived ds = derive_part(s, 48000), dw = derive_part(saw, 48000);
  VoiceOscState a, b;
  a.pitch = b.pitch = 57;
  for (int i = 0; i < 2000; ++i) {
    const VoiceSampleOut x = vesk58_voice_sample(a, s, ds), y = vesk58_voice_sample(b, saw, dw);
    ASSERT_NEAR(x.left, y.left, 1e-12) << i;
    ASSERT_EQ(x.left, x.right) << i;  // no spread: both sides equal
  }
}

TEST(Vesk58Oscillators, SupersawSpreadLeansOuterSawsApart) {
  PartSettings s;
  s.osc1_wave = 6;
  s.mix_osc2 = 0.0;
  const PartDerived d = derive_part(s, 48000);
  double diff = 0.0;
  VoiceOscState v;
  for (int i = 0; i < 4800; ++i) {
    const VoiceSampleOut o = vesk58_voice_sample(v, s, d);
    diff += std::abs(o.left - o.right);
  }
  EXPECT_GT(diff / 4800, 0.01);
  // The outermost saw at full detune runs 45 cents off.
  EXPECT_NEAR(1200.0 * std::log2(d.ss_ratio[11]), 45.0 * 0.4, 1e-9);
}

// Each of the twelve saws sounds at oscillator 1's frequency times 2^(table_i × detune × 45 / 1200)
// and reaches the left side with weight 1 − max(k_i, 0) and the right with 1 + min(k_i, 0), k_i =
// table_i × spread. Measured from the mixer output by a Hann-windowed DFT over eight seconds (a bin
// of 0.125 Hz): each saw's tone must peak at its frequency — a parabola through the log magnitudes
// half a bin either side puts the peak within 0.05 bin of it (0.0075 Hz, about 0.01 cent) — and the
// left and right magnitudes there must stand in the ratio of the weights. The nearest neighbour is at
// least 2.16 cents (12 bins) away, where the window's leakage is below −70 dB: it moves neither
// measure by more than a few thousandths (1 % on the ratio covers it with room).
TEST(Vesk58Oscillators, SupersawSawsSoundAtTheirDetuneRatiosAndPans) {
  constexpr double kTable[12] = {-1.0, -0.8, -0.6, -0.4, -0.2, -0.04, 0.04, 0.2, 0.4, 0.6, 0.8, 1.0};
  constexpr double kRate = 48000.0, kPitch = 86.3;  // about 1196 Hz, clear of its own aliases
  const std::size_t n = static_cast<std::size_t>(8 * kRate);
  auto hann_dft = [=](const std::vector<double>& x, double hz) {
    const std::complex<double> turn = std::polar(1.0, -2.0 * std::numbers::pi * hz / kRate);
    std::complex<double> rot = 1.0, acc = 0.0;
    for (std::size_t i = 0; i < n; ++i, rot *= turn)
      acc += x[i] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n))) * rot;
    return std::abs(acc);
  };
  struct Case {
    double detune, spread;
  } cases[] = {{1.0, 0.7}, {0.6, -0.5}};
  for (const Case& c : cases) {
    PartSettings s;
    s.osc1_wave = 6;
    s.osc1_ss_detune = c.detune;
    s.osc1_ss_spread = c.spread;
    s.mix_osc1 = 1.0;
    s.mix_osc2 = 0.0;
    const PartDerived d = derive_part(s, kRate);
    VoiceOscState v;
    v.pitch = kPitch;
    std::vector<double> left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) {
      const VoiceSampleOut o = vesk58_voice_sample(v, s, d);
      left[i] = o.left, right[i] = o.right;
    }
    const double f1 = 440.0 * std::pow(2.0, (kPitch - 69.0) / 12.0), bin = kRate / static_cast<double>(n);
    for (int i = 0; i < 12; ++i) {
      const double f = f1 * std::pow(2.0, kTable[i] * c.detune * 45.0 / 1200.0);
      const double lo = std::log(hann_dft(left, f - bin / 2)), mid = std::log(hann_dft(left, f)),
                   hi = std::log(hann_dft(left, f + bin / 2));
      const double offset_bins = 0.5 * 0.5 * (lo - hi) / (lo - 2.0 * mid + hi);
      EXPECT_LT(std::fabs(offset_bins), 0.05) << "detune " << c.detune << " saw " << i;
      const double k = kTable[i] * c.spread;
      const double want = (1.0 - std::fmax(k, 0.0)) / (1.0 + std::fmin(k, 0.0));
      EXPECT_NEAR(std::exp(mid) / hann_dft(right, f) / want, 1.0, 0.01) << "detune " << c.detune << " saw " << i;
    }
  }
}

// The four-lane SUPERSAW kernel's sums rely on it: whatever the spread, each side keeps a saw at full
// weight (1/12), or its weights are not numbers.
TEST(Vesk58Oscillators, SupersawSpreadLeavesEachSideASawAtFullWeight) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const double spread : {0.0, -0.0, 0.3, -0.3, 1.0, -1.0, 2.5, -2.5, 1e-300, kInf, -kInf,
                              std::numeric_limits<double>::quiet_NaN()}) {
    PartSettings s;
    s.osc1_ss_spread = spread;
    const PartDerived d = derive_part(s, 48000);
    for (const auto* side : {&d.ss_left, &d.ss_right}) {
      const bool full = std::any_of(side->begin(), side->end(), [](double w) { return w == 1.0 / 12.0; });
      const bool nan = std::all_of(side->begin(), side->end(), [](double w) { return std::isnan(w); });
      EXPECT_TRUE(full || nan) << spread;
    }
  }
}

TEST(Vesk58Oscillators, FrequencyAboveTheTopPlaysAtTheTop) {
  PartSettings s;
  VoiceOscState v;
  v.pitch = 140;  // far above 0.45 x 48 kHz
  vesk58_voice_sample(v, s, derive_part(s, 48000));
  EXPECT_EQ(v.dt1, 0.45);
}

TEST(Vesk58Oscillators, SyncRestartsOscillatorTwo) {
  PartSettings s;
  s.osc2_link = 1;
  s.osc1_coarse = 12;  // oscillator 1 an octave above oscillator 2
  s.osc2_fine = 0;
  const PartDerived d = derive_part(s, 48000);
  VoiceOscState v;
  v.pitch = 60;
  int restarts = 0;
  for (int i = 0; i < 48000; ++i) {
    const double before = v.osc1_phase;
    vesk58_voice_sample(v, s, d);
    if (v.osc1_phase < before) {
      ++restarts;
      EXPECT_NEAR(v.osc2_phase, v.dt2, 1e-15);  // reset to 0, then one step
    }
  }
  EXPECT_NEAR(restarts, 523, 2);
}

TEST(Vesk58Oscillators, MixBelowOneIsNotScaledUp) {
  PartSettings s;
  s.osc1_wave = 3;  // triangle: exactly 1 at phase 0
  s.mix_osc1 = 0.5;
  s.mix_osc2 = 0.0;
  VoiceOscState v;
  const VoiceSampleOut o = vesk58_voice_sample(v, s, derive_part(s, 48000));
  EXPECT_DOUBLE_EQ(o.left, 0.5 * (1.0 - 4.0 * 0.5));
}

TEST(Vesk58Filter, CutoffAndResonanceClamps) {
  PartSettings s;
  s.f_cutoff = 20000;
  s.f_res = 1.0;
  // At 44.1 kHz a raised cutoff stops at 19845 Hz: the response near there matches that cutoff.
  auto run = [&](double offset, double res_offset) {
    double st[8] = {};
    const SvfContext ctx{&s, offset, 44100.0, st};
    double y = 0.0;
    for (int i = 0; i < 64; ++i) y = voice_svf_channel(ctx, 0, i == 0 ? 1.0 : 0.0, 0.0, res_offset);
    return y;
  };
  EXPECT_EQ(run(1.0, 0.0), run(3.0, 0.0));
  EXPECT_EQ(run(0.0, 0.5), run(0.0, 0.0));        // r clamps at 1: Q 10
  EXPECT_NE(run(0.0, -0.5), run(0.0, 0.0));
}

// The voice filter is the topology-preserving state-variable filter, the bilinear transform of the
// analog one, so its low-, band- and high-pass outputs are the second-order prototype's at the cutoff
// f_cutoff × 2^(voice offset + channel offset) (clamped to [20, 0.45·sr]) with k = 1/Q, Q = r²·9.5 +
// 0.5 for r = clamp(f_res + channel offset, 0, 1); its band output is s / (s² + k·s + 1), a peak of
// Q; with f_slope two stages give the square. Each channel reads its own offsets. The measure and
// its bound are the two-pole filter's (one-second DFT of f32 samples after half a second: 1e-5 of a
// unit input), against a response of up to Q² = 100 at the peak, so 1e-5 of the response there.
TEST(Vesk58Filter, ResponseIsTheBilinearPrototypesAtTheVoicesCutoffAndQ) {
  struct Case {
    std::uint32_t type;
    bool slope;
    int channel;
    double cutoff, voice_oct, channel_oct, res, channel_res, rate;
  } cases[] = {
      {0, false, 0, 1000, 0.0, 0.0, 0.2, 0.0, 48000},   {0, true, 1, 800, 1.0, -0.5, 0.5, 0.1, 44100},
      {1, false, 0, 2000, -1.0, 0.3, 0.7, 0.0, 48000},  {1, true, 1, 3000, 0.0, 0.0, 0.0, 0.4, 96000},
      {2, false, 1, 500, 0.5, 0.0, 1.0, 0.5, 48000},    {2, true, 0, 1500, 0.0, 0.2, 0.3, -0.6, 48000},
      {0, false, 0, 20000, 1.0, 0.0, 0.0, 0.0, 44100},  // held at 0.45 × rate
      {7, false, 1, 1200, 0.0, 0.0, 0.4, 0.0, 48000},   // any other type: high-pass
  };
  for (const Case& c : cases) {
    PartSettings s;
    s.f_type = c.type;
    s.f_slope = c.slope;
    s.f_cutoff = c.cutoff;
    s.f_res = c.res;
    const double fc = std::clamp(c.cutoff * std::pow(2.0, c.voice_oct + c.channel_oct), 20.0, 0.45 * c.rate);
    const double r = std::clamp(c.res + c.channel_res, 0.0, 1.0), q = r * r * 9.5 + 0.5;
    for (double ratio : {0.3, 0.8, 1.0, 1.2, 2.5}) {
      const double f = std::round(std::fmin(fc * ratio, 0.45 * c.rate));
      double st[8] = {};
      const SvfContext ctx{&s, c.voice_oct, c.rate, st};
      const std::complex<double> got = sine_response(
          [&](double x) { return voice_svf_channel(ctx, c.channel, x, c.channel_oct, c.channel_res); }, f, c.rate);
      const SecondOrder p = second_order_bilinear(f, fc, 1.0 / q, c.rate);
      const std::complex<double> one = c.type == 0 ? p.low : c.type == 1 ? p.band * q : p.high;
      const std::complex<double> want = c.slope ? one * one : one;
      EXPECT_LT(std::abs(got - want), 1e-5 * std::fmax(std::abs(want), 1.0))
          << "type " << c.type << " slope " << c.slope << " channel " << c.channel << " f " << f;
    }
  }
}

TEST(Vesk58Filter, HelvixCodes) {
  const struct {
    std::uint32_t type;
    std::uint8_t code;
  } codes[] = {{0, 6}, {1, 8}, {2, 7}, {3, 0}, {20, 17}, {10, 7}};
  for (const auto& c : codes) EXPECT_EQ(helvix_filter_code(c.type), c.code) << c.type;
}

TEST(Vesk58Filter, PrewarpMatchesTheTangent) {
  for (double f = 5.0; f < 0.45 * 48000; f *= 1.07)
    EXPECT_NEAR(prewarp(f, 48000) / std::tan(std::numbers::pi * f / 48000), 1.0, 1e-14) << f;
}

TEST(Vesk58Output, SoftClipKnee) {
  EXPECT_EQ(soft_clip(0.6f), 0.6f);
  EXPECT_NEAR(soft_clip(1.0f), 0.8936f, 1e-4);
  EXPECT_NEAR(soft_clip(-1.0f), -0.8936f, 1e-4);
  EXPECT_LE(soft_clip(1e6f), 0.97f);
  EXPECT_LT(soft_clip(2.0f), 0.97f);
  EXPECT_EQ(helvix::db_to_gain(-144.0f), 0.0f);
  EXPECT_EQ(helvix::db_to_gain(std::nanf("")), 0.0f);
  EXPECT_NEAR(helvix::db_to_gain(6.0f), 1.9953f, 1e-4);
}

// The master level, knee and flush over a block give, by either kernel width, the bits of each sample
// through level * x, soft_clip and flush_subnormal: groups all below the knee, groups with one value
// past it, zeros of both signs, subnormal products and the smallest normals, values beside 0.6, and
// values that are not numbers or infinite, at lengths about the eight-sample groups.
TEST(Vesk58Output, LevelClipGivesEachSamplesBitsByEitherWidth) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float tiny = std::numeric_limits<float>::min();
  const float values[] = {0.0f, -0.0f, 1e-40f, -1e-40f, tiny, -tiny, std::nextafter(tiny, 0.0f), 0.6f,
                          std::nextafter(0.6f, 1.0f), -0.6f, -std::nextafter(0.6f, 1.0f), 0.59f, 0.3f, -0.25f,
                          1.0f, -2.0f, 1e6f, nan, -nan, inf, -inf, 0.1f, -0.1f, 0.45f};
  const struct {
    const char* name;
    float level;
    bool calm;  ///< only the values below the knee (the groups run whole)
  } cases[] = {{"every value", 0.8f, false}, {"below the knee", 0.8f, true}, {"unit level", 1.0f, false},
               {"subnormal products", 1e-30f, true}, {"zero level", 0.0f, false}, {"negative level", -0.7f, false}};
  constexpr std::size_t kLengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 24, 31, 64, 100};
  const KernelFormScope restore_forms;
  for (const auto& c : cases) {
    std::vector<float> pool;
    for (const float v : values)
      if (!c.calm || std::abs(c.level * v) <= 0.6f) pool.push_back(v);
    for (const std::size_t n : kLengths) {
      for (std::size_t shift = 0; shift < 3; ++shift) {
        std::vector<float> in(n), want(n);
        for (std::size_t i = 0; i < n; ++i) in[i] = pool[(i * (shift + 1) + shift) % pool.size()];
        for (std::size_t i = 0; i < n; ++i) want[i] = engine::dsp::flush_subnormal(soft_clip(c.level * in[i]));
        for (const bool wide : {false, true}) {
          vesk::use_wide_kernels(wide);
          std::vector<float> got(n, 7.0f), same = in;
          level_clip(c.level, in.data(), got.data(), n);
          level_clip(c.level, same.data(), same.data(), n);  // in place
          const std::string what = std::string(c.name) + ", " + std::to_string(n) + " samples, shift " +
                                   std::to_string(shift) + (wide ? ", wide" : ", portable");
          // Empty vectors may hold no storage, and memcmp takes no null pointer even for no bytes.
          EXPECT_TRUE(n == 0 || std::memcmp(got.data(), want.data(), n * sizeof(float)) == 0) << what;
          EXPECT_TRUE(n == 0 || std::memcmp(same.data(), want.data(), n * sizeof(float)) == 0) << what;
        }
      }
    }
  }
}

double tilt_gain(float t, double hz, double rate) {
  TiltState tilt;
  std::vector<float> l(static_cast<std::size_t>(rate)), r(l.size());
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
  tone_tilt(tilt, t, rate, l.data(), r.data(), l.size());
  double peak = 0.0;
  for (std::size_t i = l.size() / 2; i < l.size(); ++i) peak = std::max(peak, std::abs(static_cast<double>(l[i])));
  return 20.0 * std::log10(peak);
}

TEST(Vesk58Output, ToneTiltAboutOneKilohertz) {
  EXPECT_NEAR(tilt_gain(6.0f, 20.0, 48000), -6.0, 0.3);
  EXPECT_NEAR(tilt_gain(6.0f, 20000.0, 48000), 6.0, 1.0);
  EXPECT_NEAR(tilt_gain(-6.0f, 20.0, 48000), 6.0, 0.3);
  // Back to 0 dB: the states clear and the signal passes as it is.
  TiltState tilt;
  float a[4] = {1, 0, 0, 0}, b[4] = {1, 0, 0, 0};
  tone_tilt(tilt, 6.0f, 48000, a, b, 4);
  float x[2] = {0.25f, -0.5f}, y[2] = {0.25f, -0.5f};
  tone_tilt(tilt, 0.0f, 48000, x, y, 2);
  EXPECT_EQ(tilt.s_left, 0.0f);
  EXPECT_EQ(x[0], 0.25f);
  EXPECT_EQ(y[1], -0.5f);
}

// A tilt made at one rate and then run at another filters as one made at the new rate: the
// bilinear constant follows the rate (a 1 kHz tone keeps 0 dB instead of losing 3.6 dB).
TEST(Vesk58Output, ToneTiltMadeAgainAtANewRate) {
  const auto sine = [](double hz, double rate) {
    std::vector<float> x(static_cast<std::size_t>(rate));
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
    return x;
  };
  for (const double hz : {20.0, 1000.0, 2000.0, 20000.0}) {
    TiltState moved, fresh;
    float a[1] = {0.0f}, b[1] = {0.0f};
    tone_tilt(moved, 6.0f, 44100.0, a, b, 1);  // made at 44100 (silence in, so its states stay 0)
    std::vector<float> ml = sine(hz, 96000.0), mr = ml, fl = ml, fr = ml;
    tone_tilt(moved, 6.0f, 96000.0, ml.data(), mr.data(), ml.size());
    tone_tilt(fresh, 6.0f, 96000.0, fl.data(), fr.data(), fl.size());
    EXPECT_EQ(moved.k, fresh.k) << hz;
    EXPECT_EQ(ml, fl) << hz;
    EXPECT_EQ(mr, fr) << hz;
  }
}

TEST(Vesk58Effects, ControlValuesFromSettings) {
  MasterFxSettings s;
  FxControlValues v = fx_control_values(s);
  EXPECT_EQ(v.color_mix_h, 0.5);
  EXPECT_EQ(v.color_mix_l, 0.5);
  EXPECT_EQ(v.level, 0.5);
  s.fx_dist_tone = 0;
  s.fx_delay_time = 10;
  s.fx_delay_feedback = 10;
  v = fx_control_values(s);
  EXPECT_EQ(v.color_mix_h, 0.0);
  EXPECT_EQ(v.color_mix_l, 1.0);
  EXPECT_EQ(v.repeat_rate, 0.0);
  EXPECT_EQ(v.intensity, 1.0);
}

struct FxRig {
  std::unique_ptr<Vesk58Fx> fx = vesk58_fx_setup(48000);
  Vesk58FxBuffers buf;
  FxRig() { buf.resize(512); }
  void run(const MasterFxSettings& s, float dry_level, float send_level, int send, std::size_t n = 512) {
    StereoBus sends[3] = {buf.send(0), buf.send(1), buf.send(2)};
    for (int k = 0; k < 3; ++k) {
      std::fill(sends[k].left, sends[k].left + n, k == send ? send_level : 0.0f);
      std::fill(sends[k].right, sends[k].right + n, k == send ? send_level : 0.0f);
    }
    std::fill(buf.dry().left, buf.dry().left + n, dry_level);
    std::fill(buf.dry().right, buf.dry().right + n, dry_level);
    vesk58_fx_process(*fx, s, buf.dry(), sends, buf.out(), n);
  }
  /// The dry bus as it stands through the chain, every send silent.
  void run_dry(const MasterFxSettings& s, std::size_t n) {
    StereoBus sends[3] = {buf.send(0), buf.send(1), buf.send(2)};
    for (StereoBus& b : sends) {
      std::fill(b.left, b.left + n, 0.0f);
      std::fill(b.right, b.right + n, 0.0f);
    }
    vesk58_fx_process(*fx, s, buf.dry(), sends, buf.out(), n);
  }
};

TEST(Vesk58Effects, UnchangedSettingsApplyNothing) {
  FxRig rig;
  MasterFxSettings s;
  rig.run(s, 0, 0, -1);
  rig.run(s, 0, 0, -1);
  EXPECT_EQ(rig.fx->applies, 1u);
  s.fx_dist_drive = 7;
  rig.run(s, 0, 0, -1);
  EXPECT_EQ(rig.fx->applies, 2u);
}

// A transparent master filter moves its envelope and LFO on by runs (an ended or settled envelope
// leaves the LFO's phase alone, which jumps), a filtering one sample by sample: from the same state, in
// every stage, over blocks of any size, both leave the same envelope, stage, phase and noise draws.
TEST(Vesk58Effects, ATransparentMasterMovesItsEnvelopeAndLfoAsAFilteringOneDoes) {
  struct Case {
    std::uint8_t stage;
    double env, sustain, decay, release, lfo_hz;
  };
  const Case cases[] = {
      {0, 0.0, 0.5, 0.5, 0.5, 2.0},      {1, 0.2, 0.5, 0.5, 0.5, 7.3},   {2, 0.9, 0.5, 0.001, 0.5, 40.0},
      {2, 0.5, 0.5, 0.5, 0.5, 0.1},      {2, 0.3, 0.0, 0.002, 0.5, 13.0}, {3, 0.8, 0.5, 0.5, 0.0005, 3.0},
      {3, 0.00002, 0.5, 0.5, 0.3, 900.0}, {2, 0.7, 0.7, 0.05, 0.5, 23999.0},
  };
  for (const Case& c : cases) {
    for (const std::size_t n : {1u, 16u, 100u, 512u}) {
      FxRig moved, filtered;
      MasterFxSettings s;
      s.g_fenv_s = c.sustain;
      s.g_fenv_d = c.decay;
      s.g_fenv_r = c.release;
      s.g_lfo_rate = c.lfo_hz;
      MasterFxSettings f = s;
      f.g_lfo_amt = 1e-9;  // filters, so each sample takes its own envelope and LFO step
      ASSERT_TRUE(master_filter_transparent(s, 48000));
      ASSERT_FALSE(master_filter_transparent(f, 48000));
      for (FxRig* r : {&moved, &filtered}) {
        r->fx->master.stage = c.stage;
        r->fx->master.env = c.env;
        r->fx->master.lfo_phase = 0.37;
      }
      for (int block = 0; block < 400; ++block) {
        moved.run(s, 0, 0, -1, n);
        filtered.run(f, 0, 0, -1, n);
        const MasterFilterState &a = moved.fx->master, &b = filtered.fx->master;
        ASSERT_EQ(a.stage, b.stage) << "case " << &c - cases << ", n " << n << ", block " << block;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a.env), std::bit_cast<std::uint64_t>(b.env))
            << "case " << &c - cases << ", n " << n << ", block " << block;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a.lfo_phase), std::bit_cast<std::uint64_t>(b.lfo_phase))
            << "case " << &c - cases << ", n " << n << ", block " << block;
        ASSERT_EQ(a.sh_state, b.sh_state) << "case " << &c - cases << ", n " << n << ", block " << block;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a.sh_value), std::bit_cast<std::uint64_t>(b.sh_value));
      }
    }
  }
}

// A closed master filter whose integrators hold nothing, with every send asleep, has nothing to give a
// silent block: the chain's idle path takes it (its cost is the silence's, not the filter's), and
// leaves the state where a full silent block would. One still ringing keeps the full path.
TEST(Vesk58Effects, AClosedMasterFilterAtRestSleepsWithTheChain) {
  MasterFxSettings s;
  s.g_f_cutoff = 2000;  // closed: not transparent
  ASSERT_FALSE(master_filter_transparent(s, 48000));
  auto idle = vesk58_fx_setup(48000);
  auto full = vesk58_fx_setup(48000);
  idle->master.stage = full->master.stage = 3;
  idle->master.env = full->master.env = 0.25;
  Vesk58FxBuffers buf;
  buf.resize(512);
  StereoBus sends[3] = {buf.send(0), buf.send(1), buf.send(2)};
  for (int block = 0; block < 4; ++block) {
    EXPECT_TRUE(vesk58_fx_idle(*idle, s, 512)) << "block " << block;
    vesk58_fx_process(*full, s, buf.dry(), sends, buf.out(), 512);
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(std::bit_cast<std::uint32_t>(buf.out().left[i]), 0u);
    EXPECT_EQ(idle->master.stage, full->master.stage);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(idle->master.env), std::bit_cast<std::uint64_t>(full->master.env));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(idle->master.lfo_phase), std::bit_cast<std::uint64_t>(full->master.lfo_phase));
  }
  auto ringing = vesk58_fx_setup(48000);
  ringing->master.s1[0] = 1e-3;
  EXPECT_FALSE(vesk58_fx_idle(*ringing, s, 512));
}

// After a tail the closed filter's integrators circle at the bottom of the double range instead of
// reaching 0: the chain still falls asleep, and what it plays next has the bits of a chain that never
// slept (those states are far below anything a float carries).
TEST(Vesk58Effects, AClosedMasterFilterSleepsAfterItsTailWithTheSameBits) {
  const RenderFloatMode render_mode;  // as a block renders: subnormals flushed
  MasterFxSettings s;
  s.g_f_cutoff = 600;
  s.g_f_res = 0.8;
  FxRig sleeper, awake;
  for (FxRig* r : {&sleeper, &awake}) r->run(s, 0.5f, 0, -1);  // a burst into the filter
  int slept_at = -1;
  for (int block = 0; block < 400; ++block) {
    awake.run(s, 0, 0, -1);
    if (vesk58_fx_idle(*sleeper.fx, s, 512)) {
      if (slept_at < 0) slept_at = block;
      // Silence either way (the ringing states' own output is a zero that may carry a sign).
      for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(awake.buf.out().left[i], 0.0f) << block;
    } else {
      ASSERT_LT(slept_at, 0) << "woke at block " << block;
      sleeper.run(s, 0, 0, -1);
      for (std::size_t i = 0; i < 512; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(sleeper.buf.out().left[i]), std::bit_cast<std::uint32_t>(awake.buf.out().left[i]));
    }
  }
  EXPECT_GE(slept_at, 0) << "the chain never slept after the filter's tail";
  for (FxRig* r : {&sleeper, &awake}) r->run(s, 0.25f, 0, -1);
  for (std::size_t i = 0; i < 512; ++i) {
    ASSERT_EQ(std::bit_cast<std::uint32_t>(sleeper.buf.out().left[i]), std::bit_cast<std::uint32_t>(awake.buf.out().left[i])) << i;
    ASSERT_EQ(std::bit_cast<std::uint32_t>(sleeper.buf.out().right[i]), std::bit_cast<std::uint32_t>(awake.buf.out().right[i])) << i;
  }
}

TEST(Vesk58Effects, WideOpenMasterFilterPassesTheMix) {
  FxRig rig;
  MasterFxSettings s;  // LP at 18 kHz, no envelope or LFO amount
  rig.run(s, 0.25f, 0, -1);
  EXPECT_EQ(rig.buf.out().left[100], 0.25f);
  EXPECT_EQ(rig.fx->master.s1[0], 0.0);
  EXPECT_TRUE(master_filter_transparent(s, 48000));
  s.g_f_spread = 1;  // the lower side drops to 9 kHz
  EXPECT_FALSE(master_filter_transparent(s, 48000));
  s.g_f_spread = 0;
  s.g_f_cutoff = 1000;
  rig.run(s, 0.25f, 0, -1);
  EXPECT_NEAR(rig.buf.out().left[511], 0.25f, 1e-3);  // DC passes a low-pass
  EXPECT_NE(rig.fx->master.s1[0], 0.0);
}

// The master filter's complex response on each side against the bilinear prototype at that side's
// cutoff: the set cutoff times 2^±spread times 2^(envelope amount × envelope), clamped to 20 Hz ..
// min(0.45 × rate, 20 kHz), with Q = 0.7071 + 3.2929 × res², and for the low-pass faded in by
// w = s²(3 − 2s), s = log2(18 kHz / the lower cutoff), as w × H + (1 − w).
TEST(Vesk58Effects, MasterFilterResponseIsThePrototypesAtEachSidesCutoff) {
  struct Case {
    std::uint32_t type;
    double cutoff, res, spread, env_amt, sustain, f;
  } cases[] = {
      {0, 1000, 0.0, 0.0, 0.0, 0.5, 500},    {0, 1000, 0.0, 0.0, 0.0, 0.5, 3000},
      {0, 1000, 0.6, 1.0, 0.0, 0.5, 1000},   // left at 2 kHz, right at 500 Hz
      {0, 500, 0.3, 0.0, 2.0, 0.5, 1000},    // the held envelope lifts the cutoff an octave
      {0, 12000, 0.0, 0.0, 0.0, 0.5, 6000},  // half faded in
      {0, 60, 0.0, -2.0, 0.0, 0.5, 100},     // left side held at 20 Hz
      {1, 2000, 1.0, 0.0, 0.0, 0.5, 2000},   {1, 2000, 1.0, 0.0, 0.0, 0.5, 700},
      {1, 800, 0.5, 0.5, -1.0, 1.0, 400},    {2, 500, 0.5, 0.0, 0.0, 0.5, 250},
      {2, 500, 0.5, 0.0, 0.0, 0.5, 2000},    {2, 18000, 0.0, 0.0, 1.0, 1.0, 10000},  // held at 20 kHz
  };
  const double rate = 48000;
  for (const Case& c : cases) {
    FxRig rig;
    MasterFxSettings s;
    s.g_f_type = c.type;
    s.g_f_cutoff = c.cutoff;
    s.g_f_res = c.res;
    s.g_f_spread = c.spread;
    s.g_fenv_amt = c.env_amt;
    s.g_fenv_s = c.sustain;
    rig.fx->master.stage = 2;  // decay-sustain, standing on the sustain level
    rig.fx->master.env = c.sustain;
    const std::size_t block = 480, settle = 24000, n = settle + 48000;
    std::vector<float> in(n), out[2] = {std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i)
      in[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * c.f * static_cast<double>(i) / rate));
    for (std::size_t p = 0; p < n; p += block) {
      std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(p), block, rig.buf.dry().left);
      std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(p), block, rig.buf.dry().right);
      rig.run_dry(s, block);
      std::copy_n(rig.buf.out().left, block, out[0].begin() + static_cast<std::ptrdiff_t>(p));
      std::copy_n(rig.buf.out().right, block, out[1].begin() + static_cast<std::ptrdiff_t>(p));
    }
    const double q = 0.7071067811865476 + 3.2928932188134525 * c.res * c.res;
    const double top = std::min(0.45 * rate, 20000.0), m = std::exp2(c.env_amt * c.sustain);
    const double fc[2] = {std::clamp(c.cutoff * std::exp2(c.spread) * m, 20.0, top),
                          std::clamp(c.cutoff * std::exp2(-c.spread) * m, 20.0, top)};
    double w = 1;
    if (c.type == 0) {
      const double sl = std::clamp(std::log2(18000.0 / std::min(fc[0], fc[1])), 0.0, 1.0);
      w = sl * sl * (3 - 2 * sl);
    }
    for (int side = 0; side < 2; ++side) {
      const SecondOrder p = second_order_bilinear(c.f, fc[side], 1.0 / q, rate);
      const std::complex<double> h = c.type == 0 ? p.low : c.type == 1 ? p.band * q : p.high;
      const std::complex<double> want = w * h + (1.0 - w);
      const std::complex<double> got = tone_of(out[side], c.f, settle, rate) / tone_of(in, c.f, settle, rate);
      // Input and output are carried in f32 (2^-24 relative a sample), summed over a second.
      EXPECT_LT(std::abs(got - want), 1e-5 * std::fmax(std::abs(want), 1.0))
          << "case " << &c - cases << " side " << side << " got " << std::abs(got) << " want " << std::abs(want);
    }
  }
}

// The master envelope's attack climbs 1 / (attack × rate) a sample and so reaches 1 in the attack
// time; decay and release shrink their gap to the sustain (or to 0) by e^(-4.6 / (time × rate)) a
// sample, so it falls to e^-4.6 in their times, and the release ends at 0.00001 after ln(1e5) / 4.6
// of its time.
TEST(Vesk58Effects, MasterEnvelopeSegmentsTakeTheirTimes) {
  struct Case {
    std::uint8_t stage;
    double seconds, sustain, rate;
  } cases[] = {
      {1, 0.01, 0.5, 48000}, {1, 0.25, 0.2, 44100}, {1, 0.0, 0.5, 48000},  // at least one sample
      {2, 0.5, 0.5, 48000},  {2, 0.02, 0.0, 96000}, {2, 2.0, 0.8, 44100},
      {3, 0.5, 0.5, 48000},  {3, 0.05, 0.5, 44100}, {3, 1.5, 0.5, 96000},
  };
  for (const Case& c : cases) {
    Vesk58FxBuffers buf;
    buf.resize(1);
    auto fx = vesk58_fx_setup(c.rate);
    MasterFxSettings s;
    s.g_f_cutoff = 1000;  // filtering, so the envelope takes one step a sample
    s.g_fenv_a = c.seconds;
    s.g_fenv_d = c.seconds;
    s.g_fenv_r = c.seconds;
    s.g_fenv_s = c.sustain;
    fx->master.stage = c.stage;
    fx->master.env = c.stage == 1 ? 0.0 : 1.0;
    const double goal = c.stage == 1 ? 1.0 : c.stage == 2 ? c.sustain : 0.0;
    const double e46 = std::exp(-4.6);
    const double samples = std::max(c.seconds * c.rate, 1.0);
    std::size_t steps = 0, reached = 0;
    StereoBus sends[3] = {buf.send(0), buf.send(1), buf.send(2)};
    while (fx->master.stage != 0 && steps < 40 * static_cast<std::size_t>(samples) + 10) {
      vesk58_fx_process(*fx, s, buf.dry(), sends, buf.out(), 1);
      ++steps;
      const double gap = std::abs(fx->master.env - goal) / std::abs(1.0 - goal);
      if (reached == 0 && (c.stage == 1 ? fx->master.stage == 2 : gap <= e46)) reached = steps;
      if (c.stage != 3 && reached != 0) break;
    }
    // The step count that first crosses the goal: within a sample of the time (the sum of 1/N
    // steps may fall a rounding short of 1; the decays cross between two whole samples).
    EXPECT_NEAR(static_cast<double>(reached), samples, 1.0) << "case " << &c - cases;
    if (c.stage == 3) {
      EXPECT_NEAR(static_cast<double>(steps), std::log(1e-5) / (-4.6 / samples), 1.0) << "case " << &c - cases;
    }
  }
}

// The master LFO's phase wraps at its rate: each wrap draws the next sample-and-hold value, so a
// run of T seconds from phase 0 draws floor(rate × T) values, and the phase stands at the rest.
TEST(Vesk58Effects, MasterLfoWrapsAtItsRate) {
  const double hz_cases[] = {0.3, 2.2, 7.3, 40.1, 900.7};  // whole cycles would leave the phase on a wrap
  for (const double hz : hz_cases) {
    FxRig rig;
    MasterFxSettings s;
    s.g_f_cutoff = 1000;
    s.g_lfo_rate = hz;
    s.g_lfo_wave = 4;
    s.g_lfo_amt = 1;
    std::uint32_t expected_state = rig.fx->master.sh_state;
    const std::size_t blocks = 200;  // 200 × 480 samples: two seconds
    for (std::size_t b = 0; b < blocks; ++b) rig.run(s, 0, 0, -1, 480);
    const double cycles = hz * 2.0;
    const auto draws = static_cast<std::size_t>(std::floor(cycles + 1e-9));
    for (std::size_t d = 0; d < draws; ++d) expected_state = vesk::test::xorshift32(expected_state);
    EXPECT_EQ(rig.fx->master.sh_state, expected_state) << hz;
    // The phase sums rate / 48000 96000 times: its rounding stays far below 1e-9 a step.
    EXPECT_NEAR(rig.fx->master.lfo_phase, cycles - static_cast<double>(draws), 1e-7) << hz;
  }
}

TEST(Vesk58Effects, SendStagesSleepAfterOneSecondOfSilence) {
  for (int send = 0; send < 3; ++send) {
    FxRig rig;
    MasterFxSettings s;
    EXPECT_GT(rig.fx->silent[send], 48000u);  // asleep until the send is first used
    rig.run(s, 0, 0.3f, send, 480);
    EXPECT_EQ(rig.fx->silent[send], 0u);
    std::size_t blocks = 0;
    while (rig.fx->silent[send] <= 48000 && blocks < 10000) {
      rig.run(s, 0, 0.0f, send, 480);
      ++blocks;
    }
    // The distortion falls silent at once; the spring and the echo ring on before the count starts.
    EXPECT_GT(rig.fx->silent[send], 48000u) << send;
    const std::size_t asleep = rig.fx->silent[send];
    rig.run(s, 0, 0.0f, send, 480);
    EXPECT_EQ(rig.fx->silent[send], asleep) << send;  // asleep: frozen
    rig.run(s, 0, 0.1f, send, 480);
    EXPECT_EQ(rig.fx->silent[send], 0u) << send;  // wakes at the first input
  }
}

// The distortion's knobs reach their set places while its send sleeps: a chain whose drive and tone
// were turned from 0 to 10 in a silence plays the send's first note with the bits of a chain kept
// awake all along (by a send of 1e-30, which the pedal turns into nothing), however the silence is
// cut into blocks and whether the output stage passed it over as idle. Frozen with the sleeping
// stage, the knobs stood at 0 and glided up under the note: 0.108 rms in its first 5 ms where 0.190
// was set, 0.149 for 0.416 in the next.
TEST(Vesk58Effects, TheDistortionPlaysItsSetKnobsAfterASilence) {
  const double rate = 48000.0;
  MasterFxSettings before;
  before.fx_dist_drive = 0;
  before.fx_dist_tone = 0;
  before.fx_dist_mix = 1;
  MasterFxSettings after = before;
  after.fx_dist_drive = 10;
  after.fx_dist_tone = 10;
  struct Chain {
    std::unique_ptr<Vesk58Fx> fx = vesk58_fx_setup(48000.0);
    std::vector<float> dry = std::vector<float>(512, 0.0f), send_l = dry, send_r = dry, out_l = dry, out_r = dry;
    void run(const MasterFxSettings& s, std::size_t n, float level, double t0 = -1.0) {
      for (std::size_t i = 0; i < n; ++i)
        send_l[i] = send_r[i] = t0 < 0.0 ? level
                                         : level * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 *
                                                                               (t0 + static_cast<double>(i)) / 48000.0));
      const StereoBus quiet{dry.data(), dry.data()};
      const StereoBus sends[3] = {{send_l.data(), send_r.data()}, quiet, quiet};
      vesk58_fx_process(*fx, s, quiet, sends, {out_l.data(), out_r.data()}, n);
    }
  };
  for (const std::size_t cut : {std::size_t{512}, std::size_t{37}}) {
    for (const bool idle : {false, true}) {
      Chain woken, awake;
      const std::size_t pre = static_cast<std::size_t>(2.0 * rate);
      for (const MasterFxSettings* s : {&before, &after}) {
        for (std::size_t done = 0; done < pre; done += cut) {
          const std::size_t n = std::min(cut, pre - done);
          if (!idle || !vesk58_fx_idle(*woken.fx, *s, n)) woken.run(*s, n, 0.0f);
          awake.run(*s, n, 1e-30f);
        }
      }
      ASSERT_GT(woken.fx->silent[0], static_cast<std::size_t>(rate));  // the stage slept throughout
      std::vector<float> got, want;
      for (std::size_t b = 0; b < 16; ++b) {
        woken.run(after, 256, 0.3f, 256.0 * b);
        awake.run(after, 256, 0.3f, 256.0 * b);
        got.insert(got.end(), woken.out_l.begin(), woken.out_l.begin() + 256);
        want.insert(want.end(), awake.out_l.begin(), awake.out_l.begin() + 256);
      }
      // The first 10 ms by their level, then every frame by its bits.
      double got_sq = 0.0, want_sq = 0.0;
      for (std::size_t i = 0; i < 480; ++i) {
        got_sq += static_cast<double>(got[i]) * got[i];
        want_sq += static_cast<double>(want[i]) * want[i];
      }
      EXPECT_NEAR(std::sqrt(got_sq / 480.0), std::sqrt(want_sq / 480.0), 1e-6)
          << "cut " << cut << (idle ? " idle" : "");
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
            << "cut " << cut << (idle ? " idle" : "") << " frame " << i << ": " << got[i] << " where " << want[i];
    }
  }
}

// The echo's heads glide to the set time while its send is silent: a chain at delay time 0 (the
// fastest repeat, 7.2 / 40 s on the third head) returns a send's first echo 180 ms after it, also
// when the send first sounds seconds after the chain was built, at every rate. Frozen with the
// sleeping stage, the heads stood at the default time's 277 ms and the echo came 226 ms after it.
TEST(Vesk58Effects, TheFirstEchoComesAtTheSetTimeAfterASilence) {
  for (const double rate : {44100.0, 48000.0, 96000.0}) {
    for (const double time : {0.0, 10.0}) {
      const std::unique_ptr<Vesk58Fx> fx = vesk58_fx_setup(rate);
      MasterFxSettings s;
      s.fx_delay_time = time;
      s.fx_delay_feedback = 0;
      s.fx_delay_mix = 1;
      const std::size_t n = 256, silent_blocks = static_cast<std::size_t>(2.0 * rate) / n;
      std::vector<float> zero(n, 0.0f), send(n, 0.0f), out_l(n), out_r(n);
      const StereoBus quiet{zero.data(), zero.data()}, out{out_l.data(), out_r.data()};
      const StereoBus silent_sends[3] = {quiet, quiet, quiet};
      for (std::size_t b = 0; b < silent_blocks; ++b) vesk58_fx_process(*fx, s, quiet, silent_sends, out, n);
      send[0] = 1.0f;  // one click into the echo send, then silence
      const StereoBus sends[3] = {quiet, quiet, StereoBus{send.data(), send.data()}};
      std::size_t at = 0;
      float peak = 0.0f;
      for (std::size_t b = 0; b * n < static_cast<std::size_t>(0.8 * rate); ++b) {
        vesk58_fx_process(*fx, s, quiet, b == 0 ? sends : silent_sends, out, n);
        for (std::size_t i = 0; i < n; ++i)
          if (std::abs(out_l[i]) > peak) {
            peak = std::abs(out_l[i]);
            at = b * n + i;
          }
      }
      const double want = 7.2 / (12.0 + 28.0 * (10.0 - time) / 10.0);  // 0.18 s, or 0.6 s at time 10
      EXPECT_NEAR(static_cast<double>(at) / rate, want, 0.001) << "rate " << rate << " time " << time;
    }
  }
}

// The echo send returns its echoes only: the job's dry path is muted (the part's dry sound is on the
// dry bus already), so until the first head's delay has passed only the tape's hiss comes back. Left
// open, it added the send again at the instrument's gain, 2.8 times its level.
TEST(Vesk58Effects, TheEchoSendReturnsTheEchoesOnly) {
  FxRig rig;
  MasterFxSettings s;
  s.fx_delay_mix = 1;
  s.fx_delay_feedback = 0;
  rig.run(s, 0, 0.1f, 2);
  float before = 0;
  for (std::size_t i = 0; i < 512; ++i) before = std::max(before, std::abs(rig.buf.out().left[i]));
  EXPECT_LT(before, 0.01f);
  float echo = 0;
  for (int b = 0; b < 60; ++b) {  // 0.64 s: the heads' delays at the shortest time lie within it
    rig.run(s, 0, 0.0f, 2);
    for (std::size_t i = 0; i < 512; ++i) echo = std::max(echo, std::abs(rig.buf.out().left[i]));
  }
  EXPECT_GT(echo, 0.02f);
}

TEST(Vesk58Effects, SpringTuning) {
  const SpringTank tank = spring_tank_new(48000);
  // Each spring: sixteen lines of 1024 samples (0.01875 x 48000 + 64 = 964, the next power of two).
  EXPECT_EQ(tank.springs[0].n, 1024u);
  EXPECT_EQ(tank.springs[0].buffer.size(), 16u * 1024u);
  const struct {
    int sections;
  } expected[] = {{9}, {9}, {9}};
  for (int i = 0; i < 3; ++i) {
    const engine::SpringLineSet& s = tank.springs[static_cast<std::size_t>(i)];
    EXPECT_EQ(s.allpass_sections, static_cast<std::uint64_t>(expected[i].sections)) << i;
    EXPECT_GE(s.read_delay, 24.0);
    EXPECT_LE(s.read_delay, 1024.0 - 8.0);
    EXPECT_GE(s.output_gain, 0.25);
    EXPECT_LE(s.output_gain, 1.6);
    EXPECT_EQ(s.gain[7], s.target_gain[7]);  // the first tuning sets the gains at once
  }
  // Spring 1 at 300 Hz: T = 300/180 x 0.033 / 0.6791... s, n = 9.
  const double t = 300.0 / 180.0 * 0.033 / 0.6791236066388202;
  const double tau = 0.5341885548978129 / (1.4658114451021871 - 1.3650076118501129 * std::cos(2.0 * std::numbers::pi * 1000.0 / 48000));
  EXPECT_DOUBLE_EQ(tank.springs[0].read_delay, (48000 * t - 8.0 * 9 * tau) / 8.0);
  const double c = std::pow(10.0, -3.0 * 2.0 * t / 2.99);
  EXPECT_DOUBLE_EQ(tank.springs[0].target_gain[0], std::pow(c, 1.0 / 16.0));
}

TEST(Vesk58Effects, SpringRingsAndDecays) {
  SpringTank tank = spring_tank_new(48000);
  double early = 0.0, late = 0.0;
  for (int i = 0; i < 48000 * 3; ++i) {
    double l = 0.0, r = 0.0;
    const double x = i < 480 ? std::sin(i * 0.2) * 0.5 : 0.0;
    spring_tank_step(tank, 2.0, x, x, l, r);
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
    if (i > 2400 && i < 24000) early = std::max(early, std::abs(l));
    if (i > 48000 * 2) late = std::max(late, std::abs(l));
  }
  EXPECT_GT(early, 1e-3);
  EXPECT_LT(late, early * 0.1);
}

// At pressure 0 every stage of a spring multiplies by C^(1/16), C = 10^(−3 × 2T / 2.99), and a trip
// round its sixteen stages takes 2T at 1 kHz (the stage delays leave room for the allpasses' group
// delay there): 60 dB in 2.99 s, whatever the spring's T. At another frequency f the trip takes
// 16·n·(τ(f) − τ(1 kHz)) samples more, τ(f) = (1 − a²) / (1 + a² − 2|a|·cos 2πf/rate) being one
// allpass's group delay, and loses 16 × the stage low-pass's |k / (1 − (1 − k)e^(−jω))| on top of C;
// plus one sample for the feedback. Each spring, heard alone (the others' output gains at 0: their
// tails beat against each other in the mix), must let a 200 Hz burst's tail fall at that rate:
// measured by Schroeder's backward integral of the return's energy (it smooths the echo pattern),
// fitted from 0.3 s to 2.5 s after a smooth half-second burst, the integral running to 6 s (70 dB
// further down). The echoes leave a ripple of about a decibel on the integral, which moves the fitted
// slope of 44 dB by under 1 %.
TEST(Vesk58Effects, EachSpringsTailFallsBySixtyDecibelsInTwoPointNineNineSeconds) {
  constexpr double kF0 = 200.0, kA = kSpringAllpass, kPi = std::numbers::pi;
  constexpr double kTuning[3] = {0.0, 0.6, -0.5};
  for (const double rate : {48000.0, 44100.0, 96000.0}) {
    auto tau = [&](double f) { return (1 - kA * kA) / (1 + kA * kA - 2 * std::fabs(kA) * std::cos(2 * kPi * f / rate)); };
    const double k = 1.0 - std::exp(-2.0 * kPi * std::fmin(0.45 * rate, 8662.5) / rate);
    const double lp_db = 20.0 * std::log10(std::abs(k / (1.0 - (1.0 - k) * std::polar(1.0, -2 * kPi * kF0 / rate))));
    for (std::size_t spring = 0; spring < 3; ++spring) {
      SpringTank tank = spring_tank_new(rate);
      for (std::size_t i = 0; i < 3; ++i)
        if (i != spring) tank.springs[i].output_gain = 0.0;
      const double f = std::clamp((kTuning[spring] * 0.12 + 1.0) * 300.0, 60.0, 360.0);
      const double t = std::clamp(f / 180.0 * 0.033 / 0.6791236066388202, 0.008, 0.15);
      const double sections = static_cast<double>(tank.springs[spring].allpass_sections);
      const double trip = 2.0 * rate * t + 16.0 * sections * (tau(kF0) - tau(1000.0)) + 1.0;
      const double want = (-3.0 * 2.0 * t / 2.99 * 20.0 + 16.0 * lp_db) / (trip / rate);

      const std::size_t burst = static_cast<std::size_t>(0.5 * rate), n = static_cast<std::size_t>(6.5 * rate);
      std::vector<double> energy(n);
      for (std::size_t i = 0; i < n; ++i) {
        const double at = static_cast<double>(i);
        const double x = i < burst ? 0.05 * (0.5 - 0.5 * std::cos(2 * kPi * at / static_cast<double>(burst))) *
                                         std::sin(2 * kPi * kF0 * at / rate)
                                   : 0.0;
        double l = 0.0, r = 0.0;
        spring_tank_step(tank, 1.0, x, x, l, r);
        energy[i] = l * l + r * r;
      }
      for (std::size_t i = n - 1; i-- > 0;) energy[i] += energy[i + 1];
      double sx = 0, sy = 0, sxx = 0, sxy = 0;
      int count = 0;
      for (std::size_t i = burst + static_cast<std::size_t>(0.3 * rate);
           i < burst + static_cast<std::size_t>(2.5 * rate); i += 64) {
        const double time = static_cast<double>(i) / rate, db = 10.0 * std::log10(energy[i]);
        sx += time, sy += db, sxx += time * time, sxy += time * db, ++count;
      }
      const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
      EXPECT_NEAR(slope / want, 1.0, 0.01) << "rate " << rate << " spring " << spring;
    }
  }
}

// The tank's block run in both lane widths against its own sample steps, bit for bit, and the steps'
// output pinned by a hash: a burst of sine and noise, silence, a retune at pressure 0.8, another burst
// (long enough for the sound to reach the tap at 96 kHz). The runs come in blocks of 256 and in uneven
// blocks (odd lengths, single samples, lengths around the band-pass's stretch of 64), on that input and
// on one with tiny, huge, infinite and NaN samples late in it.
TEST(Vesk58Effects, SpringBlockRunsGiveTheStepsBits) {
  constexpr std::size_t kFrames = 16000, kRetune = 8000;
  const struct {
    double rate;
    std::uint64_t hash;
  } cases[] = {{44100.0, 0xe21bd988c78d8d1eull}, {96000.0, 0x24830d52c602c824ull}};
  const std::vector<std::size_t> layouts[] = {{256}, {1, 2, 5, 63, 64, 65, 129, 3, 1, 200}};
  const KernelFormScope restore_forms;
  for (const auto& c : cases) {
    for (const bool hostile : {false, true}) {
      std::vector<float> in_left(kFrames), in_right(kFrames);
      std::uint32_t noise = 0x9e3779b9u;
      for (std::size_t i = 0; i < kFrames; ++i) {
        xorshift32(noise);
        const bool burst = i < 700 || (i > 8500 && i < 8600);
        in_left[i] = burst ? static_cast<float>(0.4 * std::sin(static_cast<double>(i) * 0.11) +
                                                0.2 * (noise / 4294967296.0 - 0.5))
                           : 0.0f;
        in_right[i] = 0.5f * in_left[i];
      }
      if (hostile) {
        const struct {
          std::size_t at;
          float left, right;
        } odd[] = {{9000, 1e-40f, -1e-45f},
                   {9001, -0.0f, 1e-38f},
                   {9500, 1e30f, -3.4028235e38f},
                   {12000, std::numeric_limits<float>::infinity(), 0.25f},
                   {15000, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}};
        for (const auto& o : odd) {
          in_left[o.at] = o.left;
          in_right[o.at] = o.right;
        }
      }
      SpringTank stepped = spring_tank_new(c.rate);
      std::vector<float> want_left(kFrames, 0.1f), want_right(kFrames, -0.1f);
      std::uint64_t hash = 14695981039346656037ull;
      for (std::size_t i = 0; i < kFrames; ++i) {
        if (i == kRetune) spring_tank_tune(stepped, 0.8);
        double l = 0.0, r = 0.0;
        spring_tank_step(stepped, 3.0, in_left[i], in_right[i], l, r);
        for (const float y : {static_cast<float>(l), static_cast<float>(r)})
          hash = (hash ^ std::bit_cast<std::uint32_t>(y)) * 1099511628211ull;
        want_left[i] += static_cast<float>(0.5 * l);
        want_right[i] += static_cast<float>(0.5 * r);
      }
      if (!hostile) {
        EXPECT_EQ(hash, c.hash) << c.rate;
      }
      for (const auto& sizes : layouts) {
        for (const int form : {0, 1, 2}) {
          use_kernel_form(form);
          SpringTank run = spring_tank_new(c.rate);
          std::vector<float> left(kFrames, 0.1f), right(kFrames, -0.1f);
          for (std::size_t at = 0, k = 0; at < kFrames; ++k) {
            const std::size_t m = std::min(sizes[k % sizes.size()], kFrames - at);
            if (at < kRetune && kRetune < at + m) {  // the retune falls inside this block: split it there
              const std::size_t head = kRetune - at;
              spring_tank_mix(run, 3.0, 0.5, &in_left[at], &in_right[at], &left[at], &right[at], head);
              spring_tank_tune(run, 0.8);
              spring_tank_mix(run, 3.0, 0.5, &in_left[at + head], &in_right[at + head], &left[at + head],
                              &right[at + head], m - head);
            } else {
              if (at == kRetune) spring_tank_tune(run, 0.8);
              spring_tank_mix(run, 3.0, 0.5, &in_left[at], &in_right[at], &left[at], &right[at], m);
            }
            at += m;
          }
          const std::string what = std::to_string(c.rate) + " form " + std::to_string(form) + " blocks " +
                                   std::to_string(sizes.size()) + (hostile ? " hostile" : "");
          EXPECT_EQ(std::memcmp(left.data(), want_left.data(), kFrames * sizeof(float)), 0) << what;
          EXPECT_EQ(std::memcmp(right.data(), want_right.data(), kFrames * sizeof(float)), 0) << what;
        }
      }
    }
  }
}

// A block mixed into outputs that overlap its own send (the returns added where the send is read,
// before it, or after it, where later samples read what earlier ones added) gives every form the
// portable one's bits.
TEST(Vesk58Effects, SpringMixIntoItsOwnSendGivesEveryFormTheSameBits) {
  constexpr std::size_t kFrames = 9000, kSend = 70;  // the send starts kSend floats into the buffer
  const std::ptrdiff_t shifts[] = {-70, -3, 0, 3, 70};  // where the outputs start, from the send's start
  const KernelFormScope restore_forms;
  for (const std::ptrdiff_t shift : shifts) {
    std::vector<float> want_left, want_right;
    double want_peak = 0.0;
    for (const int form : {0, 1, 2}) {
      use_kernel_form(form);
      std::vector<float> left(kFrames + 2 * kSend), right(kFrames + 2 * kSend);
      for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(0.4 * std::sin(static_cast<double>(i) * 0.13));
        right[i] = static_cast<float>(0.3 * std::cos(static_cast<double>(i) * 0.07));
      }
      SpringTank tank = spring_tank_new(44100.0);
      const std::ptrdiff_t out = static_cast<std::ptrdiff_t>(kSend) + shift;
      const double peak = spring_tank_mix(tank, 2.0, 0.5, left.data() + kSend, right.data() + kSend,
                                          left.data() + out, right.data() + out, kFrames);
      if (form == 0) {
        want_left = left;
        want_right = right;
        want_peak = peak;
        continue;
      }
      const std::string what = "form " + std::to_string(form) + " shift " + std::to_string(shift);
      EXPECT_EQ(peak, want_peak) << what;
      EXPECT_EQ(std::memcmp(left.data(), want_left.data(), left.size() * sizeof(float)), 0) << what;
      EXPECT_EQ(std::memcmp(right.data(), want_right.data(), right.size() * sizeof(float)), 0) << what;
    }
  }
}

// A block whose two outputs are one buffer, overlap one another a few floats apart (where a float takes
// one sample's left return and another's right, in the samples' order) or lie apart, and whose send
// holds a NaN and infinities: every form gives the portable one's bits and peak.
TEST(Vesk58Effects, SpringMixIntoOutputsThatMeetGivesEveryFormTheSameBits) {
  constexpr std::size_t kFrames = 9600, kPad = 16;  // (the first returns come some 3,500 samples in)
  // Where the right output starts, from the left's start.
  const std::ptrdiff_t offsets[] = {0, 3, -5, 8, static_cast<std::ptrdiff_t>(kFrames + kPad)};
  std::vector<float> in_left(kFrames), in_right(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    in_left[i] = i < 900 ? static_cast<float>(0.4 * std::sin(static_cast<double>(i) * 0.09)) : 0.0f;
    in_right[i] = 0.25f * in_left[i];
  }
  in_left[4000] = std::numeric_limits<float>::infinity();
  in_right[4001] = -std::numeric_limits<float>::infinity();
  in_left[5000] = std::numeric_limits<float>::quiet_NaN();
  const KernelFormScope restore_forms;
  for (const std::ptrdiff_t offset : offsets) {
    std::vector<float> want;
    double want_peak = 0.0;
    for (const int form : {0, 1, 2}) {
      use_kernel_form(form);
      std::vector<float> out(2 * kFrames + 3 * kPad);
      for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<float>(0.1 * std::cos(0.3 * static_cast<double>(i)));
      SpringTank tank = spring_tank_new(44100.0);
      float* const left = out.data() + kPad;
      double peak = 0.0;
      for (std::size_t at = 0; at < kFrames; at += 300)
        peak = std::max(peak, spring_tank_mix(tank, 2.0, 0.5, &in_left[at], &in_right[at], left + at,
                                              left + offset + static_cast<std::ptrdiff_t>(at), 300));
      // The NaN the send carries reaches the outputs; which sign a NaN made from NaNs takes is the
      // compiler's choice of operand order (an unoptimised build's forms differ), so any NaN is one.
      for (float& x : out)
        if (std::isnan(x)) x = std::numeric_limits<float>::quiet_NaN();
      if (form == 0) {
        want = out;
        want_peak = peak;
        continue;
      }
      const std::string what = "form " + std::to_string(form) + " offset " + std::to_string(offset);
      EXPECT_EQ(peak, want_peak) << what;
      EXPECT_EQ(std::memcmp(out.data(), want.data(), out.size() * sizeof(float)), 0) << what;
    }
  }
}

// Read delays whose position floors onto the row a whole lag behind at every write index, and ones
// so close above a whole sample that the position's rounding reaches the next row at some indices:
// every form gives the portable one's bits with either.
TEST(Vesk58Effects, SpringReadDelaysNearAWholeSampleGiveEveryFormTheSameBits) {
  constexpr std::size_t kFrames = 4096, kBlock = 512;
  const double delays[] = {443.0,
                           443.5,
                           std::nextafter(444.0, 0.0),
                           443.0 + 0x1p-40,
                           std::nextafter(443.0, 1000.0),
                           std::nextafter(24.0, 1000.0)};
  std::vector<float> in_left(kFrames), in_right(kFrames);
  std::uint32_t noise = 0x9e3779b9u;
  for (std::size_t i = 0; i < kFrames; ++i) {
    xorshift32(noise);
    in_left[i] = i < 1500 ? static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.05) +
                                               0.3 * (noise / 4294967296.0 - 0.5))
                          : 0.0f;
    in_right[i] = -0.5f * in_left[i];
  }
  const KernelFormScope restore_forms;
  for (std::size_t d = 0; d < std::size(delays); ++d) {
    const double delay = delays[d];
    std::vector<float> want_left, want_right;
    for (const int form : {0, 1, 2}) {
      use_kernel_form(form);
      SpringTank tank = spring_tank_new(48000.0);
      for (engine::SpringLineSet& s : tank.springs) s.read_delay = delay;
      std::vector<float> left(kFrames), right(kFrames);
      for (std::size_t at = 0; at < kFrames; at += kBlock)
        spring_tank_mix(tank, 2.0, 0.5, &in_left[at], &in_right[at], &left[at], &right[at], kBlock);
      if (form == 0) {
        want_left = left;
        want_right = right;
        continue;
      }
      const std::string what = "delay " + std::to_string(d) + " form " + std::to_string(form);
      EXPECT_EQ(std::memcmp(left.data(), want_left.data(), kFrames * sizeof(float)), 0) << what;
      EXPECT_EQ(std::memcmp(right.data(), want_right.data(), kFrames * sizeof(float)), 0) << what;
    }
  }
}

}  // namespace
}  // namespace vesk::test
