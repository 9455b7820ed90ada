// The Orlem's patch matrix pin by pin: every source it offers (the two inputs the rear cable feeds,
// the oscillators' waves, the noise, the ring modulator, the filter, the reverb, the shaper's signal
// and its trapezoid, the joystick) reaching a destination at its pin's weight, one sample late, and
// every destination it offers (the two outputs, the ring's and the reverb's inputs, the shaper's
// input, the oscillators' pitch and shape, the filter's frequency and response, the shaper's decay
// and the output level) scaling what it takes as its law says, each source held to ±4, the three
// pitch sums to ±4 octaves, the decay's and the filter frequency's to ±3 and the filter's and the
// reverb's inputs to ±2; the shaper's signal nothing while no pin reaches its input. With the
// filter's level at nothing the fixed path stays silent and the voice's output is the matrix's alone,
// known sample by sample; the filter's destinations are heard through its response instead.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_sound.h"
#include "engine/voices/shared/keyboard_reads.h"
#include "keyboard_rig.h"
#include "orlem_tank_model.h"
#include "signals.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace orlem_matrix {

using vesk::test::blep_step;
using test::KeyboardRig;
using test::Setting;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;
constexpr double kNote = 45.0;

// The matrix's rows and columns by name.
enum Source : int {
  kInput1, kInput2, kSine1, kPulse1, kSine2, kPulse2, kRamp3, kSquare3, kNoise, kRing, kFilter, kReverb,
  kEnvSignal, kTrapezoid, kStickX, kStickY
};
enum Destination : int {
  kOut1, kOut2, kFilterIn, kRingA, kRingB, kReverbIn, kEnvIn, kFreq1, kFreq2, kFreq3, kShape1, kShape2,
  kFilterFreq, kResponse, kEnvDecay, kOutLevel
};

struct Pin {
  int source, destination;
  double value;  // the pin's control: 1 to 4 connect at a quarter of that
};

std::string pin_key(int s, int d) {
  const auto two = [](int x) { return std::string(1, static_cast<char>('0' + x / 10)) + static_cast<char>('0' + x % 10); };
  return "pm" + two(s) + two(d);
}

// Nothing wired but what a case pins: the panel's own pin (input 1 to the filter) pulled, the rear
// cable out, the joystick and oscillator 3 leaving pitch and cutoff alone, the shaper held at one for
// its twenty seconds on, no reverb, the output filter open and the pan in the middle. The filter's
// level at nothing silences the fixed path; oscillator 1's sine stays in the mix so that the voice
// is not silent.
const std::vector<Setting> kMatrixOnly = {
    {"pm0002", 0},      {"ext_patch", 0},    {"osc1_sine", 1},    {"osc1_saw", 0},    {"osc1_pulse", 0},
    {"osc2_sine", 0},   {"osc2_saw", 0},     {"osc2_pulse", 0},   {"noise_amount", 0}, {"ring_level", 0},
    {"osc1_sym", 0.5},  {"osc2_sym", 0.5},   {"osc1_range", 0},   {"osc2_range", 0},  {"osc3_range", 0},
    {"osc3_level", 0},  {"stick_x", 0},      {"stick_y", 0},      {"stick_range1", 1}, {"stick_range2", 1},
    {"cutoff", 1},      {"resonance", 0},    {"env_mod", 0},      {"env_on", 20},
    {"env_off", 0},     {"env_trig", 0},     {"rev_level", 0},   {"rev_mix", 0},
    {"out_filter", 1},  {"out_centre", 0},   {"vcf_level", 0},    {"volume", 1},      {"tuning", 0},
    {"osc1_freq", 240}, {"osc2_freq", 80},   {"osc3_rate", 5},    {"osc3_shape", 0},  {"noise_colour", 0},
    {"in_level1", 1},   {"in_level2", 1}};

struct Rigged {
  KeyboardRig rig{"orlem"};
  Rigged(const std::vector<Setting>& settings, const std::vector<Pin>& pins) {
    for (const auto& [k, v] : kMatrixOnly) rig.set(k, v);
    for (const auto& [k, v] : settings) rig.set(k, v);
    for (const Pin& p : pins) rig.set(pin_key(p.source, p.destination), p.value);
  }
  // A control's value as the voice reads it; one the design does not publish (its attack) reads 0.
  double value(std::string_view key) { return rig.values()[rig.e.instance.controls.index_of(key).value]; }
  // A knob through the design's wear trim, as the voice reads its shaped keys.
  double trimmed(std::string_view key) {
    const double v = std::clamp(value(key), 0.0, 1.0);
    const auto& trims = rig.e.sound.report.control_trims;
    const auto it = trims.find(key);
    return it == trims.end() ? v : std::clamp((v * it->second.scale + it->second.offset) * it->second.health, 0.0, 1.0);
  }
};

using Tank = test::OrlemTankModel;

double wrap(double p) { return p - std::floor(p); }

