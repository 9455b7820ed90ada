// How the Gorrin's oscillator starts: a new voice's phase at 0 and its sub-oscillator's cycle count
// at 4, so that the first sample of the ramp, the pulse and the sub-oscillator stands half-way up the
// jump of a wrap, the first half cycle follows from there, and the sub-oscillator's first cycle takes
// each mode's first level; the LFO starts at phase 0, the noise from the voice's seed. Heard sample by
// sample from the note on through the high-pass, the two low-pass sections and the gate's 2 ms rise.
// A key that brings another sample rate makes the voice again, as new, at that rate.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string_view>
#include <vector>

#include "engine/core/engine_sound.h"
#include "engine/dsp/control_laws.h"
#include "engine/voices/gorrin/gorrin_model.h"
#include "keyboard_rig.h"
#include "signals.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace gorrin_start {

using vesk::test::blep_step;
using test::KeyboardRig;
using test::Setting;

constexpr double kPi = std::numbers::pi;
// The key 93 on these switches sounds 440 Hz: at 56,320 Hz a phase step of exactly 1/128.
constexpr double kRate = 56320.0, kNote = 93.0, kVolume = 0.5;

// The sub-oscillator's level of cycle c: an octave down, two octaves down, or +1 one cycle in four
// and −1/3 the others.
double sub_level(int mode, std::uint64_t c) {
  if (mode == 0) return c % 2 == 0 ? 1.0 : -1.0;
  if (mode == 1) return (c & 2) == 0 ? 1.0 : -1.0;
  return c % 4 == 0 ? 1.0 : -1.0 / 3.0;
}

struct Case {
  const char* name;
  double saw, pulse, sub, noise;
  double width = 0.5, pw_source = 1, sub_mode = 0, lfo_wave = 0;
  bool starts_at_nothing = false;  // every source's jump is centred on 0
};

// The panel for a case: the mix, the filter wide open (20 kHz, no resonance, no key follow, no
// envelope), no LFO on pitch or cutoff, the amplifier on the gate, the switches that put the key 93 at
// 440 Hz, no glide; the LFO at its fastest, the envelope's attack 2 ms up to a sustain of 1.
std::vector<Setting> panel(const Case& c) {
  return {{"saw_level", c.saw},   {"pulse_level", c.pulse}, {"sub_level", c.sub},      {"noise_level", c.noise},
          {"pulse_width", c.width}, {"pw_source", c.pw_source}, {"sub_mode", c.sub_mode}, {"lfo_wave", c.lfo_wave},
          {"lfo_rate", 30},      {"lfo_pitch", 0},         {"lfo_cutoff", 0},         {"vcf_cut", 20000},
          {"resonance", 0},       {"env_mod", 0},           {"filter_key", 0},         {"hpf_cut", 20},
          {"vca_mode", 1},        {"volume", kVolume},      {"attack", 0.002},         {"decay", 0.1},
          {"sustain", 1},         {"env_trigger", 0},       {"tuning", 0},             {"bend", 0},
          {"vco_range", 1},       {"transpose", 1},         {"glide", 0}};
}

// A key's value through the design's ageing trim, (v × scale + offset) × gain clamped to 0..1.
double trimmed(const KeyboardRig& r, std::string_view key, double x) {
  const ControlCorrections& trims = r.e.sound.report.control_trims;
  const auto it = trims.find(key);
  return it == trims.end() ? x : std::clamp((x * it->second.scale + it->second.offset) * it->second.health, 0.0, 1.0);
}

