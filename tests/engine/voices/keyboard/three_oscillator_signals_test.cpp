// The Zelto's, the Mosvar's and the Hollin's signals against their laws: the engine's contours'
// straight attack and tenfold falls, the glide's straight line in hertz, and a square modulator's
// pitch steps; the Kestro's, the Ulvet's and the Lindqar's own envelope records and the Kestro's and
// the Ulvet's LFOs by the same measures, the Lindqar's sine vibrato, the Fennok's and the Belvo's
// amplifier envelopes by the contours' laws and their LFO squares on the pitch, and the Nalvi's six
// straight envelope stages and its glide's straight line in semitones.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "keyboard_rig.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace three_oscillator_signals {

using test::KeyboardRig;
using test::Setting;

constexpr double kRate = 48000.0;

// One clean triangle through the open low-pass, its cutoff left alone by the filter contour.
const std::vector<Setting> kZeltoClean = {{"osc1_wave", 0},    {"osc1_octave", 3},  {"mix_osc2_on", 0},
                                          {"mix_osc3_on", 0},  {"mix_noise_on", 0}, {"cutoff", 1},
                                          {"env_mod", 0},      {"resonance", 0},    {"volume", 1}};
const std::vector<Setting> kHollinClean = {{"osc1_saw", 0}, {"osc1_tri", 1}, {"cutoff", 0.5}, {"env_mod", 0},
                                           {"slop", 0},     {"unison", 0},   {"mix_osc2", 0}, {"fx_on", 0},
                                           {"lfo_amount", 0}, {"lfo_depth", 0}};
const std::vector<Setting> kMosvarClean = {{"osc1_wave", 0},   {"osc1_octave", 3},  {"osc1_tune", 0},
                                           {"mix_osc2_on", 0}, {"mix_osc3_on", 0},  {"mix_noise_on", 0},
                                           {"filter_hp_on", 0}, {"cutoff", 1},      {"env_mod", 0},
                                           {"resonance", 0},   {"volume", 1},       {"lfo_depth", 0}};
// The voices with envelope records of their own: one oscillator's steady tone through a filter the
// envelopes leave alone, the chorus and the modulators off, well under the soft clip's knee.
const std::vector<Setting> kKestroClean = {{"chorus_on", 0}, {"vcf_env", 0}, {"vcf_res", 0}, {"lfo_depth", 0},
                                           {"mod", 0},       {"venv_depth", 0}, {"volume", 0.5}};
const std::vector<Setting> kUlvetClean = {{"noise_level", 0}, {"lfo_depth", 0}, {"mod_wheel", 0}, {"filter_env", 0},
                                          {"wave_env", 0},    {"res_env", 0},   {"wave_lfo", 0},  {"vel_cutoff", 0},
                                          {"volume", -3}};
// The Fennok's oscillator 1 saw alone through filter 1 opened to its top (0.45 × rate), unmoved by
// its envelope, key or LFOs, no punch, and no chorus or delay; its level stays under the output
// knee.
const std::vector<Setting> kFennokClean = {
    {"osc1_shape", 0},      {"osc_balance", -1},   {"osc_volume", 0.5},   {"osc_sub_level", 0},  {"noise_level", 0},
    {"osc1_fm", 0},         {"osc2_fm", 0},        {"filter_cutoff", 1},  {"filter_res_1", 0},   {"filter_env_1", 0},
    {"filter_key_1", 0},    {"filter_mode_1", 0},  {"filter_saturation", 0}, {"filter_balance", -1}, {"lfo1_pitch1", 0},
    {"lfo1_pw", 0},         {"lfo1_reso", 0},      {"lfo2_shape_amt", 0}, {"lfo2_cutoff1", 0},   {"lfo2_pan", 0},
    {"lfo3_amount", 0},     {"mod1_amt", 0},       {"mod3_amt", 0},       {"mod5_amt", 0},       {"punch", 0},
    {"twin_mode", 0},       {"glide", 0},          {"pan", 0},            {"chorus_mix", 0},     {"delay_send", 0},
    {"env2_time", 0},       {"volume", 1}};
