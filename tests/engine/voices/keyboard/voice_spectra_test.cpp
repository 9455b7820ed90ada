// The second-oscillator design's sound against its laws: each harmonic of the two naive oscillators'
// mix (their waves, widths, octave interval, hard sync and mix law) through the two-pole filter at its
// morph or as a band-pass, and the second oscillator's pitch at its semitones and cents; the Gorrin's
// band-limited ramp, pulse and sub-oscillator modes mixed at 0.7 over their levels' sum through its
// high-pass, its two low-pass sections and its volume, its square LFO's bend of the pitch and its
// amplifier's envelope; each of the partials design's four partials at its ratio and its share of its
// tone's gain, the body share and the output gain, through the low-pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <string_view>
#include <vector>

#include "engine/dsp/control_laws.h"
#include "engine/voices/gorrin/gorrin_model.h"
#include "engine/voices/partials/partials_model.h"
#include "engine/voices/second_oscillator/second_oscillator_model.h"
#include "engine/voices/second_oscillator/second_oscillator_voice.h"
#include "keyboard_rig.h"
#include "signals.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace voice_spectra {

using vesk::test::blep_step;
using test::KeyboardRig;

constexpr double kPi = std::numbers::pi;

// A key's value through the design's ageing trim, (v × scale + offset) × gain clamped to 0..1.
double trimmed(const KeyboardRig& r, std::string_view key, double x) {
  const ControlCorrections& trims = r.e.sound.report.control_trims;
  const auto it = trims.find(key);
  return it == trims.end() ? x : std::clamp((x * it->second.scale + it->second.offset) * it->second.health, 0.0, 1.0);
}

// A naive wave by its shape code after its phase has stepped: ramp, pulse, triangle.
double naive(int shape, double phase, double width) {
  switch (shape) {
    case 0: return 2.0 * phase - 1.0;
    case 1: return phase < width ? 1.0 : -1.0;
    default: return 4.0 * std::fabs(phase - 0.5) - 1.0;
  }
}

// Sets the keys the design has and leaves out the others.
void set_present(KeyboardRig& r, std::initializer_list<test::Setting> settings) {
  const ControlTable& table = r.e.instance.controls;
  for (const auto& [key, value] : settings)
    if (table.index_of(key) != table.no_control()) r.set(key, value);
}

// The settings that leave the two oscillators, the mix and the filter alone on the voice: no LFO, no
// envelope on the cutoff, no drive, no key follow, the amplifier's envelope held at its sustain of 1.
void quiet_paths(KeyboardRig& r) {
  set_present(r, {{"lfo_depth", 0}, {"filter_lfo", 0}, {"env_mod", 0}, {"filter_key_track", 0}, {"out_drive", 0},
                  {"attack", 0.001}, {"sustain", 1}, {"envelope2_attack", 0.001}, {"envelope2_sustain", 1},
                  {"tuning", 0}, {"pitch_bend", 0}, {"octave", 0}, {"oscillator2_fine", 0}, {"filter_velocity", 0},
                  {"filter_invert", 0}});
}

