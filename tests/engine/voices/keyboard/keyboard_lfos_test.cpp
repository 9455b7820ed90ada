// The Belvo's and the Fennok's LFOs read sample by sample through a gain they move: the Belvo's
// tremolo and the Fennok's pan, each against the same note without it. Their waves at their rates
// from a phase of nothing, the Belvo's fade-in growing in a straight line and its rates locked to
// the tempo, their random waves holding or gliding between draws at each cycle's end.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "keyboard_rig.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace keyboard_lfos {

using test::KeyboardRig;
using test::Setting;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;
constexpr std::size_t kFrames = 72000;

// The Belvo's oscillator 1 sine alone through an open low-pass, its amplifier envelope held at one,
// nothing else moved by the LFOs, no gate pattern or effects.
const std::vector<Setting> kBelvoSine = {
    {"voice_mode", 0},   {"osc1_wave", 3},    {"osc1_fine", 0},    {"osc1_drift", 0},    {"mix_osc1", 0.5},
    {"mix_osc2", 0},     {"saw_mix", 0},      {"mix_noise", 0},    {"mix_feedback", 0},  {"lfo1_pitch", 0},
    {"lfo2_pitch", 0},   {"lfo1_filter", 0},  {"lfo2_filter", 0},  {"osc1_pwm", 0},      {"osc2_pwm", 0},
    {"vcf_cut", 12000},  {"vcf_res", 0},      {"vcf_env", 0},      {"vcf_key", 0},       {"beam", 0},
    {"gate_depth", 0},   {"glide_on", 0},     {"fx_chorus_on", 0}, {"fx_delay_on", 0},   {"fx_reverb_on", 0},
    {"aeg_a", 0.001},    {"aeg_s", 1},        {"lfo1_amp", 0},     {"lfo2_amp", 0},      {"lfo1_fade", 0},
    {"lfo2_fade", 0},    {"lfo1_sync", 0},    {"lfo2_sync", 0},    {"host_tempo", 120}};

// The ratio of two renders of the same note, one with the extra settings, at the samples where the
// reference is loud enough for f32 rounding to stay far below (every 97th of them).
struct Ratio {
  std::vector<std::size_t> at;
  std::vector<double> value;
};
Ratio ratio_of(const char* fixture, const std::vector<Setting>& base, const std::vector<Setting>& shared,
               const std::vector<Setting>& extra, double note) {
  const auto play = [&](bool with) {
    KeyboardRig r(fixture);
    for (const auto& [k, v] : base) r.set(k, v);
    for (const auto& [k, v] : shared) r.set(k, v);
    if (with)
      for (const auto& [k, v] : extra) r.set(k, v);
    r.on(note);
    return r.render(kFrames);
  };
  const std::vector<float> ref = play(false), out = play(true);
  double top = 0.0;
  for (float x : ref) top = std::fmax(top, std::fabs(static_cast<double>(x)));
  Ratio r;
  for (std::size_t n = 480; n < kFrames; n += 97)
    if (std::fabs(ref[n]) > 0.2 * top) {
      r.at.push_back(n);
      r.value.push_back(static_cast<double>(out[n]) / static_cast<double>(ref[n]));
    }
  EXPECT_GT(r.at.size(), 200u);
  return r;
}

// The largest error of a run of samples and where it was.
struct Worst {
  double error = 0.0;
  std::size_t at = 0;
  void take(double e, std::size_t n) {
    if (!(std::fabs(e) <= error)) error = std::isnan(e) ? HUGE_VAL : std::fabs(e), at = n;
  }
};

// The LFO's phase at output sample n: it steps by rate / rate of samples before each sample is made.
double phase_at(std::size_t n, double hz) {
  const double p = static_cast<double>(n + 1) * hz / kRate;
  return p - std::floor(p);
}
// A sample this close to a jump of the wave may fall either side of it.
bool near_jump(double p, std::initializer_list<double> jumps) {
  for (double j : jumps)
    if (std::fabs(p - j) < 1e-6 || std::fabs(p - j - 1.0) < 1e-6 || std::fabs(p - j + 1.0) < 1e-6) return true;
  return false;
}

