// The filters of the Mosvar, the Zelto, the Morvah, the Kestro, the Ulvet, the Lindqar, the Nalvi and
// the Fennok against their transfer functions, heard through the whole voice: the same held note with
// two filter settings, compared harmonic by harmonic.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <span>
#include <vector>

#include "engine/voices/ulvet/ulvet_model.h"
#include "engine/voices/ulvet/ulvet_voice.h"
#include "keyboard_rig.h"
#include "signals.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace keyboard_filter_responses {

using test::KeyboardRig;
using test::Setting;
using Response = std::complex<double>;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;

// The held tone over 2400 samples from half a second on: 0.05 s, a whole number of cycles of every
// harmonic of 220 Hz and of 440 Hz, so each harmonic sits on a bin of its own.
std::vector<float> settled_tone(const char* fixture, const std::vector<Setting>& base, const std::vector<Setting>& more,
                                double note) {
  KeyboardRig r(fixture);
  for (const auto& [k, v] : base) r.set(k, v);
  for (const auto& [k, v] : more) r.set(k, v);
  r.on(note);
  const std::vector<float> out = r.render(24000 + 2400);
  return {out.begin() + 24000, out.end()};
}

// The two-pole prototypes by the bilinear transform, prewarped at fc, damping k (1 / Q).
Response low2(double f, double fc, double k) { return vesk::test::second_order_bilinear(f, fc, k, kRate).low; }
Response high2(double f, double fc, double k) { return vesk::test::second_order_bilinear(f, fc, k, kRate).high; }
// Four one-pole low-passes y += g (x − y) in series.
Response four_one_poles(double f, double fc) {
  const double g = std::fmin(1.0 - std::exp(-2.0 * kPi * fc / kRate), 0.92);
  const Response z1 = std::polar(1.0, -2.0 * kPi * f / kRate);
  return std::pow(g / (1.0 - (1.0 - g) * z1), 4);
}

// The cutoff law, 20 × 800^v Hz, after the wear trim the engine reports for `cutoff` once it has
// been moved: clamp((v × scale + offset) × health, 0, 1). The rig moves the controls as the measured
// one does.
using CutoffLaw = std::function<double(double)>;
CutoffLaw cutoff_law_of(const char* fixture, const std::vector<Setting>& base, const std::vector<Setting>& with) {
  KeyboardRig r(fixture);
  for (const auto& [k, v] : base) r.set(k, v);
  for (const auto& [k, v] : with) r.set(k, v);
  r.on(57);  // a sounding block reads the wear record
  r.render(512);
  ControlCorrection trim;
  const auto& trims = r.e.sound.report.control_trims;
  if (const auto it = trims.find("cutoff"); it != trims.end()) trim = it->second;
  return [trim](double v) {
    return 20.0 * std::pow(800.0, std::clamp((v * trim.scale + trim.offset) * trim.health, 0.0, 1.0));
  };
}
// One stage of a ladder, v = G (x − s), y = s + v, s = y + v with G = g / (1 + g), g = tan(π fc / rate):
// the one-pole low-pass by the bilinear transform, prewarped at fc.
Response ladder_stage(double f, double fc) {
  const double g = std::tan(kPi * fc / kRate);
  const Response z1 = std::polar(1.0, -2.0 * kPi * f / kRate);
  return g * (1.0 + z1) / ((1.0 + g) + (g - 1.0) * z1);
}
// The Ulvet's cutoff on its converter's steps, as its voice reads it at the fixture's resolution.
double ulvet_cutoff_hz(double hz) {
  KeyboardRig r("ulvet");
  const double levels = ulvet_read_controls(ulvet_engine_keys(r.e), r.values()).converter_levels;
  return ulvet_cutoff_step(hz, levels, 0.45 * kRate);
}
// The Nalvi's ladder without feedback: the same stages, taken after two or four of them, times 2; its
// cutoff is clamped to 0.45 × rate.
Response nalvi_ladder(double f, double fc, int stages) {
  return 2.0 * std::pow(ladder_stage(f, std::fmin(fc, 0.45 * kRate)), stages);
}