// At 56,320 Hz the key 69 steps the first oscillator's phase by exactly 1/128, and a second oscillator
// an octave off by 1/64 or 1/256; with hard sync any interval restarts each 128 samples. So a
// 512-sample stretch of the mix is known point by point from the waves' laws (phases stepped as the
// render steps them, the second one set to 0 before its step when the first wraps): the mix
// (first + level × second) / (1 + level), or (level₁ × first + level × second) × 0.5 in a design with
// a first-oscillator level (its chorus and bit path at nothing). Each harmonic then passes the
// state-variable filter's response, the bilinear image of 1 / (s² + k s + 1) prewarped at the cutoff,
// k = 1 / Q: low × (1 − 2m) + notch × 2m below the morph's middle, notch × (2 − 2m) + high × (2m − 1)
// above, or the band output s / (s² + k s + 1) in the band-pass mode, and is scaled by the volume.
// The samples are f64 sums stored as f32 and the filter runs in f64, so each harmonic lands within a
// few f32 steps of a half-scale signal over the stretch: 1e-5 of full scale.
TEST(SecondOscillatorVoiceSpectrum, EachHarmonicOfTheMixPassesTheFilterAtItsMorph) {
  struct Case {
    int wave1;
    double width1;
    int wave2;
    double width2, semitones, level2;
    bool sync;
    double cutoff, resonance, morph;
    bool band;
    double level1 = -1.0;  // with a level control (the digital path's design), else none
  };
  const Case cases[] = {
      {0, 0.5, 0, 0.5, 0, 0.0, false, 1, 0, 0, false},       // the ramp alone, the filter at its top
      {1, 0.3, 0, 0.5, 12, 1.0, false, 1, 0, 0, false},      // pulse and ramp an octave up, half each
      {2, 0.5, 1, 0.7, -12, 0.6, false, 1, 0, 0, false},     // triangle and a pulse an octave down
      {0, 0.5, 2, 0.5, -12, 0.3, false, 1, 0, 0, false},     // a triangle an octave down
      {1, 0.5, 0, 0.5, 7, 1.0, true, 1, 0, 0, false},        // a fifth up, restarted by the first
      {0, 0.5, 1, 0.4, 5, 0.8, true, 1, 0, 0, false},        // a fourth up, synced pulse
      {0, 0.5, 0, 0.5, 0, 0.0, false, 0.55, 0.4, 0, false},  // low-pass near 900 Hz, some resonance
      {0, 0.5, 0, 0.5, 0, 0.0, false, 0.55, 0.0, 0.25, false},  // half low-pass, half notch
      {0, 0.5, 0, 0.5, 0, 0.0, false, 0.55, 0.0, 0.5, false},   // the notch
      {0, 0.5, 0, 0.5, 0, 0.0, false, 0.55, 0.6, 1.0, false},   // the high-pass
      {1, 0.5, 0, 0.5, 0, 0.0, false, 0.6, 0.7, 0.0, true},     // the band-pass mode
      {0, 0.5, 0, 0.5, 12, 1.0, false, 1, 0, 0, false, 1.0},    // both levels: half of each
      {1, 0.4, 2, 0.5, -12, 0.5, false, 1, 0, 0, false, 0.8},   // 0.8 and 0.5, each halved
      {2, 0.5, 0, 0.5, 7, 0.7, true, 0.7, 0.2, 0, false, 0.0},  // the second alone, synced
  };
  const double rate = 56320.0, kVolume = 0.5;  // resonant ringing on the steps stays under the clip
  const int period = 512, settle = period * 8, measured = period * 8;
  for (const Case& c : cases) {
    const bool level_control = c.level1 >= 0.0;
    KeyboardRig r(level_control ? "second oscillator, digital path" : "second oscillator, plain path", rate);
    quiet_paths(r);
    if (level_control) r.set_all({{"oscillator_level", c.level1}, {"chorus_level", 0}, {"path_mix", 0}});
    r.set_all({{"waveform_position", c.wave1}, {"width", c.width1}, {"oscillator2_waveform", c.wave2},
               {"oscillator2_width", c.width2}, {"oscillator2_frequency", c.semitones},
               {"oscillator2_level", c.level2}, {"oscillator2_sync", c.sync ? 1.0 : 0.0}, {"cutoff", c.cutoff},
               {"resonance", c.resonance}, {"volume", kVolume}});
    set_present(r, {{"filter_morph", c.morph}, {"filter_band", c.band ? 1.0 : 0.0}});  // else low-pass
    r.on(69);
    const std::vector<float> out = r.render(settle + measured);
    const SecondOscillatorDesign& d = second_oscillator_engine_design(r.e);
    ASSERT_TRUE(d.filter && d.amplifier);
    ASSERT_EQ(d.has_oscillator_level, level_control);
    const double w1 = std::clamp(trimmed(r, "width", apply_control_taper(d.width.taper, c.width1)), 0.0, 1.0);
    const double w2 = std::clamp(apply_control_taper(d.osc2_width.taper, c.width2), 0.0, 1.0);
    const double pw1 = std::clamp(0.1 + 0.8 * w1, 0.05, 0.95), pw2 = std::clamp(0.1 + 0.8 * w2, 0.05, 0.95);
    const double gain = trimmed(r, "volume", apply_control_taper(d.volume.taper, kVolume));
    const double fc = 20.0 * std::pow(800.0, trimmed(r, "cutoff", apply_control_taper(d.cutoff.taper, c.cutoff)));
    const double res = trimmed(r, "resonance", apply_control_taper(d.resonance.taper, c.resonance));
    const double k = 1.0 / std::clamp(0.70710678 * std::pow(5.65685425898476, std::clamp(res, 0.0, 1.0)), 0.5, 10.0);
    const double inc1 = 440.0 / rate, inc2 = 440.0 * std::exp2(c.semitones * 100.0 / 1200.0) / rate;
    std::vector<double> mix(settle + measured);
    double p1 = 0.0, p2 = 0.0;
    for (double& x : mix) {
      const double old = p1;
      p1 += inc1;
      p1 -= std::floor(p1);
      if (c.sync && p1 < old) p2 = 0.0;
      p2 += inc2;
      p2 -= std::floor(p2);
      x = level_control ? (c.level1 * naive(c.wave1, p1, pw1) + c.level2 * naive(c.wave2, p2, pw2)) * 0.5
                        : (naive(c.wave1, p1, pw1) + c.level2 * naive(c.wave2, p2, pw2)) / (1.0 + c.level2);
    }
    for (int h = 1; h < period / 2; ++h) {
      std::complex<double> sum = 0.0;
      for (int i = 0; i < period; ++i) sum += mix[settle + i] * std::polar(2.0 / period, -2.0 * kPi * h * i / period);
      const double hz = h * rate / period;
      const vesk::test::SecondOrder s =
          vesk::test::second_order_bilinear(hz, std::clamp(fc, 5.0, 0.45 * rate), k, rate);
      const double m = std::clamp(c.morph, 0.0, 1.0);
      const std::complex<double> response =
          c.band     ? s.band / k
          : m < 0.5 ? s.low * (1.0 - 2.0 * m) + s.notch * (2.0 * m)
                    : s.notch * (2.0 - 2.0 * m) + s.high * (2.0 * m - 1.0);
      const std::complex<double> want = gain * sum * response;
      const std::complex<double> got = vesk::test::tone_of(out, hz, settle, rate);
      EXPECT_LT(std::abs(got - want), 1e-5) << "waves " << c.wave1 << " " << c.wave2 << " semitones " << c.semitones
                                            << " sync " << c.sync << " morph " << c.morph << " band " << c.band
                                            << " harmonic " << h << ": " << std::abs(got) << " against "
                                            << std::abs(want);
    }
  }
}