TEST(BelvoLfos, EachWaveAtItsRateFadedInOverItsFadeTimeMovesTheTremolo) {
  struct Case {
    const char* name;
    std::vector<Setting> lfo;  // both renders
    const char* amp_key;
    double amp, hz, fade;
    std::function<double(double)> wave;
    std::initializer_list<double> jumps;
  };
  const auto tri = [](double p) { return 1.0 - 4.0 * std::fabs(p - 0.5); };
  const auto saw = [](double p) { return 2.0 * p - 1.0; };
  const auto sqr = [](double p) { return p < 0.5 ? 1.0 : -1.0; };
  // On the tempo (120 here, two beats a second), x = ln(rate / 0.05) / ln 1000 picks 4, 2, 1, 1/2,
  // 1/4 or 1/8 beats a cycle by floor(5x): the rates where x is 0.3 and just over 0.5 pick 2 and 1.
  const double rate_x_0_3 = 0.05 * std::pow(1000.0, 0.3), rate_x_0_5 = 0.05 * std::pow(1000.0, 0.5) * 1.01;
  const Case cases[] = {
      {"triangle", {{"lfo1_wave", 0}, {"lfo1_rate", 3}}, "lfo1_amp", 1.0, 3.0, 0.0, tri, {}},
      {"saw, the tremolo turned over", {{"lfo2_wave", 1}, {"lfo2_rate", 2.5}}, "lfo2_amp", -1.0, 2.5, 0.0, saw, {0.0}},
      {"square at 0.6", {{"lfo1_wave", 2}, {"lfo1_rate", 4}}, "lfo1_amp", 0.6, 4.0, 0.0, sqr, {0.0, 0.5}},
      {"triangle faded in over 0.8 s", {{"lfo2_wave", 0}, {"lfo2_rate", 5}, {"lfo2_fade", 0.8}}, "lfo2_amp", 1.0, 5.0,
       0.8, tri, {}},
      {"synced, 4 beats", {{"lfo1_wave", 1}, {"lfo1_rate", 0.05}, {"lfo1_sync", 1}}, "lfo1_amp", 1.0, 0.5, 0.0, saw,
       {0.0}},
      {"synced, 2 beats", {{"lfo1_wave", 1}, {"lfo1_rate", rate_x_0_3}, {"lfo1_sync", 1}}, "lfo1_amp", 1.0, 1.0, 0.0, saw,
       {0.0}},
      {"synced, 1 beat", {{"lfo2_wave", 1}, {"lfo2_rate", rate_x_0_5}, {"lfo2_sync", 1}}, "lfo2_amp", 1.0, 2.0,
       0.0, saw, {0.0}},
      {"synced, 1/8 beat", {{"lfo1_wave", 1}, {"lfo1_rate", 50}, {"lfo1_sync", 1}}, "lfo1_amp", 1.0, 16.0, 0.0, saw,
       {0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ratio r = ratio_of("belvo", kBelvoSine, c.lfo, {{c.amp_key, c.amp}}, 57);
    Worst worst;
    for (std::size_t i = 0; i < r.at.size(); ++i) {
      const std::size_t n = r.at[i];
      const double p = phase_at(n, c.hz);
      if (near_jump(p, c.jumps)) continue;
      // The voice is n + 1 samples old at output sample n.
      const double fade = c.fade > 0.0 ? std::fmin(static_cast<double>(n + 1) / (kRate * c.fade), 1.0) : 1.0;
      const double l = c.wave(p) * fade;
      // The tremolo's gain 1 − 0.5 |a| (1 − sign(a) l).
      const double gain = 1.0 - 0.5 * std::fabs(c.amp) * (1.0 - (c.amp < 0.0 ? -1.0 : 1.0) * l);
      worst.take(r.value[i] - gain, n);
    }
    // Two f32 renders: a few parts in 10^7 of a loud sample each.
    EXPECT_LT(worst.error, 2e-6) << "at sample " << worst.at;
  }
}

// The values an LFO takes sample by sample, read from the tremolo at full depth: l = 2 × gain − 1.
std::vector<double> lfo_values(const Ratio& r) {
  std::vector<double> l;
  for (double g : r.value) l.push_back(2.0 * g - 1.0);
  return l;
}

TEST(BelvoLfos, TheSampleAndHoldHoldsOneDrawEachCycleAndTheRandomWaveGlidesBetweenDrawsBySmoothstep) {
  constexpr double kHz = 3.0;
  // Sample and hold: one level through each cycle, a new one from the sample the phase wraps.
  const Ratio held = ratio_of("belvo", kBelvoSine, {{"lfo1_wave", 3}, {"lfo1_rate", kHz}}, {{"lfo1_amp", 1}}, 57);
  const std::vector<double> h = lfo_values(held);
  int steps = 0;
  for (std::size_t i = 1; i < h.size(); ++i) {
    ASSERT_LE(std::fabs(h[i]), 1.0 + 4e-6);
    const auto cycle = [&](std::size_t j) { return std::floor(static_cast<double>(held.at[j] + 1) * kHz / kRate); };
    if (cycle(i) == cycle(i - 1)) {
      ASSERT_NEAR(h[i], h[i - 1], 4e-6) << "sample " << held.at[i];
    } else if (std::fabs(h[i] - h[i - 1]) > 1e-3) {
      ++steps;
    }
  }
  EXPECT_GE(steps, 3);  // a new draw equal to the last to a thousandth is rare

  // Random: prev + p²(3 − 2p)(next − prev) within a cycle. Two samples of each cycle give its two
  // levels; every other sample of the cycle must lie on the curve between them, and each cycle must
  // start where the one before it ended.
  const Ratio glide = ratio_of("belvo", kBelvoSine, {{"lfo2_wave", 4}, {"lfo2_rate", kHz}}, {{"lfo2_amp", 1}}, 57);
  const std::vector<double> g = lfo_values(glide);
  const auto smooth = [](double p) { return p * p * (3.0 - 2.0 * p); };
  double last_next = std::nan("");
  std::size_t i = 0;
  int cycles = 0;
  while (i < g.size()) {
    const double cycle = std::floor(static_cast<double>(glide.at[i] + 1) * kHz / kRate);
    std::size_t end = i;
    while (end < g.size() && std::floor(static_cast<double>(glide.at[end] + 1) * kHz / kRate) == cycle) ++end;
    if (end - i >= 6) {
      const std::size_t a = i, b = end - 1;
      const double sa = smooth(phase_at(glide.at[a], kHz)), sb = smooth(phase_at(glide.at[b], kHz));
      // g = prev (1 − s) + next s at both ends of the cycle's samples.
      const double next = (g[b] * (1.0 - sa) - g[a] * (1.0 - sb)) / (sb - sa);
      const double prev = (g[a] - next * sa) / (1.0 - sa);
      for (std::size_t j = a + 1; j < b; ++j)
        ASSERT_NEAR(g[j], prev + smooth(phase_at(glide.at[j], kHz)) * (next - prev), 2e-5) << "sample " << glide.at[j];
      if (!std::isnan(last_next)) {
        EXPECT_NEAR(prev, last_next, 2e-5) << "cycle " << cycle;
      }
      last_next = next;
      ++cycles;
    } else {
      last_next = std::nan("");
    }
    i = end;
  }
  EXPECT_GE(cycles, 3);
}

// A synced LFO 1 on the pitch at an eighth of a beat, under a host tempo of ten million beats a
// minute: about 28 turns a sample. Its phase keeps within a turn, so the pitch it moves, and the
// sound, stay finite (taking one turn off at a time, the phase had grown without end).
TEST(BelvoLfos, ASyncedLfoTurningMoreThanOnceASampleKeepsTheSoundFinite) {
  KeyboardRig r("belvo");
  r.set_all({{"lfo1_wave", 1}, {"lfo1_rate", 50}, {"lfo1_sync", 1}, {"lfo1_pitch", 1}, {"lfo1_fade", 0}});
  r.e.host_transport = HostTransport{1e7, 0.0, true};
  r.on(57);
  const std::vector<float> out = r.render(24000);
  EXPECT_TRUE(vesk::test::all_finite(out));
  EXPECT_GT(test::peak_of(out, 4800), 0.01);
}

// The Fennok's oscillator 1 saw alone through filter 1 opened to its top, unmoved by its envelope,
// key or LFOs; no punch, chorus or delay; the level under the output knee. Its pan sits at the
// middle in the reference; LFO 2 moves it by lfo2_pan × L2.
const std::vector<Setting> kFennokSaw = {
    {"osc1_shape", 0},      {"osc_balance", -1},  {"osc_volume", 0.25},   {"osc_sub_level", 0},  {"noise_level", 0},
    {"osc1_fm", 0},         {"osc2_fm", 0},       {"filter_cutoff", 1},   {"filter_res_1", 0},   {"filter_env_1", 0},
    {"filter_key_1", 0},    {"filter_mode_1", 0}, {"filter_saturation", 0}, {"filter_balance", -1}, {"lfo1_pitch1", 0},
    {"lfo1_pw", 0},         {"lfo1_reso", 0},     {"lfo2_shape_amt", 0},  {"lfo2_fm", 0},        {"lfo2_cutoff1", 0},
    {"lfo2_cutoff2", 0},    {"lfo3_amount", 0},   {"mod1_amt", 0},        {"mod2_amt", 0},       {"mod3_amt", 0},
    {"mod5_amt", 0},        {"punch", 0},         {"twin_mode", 0},       {"glide", 0},          {"pan", 0},
    {"chorus_mix", 0},      {"delay_send", 0},    {"env2_attack", 0.001}, {"env2_sustain", 1},   {"env2_time", 0},
    {"volume", 1}};

// The first draws of LFO 2 of the first voice: F = 1 × 0x9E3779B1, the state (F XOR 0x7F4A7C15) ×
// 1664525 + 1013904223 and then a step of the same generator at each cycle's end; each draw is
// (state >> 8) × 2^-23 − 1.
std::vector<double> fennok_lfo2_draws(int count) {
  vesk::test::WhiteNoise noise{0x9E3779B1u ^ 0x7F4A7C15u};
  std::vector<double> draws;
  for (int i = 0; i < count; ++i) draws.push_back(noise.next());
  return draws;
}

TEST(FennokLfos, LfoTwosWavesAtItsRateFromItsSeededDrawsMoveThePan) {
  struct Case {
    const char* name;
    double shape, hz;
    std::function<double(double, int)> wave;  // by phase and cycle
    std::initializer_list<double> jumps;
  };
  const std::vector<double> draws = fennok_lfo2_draws(8);
  const Case cases[] = {
      {"sine", 0, 3.0, [](double p, int) { return std::sin(2.0 * kPi * p); }, {}},
      {"triangle", 1, 2.0, [](double p, int) { return 1.0 - 4.0 * std::fabs(p - 0.5); }, {}},
      {"falling ramp", 2, 2.5, [](double p, int) { return 1.0 - 2.0 * p; }, {0.0}},
      {"square", 3, 4.0, [](double p, int) { return p < 0.5 ? 1.0 : -1.0; }, {0.0, 0.5}},
      // The held draw: the seeded one through the first cycle, then a new one at each wrap.
      {"sample and hold", 4, 3.0, [&](double, int c) { return draws[static_cast<std::size_t>(c)]; }, {0.0}},
      // A straight line from the last draw (nothing before the first) to the held one.
      {"random", 5, 3.0,
       [&](double p, int c) {
         const double prev = c == 0 ? 0.0 : draws[static_cast<std::size_t>(c - 1)];
         return prev + p * (draws[static_cast<std::size_t>(c)] - prev);
       },
       {0.0}},
  };
  constexpr double kDepth = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ratio r =
        ratio_of("fennok", kFennokSaw, {{"lfo2_shape", c.shape}, {"lfo2_rate", c.hz}}, {{"lfo2_pan", kDepth}}, 57);
    Worst worst;
    for (std::size_t i = 0; i < r.at.size(); ++i) {
      const std::size_t n = r.at[i];
      const double cycles = static_cast<double>(n + 1) * c.hz / kRate;
      const double p = cycles - std::floor(cycles);
      if (near_jump(p, c.jumps)) continue;
      // The left channel carries out × cos((q + 1) π / 4): against q = 0, q = 4/π acos(ratio ×
      // cos(π/4)) − 1 = lfo2_pan × L2.
      const double q = 4.0 / kPi * std::acos(r.value[i] * std::cos(kPi / 4.0)) - 1.0;
      worst.take(q / kDepth - c.wave(p, static_cast<int>(std::floor(cycles))), n);
    }
    // A part in 10^6 of the ratio moves q by about as much; over the depth, twice that.
    EXPECT_LT(worst.error, 1e-5) << "at sample " << worst.at;
  }
}

}  // namespace keyboard_lfos
}  // namespace
}  // namespace vesk::engine