// The voice's first `frames` samples by its laws at `rate`, its phase step 440 / rate. Each sample: the
// LFO steps from phase 0 before it is read; the noise state (round(note) ^ 0x2545F491 at the note) steps; the envelope steps; the smoothed
// gate moves 1 / (0.002 × rate) of its way to the open gate; the ramp 2p − 1, the pulse and the sub
// read at the phase p before it steps, p from 0, the sub's cycle count from 4; the mix at 0.7 over the
// levels' sum; the one-pole high-pass h += (1 − a)(x − h), x − h; two equal low-pass sections, each
// the bilinear low-pass at the cutoff with Q 1/√2 × 5.657^resonance (the cookbook's design, its gain
// at DC one), in direct form; the volume times the smoothed gate.
std::vector<double> first_samples(KeyboardRig& r, const Case& c, std::size_t frames, double rate = kRate) {
  const double dt = 440.0 / rate;
  const GorrinKeys& keys = gorrin_engine_keys(r.e);
  const double lo = keys.vcf_cut_bounds->min, hi = keys.vcf_cut_bounds->max;
  const double base = lo * std::pow(hi / lo, trimmed(r, "vcf_cut", std::clamp(std::log(20000.0 / lo) / std::log(hi / lo), 0.0, 1.0)));
  const double res = trimmed(r, "resonance", apply_control_taper(keys.resonance.taper, 0.0));
  const double env_octaves = 5.0 * std::clamp(trimmed(r, "env_mod", apply_control_taper(keys.env_mod.taper, 0.0)), 0.0, 1.0);
  const double q = std::clamp(0.70710678 * std::pow(5.65685425898476, res), 0.5, 8.0);
  const double a = std::exp(-2.0 * kPi * 20.0 / rate), k = 1.0 / (0.002 * rate);
  const double norm = 0.7 / std::max(c.saw + c.pulse + c.sub + c.noise, 1.0);
  const double attack = std::round(0.002 * rate);
  const double lfo_rate = r.values()[r.e.instance.controls.index_of("lfo_rate").value];
  vesk::test::WhiteNoise noise_state{static_cast<std::uint32_t>(std::lround(kNote)) ^ 0x2545F491u};
  double phase = 0.0, lfo = 0.0, gate = 0.0, h = 0.0;
  std::uint64_t cycle = 4;
  double s1[4] = {}, s2[4] = {};  // each section's x1, x2, y1, y2
  std::vector<double> out(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    lfo += lfo_rate / rate;
    if (lfo >= 1.0) lfo -= 1.0;
    const double wave = c.lfo_wave == 0 ? 1.0 - 4.0 * std::fabs(lfo - 0.5) : (lfo < 0.5 ? 1.0 : -1.0);
    noise_state.step();
    const double env = std::min(static_cast<double>(n + 1) / attack, 1.0);
    gate += k * (1.0 - gate);
    double w = c.width * (c.pw_source == 0 ? 1.0 + 0.9 * wave : c.pw_source == 2 ? 1.0 - 0.9 * env : 1.0);
    if (w > 0.5) w = 1.0 - w;
    w = std::clamp(w, 0.02, 0.5);
    const double p = phase;
    const double ramp = 2.0 * p - 1.0 - blep_step(p, dt);
    const double naive = (p < w ? 1.0 : -1.0) + blep_step(p, dt) - blep_step(p - w < 0.0 ? p - w + 1.0 : p - w, dt);
    const double pulse = (naive - (2.0 * w - 1.0)) / (2.0 * (1.0 - w));
    const int mode = static_cast<int>(c.sub_mode);
    double sub = sub_level(mode, cycle);
    if (p < dt) sub += -blep_step(p, dt) * (sub_level(mode, cycle - 1) - sub) / 2.0;
    else if (p > 1.0 - dt) sub += blep_step(p, dt) * (sub_level(mode, cycle + 1) - sub) / 2.0;
    phase = p + dt;
    if (phase >= 1.0) phase -= 1.0, ++cycle;
    const double noise = vesk::test::WhiteNoise::draw(noise_state.state);
    double x = norm * (c.saw * ramp + c.pulse * pulse + c.sub * sub + c.noise * noise);
    h += (1.0 - a) * (x - h);
    x -= h;
    const double fc = std::clamp(base * std::exp2(env_octaves * env), 10.0, 0.45 * rate);
    const double omega = 2.0 * kPi * fc / rate, alpha = std::sin(omega) / (2.0 * q), cw = std::cos(omega);
    const double b0 = (1.0 - cw) / 2.0 / (1.0 + alpha), b1 = (1.0 - cw) / (1.0 + alpha);
    const double a1 = -2.0 * cw / (1.0 + alpha), a2 = (1.0 - alpha) / (1.0 + alpha);
    for (double* s : {s1, s2}) {
      const double y = b0 * x + b1 * s[0] + b0 * s[1] - a1 * s[2] - a2 * s[3];
      s[1] = s[0], s[0] = x, s[3] = s[2], s[2] = y;
      x = y;
    }
    out[n] = kVolume * gate * x;
  }
  return out;
}