// With a level control the two oscillators mix as (level × first + level2 × second) × 0.5, so the
// first at nothing leaves the second alone, at 440 Hz × 2^((100 × semitones + cents) / 1200). Its
// ramp through the open low-pass crosses zero once a cycle; over a second of crossings placed by
// linear interpolation the frequency is read to well under a hundredth of a cent.
TEST(SecondOscillatorVoicePitch, TheSecondOscillatorSoundsAtItsSemitonesAndCents) {
  const struct {
    double semitones, cents;
  } cases[] = {{0, 0}, {7, 0}, {-12, 0}, {0, 35}, {-5, -20}, {12, 50}, {3, -50}};
  for (const auto& c : cases) {
    KeyboardRig r("second oscillator, digital path");
    quiet_paths(r);
    r.set_all({{"oscillator_level", 0}, {"oscillator2_level", 1}, {"oscillator2_waveform", 0},
               {"oscillator2_frequency", c.semitones}, {"oscillator2_fine", c.cents}, {"oscillator2_sync", 0},
               {"chorus_level", 0}, {"path_mix", 0}, {"volume", 0.5}});
    r.on(69);
    const std::vector<float> out = r.render(48000 + 4800);
    const double want = 440.0 * std::exp2((100.0 * c.semitones + c.cents) / 1200.0);
    EXPECT_NEAR(test::cents(test::crossing_hz(out, r.rate, 4800), want), 0.0, 0.01)
        << c.semitones << " semitones " << c.cents << " cents";
  }
}