// The three-oscillator voices' resonance law at nothing: Q = 0.70710678 in each of the two sections.
constexpr double kButterworthK = 1.0 / 0.70710678;

const std::vector<Setting> kMosvarTriangle = {{"osc1_wave", 0},   {"osc1_octave", 3},   {"mix_osc2_on", 0},
                                              {"mix_osc3_on", 0}, {"mix_noise_on", 0},  {"env_mod", 0},
                                              {"resonance", 0},   {"filter_key_track", 0}, {"filter_space", 4},
                                              {"filter_link", 0}, {"lfo_depth", 0},     {"attack", 0.001},
                                              {"sustain", 1},     {"volume", 0.25}};
const std::vector<Setting> kZeltoTriangle = {{"osc1_wave", 0},   {"osc1_octave", 3}, {"mix_osc2_on", 0},
                                             {"mix_osc3_on", 0}, {"mix_noise_on", 0}, {"env_mod", 0},
                                             {"resonance", 0},   {"attack", 0.001},  {"sustain", 1},
                                             {"volume", 0.25}};
const std::vector<Setting> kMorvahSquare = {
    {"mix_bal", 0},     {"voice_mode", 0},  {"l1_saw", 0},      {"l1_sqr", 1},      {"l1_pw", 0.5},
    {"l1_det", 0},      {"l1_pwm", 0},      {"l1_sub", 0},      {"l1_rng", 0},      {"l1_vib", 0},
    {"l1_trm", 0},      {"l1_bnd", 0},      {"l1_lpf_res", 0},  {"l1_vcf_il", 0.5}, {"l1_vcf_al", 0.5},
    {"l1_amp_il", 1},   {"l1_amp_al", 1},   {"touch_on", 0},    {"ribbon", 0.5},    {"volume", 1}};
// The lower group's four summed squares, held at one by DEG1 and the filter envelope (DEG3), with no
// modulation or effects. The tanh before the ladder sees the same input in both renders.
const std::vector<Setting> kNalviSquares = {
    {"key_mode", 0},      {"dco1_wave", 0},    {"dco1_octave", 1},  {"dco1_level", 0.25}, {"resonance", 0},
    {"mg_dco", 0},        {"mg_vcf", 0},       {"noise_level", 0},  {"chorus_on", 0},     {"reverb_on", 0},
    {"delay_on", 0},      {"deg1_attack", 0.0005}, {"deg1_break", 0}, {"deg1_sustain", 1}, {"deg3_attack", 0.0005},
    {"deg3_break", 0},    {"deg3_sustain", 1}, {"volume", 1}};
// The Fennok's oscillator 1 saw alone through filter 1 only (filter 2's weight 0), its cutoff
// 20 × 1000^x Hz moved by nothing else, no saturation, chorus or delay; the amplifier envelope held.
const std::vector<Setting> kFennokSaw = {
    {"osc1_shape", 0},     {"osc_balance", -1},  {"osc_volume", 0.25},    {"osc_sub_level", 0},  {"noise_level", 0},
    {"osc1_fm", 0},        {"osc2_fm", 0},       {"filter_env_1", 0},     {"filter_key_1", 0},   {"filter_saturation", 0},
    {"filter_balance", -1}, {"lfo1_pitch1", 0},  {"lfo1_reso", 0},        {"lfo2_cutoff1", 0},   {"lfo3_amount", 0},
    {"mod1_amt", 0},       {"mod5_amt", 0},      {"punch", 0},            {"twin_mode", 0},      {"chorus_mix", 0},
    {"delay_send", 0},     {"env2_attack", 0.001}, {"env2_sustain", 1},   {"env2_time", 0},      {"volume", 1}};
double fennok_hz(double x) { return 20.0 * std::pow(1000.0, x); }
// Resonance ρ gives Q = 0.5 + 9.5 ρ², damping 1 / Q.
double fennok_k(double res) { return 1.0 / (0.5 + 9.5 * res * res); }

