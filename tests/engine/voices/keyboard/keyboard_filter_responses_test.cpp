// The filters of the Mosvar, the Zelto, the Morvah, the Kestro, the Ulvet, the Lindqar, the Nalvi, the
// Fennok, the Belvo, the Orlem and the Hollin against their transfer functions, heard through the whole
// voice: the same held note with two filter settings, compared harmonic by harmonic.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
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
// been moved: clamp((v × scale + offset) × health, 0, 1); `trimmed` gives any other moved control's
// value after its trim. The rig moves the controls as the measured one does.
struct CutoffLaw {
  std::map<std::string, ControlCorrection, std::less<>> trims;
  double trimmed(std::string_view key, double v) const {
    const auto it = trims.find(key);
    if (it == trims.end()) return v;
    const ControlCorrection& t = it->second;
    return std::clamp((v * t.scale + t.offset) * t.health, 0.0, 1.0);
  }
  double operator()(double v) const { return 20.0 * std::pow(800.0, std::clamp(trimmed("cutoff", v), 0.0, 1.0)); }
};
CutoffLaw cutoff_law_of(const char* fixture, const std::vector<Setting>& base, const std::vector<Setting>& with) {
  KeyboardRig r(fixture);
  for (const auto& [k, v] : base) r.set(k, v);
  for (const auto& [k, v] : with) r.set(k, v);
  r.on(57);  // a sounding block reads the wear record
  r.render(512);
  return {r.e.sound.report.control_trims};
}
Response ladder_stage(double f, double fc) { return vesk::test::one_pole_bilinear(f, fc, kRate); }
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

// The Belvo's oscillator 1 square alone, its pitch unmoved (no drift, fine tune or LFO), into a ladder
// that no envelope, key, LFO, ribbon or beam moves, with no feedback from its output, noise or saw
// stack. The amplifier envelope is held at one: a level still falling towards its sustain while the
// tone is measured spreads each harmonic into its neighbours' bins, which carry other ratios. The
// square enters a thousandth high: once k > 0 the tanh at the first stage sits inside the loop and
// bends its input u by u² / 3, a few parts in 10^7 here even where resonance raises u some times.
const std::vector<Setting> kBelvoSquare = {
    {"voice_mode", 0},   {"osc1_wave", 2},   {"osc1_pw", 0.5},    {"osc1_pwm", 0},     {"osc1_fine", 0},
    {"osc1_drift", 0},   {"mix_osc1", 0.001}, {"mix_osc2", 0},    {"saw_mix", 0},      {"mix_noise", 0},
    {"mix_feedback", 0}, {"lfo1_pitch", 0},  {"lfo2_pitch", 0},   {"lfo1_amp", 0},     {"lfo2_amp", 0},
    {"lfo1_filter", 0},  {"lfo2_filter", 0}, {"vcf_env", 0},      {"vcf_key", 0},      {"ribbon", 0},
    {"beam", 0},         {"gate_depth", 0},  {"glide_on", 0},     {"fx_chorus_on", 0}, {"fx_delay_on", 0},
    {"fx_reverb_on", 0}, {"aeg_a", 0.001},   {"aeg_s", 1}};
// The Belvo's ladder made linear: u = x / (1 + k H⁴) with H one stage, the taps y_i = H^i u, and the
// outputs by type (0 low-pass, 1 high-pass, 2 band-pass) and slope.
Response belvo_ladder(double f, double fc, double res, int type, bool slope24) {
  const double k = 3.9 * res;
  const Response h = ladder_stage(f, fc), u = 1.0 / (1.0 + k * std::pow(h, 4));
  const Response y1 = h * u, y2 = y1 * h, y3 = y2 * h, y4 = y3 * h;
  switch (type) {
    case 0: return (1.0 + 0.5 * k) * (slope24 ? y4 : y2);
    case 1: return slope24 ? 1.0 - 4.0 * y1 + 6.0 * y2 - 4.0 * y3 + y4 : 1.0 - 2.0 * y1 + y2;
    default: return slope24 ? 4.0 * (y2 - 2.0 * y3 + y4) : 2.0 * (y1 - y2);
  }
}
std::vector<Setting> belvo_filter(double cut, double res, int type, bool slope24) {
  return {{"vcf_cut", cut}, {"vcf_res", res}, {"vcf_type", type}, {"vcf_slope", slope24 ? 1.0 : 0.0}};
}