// What the voice gives, sample by sample, with its filter's level at nothing: every source as its law
// makes it, every destination the sum of its pins' weights times their sources of the sample before,
// the outputs g × Out 1 and g × Out 2 plus the reverb's share, averaged.
std::vector<float> matrix_law(Rigged& r, const std::vector<Pin>& pins, std::size_t frames) {
  const auto held = [&](std::string_view k, double lo, double hi) { return std::clamp(r.value(k), lo, hi); };
  const auto range = [&](std::string_view k) { return std::exp2(3.0 * std::clamp(std::trunc(r.value(k)), 0.0, 1.0)); };
  const double t = std::exp2(r.value("tuning") / 1200.0), key = std::exp2((kNote - 45.0) / 12.0);
  const double f1 = key * r.value("osc1_freq") * t * range("osc1_range");
  const double f2 = key * r.value("osc2_freq") * t * range("osc2_range");
  const double f3 = r.value("osc3_rate") * range("osc3_range");
  const double pw1 = std::clamp(0.1 + 0.8 * r.trimmed("width"), 0.05, 0.95);
  const double pw2 = std::clamp(0.1 + 0.8 * held("osc2_shape", 0, 1), 0.05, 0.95);
  const double s1 = held("osc1_sym", 0.02, 0.98), s2 = held("osc2_sym", 0.02, 0.98);
  const int shape3 = static_cast<int>(std::clamp(std::trunc(r.value("osc3_shape")), 0.0, 3.0));
  const double l3 = held("osc3_level", 0, 1), colour = held("noise_colour", 0, 1);
  const double x_stick = held("stick_x", -1, 1) * held("stick_range1", 0, 1);
  const double y_stick = held("stick_y", -1, 1) * held("stick_range2", 0, 1);
  const double volume = held("volume", 0, 1), rev_mix = held("rev_mix", 0, 1);
  const double in_level1 = held("in_level1", 0, 1), in_level2 = held("in_level2", 0, 1);
  const bool ext = r.value("ext_patch") >= 0.5, repeat = r.value("env_trig") >= 0.5;
  const double attack = std::max(r.value("attack"), 0.001), env_on = r.value("env_on"), env_off = r.value("env_off");
  const double decay = r.value("decay");
  struct Wire {
    int s, d;
    double w;
  };
  std::vector<Wire> wires;
  std::array<bool, 16> reached{};
  for (const Pin& p : pins) {
    const double tv = std::trunc(p.value);
    if (tv >= 1.0 && tv <= 4.0) {
      wires.push_back({p.source, p.destination, 0.25 * tv});
      reached[static_cast<std::size_t>(p.destination)] = true;
    }
  }
  const auto sym_sine = [](double p, double s) {
    return std::sin(2.0 * kPi * (p < s ? 0.5 * p / s : 0.5 + 0.5 * (p - s) / (1.0 - s)));
  };
  std::array<double, 16> src{};
  std::array<double, 3> phase{};
  vesk::test::WhiteNoise seed{static_cast<std::uint32_t>(std::lround(kNote)) ^ 0x2545F491u};
  double red = 0.0, env = 0.0, timer = 0.0, last_l = 0.0, last_r = 0.0;
  int stage = 1;
  Tank left_tank(0.0, kRate), right_tank(23.0, kRate);
  std::vector<float> out(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    std::array<double, 16> dst{};
    for (const Wire& w : wires) dst[static_cast<std::size_t>(w.d)] += w.w * src[static_cast<std::size_t>(w.s)];
    const double white = seed.next();
    red += 0.05 * (white - red);
    const double noise = (1.0 - colour) * white + colour * std::clamp(3.5 * red, -1.0, 1.0);
    const double p3 = phase[2];
    const double wave3 = shape3 == 0 ? std::sin(2.0 * kPi * p3)
                         : shape3 == 1 ? 1.0 - 4.0 * std::fabs(p3 - 0.5)
                         : shape3 == 2 ? 2.0 * p3 - 1.0
                                       : (p3 < 0.5 ? 1.0 : -1.0);
    phase[2] = wrap(phase[2] + f3 * std::exp2(std::clamp(dst[kFreq3], -4.0, 4.0)) / kRate);
    const double bend = std::exp2(x_stick + l3 * wave3);
    const double dt1 = std::clamp(f1 * bend * std::exp2(std::clamp(dst[kFreq1], -4.0, 4.0)) / kRate, 0.0, 0.5);
    const double dt2 = std::clamp(f2 * bend * std::exp2(std::clamp(dst[kFreq2], -4.0, 4.0)) / kRate, 0.0, 0.5);
    const double w1 = std::clamp(pw1 + 0.4 * dst[kShape1], 0.05, 0.95), w2 = std::clamp(pw2 + 0.4 * dst[kShape2], 0.05, 0.95);
    const double sine1 = sym_sine(phase[0], s1), sine2 = sym_sine(phase[1], s2);
    const double pulse1 = (phase[0] < w1 ? 1.0 : -1.0) + blep_step(phase[0], dt1) - blep_step(wrap(phase[0] + 1.0 - w1), dt1);
    const double pulse2 = (phase[1] < w2 ? 1.0 : -1.0) + blep_step(phase[1], dt2) - blep_step(wrap(phase[1] + 1.0 - w2), dt2);
    phase[0] = wrap(phase[0] + dt1);
    phase[1] = wrap(phase[1] + dt2);
    const double ring = (reached[kRingA] ? dst[kRingA] : sine1) * (reached[kRingB] ? dst[kRingB] : sine2);
    if (stage == 1) {
      env += 1.0 / kRate / attack;
      if (env >= 1.0) env = 1.0, timer = 0.0, stage = 2;
    } else if (stage == 2) {
      timer += 1.0 / kRate;
      if (timer >= env_on) stage = 3;
    } else if (stage == 3) {
      env *= std::pow(10.0, -(1.0 / kRate) / std::max(decay * std::exp2(std::clamp(dst[kEnvDecay], -3.0, 3.0)), 0.001));
      if (env < 0.001) env = 0.0, timer = 0.0, stage = 4;
    } else if (stage == 4) {
      timer += 1.0 / kRate;
      if (timer >= env_off) stage = repeat ? 1 : 0;
    }
    const double g = std::clamp(volume * std::clamp(dst[kOutLevel] + 1.0, 0.0, 2.0), 0.0, 1.0);
    const double in = std::clamp(0.5 * dst[kReverbIn], -2.0, 2.0);
    const double rl = left_tank.step(in), rr = right_tank.step(in);
    const double left = rev_mix * rl + g * dst[kOut1], right = rev_mix * rr + g * dst[kOut2];
    const double e = reached[kEnvIn] ? env * dst[kEnvIn] : 0.0;
    const double input1 = ext ? std::tanh(4.0 * in_level1 * last_l) : 0.0;
    const double input2 = ext ? std::tanh(4.0 * in_level2 * last_r) : 0.0;
    last_l = std::clamp(left, -1.0, 1.0);
    last_r = std::clamp(right, -1.0, 1.0);
    const double p3_new = phase[2];
    src = {input1, input2, sine1, pulse1, sine2, pulse2, 2.0 * p3_new - 1.0, p3_new < 0.5 ? 1.0 : -1.0, noise, ring,
           0.0,    (rl + rr) / 2.0, e, env, x_stick, y_stick};
    for (double& v : src) v = std::clamp(v, -4.0, 4.0);
    const float fl = static_cast<float>(std::clamp(left, -1.0, 1.0)), fr = static_cast<float>(std::clamp(right, -1.0, 1.0));
    out[n] = static_cast<float>((static_cast<double>(fl) + static_cast<double>(fr)) * 0.5);
  }
  return out;
}