// The Belvo's oscillator 1 alone, without drift, noise, feedback, LFOs, gate pattern or effects, through
// a filter that its envelope, key and LFOs leave where it is.
const std::vector<Setting> kBelvoClean = {
    {"voice_mode", 0},   {"osc1_wave", 3},  {"osc1_fine", 0},    {"osc1_drift", 0},   {"mix_osc2", 0},
    {"saw_mix", 0},      {"mix_noise", 0},  {"mix_feedback", 0}, {"lfo1_pitch", 0},   {"lfo2_pitch", 0},
    {"lfo1_amp", 0},     {"lfo2_amp", 0},   {"lfo1_filter", 0},  {"lfo2_filter", 0},  {"vcf_env", 0},
    {"vcf_key", 0},      {"vcf_res", 0},    {"beam", 0},         {"gate_depth", 0},   {"glide_on", 0},
    {"fx_chorus_on", 0}, {"fx_delay_on", 0}, {"fx_reverb_on", 0}};

// The rising crossings of x in [from, to): the frequency over their span and the span's middle in
// seconds. Between two rising crossings the phase grows by exactly one cycle, so the frequency is the
// mean over the span, which for a pitch moving in a straight line is the pitch at its middle.
struct Span {
  double hz, middle_s, length_s;
};
Span crossings(const std::vector<float>& x, double from_s, double to_s) {
  const test::Crossings c =
      test::crossings_in(x, kRate, static_cast<std::size_t>(from_s * kRate), static_cast<std::size_t>(to_s * kRate));
  EXPECT_GE(c.count, 3);
  return {c.hz, c.middle_s, (c.last - c.first) / kRate};
}

struct ContourCase {
  const char* fixture;
  std::vector<Setting> clean;
  const char *attack, *decay, *sustain, *release;  // the Zelto's loudness contour releases over its decay
  double step = 0.0;  // the output converter's step, where the voice rounds its samples
};

// The Lindqar in program mode sounds the edited part alone: its first, dry, on one wave.
const std::vector<Setting> kLindqarClean = {{"mode", 1},          {"edit_part", 0},   {"fx_on", 0},
                                            {"mod", 0},           {"t1.env_amount", 0}, {"t1.osc_mode", 0},
                                            {"t1.fx", 0},         {"t1.res", 0},      {"t1.level", 1},
                                            {"volume", -6}};
const std::vector<Setting> kKestroSine = {
    {"osc_a_wave", 0},  {"osc_a_coarse", 0}, {"osc_a_fine", 0}, {"osc_a_level", 1}, {"osc_b_level", 0},
    {"osc_c_level", 0}, {"osc_d_level", 0},  {"vec_x", 0},      {"vec_y", 1},       {"venv_depth", 0},
    {"vcf_env", 0},     {"lfo_filter", 0},   {"lfo_vec", 0},    {"mod", 0},         {"bend", 0},
    {"tuning", 0},      {"chorus_on", 0},    {"aeg_a", 0.001},  {"aeg_s", 1},       {"volume", 0.5}};
const std::vector<Setting> kUlvetSine = {{"table", 0},       {"wave", 0},        {"detune", 0},      {"tune", 0},
                                         {"sub_level", 0},   {"noise_level", 0}, {"wave_lfo", 0},    {"wave_env", 0},
                                         {"mod_wheel", 0},   {"bend", 0},        {"amp_a", 0.001},   {"amp_s", 1},
                                         {"volume", -3}};