// The Gorrin's sources read at the phase p before it steps: the ramp 2p − 1 less the step at its wrap;
// the pulse +1 below the width w with the step added at its rising edge and taken off at its falling
// one, then (pulse − (2w − 1)) / (2 (1 − w)); the sub-oscillator's level of the cycle count c (square
// an octave or two down, or +1 one cycle in four and −1/3 the others), moved near a wrap towards the
// neighbouring cycle's level by half the difference times the step's size, (1 − t)² just after and
// (1 + t)² just before, so that it stands half-way at the edge.
// At 56,320 Hz a key sounding 440 Hz steps the phase by exactly 1/128, so a 512-sample stretch holds
// whole cycles of every mode, known point by point; each harmonic then passes the one-pole high-pass
// (h += (1 − a)(x − h), x − h, so 1 − (1 − a) / (1 − a z⁻¹)), the two equal low-pass sections (each
// the bilinear image of 1 / (s² + s / Q + 1) prewarped at the cutoff, moved by the key follow and the
// envelope's octaves) and the volume, the amplifier on the gate, which is open. f64 sums stored as
// f32: the tolerance of the other spectra holds.
TEST(GorrinVoiceSpectrum, EachHarmonicOfTheMixedSourcesPassesTheHighPassAndTheTwoSections) {
  struct Case {
    double saw, pulse, width, sub, sub_mode, cutoff, resonance;
    double key_follow = 0.0, env_mod = 0.0;  // the envelope held at its sustain of 1
  };
  const Case cases[] = {
      {1, 0, 0.5, 0, 0, 20000, 0},   {0, 1, 0.5, 0, 0, 20000, 0},  {0, 1, 0.2, 0, 0, 20000, 0},
      {0, 0, 0.5, 1, 0, 20000, 0},   {0, 0, 0.5, 1, 1, 20000, 0},  {0, 0, 0.5, 1, 2, 20000, 0},
      {1, 0.5, 0.35, 0.8, 2, 20000, 0}, {1, 1, 0.45, 1, 1, 20000, 0},  // sums beyond 1: 0.7 over the sum
      {0.6, 0, 0.5, 0, 0, 2500, 0},  {0.6, 0, 0.5, 0, 0, 1500, 0.7},
      {0, 0.1, 0.3, 0.1, 0, 900, 1},  // quiet: the resonant peak stays under the clip
      {1, 0, 0.5, 0, 0, 300, 0.3, 1.0, 0},   // the key 93 follows 33 semitones up from the key 60
      {1, 0, 0.5, 0, 0, 200, 0.3, 0.4, 0.3}, // and the envelope adds 5 × env_mod octaves
  };
  const double rate = 56320.0, kVolume = 0.5;
  const int period = 512, settle = period * 8, measured = period * 8;
  for (const Case& c : cases) {
    KeyboardRig r("gorrin", rate);
    r.set_all({{"saw_level", c.saw}, {"pulse_level", c.pulse}, {"pulse_width", c.width}, {"pw_source", 1},
               {"sub_level", c.sub}, {"sub_mode", c.sub_mode}, {"noise_level", 0}, {"vcf_cut", c.cutoff},
               {"resonance", c.resonance}, {"env_mod", c.env_mod}, {"filter_key", c.key_follow},
               {"sustain", 1}, {"lfo_pitch", 0},
               {"lfo_cutoff", 0}, {"hpf_cut", 20}, {"vca_mode", 1}, {"volume", kVolume}, {"env_trigger", 0},
               {"tuning", 0}, {"bend", 0}, {"vco_range", 1}, {"transpose", 1}, {"glide", 0}});
    r.on(93);
    const std::vector<float> out = r.render(settle + measured);
    const VoiceRecord* v = gorrin_voice(r.e);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->target_hz, 440.0);  // this range and transpose sound the key two octaves down
    ASSERT_EQ(v->clip_count, 0u);
    const GorrinKeys& keys = gorrin_engine_keys(r.e);
    ASSERT_TRUE(keys.vcf_cut_bounds.has_value());
    const double lo = keys.vcf_cut_bounds->min, hi = keys.vcf_cut_bounds->max;
    const double p = std::clamp(std::log(c.cutoff / lo) / std::log(hi / lo), 0.0, 1.0);
    const double octaves = 5.0 * std::clamp(trimmed(r, "env_mod", apply_control_taper(keys.env_mod.taper, c.env_mod)),
                                            0.0, 1.0) + (93.0 - 60.0) * c.key_follow / 12.0;
    const double fc =
        std::clamp(lo * std::pow(hi / lo, trimmed(r, "vcf_cut", p)) * std::exp2(octaves), 10.0, 0.45 * rate);
    const double res = trimmed(r, "resonance", apply_control_taper(keys.resonance.taper, c.resonance));
    const double q = std::clamp(0.70710678 * std::pow(5.65685425898476, res), 0.5, 8.0);
    const double a = std::exp(-2.0 * kPi * 20.0 / rate), norm = 0.7 / std::max(c.saw + c.pulse + c.sub, 1.0);
    const double dt = 1.0 / 128.0, w = std::clamp(c.width, 0.02, 0.5);
    const auto sub_level = [&](long cycle) {
      switch (static_cast<int>(c.sub_mode)) {
        case 0: return cycle % 2 == 0 ? 1.0 : -1.0;
        case 1: return (cycle & 2) == 0 ? 1.0 : -1.0;
        default: return cycle % 4 == 0 ? 1.0 : -1.0 / 3.0;
      }
    };
    std::vector<double> mix(period);
    for (int i = 0; i < period; ++i) {
      const long n = settle + i, cycle = 4 + n / 128;
      const double ph = static_cast<double>(n % 128) / 128.0;
      const double ramp = 2.0 * ph - 1.0 - blep_step(ph, dt);
      const double falling = ph - w < 0.0 ? ph - w + 1.0 : ph - w;
      const double naive_pulse = (ph < w ? 1.0 : -1.0) + blep_step(ph, dt) - blep_step(falling, dt);
      const double pulse = (naive_pulse - (2.0 * w - 1.0)) / (2.0 * (1.0 - w));
      double sub = sub_level(cycle);
      if (ph < dt) sub += (1.0 - ph / dt) * (1.0 - ph / dt) * (sub_level(cycle - 1) - sub) / 2.0;
      else if (ph > 1.0 - dt) {
        const double t = (ph - 1.0) / dt;
        sub += (1.0 + t) * (1.0 + t) * (sub_level(cycle + 1) - sub) / 2.0;
      }
      mix[i] = norm * (c.saw * ramp + c.pulse * pulse + c.sub * sub);
    }
    for (int h = 1; h < period / 2; ++h) {
      std::complex<double> sum = 0.0;
      for (int i = 0; i < period; ++i) sum += mix[i] * std::polar(2.0 / period, -2.0 * kPi * h * i / period);
      const double hz = h * rate / period;
      const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / rate);
      const std::complex<double> high = 1.0 - (1.0 - a) / (1.0 - a * z1);
      const std::complex<double> low = vesk::test::second_order_bilinear(hz, fc, 1.0 / q, rate).low;
      const std::complex<double> want = kVolume * sum * high * low * low;
      const std::complex<double> got = vesk::test::tone_of(out, hz, settle, rate);
      EXPECT_LT(std::abs(got - want), 1e-5) << "saw " << c.saw << " pulse " << c.pulse << " width " << c.width
                                            << " sub " << c.sub << " mode " << c.sub_mode << " cutoff " << c.cutoff
                                            << " harmonic " << h << ": " << std::abs(got) << " against "
                                            << std::abs(want);
    }
  }
}