// The engine's ageing leaves this design's sound as its laws have it; its width knob has no taper.
void expect_unaged(Rigged& r) {
  const VoiceAgeing& a = r.rig.e.sound.ageing;
  EXPECT_EQ(a.pitch_offset_cents, 0.0);
  EXPECT_EQ(a.wander_depth_cents, 0.0);
  EXPECT_EQ(a.decay_time_scale, 1.0);
  EXPECT_EQ(a.vca_bleed, 0.0);
  EXPECT_EQ(a.resonance_skew, 0.0);
  EXPECT_EQ(a.dropout_length_s, 0.0);
  EXPECT_EQ(shaped_key(r.rig.e.instance, "width").taper, 255);
}

struct Case {
  const char* name;
  std::vector<Setting> settings;
  std::vector<Pin> pins;
  std::size_t frames = 4800;
};

// Each case is heard sample by sample against the law above; the output is stored as f32 of values
// within ±1, so they agree to its rounding, 6e-8, and the lines' sums of a few dozen f64 terms add
// nothing that shows. 1e-6 fails a weight off by a part in 10^5 of a full-scale source, and a sample
// late or early fails by the source's change over a sample.
void expect_law(const Case& c) {
  SCOPED_TRACE(c.name);
  Rigged r(c.settings, c.pins);
  expect_unaged(r);
  r.rig.on(kNote);
  const std::vector<float> got = r.rig.render(c.frames);
  const std::vector<float> want = matrix_law(r, c.pins, c.frames);
  double loudest = 0.0;
  for (std::size_t n = 0; n < c.frames; ++n) loudest = std::max(loudest, std::fabs(static_cast<double>(want[n])));
  for (std::size_t n = 0; n < c.frames; ++n) {
    if (std::fabs(static_cast<double>(got[n]) - static_cast<double>(want[n])) > 1e-6) {
      ADD_FAILURE() << "sample " << n << ": " << got[n] << " against " << want[n];
      return;
    }
  }
  EXPECT_GT(loudest, 0.02);  // the pin is heard
}