// The ladders without feedback: the drive's tanh acts on the input alone, so what follows it is linear
// and the same input meets both settings. One oscillator (the Kestro's square wave), at the top left
// of the vector square.
const std::vector<Setting> kKestroOneWave = {
    {"osc_a_wave", 3},  {"osc_a_coarse", 0}, {"osc_a_fine", 0}, {"osc_a_level", 1}, {"osc_b_level", 0},
    {"osc_c_level", 0}, {"osc_d_level", 0},  {"vec_x", 0},      {"vec_y", 1},       {"venv_depth", 0},
    {"vcf_res", 0},     {"vcf_env", 0},      {"vcf_key", 0},    {"lfo_depth", 0},   {"mod", 0},
    {"chorus_on", 0},   {"aeg_a", 0.001},    {"aeg_s", 1},      {"volume", 0.5}};
const std::vector<Setting> kUlvetOneWave = {
    {"wave", 40},       {"detune", 0},     {"tune", 0},        {"sub_level", 0},    {"noise_level", 0},
    {"osc_level", 1},   {"resonance", 0},  {"res_env", 0},     {"filter_env", 0},   {"key_follow", 0},
    {"vel_cutoff", 0},  {"wave_env", 0},   {"wave_lfo", 0},    {"lfo_depth", 0},    {"mod_wheel", 0},
    {"amp_a", 0.001},   {"amp_s", 1},      {"volume", -3}};

// The Lindqar's first part alone on its square lead wave, held, its strike's softness and its
// envelope off the cutoff.
const std::vector<Setting> kLindqarPart = {{"mode", 1},        {"edit_part", 0},    {"t1.wave1", 19},
                                           {"t1.osc_mode", 0}, {"t1.env_amount", 0}, {"t1.res", 0},
                                           {"t1.tone", 0},     {"t1.attack", 0},    {"t1.sustain", 1},
                                           {"fx_on", 0},       {"touch", 0},        {"mod", 0},
                                           {"volume", -6}};