// The Gorrin's amplifier at its volume times its envelope, read from the gain the voice keeps after
// each block: the attack rises straight to 1 over round(rate × attack) samples, the decay falls from 1
// towards the sustain as e^(−count / τ), τ = rate × decay × the ageing's decay scale / ln 10, and the
// key's release falls from the level it left as e^(−count / τ), τ = rate × release / ln 10. Every
// level is an f64 expression of the sample count, so they agree to rounding.
TEST(GorrinVoiceEnvelope, TheAmplifierFollowsTheAttackDecayAndReleaseLaws) {
  const struct {
    double attack, decay, sustain, release;
  } cases[] = {{0.01, 0.1, 0.5, 0.2}, {0.002, 0.05, 0.0, 0.05}, {0.05, 0.3, 0.8, 0.5}, {0.0015, 1.0, 1.0, 0.01}};
  const double rate = 48000.0, kVolume = 0.7;
  const std::size_t block = 16, held = 9600, released = 9600;
  for (const auto& c : cases) {
    KeyboardRig r("gorrin", rate);
    r.set_all({{"attack", c.attack}, {"decay", c.decay}, {"sustain", c.sustain}, {"release", c.release},
               {"vca_mode", 0}, {"volume", kVolume}, {"env_trigger", 0}, {"lfo_rate", 0.5}});
    r.on(69);
    const double scale = std::max(r.e.sound.ageing.decay_time_scale, 0.1);
    const double attack = std::round(rate * c.attack), decay_tau = rate * c.decay * scale / std::log(10.0);
    const auto held_level = [&](double m) {
      return m < attack ? m / attack : c.sustain + (1.0 - c.sustain) * std::exp(-(m - attack) / decay_tau);
    };
    for (std::size_t m = block; m <= held; m += block) {
      r.render(block, block);
      ASSERT_NEAR(gorrin_voice(r.e)->last_gain, kVolume * held_level(static_cast<double>(m)), 1e-9)
          << "attack " << c.attack << " decay " << c.decay << " after " << m << " samples";
    }
    r.off(69);
    const double from = held_level(static_cast<double>(held)), release_tau = rate * c.release / std::log(10.0);
    for (std::size_t m = block; m <= released; m += block) {
      r.render(block, block);
      ASSERT_NEAR(gorrin_voice(r.e)->last_gain, kVolume * from * std::exp(-static_cast<double>(m) / release_tau), 1e-9)
          << "release " << c.release << " after " << m << " samples";
    }
  }
}