TEST(OrlemMatrix, EachSourcePinnedToAnOutputArrivesOneSampleLateAtItsWeightTimesTheOutputLevel) {
  // Out 1 feeds the left side and Out 2 the right, each g × the pins' sum of the sample before,
  // g = volume × (1 + Out level); the voice gives the mean of its sides. The waves at their laws:
  // the sines leaning by their symmetry, the pulses band-limited at their widths, oscillator 3's
  // ramp and square read at its new phase, the white or reddened noise from the voice's seed, the
  // ring of the two sines, the trapezoid's straight attack, the stick's two axes.
  const Case cases[] = {
      {"oscillator 1's sine, leaning", {{"osc1_sym", 0.3}}, {{kSine1, kOut1, 4}}},
      {"oscillator 1's pulse", {{"width", 0.3}}, {{kPulse1, kOut2, 2}}},
      {"oscillator 2's sine", {{"osc2_sym", 0.7}}, {{kSine2, kOut1, 3}}},
      {"oscillator 2's pulse", {{"osc2_shape", 0.8}, {"osc2_freq", 300}}, {{kPulse2, kOut1, 1}}},
      {"oscillator 3's ramp", {{"osc3_rate", 40}}, {{kRamp3, kOut2, 4}}},
      {"oscillator 3's square, high range", {{"osc3_rate", 7}, {"osc3_range", 1}}, {{kSquare3, kOut1, 2}}},
      {"white noise", {}, {{kNoise, kOut1, 4}}},
      {"red noise", {{"noise_colour", 1}}, {{kNoise, kOut2, 4}}},
      {"half-red noise", {{"noise_colour", 0.5}}, {{kNoise, kOut1, 3}}},
      {"ring modulator", {{"osc1_freq", 300}, {"osc2_freq", 70}}, {{kRing, kOut1, 4}}},
      {"trapezoid through its attack", {}, {{kTrapezoid, kOut2, 4}}},
      {"stick X", {{"stick_x", -0.7}, {"stick_range1", 0.5}}, {{kStickX, kOut1, 4}}},
      {"stick Y", {{"stick_y", 0.6}}, {{kStickY, kOut2, 3}}},
      {"the volume scales both outputs", {{"volume", 0.4}}, {{kSine1, kOut1, 4}, {kSine2, kOut2, 4}}},
      {"two pins into one output add", {}, {{kSine1, kOut1, 2}, {kSine2, kOut1, 3}}},
      {"a pin's control truncated", {}, {{kSine1, kOut1, 2.9}, {kSine2, kOut2, 0.9}}},
      // Four steady sources at one into each ring input make a ring of 16, held to 4 as a source.
      {"a source held to four",
       {{"stick_x", 1}, {"stick_y", 1}, {"osc3_rate", 0.05}, {"volume", 0.2}},
       {{kStickX, kRingA, 4}, {kStickY, kRingA, 4}, {kSquare3, kRingA, 4}, {kTrapezoid, kRingA, 4}, {kStickX, kRingB, 4},
        {kStickY, kRingB, 4}, {kSquare3, kRingB, 4}, {kTrapezoid, kRingB, 4}, {kRing, kOut1, 1}}},
  };
  for (const Case& c : cases) expect_law(c);
}

TEST(OrlemMatrix, TheInputsCarryTheOutputsThroughTheRearCableOneSampleLaterAsTanhOfFourTimesTheirLevel) {
  // With the cable in, input 1 is tanh(4 × level 1 × the left side of the sample before, held to ±1),
  // input 2 the same of the right: oscillator 1's sine on one side comes back on the other two
  // samples after it left, one for the cable and one for the matrix.
  const Case cases[] = {
      {"input 1 from the left", {{"ext_patch", 1}, {"in_level1", 0.3}}, {{kSine1, kOut1, 4}, {kInput1, kOut2, 4}}},
      {"input 2 from the right", {{"ext_patch", 1}, {"in_level2", 0.8}}, {{kSine1, kOut2, 2}, {kInput2, kOut1, 3}}},
      {"input 1 fed back into its own side", {{"ext_patch", 1}, {"in_level1", 0.2}},
       {{kSine2, kOut1, 2}, {kInput1, kOut1, 1}}},
  };
  for (const Case& c : cases) expect_law(c);
  // Without the cable the inputs carry nothing.
  Rigged r({{"ext_patch", 0}}, {{kSine1, kOut1, 4}, {kInput1, kOut2, 4}});
  Rigged alone({{"ext_patch", 0}}, {{kSine1, kOut1, 4}});
  r.rig.on(kNote);
  alone.rig.on(kNote);
  EXPECT_EQ(r.rig.render(2400), alone.rig.render(2400));
}