// The Orlem's oscillator 1 ramp alone at 220 Hz (A2 plays its knob's frequency), its matrix without
// pins and its rear cable out, so nothing returns into the filter; the shaper held at one for its
// twenty seconds on, no reverb, the output filter open, and the level low enough for the resonant
// peaks to stay under full scale.
const std::vector<Setting> kOrlemRamp = {
    {"pm0002", 0},    {"ext_patch", 0},  {"osc1_freq", 220}, {"osc1_saw", 1},  {"osc1_range", 0}, {"osc3_level", 0},
    {"stick_x", 0},   {"stick_y", 0},    {"env_mod", 0},     {"resonance", 0}, {"rev_mix", 0},    {"out_filter", 1},
    {"env_on", 20},   {"volume", 0.25}};
// The resonance law: Q = 0.70710678 × 5.65685425898476^r in each of the two equal sections.
double orlem_k(double res) { return 1.0 / (0.70710678 * std::pow(5.65685425898476, res)); }

// The Hollin's oscillator 1 saw alone at the key, its pitch held still (no slop, LFO, poly-mod or
// unison), no drive, the filter envelope, key and oscillator 2 off the cutoffs, no effects; the
// amplifier envelope held at one, since a level still falling to its sustain spreads each harmonic
// into its neighbours' bins.
const std::vector<Setting> kHollinSaw = {
    {"osc1_saw", 1},      {"osc1_pulse", 0},   {"osc1_tri", 0},        {"osc1_shape", 0},   {"osc1_key", 1},
    {"osc1_freq", 0},     {"osc1_fine", 0},    {"osc2_saw", 0},        {"osc2_pulse", 0},   {"osc2_tri", 0},
    {"mix_osc1", 0.25},   {"mix_osc2", 0},     {"mix_sub", 0},         {"noise_level", 0},  {"mix_drive", 0},
    {"mix_ring", 0},      {"osc2_sync", 0},    {"slop", 0},            {"unison", 0},       {"pmod_fenv", 0},
    {"pmod_osc2", 0},     {"lfo_amount", 0},   {"lfo_depth", 0},       {"hpf_env", 0},      {"hpf_key", 0},
    {"hpf_res", 0},       {"env_mod", 0},      {"filter_key_track", 0}, {"vcf_audio", 0},   {"resonance", 0},
    {"fx_on", 0},         {"attack", 0.001},   {"sustain", 1},         {"volume", 1}};