TEST(KeyboardVoiceContours, TheAttackRisesInAStraightLineAndDecayAndReleaseFallTenfoldInTheirTimes) {
  const ContourCase cases[] = {
      {"zelto", kZeltoClean, "attack", "decay", "sustain", "decay"},
      {"mosvar", kMosvarClean, "attack", "decay", "sustain", "release"},
      {"hollin", kHollinClean, "attack", "decay", "sustain", "release"},
      // The amplifier envelope comes after the filter in both: the ladder's drive does not bend the ratio.
      {"kestro", kKestroClean, "aeg_a", "aeg_d", "aeg_s", "aeg_r"},
      {"ulvet", kUlvetClean, "amp_a", "amp_d", "amp_s", "amp_r"},
      // The Lindqar's first part alone, rounded to 16 bits at the volume's -6 dB.
      {"lindqar", kLindqarClean, "t1.attack", "t1.decay", "t1.sustain", "t1.release",
       std::pow(10.0, -6.0 / 20.0) / 32768.0},
      {"belvo", kBelvoClean, "aeg_a", "aeg_d", "aeg_s", "aeg_r"},
      // The amplifier envelope, its sustain time at the middle so that the held level keeps falling
      // towards the sustain by the decay's factor.
      {"fennok", kFennokClean, "env2_attack", "env2_decay", "env2_sustain", "env2_release"},
  };
  constexpr double kAttack = 0.1, kDecay = 0.2, kSustain = 0.5, kRelease = 0.3;
  constexpr std::size_t kHeld = 48 * 512, kTail = 24000;
  for (const ContourCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    const double release_s = std::string(c.release) == c.decay ? kDecay : kRelease;
    // The same note with its level held at one after a 48-sample attack: the ratio of the two renders
    // is the contour itself, whatever the wave and the filter make of the tone.
    KeyboardRig ref(c.fixture);
    for (const auto& [k, v] : c.clean) ref.set(k, v);
    ref.set_all({{c.attack, 0.001}, {c.sustain, 1.0}});
    ref.on(57);
    std::vector<float> flat = ref.render(kHeld);
    const std::vector<float> flat_tail = ref.render(kTail);
    flat.insert(flat.end(), flat_tail.begin(), flat_tail.end());

    KeyboardRig r(c.fixture);
    for (const auto& [k, v] : c.clean) r.set(k, v);
    r.set_all({{c.attack, kAttack}, {c.decay, kDecay}, {c.sustain, kSustain}});
    if (std::string(c.release) != c.decay) r.set(c.release, kRelease);
    r.on(57);
    std::vector<float> out = r.render(kHeld);
    r.off(57);
    const std::vector<float> tail = r.render(kTail);
    out.insert(out.end(), tail.begin(), tail.end());

    // The contour's laws, at output sample n (its counter is n + 1 there): a straight rise over
    // round(rate × attack) samples, then falls with time constants of rate × T / ln 10 samples.
    const double a = kAttack * kRate, tau_d = kRate * kDecay / std::log(10.0), tau_r = kRate * release_s / std::log(10.0);
    const auto held_law = [&](double n) {
      return n + 1.0 < a ? (n + 1.0) / a : kSustain + (1.0 - kSustain) * std::exp(-(n + 1.0 - a) / tau_d);
    };
    const double at_key_up = held_law(static_cast<double>(kHeld) - 1.0);
    const auto law = [&](double n) {
      return n < static_cast<double>(kHeld) ? held_law(n) : at_key_up * std::exp(-(n - kHeld + 1.0) / tau_r);
    };
    // Where each stage says what it does: half way up, at the top, one decay time on (a tenth of the
    // way from one to the sustain), one release time after the key goes up (a tenth of its level).
    for (const double t : {0.5 * kAttack, kAttack - 1.0 / kRate, kAttack + kDecay, kHeld / kRate + release_s}) {
      // The largest reference sample within a period of t, so that f32 rounding is small beside it.
      const auto centre = static_cast<std::size_t>(t * kRate);
      std::size_t n = centre;
      for (std::size_t i = centre - 100; i <= centre + 100; ++i)
        if (std::fabs(flat[i]) > std::fabs(flat[n])) n = i;
      ASSERT_GT(std::fabs(flat[n]), 0.1);
      // The renders are f32 (a part in 10^7 of a sample near full scale). A converter rounds each
      // render by up to half a step before its output low-pass; a whole step in each leaves room for
      // the low-pass's overshoot on that rounding.
      EXPECT_NEAR(out[n] / flat[n], law(static_cast<double>(n)), 2e-6 + 2.0 * c.step / std::fabs(flat[n]))
          << "t " << t << " s, sample " << n;
    }
  }
}