TEST(OrlemMatrix, ThePitchShapeRingShaperAndLevelDestinationsTakeThePinsSumOfTheSampleBefore) {
  // Osc N freq multiplies its oscillator's pitch by 2^sum (oscillator 3's rate likewise), Osc N shape
  // adds 0.4 × sum to the pulse's width, Ring in A and B replace the sines the ring multiplies once
  // anything is pinned to them, Env in makes the shaper's signal the trapezoid times its sum, Env
  // decay multiplies the decay time by 2^sum and Out level sets g = volume × (1 + sum), held to 1.
  // Oscillator 3 at its slowest, 0.05 Hz, holds its square at +1 and its ramp near −1 for seconds.
  const Case cases[] = {
      {"stick to oscillator 1's pitch", {{"stick_x", 0.8}, {"stick_range1", 1}}, {{kStickX, kFreq1, 4}, {kSine1, kOut1, 4}}},
      {"the slow ramp lowers oscillator 2's pitch", {{"osc3_rate", 0.05}}, {{kRamp3, kFreq2, 3}, {kSine2, kOut2, 4}}},
      {"stick to oscillator 3's rate", {{"osc3_rate", 30}, {"stick_x", 1}}, {{kStickX, kFreq3, 4}, {kRamp3, kOut1, 4}}},
      {"a sine moving oscillator 1's pitch", {{"osc2_freq", 7}}, {{kSine2, kFreq1, 2}, {kSine1, kOut1, 4}}},
      {"stick to oscillator 1's width", {{"width", 0.4}, {"stick_x", 0.5}}, {{kStickX, kShape1, 4}, {kPulse1, kOut1, 4}}},
      {"a slow sine moving oscillator 2's width",
       {{"osc2_shape", 0.5}, {"osc1_freq", 5}, {"osc2_freq", 150}},
       {{kSine1, kShape2, 4}, {kPulse2, kOut2, 4}}},
      {"stick into ring input A", {{"stick_x", 0.9}}, {{kStickX, kRingA, 4}, {kRing, kOut1, 4}}},
      {"square into ring input B", {{"osc3_rate", 3}, {"osc3_shape", 3}}, {{kSquare3, kRingB, 2}, {kRing, kOut1, 4}}},
      {"both ring inputs pinned", {{"osc3_rate", 0.05}, {"stick_y", -0.5}}, {{kStickY, kRingA, 4}, {kSquare3, kRingB, 3}, {kRing, kOut2, 4}}},
      {"a sine into the shaper", {{"env_on", 0.02}, {"decay", 0.05}}, {{kSine1, kEnvIn, 4}, {kEnvSignal, kOut1, 4}}},
      {"the stick shortens the decay",
       {{"env_on", 0.01}, {"decay", 0.03}, {"stick_x", -1}},
       {{kStickX, kEnvDecay, 4}, {kTrapezoid, kOut1, 4}},
       9600},
      {"the square lengthens the decay",
       {{"env_on", 0.005}, {"decay", 0.02}, {"osc3_rate", 0.05}},
       {{kSquare3, kEnvDecay, 2}, {kTrapezoid, kOut2, 4}},
       9600},
      {"the stick lowers the output level", {{"stick_x", -0.6}, {"volume", 0.9}}, {{kStickX, kOutLevel, 4}, {kSine1, kOut1, 4}}},
      {"the output level held at one", {{"stick_x", 0.8}, {"volume", 0.7}}, {{kStickX, kOutLevel, 4}, {kSine1, kOut2, 4}}},
      // The ring held to 4 as a source beside the stick makes oscillator 1's pitch sum 5, held to 4
      // octaves; the decay's sum is held to 3.
      {"a source held to four and the pitch's sum to four octaves",
       {{"stick_x", 1}, {"stick_y", 1}, {"osc3_rate", 0.05}, {"osc1_freq", 100}},
       {{kStickX, kRingA, 4}, {kStickY, kRingA, 4}, {kSquare3, kRingA, 4}, {kTrapezoid, kRingA, 4}, {kStickX, kRingB, 4},
        {kStickY, kRingB, 4}, {kSquare3, kRingB, 4}, {kTrapezoid, kRingB, 4}, {kRing, kFreq1, 4}, {kStickX, kFreq1, 4},
        {kSine1, kOut1, 4}}},
      {"the decay's sum held to three",
       {{"stick_x", 1}, {"stick_y", 1}, {"osc3_rate", 0.05}, {"env_on", 0.002}, {"decay", 0.005}},
       {{kStickX, kRingA, 4}, {kStickY, kRingA, 4}, {kSquare3, kRingA, 4}, {kStickX, kRingB, 4}, {kStickY, kRingB, 4},
        {kSquare3, kRingB, 4}, {kRing, kEnvDecay, 4}, {kTrapezoid, kOut1, 4}},
       9600},
      // The stick at −1 twice into ring input A against the square and the trapezoid into B rings at
      // −4; with the stick beside it oscillator 1's sum is −5, held to −4 octaves.
      {"the pitch's sum held to minus four octaves",
       {{"stick_x", -1}, {"stick_y", -1}, {"osc3_rate", 0.05}, {"osc1_freq", 1000}},
       {{kStickX, kRingA, 4}, {kStickY, kRingA, 4}, {kSquare3, kRingB, 4}, {kTrapezoid, kRingB, 4}, {kRing, kFreq1, 4},
        {kStickX, kFreq1, 4}, {kSine1, kOut1, 4}}},
      {"oscillator 2's sum held to four octaves",
       {{"stick_x", 1}, {"stick_y", 1}, {"osc2_freq", 80}},
       {{kStickX, kRingA, 4}, {kStickY, kRingA, 4}, {kTrapezoid, kRingA, 4}, {kStickX, kRingB, 4}, {kStickY, kRingB, 4},
        {kTrapezoid, kRingB, 4}, {kRing, kFreq2, 4}, {kStickX, kFreq2, 4}, {kSine2, kOut2, 4}}},
      // The stick at −1 into Env in makes the shaper's signal −1: −3 into ring input A against the
      // trapezoid into B, and the two stick axes beside the ring, make −5.
      {"oscillator 3's sum held to minus four octaves",
       {{"stick_x", -1}, {"stick_y", -1}, {"osc3_rate", 200}},
       {{kStickX, kRingA, 4}, {kStickY, kRingA, 4}, {kStickX, kEnvIn, 4}, {kEnvSignal, kRingA, 4}, {kTrapezoid, kRingB, 4},
        {kRing, kFreq3, 4}, {kStickX, kFreq3, 4}, {kStickY, kFreq3, 4}, {kRamp3, kOut1, 4}}},
      {"oscillator 3's sum held to four octaves",
       {{"stick_x", 1}, {"stick_y", 1}, {"osc3_rate", 20}},
       {{kStickX, kRingA, 4}, {kStickY, kRingA, 4}, {kTrapezoid, kRingA, 4}, {kStickX, kRingB, 4}, {kStickY, kRingB, 4},
        {kTrapezoid, kRingB, 4}, {kRing, kFreq3, 4}, {kStickX, kFreq3, 4}, {kRamp3, kOut2, 4}}},
      // The shaper's signal is its trapezoid times Env in's sum only while a pin reaches Env in: with
      // none it is nothing, though the trapezoid stands at one.
      {"the shaper's signal with nothing at Env in", {}, {{kEnvSignal, kOut1, 4}, {kEnvSignal, kRingA, 4},
       {kTrapezoid, kOut2, 2}, {kRing, kOut1, 4}}},
  };
  for (const Case& c : cases) expect_law(c);
}