// The low-pass at 20 × 1000^x Hz and the high-pass at 20 × 250^x Hz, the knobs read as they stand:
// the Hollin takes no wear trim (through the trim the engine reports after these moves its cutoff
// would sit 0.16 % lower at 0.5, the ratios up to 10^-2 off). The state-variable filters' Q =
// 6 × resonance + 0.7 held to 0.5..10; the four-pole's two sections on the resonance law.
double hollin_low_hz(double x) { return 20.0 * std::pow(1000.0, x); }
double hollin_high_hz(double x) { return 20.0 * std::pow(250.0, x); }
double hollin_k(double res) { return 1.0 / std::clamp(6.0 * res + 0.7, 0.5, 10.0); }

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
      // The Belvo's ladder in each type and slope, plain and resonant, against the same at another
      // cutoff.
      {"Belvo 12 dB low-pass", "belvo", &kBelvoSquare, 57, 220.0, belvo_filter(700, 0, 0, false),
       belvo_filter(6000, 0, 0, false),
       [](double f, const CutoffLaw&) { return belvo_ladder(f, 700, 0, 0, false) / belvo_ladder(f, 6000, 0, 0, false); }},
      {"Belvo 24 dB low-pass", "belvo", &kBelvoSquare, 57, 220.0, belvo_filter(700, 0, 0, true),
       belvo_filter(6000, 0, 0, true),
       [](double f, const CutoffLaw&) { return belvo_ladder(f, 700, 0, 0, true) / belvo_ladder(f, 6000, 0, 0, true); }},
      {"Belvo resonant 24 dB low-pass", "belvo", &kBelvoSquare, 57, 220.0, belvo_filter(900, 0.7, 0, true),
       belvo_filter(6000, 0.28, 0, true),
       [](double f, const CutoffLaw&) {
         return belvo_ladder(f, 900, 0.7, 0, true) / belvo_ladder(f, 6000, 0.28, 0, true);
       }},
      {"Belvo resonant 12 dB low-pass", "belvo", &kBelvoSquare, 57, 220.0, belvo_filter(900, 0.5, 0, false),
       belvo_filter(6000, 0, 0, false),
       [](double f, const CutoffLaw&) {
         return belvo_ladder(f, 900, 0.5, 0, false) / belvo_ladder(f, 6000, 0, 0, false);
       }},
      {"Belvo 12 dB high-pass", "belvo", &kBelvoSquare, 57, 220.0, belvo_filter(600, 0, 1, false),
       belvo_filter(6000, 0, 0, true),
       [](double f, const CutoffLaw&) { return belvo_ladder(f, 600, 0, 1, false) / belvo_ladder(f, 6000, 0, 0, true); }},
      {"Belvo resonant 24 dB high-pass", "belvo", &kBelvoSquare, 57, 220.0, belvo_filter(500, 0.4, 1, true),
       belvo_filter(6000, 0, 0, true),
       [](double f, const CutoffLaw&) { return belvo_ladder(f, 500, 0.4, 1, true) / belvo_ladder(f, 6000, 0, 0, true); }},
      {"Belvo 12 dB band-pass", "belvo", &kBelvoSquare, 57, 220.0, belvo_filter(700, 0, 2, false),
       belvo_filter(6000, 0, 0, true),
       [](double f, const CutoffLaw&) { return belvo_ladder(f, 700, 0, 2, false) / belvo_ladder(f, 6000, 0, 0, true); }},
      {"Belvo 24 dB band-pass", "belvo", &kBelvoSquare, 57, 220.0, belvo_filter(700, 0.3, 2, true),
       belvo_filter(6000, 0, 0, true),
       [](double f, const CutoffLaw&) { return belvo_ladder(f, 700, 0.3, 2, true) / belvo_ladder(f, 6000, 0, 0, true); }},
      // The Orlem's two equal biquad sections at 20 × 800^x Hz with the resonance law, against them at
      // the top of the knob (16 kHz, Q 1/√2).
      {"Orlem low-pass", "orlem", &kOrlemRamp, 45, 220.0, {{"cutoff", 0.5}}, {{"cutoff", 1}},
       [](double f, const CutoffLaw& cut) {
         return std::pow(low2(f, cut(0.5), orlem_k(0)) / low2(f, cut(1), orlem_k(0)), 2);
       }},
      {"Orlem resonant low-pass", "orlem", &kOrlemRamp, 45, 220.0, {{"cutoff", 0.45}, {"resonance", 0.5}},
       {{"cutoff", 1}},
       [](double f, const CutoffLaw& cut) {
         return std::pow(low2(f, cut(0.45), orlem_k(cut.trimmed("resonance", 0.5))) / low2(f, cut(1), orlem_k(0)), 2);
       }},
      // The shaper at one moves the cutoff 5 × env_mod octaves: about one at 0.2, the amount and the
      // resonance read after their wear trims as the cutoff is.
      {"Orlem envelope amount", "orlem", &kOrlemRamp, 45, 220.0, {{"cutoff", 0.35}, {"env_mod", 0.2}},
       {{"cutoff", 1}},
       [](double f, const CutoffLaw& cut) {
         const double octaves = 5.0 * cut.trimmed("env_mod", 0.2);
         return std::pow(low2(f, std::exp2(octaves) * cut(0.35), orlem_k(0)) / low2(f, cut(1), orlem_k(0)), 2);
       }},
      // The output low-pass below the top of its knob: y += (1 − c)(a − y), c = exp(−2π × 200 ×
      // 100^x / rate), 2 kHz at 0.5.
      {"Orlem output low-pass", "orlem", &kOrlemRamp, 45, 220.0, {{"out_filter", 0.5}}, {{"out_filter", 1}},
       [](double f, const CutoffLaw&) {
         const double c = std::exp(-2.0 * kPi * 200.0 * std::pow(100.0, 0.5) / kRate);
         return (1.0 - c) / (1.0 - c * std::polar(1.0, -2.0 * kPi * f / kRate));
       }},
      // The joystick's Y, times its range, moves it three octaves at full: 0.5 × 0.5 gives 2^0.75.
      {"Orlem joystick", "orlem", &kOrlemRamp, 45, 220.0, {{"cutoff", 0.4}, {"stick_y", 0.5}, {"stick_range2", 0.5}},
       {{"cutoff", 1}},
       [](double f, const CutoffLaw& cut) {
         return std::pow(low2(f, std::exp2(0.75) * cut(0.4), orlem_k(0)) / low2(f, cut(1), orlem_k(0)), 2);
       }},
      // The Hollin's two-pole low-pass, a trapezoid state-variable filter, and its four-pole one, two
      // equal biquad sections, against each at the top of the knob (20 kHz). Their weakest harmonic is
      // near -80 dB, where the f32 output's rounding leaves about 10^-6 of it: within the 10^-4 below.
      {"Hollin two-pole low-pass", "hollin", &kHollinSaw, 57, 220.0, {{"pole4", 0}, {"cutoff", 0.5}},
       {{"pole4", 0}, {"cutoff", 1}},
       [](double f, const CutoffLaw&) {
         return low2(f, hollin_low_hz(0.5), hollin_k(0)) / low2(f, hollin_low_hz(1), hollin_k(0));
       }},
      {"Hollin resonant two-pole low-pass", "hollin", &kHollinSaw, 57, 220.0,
       {{"pole4", 0}, {"cutoff", 0.45}, {"resonance", 0.5}}, {{"pole4", 0}, {"cutoff", 1}},
       [](double f, const CutoffLaw&) {
         return low2(f, hollin_low_hz(0.45), hollin_k(0.5)) / low2(f, hollin_low_hz(1), hollin_k(0));
       }},
      {"Hollin four-pole low-pass", "hollin", &kHollinSaw, 57, 220.0, {{"pole4", 1}, {"cutoff", 0.5}},
       {{"pole4", 1}, {"cutoff", 1}},
       [](double f, const CutoffLaw&) {
         return std::pow(low2(f, hollin_low_hz(0.5), orlem_k(0)) / low2(f, hollin_low_hz(1), orlem_k(0)), 2);
       }},
      {"Hollin resonant four-pole low-pass", "hollin", &kHollinSaw, 57, 220.0,
       {{"pole4", 1}, {"cutoff", 0.45}, {"resonance", 0.6}}, {{"pole4", 1}, {"cutoff", 1}},
       [](double f, const CutoffLaw&) {
         return std::pow(low2(f, hollin_low_hz(0.45), orlem_k(0.6)) / low2(f, hollin_low_hz(1), orlem_k(0)), 2);
       }},
      // The high-pass before the open two-pole low-pass, against it skipped at the knob's bottom (20 Hz).
      {"Hollin high-pass", "hollin", &kHollinSaw, 57, 220.0, {{"pole4", 0}, {"cutoff", 1}, {"hpf_cut", 0.5}},
       {{"pole4", 0}, {"cutoff", 1}, {"hpf_cut", 0}},
       [](double f, const CutoffLaw&) { return high2(f, hollin_high_hz(0.5), hollin_k(0)); }},
      {"Hollin resonant high-pass", "hollin", &kHollinSaw, 57, 220.0,
       {{"pole4", 0}, {"cutoff", 1}, {"hpf_cut", 0.45}, {"hpf_res", 0.3}}, {{"pole4", 0}, {"cutoff", 1}, {"hpf_cut", 0}},
       [](double f, const CutoffLaw&) { return high2(f, hollin_high_hz(0.45), hollin_k(0.3)); }},
      // Full keyboard tracking moves the low-pass an octave per octave from middle C: 2^(9/12) at A4.
      {"Hollin key tracking", "hollin", &kHollinSaw, 69, 440.0,
       {{"pole4", 0}, {"cutoff", 0.4}, {"filter_key_track", 1}}, {{"pole4", 0}, {"cutoff", 1}},
       [](double f, const CutoffLaw&) {
         const double up = std::exp2(9.0 / 12.0);
         return low2(f, hollin_low_hz(0.4) * up, hollin_k(0)) / low2(f, hollin_low_hz(1), hollin_k(0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> with = settled_tone(c.fixture, *c.base, c.with, c.note);
    const std::vector<float> without = settled_tone(c.fixture, *c.base, c.without, c.note);
    const CutoffLaw cut = cutoff_law_of(c.fixture, *c.base, c.with);
    // The odd harmonics, which every wave here carries.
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

TEST(BelvoLadder, ItsDepartureFromTheLinearResponseGrowsAsTheSquareOfTheLevelOnceItFeedsBack) {
  // With k > 0 the first stage takes tanh(u) inside the loop, u − u³/3 + ...: the response departs
  // from the linear one by a part proportional to u², so ten times the level gives a hundred times the
  // departure; the next term, 2u⁵/15, moves that by a few parts in a hundred at a tenth in.
  const auto departure = [](double level) {
    std::vector<Setting> base = kBelvoSquare;
    base.push_back({"mix_osc1", level});
    const std::vector<float> with = settled_tone("belvo", base, belvo_filter(700, 0.28, 0, true), 57);
    const std::vector<float> without = settled_tone("belvo", base, belvo_filter(6000, 0.28, 0, true), 57);
    const double f = 3.0 * 220.0;
    const Response measured = vesk::test::tone_of(with, f, 0, kRate) / vesk::test::tone_of(without, f, 0, kRate);
    const Response expected = belvo_ladder(f, 700, 0.28, 0, true) / belvo_ladder(f, 6000, 0.28, 0, true);
    return std::abs(measured - expected) / std::abs(expected);
  };
  const double at_tenth = departure(0.1), at_hundredth = departure(0.01);
  EXPECT_GT(at_tenth, 1e-3);  // plainly there at a tenth in
  EXPECT_NEAR(at_tenth / at_hundredth, 100.0, 10.0);
}

}  // namespace keyboard_filter_responses
}  // namespace
}  // namespace vesk::engine