// The Nalvi's lower group alone, one key in slot 0 under DEG1, through the shared ladder opened to its
// top (0.45 × rate) and left there (no envelope depth, key tracking or modulation), with no effects.
// The group's level is low so that the ladder's tanh input stage stays linear: at most 0.0012 in,
// where tanh bends by x² / 3, under a part in 10^6.
const std::vector<Setting> kNalviClean = {{"key_mode", 0},   {"dco1_wave", 1},   {"dco1_octave", 1}, {"dco1_level", 0.005},
                                          {"cutoff", 20000}, {"resonance", 0},   {"eg_int", 0},      {"kbd_track", 0},
                                          {"mg_dco", 0},     {"mg_vcf", 0},      {"noise_level", 0}, {"chorus_on", 0},
                                          {"reverb_on", 0},  {"delay_on", 0},    {"glide_time", 0},  {"volume", 1}};

TEST(NalviVoiceEnvelope, EachOfTheSixStagesIsAStraightLineOverItsOwnTime) {
  constexpr double kAttack = 0.05, kDecay = 0.08, kBreak = 0.6, kSlope = 0.12, kSustain = 0.2, kRelease = 0.1;
  constexpr std::size_t kHeld = 24000, kTail = 7200;
  const auto play = [&](std::initializer_list<Setting> deg, bool let_go) {
    KeyboardRig r("nalvi");
    for (const auto& [k, v] : kNalviClean) r.set(k, v);
    r.set_all(deg);
    r.on(57);
    std::vector<float> out = r.render(kHeld);
    if (let_go) r.off(57);
    const std::vector<float> tail = r.render(kTail);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  };
  // The same key with its envelope at one after the shortest attack (0.5 ms): the ratio of the two
  // renders is the envelope.
  const std::vector<float> flat =
      play({{"deg1_attack", 0.0005}, {"deg1_break", 0}, {"deg1_sustain", 1}, {"deg1_release", 1}}, false);
  const std::vector<float> out = play({{"deg1_attack", kAttack}, {"deg1_decay", kDecay}, {"deg1_break", kBreak},
                                       {"deg1_slope", kSlope}, {"deg1_sustain", kSustain}, {"deg1_release", kRelease}},
                                      true);
  // The envelope steps before the voice sounds, so at sample n it has stepped n + 1 times: up to one
  // over the attack, down to the breakpoint S + (1 − S) × break over the decay, on to the sustain
  // over the slope, and from the key's release to nothing over the release time.
  const double b = kSustain + (1.0 - kSustain) * kBreak;
  const double a_end = kAttack * kRate, d_end = a_end + kDecay * kRate, s_end = d_end + kSlope * kRate;
  const auto law = [&](double n) {
    const double k = n + 1.0;
    if (k < a_end) return k / a_end;
    if (k < d_end) return 1.0 - (1.0 - b) * (k - a_end) / (kDecay * kRate);
    if (k < s_end) return b - (b - kSustain) * (k - d_end) / (kSlope * kRate);
    if (n < static_cast<double>(kHeld)) return kSustain;
    return kSustain * (1.0 - (k - kHeld) / (kRelease * kRate));
  };
  for (const double t : {0.5 * kAttack, kAttack + 0.5 * kDecay, kAttack + kDecay + 0.5 * kSlope, 0.45,
                         kHeld / kRate + 0.5 * kRelease, kHeld / kRate + 0.9 * kRelease}) {
    const auto centre = static_cast<std::size_t>(t * kRate);
    std::size_t n = centre;
    for (std::size_t i = centre - 100; i <= centre + 100; ++i)
      if (std::fabs(flat[i]) > std::fabs(flat[n])) n = i;
    ASSERT_GT(std::fabs(flat[n]), 1e-3);
    // The summed steps may fall just short of a stage's end, so each stage can end a step late, and
    // the open ladder delays the tone by under a sample: about as many steps as stages gone by, of
    // 1 / (rate × 0.05) = 4e-4 in the attack and under 1e-4 a step in the later stages.
    EXPECT_NEAR(out[n] / flat[n], law(static_cast<double>(n)), 5e-4) << "t " << t << " s, sample " << n;
  }
}