TEST(OrlemMatrix, TheReverbTakesHalfItsInputsSumAndGivesTheMeanOfItsTwoTanks) {
  // Reverb in adds 0.5 × its sum to the tanks' input; the Reverb source is the mean of their outputs,
  // whose first echo comes back 1,547 samples on.
  const Case cases[] = {
      {"a sine through the tanks", {}, {{kSine1, kReverbIn, 4}, {kReverb, kOut1, 4}}, 6000},
      {"the trapezoid through the tanks at a quarter", {{"env_on", 0.01}, {"decay", 0.02}}, {{kTrapezoid, kReverbIn, 1}, {kReverb, kOut2, 3}}, 6000},
      // A ring held to 4 and the stick beside it make Reverb in's sum ±5, half of it held to ±2.
      {"the tanks' input held to two",
       {{"stick_x", 1}, {"stick_y", 1}, {"rev_mix", 0.05}},
       {{kStickX, kRingA, 4}, {kStickY, kRingA, 4}, {kTrapezoid, kRingA, 4}, {kStickX, kRingB, 4}, {kStickY, kRingB, 4},
        {kTrapezoid, kRingB, 4}, {kRing, kReverbIn, 4}, {kStickX, kReverbIn, 4}, {kReverb, kOut2, 1}},
       6000},
      {"the tanks' input held to minus two",
       {{"stick_x", -1}, {"stick_y", -1}, {"osc3_rate", 0.05}, {"rev_mix", 0.05}},
       {{kStickX, kRingA, 4}, {kStickY, kRingA, 4}, {kSquare3, kRingB, 4}, {kTrapezoid, kRingB, 4}, {kRing, kReverbIn, 4},
        {kStickX, kReverbIn, 4}, {kReverb, kOut1, 1}},
       6000},
  };
  for (const Case& c : cases) expect_law(c);
}

// The filter's sections at their cutoff and resonance: two bilinear low-pass sections of Q =
// 0.70710678 × 5.65685425898476^resonance, each 1 / (s² + s / Q + 1) prewarped at the cutoff.
double filter_power(double f, double fc, double resonance) {
  const double q = 0.70710678 * std::pow(5.65685425898476, resonance);
  return std::norm(vesk::test::second_order_bilinear(f, fc, 1.0 / q, kRate).low);
}