TEST(GorrinStart, ANewVoiceStartsItsOscillatorAtPhaseZeroHalfWayUpAWrapAndRunsItsFirstCyclesByItsLaws) {
  const Case cases[] = {
      {"ramp", 1, 0, 0, 0, 0.5, 1, 0, 0, true},
      {"square", 0, 1, 0, 0, 0.5, 1, 0, 0, true},
      {"narrow pulse", 0, 1, 0, 0, 0.2},
      {"pulse on the triangle LFO", 0, 1, 0, 0, 0.4, 0, 0, 0},
      {"pulse on the square LFO", 0, 1, 0, 0, 0.2, 0, 0, 1},
      {"pulse on the envelope", 0, 1, 0, 0, 0.45, 2},
      {"sub an octave down", 0, 0, 1, 0, 0.5, 1, 0, 0, true},
      {"sub two octaves down", 0, 0, 1, 0, 0.5, 1, 1, 0, true},
      {"sub one cycle in four", 0, 0, 1, 0, 0.5, 1, 2},
      {"noise", 0, 0, 0, 1},
      {"all four", 0.7, 0.5, 0.6, 0.3, 0.3, 1, 2},
  };
  constexpr std::size_t kFrames = 4 * 128;  // four of the oscillator's cycles, one of the slowest sub's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardRig r("gorrin", kRate);
    for (const Setting& s : panel(c)) r.set(s.first, s.second);
    EXPECT_EQ(r.e.sound.ageing.pitch_offset_cents, 0.0);
    EXPECT_EQ(r.e.sound.ageing.wander_depth_cents, 0.0);
    EXPECT_EQ(r.e.sound.ageing.vca_bleed, 0.0);
    EXPECT_EQ(r.e.sound.ageing.resonance_skew, 0.0);
    EXPECT_EQ(r.e.sound.ageing.dropout_length_s, 0.0);
    ASSERT_TRUE(gorrin_engine_keys(r.e).vcf_cut_bounds.has_value());
    r.on(kNote);
    const std::vector<float> got = r.render(kFrames);
    ASSERT_EQ(gorrin_voice(r.e)->target_hz, 440.0);
    const std::vector<double> want = first_samples(r, c, kFrames);
    // The ramp, the square and the two square subs start half-way up a jump from −1 to +1 (or +1 to
    // −1): their first sample is nothing.
    if (c.starts_at_nothing) {
      EXPECT_EQ(got[0], 0.0f);
    }
    // f64 sums stored as f32, within ±0.35: they agree to its rounding, 3e-8. 2e-7 fails a phase
    // started a thousandth of a step away, or a first cycle at another level.
    double loudest = 0.0;
    for (std::size_t n = 0; n < kFrames; ++n) loudest = std::max(loudest, std::fabs(want[n]));
    for (std::size_t n = 0; n < kFrames; ++n) {
      if (std::fabs(static_cast<double>(got[n]) - want[n]) > 2e-7) {
        ADD_FAILURE() << "sample " << n << ": " << got[n] << " against " << want[n];
        break;
      }
    }
    EXPECT_GT(loudest, 0.05);
  }
}