// The Gorrin's square LFO holds +1 for the first half of each cycle and −1 for the second, and bends
// the pitch by lfo_pitch × wave semitones: 2 Hz gives 12,000-sample halves, each read from its rising
// zero crossings away from its edges, from the second half on (the first holds the high-pass's and
// the gate's settling, which reads about a hundredth of a cent low). The band-limited ramp through
// the open low-pass crosses zero once a cycle at the same point of it, so the reading holds to well
// under a hundredth of a cent.
TEST(GorrinVoicePitch, TheSquareLfoBendsThePitchBySemitonesOfItsDepth) {
  const double rate = 48000.0;
  for (const double depth : {0.0, 0.25, 0.6, 1.0}) {
    KeyboardRig r("gorrin", rate);
    r.set_all({{"saw_level", 1}, {"pulse_level", 0}, {"sub_level", 0}, {"noise_level", 0}, {"vcf_cut", 20000},
               {"resonance", 0}, {"env_mod", 0}, {"filter_key", 0}, {"lfo_cutoff", 0}, {"lfo_wave", 1},
               {"lfo_rate", 2}, {"lfo_pitch", depth}, {"vca_mode", 1}, {"volume", 0.5}, {"env_trigger", 0},
               {"tuning", 0}, {"bend", 0}, {"vco_range", 1}, {"transpose", 1}, {"glide", 0}});
    r.on(93);
    const std::vector<float> out = r.render(60000);
    const double base = gorrin_voice(r.e)->target_hz;
    ASSERT_EQ(base, 440.0);
    for (int half = 1; half < 5; ++half) {
      const std::size_t from = static_cast<std::size_t>(half) * 12000;
      const double hz = test::crossings_in(out, rate, from + 1000, from + 11000).hz;
      const double want = 100.0 * depth * (half % 2 == 0 ? 1.0 : -1.0);
      EXPECT_NEAR(test::cents(hz, base), want, 0.01) << "depth " << depth << " half " << half;
    }
  }
}