TEST(ThreeOscillatorGlide, TheSecondKeysPitchMovesInAStraightLineInHertzOverTheGlideTime) {
  struct Case {
    const char* fixture;
    std::vector<Setting> clean;
    std::vector<Setting> glide;
  };
  // The Zelto's second key builds a new voice that starts from the first one's pitch; the Mosvar's,
  // with legato on, moves the held voice.
  const Case cases[] = {
      {"zelto", kZeltoClean, {{"porta", 1}, {"glide", 0.4}, {"attack", 0.001}, {"sustain", 1}}},
      {"mosvar", kMosvarClean, {{"porta", 1}, {"glide", 0.4}, {"legato", 1}, {"attack", 0.001}, {"sustain", 1}}},
  };
  constexpr double kGlide = 0.4, kFrom = 220.0, kTo = 440.0;
  constexpr std::size_t kFirst = 24 * 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    KeyboardRig r(c.fixture);
    for (const auto& [k, v] : c.clean) r.set(k, v);
    for (const auto& [k, v] : c.glide) r.set(k, v);
    r.on(57);
    const std::vector<float> first = r.render(kFirst);
    EXPECT_NEAR(test::cents(crossings(first, 0.05, 0.25).hz, kFrom), 0.0, 0.1);
    r.on(69);
    const std::vector<float> out = r.render(static_cast<std::size_t>(0.6 * kRate));
    // A fixed step of (440 − 220) / (rate × glide) Hz a sample from the new key's first sample.
    const auto glide_hz = [&](double t) { return std::fmin(kFrom + (kTo - kFrom) * t / kGlide, kTo); };
    for (const double t : {0.1, 0.2, 0.3}) {
      const Span s = crossings(out, t - 0.01, t + 0.01);
      EXPECT_NEAR(test::cents(s.hz, glide_hz(s.middle_s)), 0.0, 0.5) << "at " << t << " s";
    }
    EXPECT_NEAR(test::cents(crossings(out, 0.42, 0.6).hz, kTo), 0.0, 0.1);
  }
}

TEST(NalviGlide, ANewKeysPitchMovesInAStraightLineInSemitonesOverTheGlideTime) {
  constexpr double kGlide = 0.2;
  KeyboardRig r("nalvi");
  r.set_all({{"key_mode", 0},     {"dco1_wave", 1},     {"dco1_octave", 1},  {"dco1_level", 0.5}, {"dco2_wave", 1},
             {"dco2_octave", 1},  {"dco2_level", 0.5},  {"detune", 0},       {"cutoff", 20000},   {"eg_int", 0},
             {"kbd_track", 0},    {"mg_dco", 0},        {"noise_level", 0},  {"chorus_on", 0},    {"reverb_on", 0},
             {"delay_on", 0},     {"deg1_release", 0.0005}, {"deg2_attack", 0.0005}, {"deg2_break", 0},
             {"deg2_sustain", 1}, {"glide_time", kGlide}});
  r.on(57);
  r.render(2048);
  r.off(57);  // the first voice is gone within a millisecond; the next key takes the upper group
  r.on(69);
  const std::vector<float> x = r.render(14400);
  // The pitch starts at the last key and steps by 12 / (rate × glide) semitones a sample: 57 + 60 t
  // at t seconds, then stays at 69.
  for (const double from : {0.02, 0.08, 0.14, 0.24}) {
    const Span s = crossings(x, from, from + 0.02);
    const double key = std::fmin(57.0 + 12.0 * s.middle_s / kGlide, 69.0);
    // The crossings' mean frequency over a span against the pitch at its middle: the exponential's
    // curvature over 1.2 semitones is 2e-4 of the frequency, 0.3 cents.
    EXPECT_NEAR(test::cents(s.hz, test::plain_hz(key)), 0.0, 1.0) << "from " << from << " s";
  }
}