// The voice is made by the first key and lives on: a key struck while it sounds sets the pitch and
// restarts the envelope but leaves the oscillator's phase, the sub-oscillator's cycle count and the
// LFO running. A second strike of the same key in the middle of a block's run, with the amplifier on
// the gate, leaves the first voice's samples as they were.
TEST(GorrinStart, AKeyStruckOnTheSoundingVoiceLeavesItsOscillatorRunning) {
  const Case c = {"ramp and sub", 0.8, 0, 0.6, 0, 0.5, 1, 2};
  constexpr std::size_t kFrames = 4 * 128, kStrike = 200;
  for (const double trigger : {0.0, 1.0}) {  // GATE (no new strike over a held key) and G+T (a strike)
    SCOPED_TRACE(trigger);
    KeyboardRig r("gorrin", kRate);
    for (const Setting& s : panel(c)) r.set(s.first, s.second);
    r.set("env_trigger", trigger);
    r.on(kNote);
    std::vector<float> got = r.render(kStrike);
    r.on(kNote);
    const std::vector<float> rest = r.render(kFrames - kStrike);
    got.insert(got.end(), rest.begin(), rest.end());
    const std::vector<double> want = first_samples(r, c, kFrames);
    for (std::size_t n = 0; n < kFrames; ++n)
      if (std::fabs(static_cast<double>(got[n]) - want[n]) > 2e-7) {
        ADD_FAILURE() << "sample " << n << ": " << got[n] << " against " << want[n];
        break;
      }
  }
}

// A key that brings a sample rate more than half a hertz from the voice's drops the voice and makes
// it again at the new rate: its phase from 0, its sub-oscillator's count from 4, its LFO from phase 0,
// its noise from the key's seed and its filters empty, as at the first key, and its phase step 440 Hz
// over the new rate. A rate within half a hertz keeps the voice running at its own rate.
TEST(GorrinStart, AKeyAtANewSampleRateMakesTheVoiceAgainAtThatRate) {
  const Case c = {"all four", 0.7, 0.5, 0.6, 0.3, 0.3, 1, 2};
  struct RateCase {
    double rate;
    bool made_again;
  };
  // 28,160 Hz and 112,640 Hz put the step at 1/64 and 1/256; 56,320.4 Hz is within half a hertz.
  const RateCase cases[] = {{28160.0, true}, {112640.0, true}, {kRate + 0.4, false}, {kRate - 0.4, false}};
  constexpr std::size_t kBefore = 300, kFrames = 4 * 256;  // the first key's run ends a third into a cycle
  for (const RateCase& rc : cases) {
    SCOPED_TRACE(rc.rate);
    KeyboardRig r("gorrin", kRate);
    for (const Setting& s : panel(c)) r.set(s.first, s.second);
    r.on(kNote);
    const std::vector<float> before = r.render(kBefore);
    set_sample_rate(r.e, rc.rate);
    note_on_entry(r.e, false, kNote, rc.rate);
    const std::vector<float> got = r.render(kFrames);
    EXPECT_EQ(gorrin_voice(r.e)->sample_rate, rc.made_again ? rc.rate : kRate);
    std::vector<double> want;
    if (rc.made_again) {
      want = first_samples(r, c, kFrames, rc.rate);
    } else {
      want = first_samples(r, c, kBefore + kFrames);
      want.erase(want.begin(), want.begin() + kBefore);
    }
    // As at the first key: f64 sums within ±0.35 stored as f32 agree to 3e-8; 2e-7 fails a phase, a
    // sub count, an LFO or a noise carried over, or a step at the old rate.
    double loudest = 0.0;
    for (std::size_t n = 0; n < kFrames; ++n) loudest = std::max(loudest, std::fabs(want[n]));
    for (std::size_t n = 0; n < kFrames; ++n)
      if (std::fabs(static_cast<double>(got[n]) - want[n]) > 2e-7) {
        ADD_FAILURE() << "sample " << n << ": " << got[n] << " against " << want[n];
        break;
      }
    EXPECT_GT(loudest, 0.05);
  }
}

}  // namespace gorrin_start
}  // namespace
}  // namespace vesk::engine