TEST(OrlemMatrix, FilterFreqMovesTheCutoffByThreeOctavesAndResponseAddsHalfToTheResonance) {
  struct FilterCase {
    const char* name;
    double stick;  // the stick's X, which also bends oscillator 1 by 2^X: its knob is set against it
    std::vector<Setting> settings;
    std::vector<Pin> pins;
    double octaves, resonance;  // the cutoff's move and the resonance's rise the pins make
  };
  // A sine of oscillator 1 at 960 Hz alone in the mix reaches the filter at 0.5 × its level; the
  // cutoff is 20 × 800^cutoff × 2^(3 × Filter freq), the resonance the knob + 0.5 × Response.
  const FilterCase cases[] = {
      {"stick up", 0.4, {}, {{kStickX, kFilterFreq, 4}}, 3 * 0.4, 0.0},
      {"stick down at half", -0.6, {}, {{kStickX, kFilterFreq, 2}}, -3 * 0.3, 0.0},
      {"trapezoid at three quarters", 0.0, {}, {{kTrapezoid, kFilterFreq, 3}}, 3 * 0.75, 0.0},
      {"two pins add", -0.5, {}, {{kStickX, kFilterFreq, 4}, {kTrapezoid, kFilterFreq, 1}}, 3 * (-0.5 + 0.25), 0.0},
      {"stick to the response", 0.5, {}, {{kStickX, kResponse, 4}}, 0.0, 0.25},
      {"square to the response", 0.0, {{"osc3_rate", 0.05}}, {{kSquare3, kResponse, 3}}, 0.0, 0.375},
      {"stick takes some resonance away", -0.4, {{"resonance", 0.5}}, {{kStickX, kResponse, 4}}, 0.0, -0.2},
  };
  constexpr double kHz = 960.0;
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Setting> s = {{"vcf_level", 1},   {"osc1_freq", kHz * std::exp2(-c.stick)}, {"osc1_sine", 0.3},
                              {"cutoff", 0.55},   {"volume", 0.5},                           {"stick_x", c.stick}};
    s.insert(s.end(), c.settings.begin(), c.settings.end());
    Rigged r(s, c.pins);
    expect_unaged(r);
    r.rig.on(kNote);
    const std::vector<float> out = r.rig.render(4800 + 24000);
    // The shaper, at one, adds 5 × its amount in octaves (nothing, unless the amount's trim moves it).
    const double cutoff = 20.0 * std::pow(800.0, r.trimmed("cutoff")) * std::exp2(c.octaves + 5.0 * r.trimmed("env_mod"));
    const double resonance = std::clamp(r.trimmed("resonance") + c.resonance, 0.0, 1.0);
    // x = 0.5 × 0.3 × sine; the shaper at one and g the volume from 1 ms on; the mean of the two
    // sides at the middle pan is a.
    const double want = 0.5 * 0.3 * filter_power(kHz, cutoff, resonance) * 0.5;
    // Two tenths of a second hold whole cycles of the sine; the f32 output leaves a few parts in 10^7.
    EXPECT_NEAR(std::abs(vesk::test::tone_of(out, kHz, 4800, kRate)) / want, 1.0, 1e-5);
    EXPECT_LT(test::peak_of(out), 1.0);
  }
}

// Sums that pass the holds: a ring of two steady sums, 3 × 2 held to 4 as a source or −2 × 2, with the
// stick beside it. Ring input B takes the square of oscillator 3 at its slowest (+1 for ten seconds)
// and the trapezoid (+1 once its 1 ms attack is over); A takes the stick at ±1 and, going up, the
// square and the trapezoid too, going down the shaper's signal (the stick into Env in, times the
// trapezoid).
std::vector<Pin> ring_of_four(bool up, Destination d, double ring_pin, double stick_pin) {
  std::vector<Pin> pins = {{kStickX, kRingA, 4}, {kSquare3, kRingB, 4}, {kTrapezoid, kRingB, 4},
                           {kRing, d, ring_pin},  {kStickX, d, stick_pin}};
  if (up) {
    pins.insert(pins.end(), {{kSquare3, kRingA, 4}, {kTrapezoid, kRingA, 4}});
  } else {
    pins.insert(pins.end(), {{kStickX, kEnvIn, 4}, {kEnvSignal, kRingA, 4}});
  }
  return pins;
}

TEST(OrlemMatrix, FilterInsSumIsHeldSoThatTheFiltersInputStaysWithinTwo) {
  // Filter in's sum ±5 (the ring at ±4, the stick at ±1, each pinned at one) gives 0.5 × 5 = 2.5,
  // held to 2: a steady input the low-pass passes at its gain of one at DC, out at the filter's level
  // times the volume with the shaper at one. Oscillator 1's sine stays in the mix at a ten-thousandth,
  // too little to bring the sum back under the hold.
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "up" : "down");
    const double sign = up ? 1.0 : -1.0;
    Rigged r({{"vcf_level", 0.2}, {"volume", 1}, {"osc1_sine", 0.0001}, {"stick_x", sign}, {"osc3_rate", 0.05}},
             ring_of_four(up, kFilterIn, 4, 4));
    expect_unaged(r);
    r.rig.on(kNote);
    const std::vector<float> out = r.rig.render(4800);
    // From 50 ms on the filter has long settled on the steady input; the output is 0.2 × 2 stored as
    // f32, within 3e-8 of it. Unheld it would be 0.5; 1e-6 fails the hold moved by a part in 10^5.
    const double want = sign * 0.2 * 2.0;
    for (std::size_t n = 2400; n < out.size(); ++n) {
      if (std::fabs(static_cast<double>(out[n]) - want) > 1e-6) {
        ADD_FAILURE() << "sample " << n << ": " << out[n] << " against " << want;
        break;
      }
    }
  }
}