TEST(KeyboardPitchModulation, ASquareModulatorStepsThePitchUpThenDownByItsDepthAtItsRate) {
  struct Case {
    const char* fixture;
    std::vector<Setting> clean;
    std::vector<Setting> modulation;
    double rate_hz;  // the modulator's rate
    double cents;    // the step either way
  };
  const Case cases[] = {
      // The LFO's square at 2 Hz, half depth on the pitch row: 100 cents × 0.5.
      {"mosvar", kMosvarClean, {{"lfo_wave", 3}, {"lfo_rate", 2}, {"lfo_depth", 0.5}, {"bus_lfo_pitch", 1}}, 2.0,
       50.0},
      // Oscillator 3's square six octaves below the key (220 / 64 Hz), the wheel half up on the
      // oscillators: 200 cents × 0.5.
      {"zelto", kZeltoClean,
       {{"osc3_octave", 0}, {"osc3_wave", 4}, {"osc3_key", 1}, {"osc3_tune", 0}, {"mod_mix", 0}, {"mod_wheel", 0.5},
        {"osc_mod_on", 1}},
       220.0 / 64.0, 100.0},
      // The Kestro's LFO square at 2 Hz, depth 0.25: 2 × 0.25 semitones, on its sine wave alone.
      {"kestro", kKestroSine,
       {{"lfo_wave", 2}, {"lfo_rate", 2}, {"lfo_depth", 0.25}, {"lfo_pitch", 1}, {"lfo_delay", 0}}, 2.0, 50.0},
      // The Ulvet's LFO square at 2 Hz, depth 0.5: 100 cents × 0.5, on a one-harmonic wave.
      {"ulvet", kUlvetSine, {{"lfo_shape", 1}, {"lfo_rate", 2}, {"lfo_depth", 0.5}, {"lfo_delay", 0}}, 2.0, 50.0},
      // The Hollin's LFO square at 2 Hz, amount 0.25: 2 × 0.25 semitones.
      {"hollin", kHollinClean, {{"lfo_shape", 3}, {"lfo_rate", 2}, {"lfo_amount", 0.25}, {"lfo_depth", 0}}, 2.0, 50.0},
      // The Belvo's LFO 1 square at 2 Hz, not faded in: 2 × 0.25 semitones on oscillator 1's sine.
      {"belvo", kBelvoClean,
       {{"lfo1_wave", 2}, {"lfo1_rate", 2}, {"lfo1_fade", 0}, {"lfo1_sync", 0}, {"lfo1_pitch", 0.25}}, 2.0, 50.0},
      // The Fennok's LFO 1 square at 2 Hz on oscillator 1: 12 × 0.125 semitones; its LFO 3 square sent
      // to oscillator 1 alone at half its amount: half a semitone.
      {"fennok", kFennokClean, {{"lfo1_shape", 3}, {"lfo1_rate", 2}, {"lfo1_pitch1", 0.125}}, 2.0, 150.0},
      {"fennok", kFennokClean, {{"lfo3_shape", 3}, {"lfo3_rate", 2}, {"lfo3_amount", 0.5}, {"lfo3_dest", 0}}, 2.0, 50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    KeyboardRig r(c.fixture);
    for (const auto& [k, v] : c.clean) r.set(k, v);
    for (const auto& [k, v] : c.modulation) r.set(k, v);
    r.on(57);
    const double half = 0.5 / c.rate_hz;
    const std::vector<float> out = r.render(static_cast<std::size_t>(4.0 * half * kRate) + 512);
    // Both waves start their cycle high: up in each first half, down in each second; the middle
    // seven tenths of each half holds one pitch.
    for (int h = 0; h < 4; ++h) {
      const double sign = h % 2 == 0 ? 1.0 : -1.0;
      const Span s = crossings(out, (h + 0.15) * half, (h + 0.85) * half);
      EXPECT_NEAR(test::cents(s.hz, 220.0), sign * c.cents, 0.2) << "half " << h;
    }
  }
}

TEST(KeyboardPitchModulation, TheKestrosLfoDelayFadesItsDepthInInAStraightLine) {
  // The LFO's amount grows as min(samples since the key / (rate × delay), 1): a square at 2 Hz whose
  // ±100 cents (2 semitones × depth 0.5) arrive over the first second.
  constexpr double kDelay = 1.0, kLfo = 2.0, kFull = 100.0;
  KeyboardRig r("kestro");
  for (const auto& [k, v] : kKestroSine) r.set(k, v);
  r.set_all({{"lfo_wave", 2}, {"lfo_rate", kLfo}, {"lfo_depth", 0.5}, {"lfo_pitch", 1}, {"lfo_delay", kDelay}});
  r.on(57);
  const std::vector<float> out = r.render(static_cast<std::size_t>(1.5 * kRate));
  const double half = 0.5 / kLfo;
  for (int h = 0; h < 6; ++h) {
    const double sign = h % 2 == 0 ? 1.0 : -1.0;
    const Span s = crossings(out, (h + 0.15) * half, (h + 0.85) * half);
    // The crossings give the mean frequency over their span: the mean of 2^(cents / 1200) there.
    double sum = 0.0;
    constexpr int kPoints = 1000;
    for (int i = 0; i < kPoints; ++i) {
      const double t = s.middle_s + s.length_s * ((i + 0.5) / kPoints - 0.5);
      sum += std::exp2(sign * kFull * std::fmin(t / kDelay, 1.0) / 1200.0);
    }
    // As for the steps without the delay: a sample more or less in the fade is 0.002 cent.
    EXPECT_NEAR(test::cents(s.hz, 220.0), 1200.0 * std::log2(sum / kPoints), 0.2) << "half " << h;
  }
}

TEST(KeyboardPitchModulation, TheLindqarsVibratoIsASineOfTheDepthInCentsTimesTheWheel) {
  // The Lindqar's one LFO moves every voice's pitch by modulation × depth × sin(2π × phase) cents,
  // its phase running from the first block; the wave's own pitch comes from a render without it.
  const std::vector<Setting> clean = {{"mode", 1},      {"edit_part", 0}, {"t1.wave1", 16}, {"t1.bright", 1},
                                      {"t1.env_amount", 0}, {"fx_on", 0},  {"touch", 0},     {"t1.sustain", 1},
                                      {"tuning", 0},    {"bend", 0},      {"lfo_rate", 2},  {"lfo_depth", 120}};
  constexpr double kCents = 0.5 * 120.0, kLfo = 2.0, kHalfWindow = 0.02;
  const auto play = [&](double wheel) {
    KeyboardRig r("lindqar");
    for (const auto& [k, v] : clean) r.set(k, v);
    r.set("mod", wheel);
    r.on(57);
    return r.render(static_cast<std::size_t>(0.5 * kRate));
  };
  const std::vector<float> plain = play(0.0), moved = play(0.5);
  // The crossings measure the mean frequency over their span: the mean of 2^(cents / 1200) there.
  const auto mean_ratio = [&](const Span& span) {
    double sum = 0.0;
    constexpr int kPoints = 1000;
    for (int i = 0; i < kPoints; ++i) {
      const double u = span.middle_s + span.length_s * ((i + 0.5) / kPoints - 0.5);
      sum += std::exp2(kCents * std::sin(2.0 * std::numbers::pi * kLfo * u) / 1200.0);
    }
    return sum / kPoints;
  };
  // The crest, the falling zero and the trough of the LFO's first cycle.
  for (const double t : {0.125, 0.25, 0.375}) {
    const Span span = crossings(moved, t - kHalfWindow, t + kHalfWindow);
    const double measured = test::cents(span.hz, crossings(plain, t - kHalfWindow, t + kHalfWindow).hz);
    // The pitch moves once a 64-sample chunk, in a straight line between the LFO's values: the
    // chord of a 2 Hz sine over 64 samples departs from it by (2π × 2 × 64 / 48000)² / 8 of its
    // depth, a thousandth of a cent here. Where the sine is steepest, 2π × 2 × 60 cents a second, a
    // sample's timing between a pitch and the crossings it moves is 0.016 cent: allow three.
    EXPECT_NEAR(measured, 1200.0 * std::log2(mean_ratio(span)), 0.05) << "at " << t << " s";
  }
}

}  // namespace three_oscillator_signals
}  // namespace
}  // namespace vesk::engine