TEST(KeyboardFilterResponses, EachHarmonicChangesByTheRatioOfTheTwoSettingsResponses) {
  struct Case {
    const char* name;
    const char* fixture;
    const std::vector<Setting>* base;
    double note, hz;
    std::vector<Setting> with, without;  // the filter setting measured, and the one it is measured against
    std::function<Response(double, const CutoffLaw&)> ratio;
    double step = 0.0;  // the output converter's step, where the voice rounds its samples
  };
  const Case cases[] = {
      // The 12 dB high-pass in the path, its corner at the knob's cutoff (spacing +4, unlinked): a
      // state-variable filter by the trapezoid rule with damping 1.41421356474619.
      {"Mosvar high-pass", "mosvar", &kMosvarTriangle, 57, 220.0,
       {{"filter_hp_on", 1}, {"filter_lp_on", 0}, {"cutoff", 0.5}},
       {{"filter_hp_on", 0}, {"filter_lp_on", 0}, {"cutoff", 0.5}},
       [](double f, const CutoffLaw& cut) { return high2(f, cut(0.5), 1.41421356474619); }},
      // Spacing 0 puts the corner four octaves below.
      {"Mosvar high-pass spaced", "mosvar", &kMosvarTriangle, 57, 220.0,
       {{"filter_hp_on", 1}, {"filter_lp_on", 0}, {"cutoff", 0.9}, {"filter_space", 0}},
       {{"filter_hp_on", 0}, {"filter_lp_on", 0}, {"cutoff", 0.9}},
       [](double f, const CutoffLaw& cut) { return high2(f, cut(0.9) / 16.0, 1.41421356474619); }},
      // The 24 dB low-pass: two equal two-pole sections.
      {"Mosvar low-pass", "mosvar", &kMosvarTriangle, 57, 220.0, {{"filter_hp_on", 0}, {"filter_lp_on", 1}, {"cutoff", 0.5}},
       {{"filter_hp_on", 0}, {"filter_lp_on", 0}, {"cutoff", 0.5}},
       [](double f, const CutoffLaw& cut) { return std::pow(low2(f, cut(0.5), kButterworthK), 2); }},
      // Both keyboard switches: the cutoff follows the key an octave per octave from middle C, so at
      // A4 it is 2^(9/12) above the knob's.
      {"Zelto key tracking", "zelto", &kZeltoTriangle, 69, 440.0,
       {{"cutoff", 0.5}, {"filter_kbd_1", 1}, {"filter_kbd_2", 1}},
       {{"cutoff", 1.0}, {"filter_kbd_1", 0}, {"filter_kbd_2", 0}},
       [](double f, const CutoffLaw& cut) {
         return std::pow(low2(f, cut(0.5) * std::exp2(9.0 / 12.0), kButterworthK) / low2(f, cut(1.0), kButterworthK), 2);
       }},
      // The second switch alone tracks by two thirds.
      {"Zelto key tracking 2/3", "zelto", &kZeltoTriangle, 69, 440.0,
       {{"cutoff", 0.5}, {"filter_kbd_1", 0}, {"filter_kbd_2", 1}},
       {{"cutoff", 1.0}, {"filter_kbd_1", 0}, {"filter_kbd_2", 0}},
       [](double f, const CutoffLaw& cut) {
         return std::pow(low2(f, cut(0.5) * std::exp2(6.0 / 12.0), kButterworthK) / low2(f, cut(1.0), kButterworthK), 2);
       }},
      // The Morvah layer's four one-poles at 20 × 1000^x Hz, against the same at x = 0.8.
      {"Morvah low-pass", "morvah", &kMorvahSquare, 57, 220.0, {{"l1_lpf_cut", 0.5}}, {{"l1_lpf_cut", 0.8}},
       [](double f, const CutoffLaw&) {
         return four_one_poles(f, 20.0 * std::pow(1000.0, 0.5)) / four_one_poles(f, 20.0 * std::pow(1000.0, 0.8));
       }},
      // The Kestro's ladder: four equal stages at the cutoff in hertz, against the same at 6 kHz.
      {"Kestro ladder", "kestro", &kKestroOneWave, 57, 220.0, {{"vcf_cut", 700}}, {{"vcf_cut", 6000}},
       [](double f, const CutoffLaw&) { return std::pow(ladder_stage(f, 700.0) / ladder_stage(f, 6000.0), 4); }},
      // Full key follow moves the cutoff an octave per octave from middle C: at A4, 2^(9/12) up.
      {"Kestro ladder key follow", "kestro", &kKestroOneWave, 69, 440.0, {{"vcf_key", 1}, {"vcf_cut", 700}},
       {{"vcf_key", 1}, {"vcf_cut", 6000}},
       [](double f, const CutoffLaw&) {
         const double up = std::exp2(9.0 / 12.0);
         return std::pow(ladder_stage(f, 700.0 * up) / ladder_stage(f, 6000.0 * up), 4);
       }},
      // The Ulvet's ladder taken after its second stage with the slope switch down, after its fourth
      // with it up; its cutoff on the converter's steps.
      {"Ulvet two-stage ladder", "ulvet", &kUlvetOneWave, 57, 220.0, {{"slope", 0}, {"cutoff", 500}},
       {{"slope", 0}, {"cutoff", 8000}},
       [](double f, const CutoffLaw&) {
         return std::pow(ladder_stage(f, ulvet_cutoff_hz(500)) / ladder_stage(f, ulvet_cutoff_hz(8000)), 2);
       }},
      {"Ulvet four-stage ladder", "ulvet", &kUlvetOneWave, 57, 220.0, {{"slope", 1}, {"cutoff", 900}},
       {{"slope", 1}, {"cutoff", 8000}},
       [](double f, const CutoffLaw&) {
         return std::pow(ladder_stage(f, ulvet_cutoff_hz(900)) / ladder_stage(f, ulvet_cutoff_hz(8000)), 4);
       }},
      // The Ulvet's key follow, half way: 2^(0.5 × 9/12) up at A4, before the converter's steps.
      {"Ulvet key follow", "ulvet", &kUlvetOneWave, 69, 440.0, {{"slope", 1}, {"cutoff", 900}, {"key_follow", 0.5}},
       {{"slope", 1}, {"cutoff", 8000}, {"key_follow", 0.5}},
       [](double f, const CutoffLaw&) {
         const double up = std::exp2(0.5 * 9.0 / 12.0);
         return std::pow(ladder_stage(f, ulvet_cutoff_hz(900 * up)) / ladder_stage(f, ulvet_cutoff_hz(8000 * up)), 4);
       }},
      // The Lindqar part's two equal Butterworth sections at 60 × (1000/3)^brightness Hz.
      {"Lindqar brightness", "lindqar", &kLindqarPart, 57, 220.0, {{"t1.bright", 0.4}}, {{"t1.bright", 0.9}},
       [](double f, const CutoffLaw&) {
         const double at = 60.0 * std::pow(1000.0 / 3.0, 0.4), against = 60.0 * std::pow(1000.0 / 3.0, 0.9);
         return std::pow(low2(f, at, std::sqrt(2.0)) / low2(f, against, std::sqrt(2.0)), 2);
       },
       std::pow(10.0, -6.0 / 20.0) / 32768.0},
      // The Nalvi's ladder at 500 Hz, after two stages (12 dB) and after four (24 dB), against it open.
      {"Nalvi 12 dB", "nalvi", &kNalviSquares, 57, 220.0,
       {{"cutoff", 500}, {"vcf_slope", 0}, {"eg_int", 0}, {"kbd_track", 0}},
       {{"cutoff", 20000}, {"vcf_slope", 0}, {"eg_int", 0}, {"kbd_track", 0}},
       [](double f, const CutoffLaw&) { return nalvi_ladder(f, 500.0, 2) / nalvi_ladder(f, 20000.0, 2); }},
      {"Nalvi 24 dB", "nalvi", &kNalviSquares, 57, 220.0,
       {{"cutoff", 500}, {"vcf_slope", 1}, {"eg_int", 0}, {"kbd_track", 0}},
       {{"cutoff", 20000}, {"vcf_slope", 1}, {"eg_int", 0}, {"kbd_track", 0}},
       [](double f, const CutoffLaw&) { return nalvi_ladder(f, 500.0, 4) / nalvi_ladder(f, 20000.0, 4); }},
      // The filter envelope held at one moves the cutoff 5 × eg_int octaves, and full key tracking an
      // octave per octave from middle C: at A4 with eg_int 0.2, 300 Hz becomes 300 × 2^(1 + 9/12).
      {"Nalvi envelope and key", "nalvi", &kNalviSquares, 69, 440.0,
       {{"cutoff", 300}, {"vcf_slope", 0}, {"eg_int", 0.2}, {"kbd_track", 1}},
       {{"cutoff", 20000}, {"vcf_slope", 0}, {"eg_int", 0}, {"kbd_track", 0}},
       [](double f, const CutoffLaw&) {
         return nalvi_ladder(f, 300.0 * std::exp2(1.0 + 9.0 / 12.0), 2) / nalvi_ladder(f, 20000.0, 2);
       }},
      // The Fennok's filter 1: a state-variable stage by the trapezoid rule in each mode, against its
      // low-pass at the top of its travel (20 kHz); SER 6 runs a second equal stage after the first.
      {"Fennok low-pass", "fennok", &kFennokSaw, 57, 220.0,
       {{"filter_cutoff", 0.5}, {"filter_mode_1", 0}, {"filter_res_1", 0}, {"filter_routing", 0}},
       {{"filter_cutoff", 1}, {"filter_mode_1", 0}, {"filter_res_1", 0}, {"filter_routing", 0}},
       [](double f, const CutoffLaw&) { return low2(f, fennok_hz(0.5), 2.0) / low2(f, fennok_hz(1), 2.0); }},
      {"Fennok resonant low-pass", "fennok", &kFennokSaw, 57, 220.0,
       {{"filter_cutoff", 0.45}, {"filter_mode_1", 0}, {"filter_res_1", 0.5}, {"filter_routing", 0}},
       {{"filter_cutoff", 1}, {"filter_mode_1", 0}, {"filter_res_1", 0}, {"filter_routing", 0}},
       [](double f, const CutoffLaw&) {
         return low2(f, fennok_hz(0.45), fennok_k(0.5)) / low2(f, fennok_hz(1), 2.0);
       }},
      {"Fennok four-pole low-pass", "fennok", &kFennokSaw, 57, 220.0,
       {{"filter_cutoff", 0.5}, {"filter_mode_1", 0}, {"filter_res_1", 0}, {"filter_routing", 1}},
       {{"filter_cutoff", 1}, {"filter_mode_1", 0}, {"filter_res_1", 0}, {"filter_routing", 1}},
       [](double f, const CutoffLaw&) { return std::pow(low2(f, fennok_hz(0.5), 2.0) / low2(f, fennok_hz(1), 2.0), 2); }},
      {"Fennok high-pass", "fennok", &kFennokSaw, 57, 220.0,
       {{"filter_cutoff", 0.4}, {"filter_mode_1", 1}, {"filter_res_1", 0}, {"filter_routing", 0}},
       {{"filter_cutoff", 1}, {"filter_mode_1", 0}, {"filter_res_1", 0}, {"filter_routing", 0}},
       [](double f, const CutoffLaw&) { return high2(f, fennok_hz(0.4), 2.0) / low2(f, fennok_hz(1), 2.0); }},
      // The band output is the integrator's, s / (s² + k s + 1): the 0 dB band-pass over k.
      {"Fennok band-pass", "fennok", &kFennokSaw, 57, 220.0,
       {{"filter_cutoff", 0.5}, {"filter_mode_1", 2}, {"filter_res_1", 0}, {"filter_routing", 0}},
       {{"filter_cutoff", 1}, {"filter_mode_1", 0}, {"filter_res_1", 0}, {"filter_routing", 0}},
       [](double f, const CutoffLaw&) {
         return vesk::test::second_order_bilinear(f, fennok_hz(0.5), 2.0, kRate).band / 2.0 / low2(f, fennok_hz(1), 2.0);
       }},
      // Full key follow moves the cutoff an octave per octave from middle C.
      {"Fennok key follow", "fennok", &kFennokSaw, 69, 440.0,
       {{"filter_cutoff", 0.4}, {"filter_mode_1", 0}, {"filter_res_1", 0}, {"filter_routing", 0}, {"filter_key_1", 1}},
       {{"filter_cutoff", 1}, {"filter_mode_1", 0}, {"filter_res_1", 0}, {"filter_routing", 0}},
       [](double f, const CutoffLaw&) {
         return low2(f, fennok_hz(0.4) * std::exp2(9.0 / 12.0), 2.0) / low2(f, fennok_hz(1), 2.0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> with = settled_tone(c.fixture, *c.base, c.with, c.note);
    const std::vector<float> without = settled_tone(c.fixture, *c.base, c.without, c.note);
    const CutoffLaw cut = cutoff_law_of(c.fixture, *c.base, c.with);
    // Triangle and square: the odd harmonics.
    for (const int k : {1, 3, 5, 7}) {
      const double f = k * c.hz;
      const Response tone_with = vesk::test::tone_of(with, f, 0, kRate);
      const Response tone_without = vesk::test::tone_of(without, f, 0, kRate);
      const Response measured = tone_with / tone_without;
      const Response expected = c.ratio(f, cut);
      // The tones are exact on their bins (the filters are linear after the wave and in their steady
      // state); what is left is the f32 rounding of the output, far below a part in 10^4 of a harmonic
      // at -17 dB.
      // A converter's rounding is white noise of rms step / √12, which puts an error of rms
      // step / √12 × √(2 / N) on a tone over N samples: four of those on each tone.
      const double rounding = c.step / std::sqrt(12.0) * std::sqrt(2.0 / static_cast<double>(with.size()));
      const double tolerance = 1e-4 + 4.0 * rounding * (1.0 / std::abs(tone_with) + 1.0 / std::abs(tone_without));
      EXPECT_NEAR(std::abs(measured - expected) / std::abs(expected), 0.0, tolerance)
          << "harmonic " << k << ": " << std::abs(measured) << " against " << std::abs(expected);
    }
  }
}

}  // namespace keyboard_filter_responses
}  // namespace
}  // namespace vesk::engine