TEST(OrlemMatrix, FilterFreqsSumIsHeldToThreeSoThatTheCutoffMovesNineOctavesAtMost) {
  // Filter freq's sum ±3.25 (the ring at ±4 pinned at three quarters, the stick at a quarter) is held
  // to ±3, so the cutoff is the knob's × 2^(±9). A tone between the held cutoff and the one the unheld
  // sum would give is passed as the sections' response at the held cutoff. Up: the knob at 20 Hz puts
  // the held cutoff at 10.2 kHz (unheld 17.2 kHz), heard with an 8 kHz tone, oscillator 1 at Hi range;
  // down: the knob at 16 kHz puts it at 31 Hz (unheld 18.6 Hz, held to 20 Hz), heard at 40 Hz.
  struct HoldCase {
    bool up;
    double knob, hz;
    std::size_t settle;  // samples before the measured window
  };
  const HoldCase cases[] = {{true, 0.0, 8000.0, 4800}, {false, 1.0, 40.0, 9600}};
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.up ? "up" : "down");
    const double sign = c.up ? 1.0 : -1.0;
    // The stick also bends oscillator 1 by 2^X; its knob is set against it.
    const double range = c.up ? 8.0 : 1.0;
    Rigged r({{"vcf_level", 1}, {"osc1_sine", 0.3}, {"volume", 0.5}, {"cutoff", c.knob}, {"stick_x", sign},
              {"osc3_rate", 0.05}, {"osc1_range", c.up ? 1.0 : 0.0}, {"osc1_freq", c.hz * std::exp2(-sign) / range}},
             ring_of_four(c.up, kFilterFreq, 3, 1));
    expect_unaged(r);
    r.rig.on(kNote);
    const std::vector<float> out = r.rig.render(c.settle + 24000);
    const double base = 20.0 * std::pow(800.0, r.trimmed("cutoff")) * std::exp2(5.0 * r.trimmed("env_mod"));
    const auto cutoff = [&](double octaves) { return std::clamp(base * std::exp2(octaves), 20.0, 0.45 * kRate); };
    const double resonance = r.trimmed("resonance");
    const double want = 0.5 * 0.3 * filter_power(c.hz, cutoff(sign * 9.0), resonance) * 0.5;
    const double unheld = 0.5 * 0.3 * filter_power(c.hz, cutoff(sign * 9.75), resonance) * 0.5;
    ASSERT_GT(std::fabs(unheld / want - 1.0), 0.2);  // the tone tells the hold apart
    // Half a second holds whole cycles of the tone; the f32 output leaves a few parts in 10^7.
    EXPECT_NEAR(std::abs(vesk::test::tone_of(out, c.hz, c.settle, kRate)) / want, 1.0, 1e-5);
    EXPECT_LT(test::peak_of(out), 1.0);
  }
}

TEST(OrlemMatrix, TheFilterSourceBringsTheFiltersOutputOneSampleLateToAnOutput) {
  // With the pan at the right the left side is Out 1 alone, g × weight × y of the sample before, and
  // the right √2 × a, a = g × y with the shaper at one: their mean over the right's alone is
  // 1 + weight × e^(−iω) / √2 at a steady sine.
  constexpr double kHz = 600.0;
  const std::vector<Setting> s = {{"vcf_level", 0.7}, {"osc1_freq", kHz}, {"osc1_sine", 0.4}, {"cutoff", 0.6},
                                  {"volume", 0.6},    {"out_centre", 1}};
  const auto tone = [&](const std::vector<Pin>& pins) {
    Rigged r(s, pins);
    r.rig.on(kNote);
    return vesk::test::tone_of(r.rig.render(4800 + 24000), kHz, 4800, kRate);
  };
  const std::complex<double> dry = tone({});
  for (const double value : {1.0, 2.0, 4.0}) {
    const std::complex<double> law = 1.0 + 0.25 * value * std::polar(1.0, -2.0 * kPi * kHz / kRate) / std::sqrt(2.0);
    const std::complex<double> got = tone({{kFilter, kOut1, value}}) / dry;
    EXPECT_NEAR(std::abs(got - law), 0.0, 3e-6) << value << ": " << got << " against " << law;
  }
}

}  // namespace orlem_matrix
}  // namespace
}  // namespace vesk::engine