// A partial alone plays a triangle when (waveform_position + its index) modulo 3 is 2; read after its
// phase steps by f × ratio / rate, 4|p − 0.5| − 1 is (8 / π²) cos 2πp at its fundamental, so sample n
// carries (8 / π²) e^(i 2π (n + 1) step). It sounds at 0.5 of its tone's gain (upper min(2b, 1) × upper
// level, lower min(2 (1 − b), 1) × lower level, as the key mode hands them out), times the body share
// 1 − 0.6 × sample_mix and the output gain volume × tone_trim, through the two-pole low-pass, with the
// amplifier held at its sustain of 1 and the attack noise a tenth per 30 ms long gone. At 220 Hz the
// triangle's first harmonic past half the rate is the 110th, at 1/110² of the fundamental: an alias
// inside the Hann window's main lobe moves the reading by under 1e-4 of it, and other lines 8 bins off
// by under −70 dB. A ratio a cent off moves the line a quarter of a bin and its phase by a quarter turn.
TEST(PartialsVoiceSpectrum, EachPartialSoundsAtItsRatioAndItsShareOfItsTonesGain) {
  struct Case {
    int partial;
    double key_mode, balance, upper, lower, sample_mix, trim, note_offset, cutoff;
    double tone_gain;  // the partial's tone gain by the key mode and the balance
  };
  const Case cases[] = {
      {0, 1, 0.5, 1.0, 1.0, 0.0, 1.0, 0, 1.0, 1.0},   {1, 1, 0.5, 1.0, 1.0, 0.0, 1.0, 0, 1.0, 1.0},
      {2, 1, 0.5, 1.0, 1.0, 0.0, 1.0, 0, 1.0, 1.0},   {3, 1, 0.5, 1.0, 1.0, 0.0, 1.0, 0, 1.0, 1.0},
      {0, 1, 0.25, 0.8, 1.0, 0.0, 1.0, 0, 1.0, 0.4},  // upper: min(0.5, 1) × 0.8
      {2, 1, 0.75, 1.0, 0.6, 0.0, 1.0, 0, 1.0, 0.3},  // lower: min(0.5, 1) × 0.6
      {3, 2, 0.5, 1.0, 1.0, 0.0, 1.0, -12, 1.0, 1.0}, // divided: the lower tone below the key 60
      {1, 2, 0.5, 1.0, 1.0, 0.0, 1.0, 12, 1.0, 1.0},  // and the upper from it
      {1, 0, 0.5, 0.7, 1.0, 0.5, 0.6, 0, 1.0, 0.7},   // whole: the upper tone alone, the body at 0.7
      {0, 1, 0.5, 1.0, 1.0, 1.0, 1.0, 0, 0.3, 1.0},   // the body at 0.4, the low-pass near 150 Hz
  };
  const double ratios[4] = {1.0, 1.004051543955916, 0.9959648048147479, 1.0069555500567189};
  const double rate = 48000.0, kVolume = 0.6;
  const std::size_t from = 4800, length = 48000;
  for (const Case& c : cases) {
    KeyboardRig r("partials", rate);
    r.set_all({{"partial_1", c.partial == 0}, {"partial_2", c.partial == 1}, {"partial_3", c.partial == 2},
               {"partial_4", c.partial == 3}, {"waveform_position", (5 - c.partial) % 3}, {"key_mode", c.key_mode},
               {"tone_balance", c.balance}, {"upper_level", c.upper}, {"lower_level", c.lower},
               {"sample_mix", c.sample_mix}, {"tone_trim", c.trim}, {"volume", kVolume}, {"cutoff", c.cutoff},
               {"resonance", 0}, {"env_mod", 0}, {"filter_key_track", 0}, {"chorus_on", 0}, {"reverb_on", 0},
               {"joy_mod", 0}, {"joy_bend", 0}, {"pitch_env_depth", 0}, {"tuning", 0}, {"porta", 0},
               {"attack", 0.004}, {"sustain", 1}});
    const double note = 57 + c.note_offset;
    r.on(note);
    const std::vector<float> out = r.render(from + length);
    const PartialsDesign& d = partials_engine_design(r.e);
    ASSERT_DOUBLE_EQ(r.e.voices.mono()->target_hz, 110.0 * std::exp2((note - 45.0) / 12.0));  // the A of 440 Hz
    const double f = 110.0 * std::exp2((note - 45.0) / 12.0) * ratios[c.partial];
    const double gain = trimmed(r, "volume", apply_control_taper(d.volume.taper, kVolume)) * c.trim;
    const double fc = 20.0 * std::pow(800.0, trimmed(r, "cutoff", apply_control_taper(d.cutoff.taper, c.cutoff)));
    const double res = trimmed(r, "resonance", apply_control_taper(d.resonance.taper, 0.0));
    const double k = 1.0 / std::clamp(0.70710678 * std::pow(5.65685425898476, std::clamp(res, 0.0, 1.0)), 0.5, 10.0);
    const std::complex<double> low =
        vesk::test::second_order_bilinear(f, std::clamp(fc, 5.0, 0.45 * rate), k, rate).low;
    const double amplitude = 8.0 / (kPi * kPi) * 0.5 * c.tone_gain * (1.0 - 0.6 * c.sample_mix) * gain;
    const std::complex<double> want = amplitude * low * std::polar(1.0, 2.0 * kPi * f / rate);
    const std::complex<double> got = vesk::test::hann_tone(out, f, from, length, rate);
    EXPECT_LT(std::abs(got - want), 2e-4 * amplitude)
        << "partial " << c.partial + 1 << " key mode " << c.key_mode << " balance " << c.balance << ": "
        << std::abs(got) << " at " << std::arg(got) << " against " << std::abs(want) << " at " << std::arg(want);
  }
}

}  // namespace voice_spectra
}  // namespace
}  // namespace vesk::engine
