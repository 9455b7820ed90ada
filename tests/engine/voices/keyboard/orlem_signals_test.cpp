// The Orlem against its laws with its matrix left without pins: its oscillators' pitch from the key,
// the knobs, the range switches, the tuning and the joystick; the level each source brings to the
// filter; the shaper's straight attack, its time on, its tenfold fall in the decay time, its time off
// and its repeat; oscillator 3's square moving the pitch at its own rate; the noise's colour; a
// matrix pin's weight and its one sample's lateness; and the spring tanks' answer to a steady sine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string_view>
#include <vector>

#include "engine/core/engine_sound.h"
#include "keyboard_rig.h"
#include "signals.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace orlem_signals {

using test::KeyboardRig;
using test::Setting;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;

// Nothing returns into the voice: the one pin the panel starts with (input 1 to the filter) pulled and
// the rear cable out. Every source at nothing, the joystick and oscillator 3 leaving pitch and cutoff
// alone, the filter at the top of its knob, the shaper held at one for its twenty seconds on, no
// reverb and the output filter open.
const std::vector<Setting> kQuiet = {
    {"pm0002", 0},     {"ext_patch", 0},  {"osc1_sine", 0},   {"osc1_saw", 0},   {"osc1_pulse", 0}, {"osc2_sine", 0},
    {"osc2_saw", 0},   {"osc2_pulse", 0}, {"noise_amount", 0}, {"ring_level", 0}, {"osc1_sym", 0.5}, {"osc2_sym", 0.5},
    {"osc1_range", 0}, {"osc2_range", 0}, {"osc3_level", 0},  {"stick_x", 0},    {"stick_y", 0},    {"cutoff", 1},
    {"resonance", 0},  {"env_mod", 0},    {"env_on", 20},     {"rev_mix", 0},    {"out_filter", 1}, {"vcf_level", 1},
    {"volume", 1},     {"tuning", 0}};

std::vector<float> play(const std::vector<Setting>& settings, double note, std::size_t frames) {
  KeyboardRig r("orlem");
  for (const auto& [k, v] : kQuiet) r.set(k, v);
  for (const auto& [k, v] : settings) r.set(k, v);
  r.on(note);
  return r.render(frames);
}

// The frequency over the rising crossings in [from_s, to_s).
double hz_between(const std::vector<float>& x, double from_s, double to_s) {
  const auto from = static_cast<std::size_t>(from_s * kRate), to = static_cast<std::size_t>(to_s * kRate);
  return test::crossings_in(x, kRate, from, to).hz;
}

TEST(OrlemOscillators, EachSoundsItsKnobsFrequencyTimesTheKeysFactorFromATheRangeTheTuningAndTheStick) {
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    double note, hz;
  };
  // f = 2^((note − 45) / 12) × knob × 2^(tuning / 1200), times 8 on the high range and 2^X for the
  // stick's X times its range.
  const Case cases[] = {
      {"oscillator 1 at A2", {{"osc1_sine", 1}, {"osc1_freq", 262}}, 45, 262.0},
      {"oscillator 1 an octave up", {{"osc1_sine", 1}, {"osc1_freq", 110}}, 57, 220.0},
      {"oscillator 1 tuned", {{"osc1_sine", 1}, {"osc1_freq", 200}, {"tuning", 35}}, 50,
       200.0 * std::exp2(5.0 / 12.0 + 35.0 / 1200.0)},
      {"oscillator 1 high range", {{"osc1_sine", 1}, {"osc1_freq", 60}, {"osc1_range", 1}}, 45, 480.0},
      {"oscillator 1 and the stick", {{"osc1_sine", 1}, {"osc1_freq", 200}, {"stick_x", 0.5}, {"stick_range1", 0.5}},
       45, 200.0 * std::exp2(0.25)},
      {"oscillator 2", {{"osc2_sine", 1}, {"osc2_freq", 150}}, 52, 150.0 * std::exp2(7.0 / 12.0)},
      {"oscillator 2 high range", {{"osc2_sine", 1}, {"osc2_freq", 40}, {"osc2_range", 1}}, 45, 320.0},
      {"oscillator 2 below A", {{"osc2_sine", 1}, {"osc2_freq", 300}, {"stick_x", -1}, {"stick_range1", 0.4}}, 40,
       300.0 * std::exp2(-5.0 / 12.0 - 0.4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> out = play(c.settings, c.note, 24000);
    // A steady sine through a steady filter: its crossings, interpolated in a straight line where
    // the sine is straightest, place each period to well under a thousandth of a sample.
    EXPECT_NEAR(test::cents(hz_between(out, 0.05, 0.5), c.hz), 0.0, 0.01);
  }
}

// The amplitude of harmonic k of a wave of period 1 as the voice samples it, `per_cycle` samples a
// cycle: the wave is not band-limited, so what lies above half the rate folds back onto the
// harmonics.
double sampled_harmonic(const std::function<double(double)>& wave, int k, int per_cycle) {
  std::complex<double> sum = 0.0;
  for (int n = 0; n < per_cycle; ++n)
    sum += wave(static_cast<double>(n) / per_cycle) * std::polar(1.0, -2.0 * kPi * k * n / per_cycle);
  return 2.0 * std::abs(sum) / per_cycle;
}
// The sine whose first half takes the share s of the cycle.
std::function<double(double)> leaning_sine(double s) {
  return [s](double p) { return std::sin(2.0 * kPi * (p < s ? 0.5 * p / s : 0.5 + 0.5 * (p - s) / (1.0 - s))); };
}
// Harmonic k of a pulse of ±1, high for the share w of its cycle.
double pulse_harmonic(double w, int k) { return std::fabs(4.0 / (kPi * k) * std::sin(kPi * k * w)); }

TEST(OrlemMixer, EachSourceReachesTheFilterAtHalfItsLevelOverTheMixDivisor) {
  struct Tone {
    double hz, amplitude;  // a component and its amplitude into the filter
    bool edged = false;    // a harmonic of a wave with band-limited jumps
  };
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    std::vector<Tone> tones;
    double gain = 1.0;  // the filter level times the volume, or the pan's share
  };
  // x = 0.5 / D × Σ level × wave, D = max(Σ levels, 1); oscillator 1 at 240 Hz and oscillator 2 at
  // 80 Hz or 60 Hz, the key at A2.
  const double w2 = 0.1 + 0.8 * 0.7;
  const Case cases[] = {
      {"sine", {{"osc1_sine", 1}, {"osc1_freq", 240}}, {{240, 0.5}}},
      {"sine at 0.6", {{"osc1_sine", 0.6}, {"osc1_freq", 240}}, {{240, 0.3}}},
      {"two sines share the divisor", {{"osc1_sine", 1}, {"osc1_freq", 240}, {"osc2_sine", 1}, {"osc2_freq", 80}},
       {{240, 0.25}, {80, 0.25}}},
      {"filter level and volume", {{"osc1_sine", 1}, {"osc1_freq", 240}, {"vcf_level", 0.5}, {"volume", 0.5}},
       {{240, 0.5}}, 0.25},
      // Centre −1 sends √2 × a to the left alone; the voice gives the mean of its two sides.
      {"panned left", {{"osc1_sine", 1}, {"osc1_freq", 240}, {"out_centre", -1}}, {{240, 0.5}}, std::sqrt(0.5)},
      {"leaning sine",
       {{"osc1_sine", 1}, {"osc1_freq", 60}, {"osc1_sym", 0.25}},
       {{60, 0.5 * sampled_harmonic(leaning_sine(0.25), 1, 800)},
        {120, 0.5 * sampled_harmonic(leaning_sine(0.25), 2, 800)},
        {180, 0.5 * sampled_harmonic(leaning_sine(0.25), 3, 800)}}},
      {"ramp", {{"osc2_saw", 1}, {"osc2_freq", 60}},
       {{60, 0.5 * 2.0 / kPi, true}, {120, 0.5 * 1.0 / kPi, true}, {180, 0.5 * 2.0 / (3.0 * kPi), true}}},
      // Pulse 1's width is 0.1 + 0.8 × the width knob (its harmonics taken below, once the knob's
      // wear trim is known), pulse 2's 0.1 + 0.8 × its shape knob.
      {"pulse 1", {{"osc1_pulse", 1}, {"osc1_freq", 60}, {"width", 0.3}}, {{60, 0.0, true}, {120, 0.0, true}}},
      {"pulse 2", {{"osc2_pulse", 0.8}, {"osc2_freq", 60}, {"osc2_shape", 0.7}},
       {{60, 0.4 * pulse_harmonic(w2, 1), true}, {120, 0.4 * pulse_harmonic(w2, 2), true}}},
      // The ring modulator without pins multiplies the two sines: half of each at the sum and the
      // difference.
      {"ring", {{"ring_level", 1}, {"osc1_freq", 240}, {"osc2_freq", 80}}, {{320, 0.25}, {160, 0.25}}},
      {"ring and a sine", {{"ring_level", 0.5}, {"osc1_sine", 1}, {"osc1_freq", 240}, {"osc2_freq", 80}},
       {{320, 0.0833333333333333}, {160, 0.0833333333333333}, {240, 1.0 / 3.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardRig r("orlem");
    for (const auto& [k, v] : kQuiet) r.set(k, v);
    for (const auto& [k, v] : c.settings) r.set(k, v);
    r.on(45);
    const std::vector<float> out = r.render(24000 + 4800);
    // The width knob and the cutoff are read after their wear trims, as the voice reads them.
    const auto& trims = r.e.sound.report.control_trims;
    const auto trimmed = [&](std::string_view key, double v) {
      const auto it = trims.find(key);
      return it == trims.end() ? v
                               : std::clamp((v * it->second.scale + it->second.offset) * it->second.health, 0.0, 1.0);
    };
    const double cutoff = 20.0 * std::pow(800.0, trimmed("cutoff", 1.0));
    const double width = 0.1 + 0.8 * trimmed("width", 0.3);
    for (const Tone& t : c.tones) {
      const double amplitude = std::string_view(c.name) == "pulse 1"
                                   ? 0.5 * pulse_harmonic(width, static_cast<int>(std::lround(t.hz / 60.0)))
                                   : t.amplitude;
      // The two sections at the top of the knob, Q 1/√2 each.
      const double filter = std::norm(vesk::test::second_order_bilinear(t.hz, cutoff, std::sqrt(2.0), kRate).low);
      // Each jump's band-limiting correction, 2x − x² − 1 before it and x² + 2x + 1 after it over
      // one step dt = f / rate, has no area and a first moment of dt² / 6 of the jump: it takes
      // π² (k dt)² / 3 off harmonic k, 2e-6 of the fundamental at 60 Hz.
      const double edges = t.edged ? 1.0 - kPi * kPi * std::pow(t.hz / kRate, 2) / 3.0 : 1.0;
      const double measured = std::abs(vesk::test::tone_of(out, t.hz, 24000, kRate));
      // The window holds whole cycles of every component, so each sits on its own bin; the f32
      // output leaves a few parts in 10^7.
      EXPECT_NEAR(measured / (amplitude * filter * edges * c.gain), 1.0, 3e-6) << t.hz << " Hz";
    }
  }
}

TEST(OrlemShaper, RisesOverAMillisecondStaysOnFallsTenfoldInTheDecayTimeRestsOffAndRepeats) {
  constexpr double kOn = 0.1, kDecay = 0.2, kOff = 0.1;
  constexpr std::size_t kFrames = 48000;
  const std::vector<Setting> sine = {{"osc1_sine", 1}, {"osc1_freq", 240}};
  // The same sine with the shaper held on: the ratio of the two renders is the shaper's level.
  const std::vector<float> ref = play(sine, 45, kFrames);
  std::vector<Setting> shaped = sine;
  shaped.insert(shaped.end(), {{"env_on", kOn}, {"decay", kDecay}, {"env_off", kOff}, {"env_trig", 1}});
  const std::vector<float> out = play(shaped, 45, kFrames);
  const auto level = [&](std::size_t n) { return static_cast<double>(out[n]) / static_cast<double>(ref[n]); };
  // The loudest reference sample within 50 samples of n.
  const auto loud = [&](double t_s) {
    const auto centre = static_cast<std::size_t>(t_s * kRate);
    std::size_t n = centre;
    for (std::size_t i = centre - 50; i <= centre + 50; ++i)
      if (std::fabs(ref[i]) > std::fabs(ref[n])) n = i;
    return n;
  };
  // The attack adds 1 / (rate × 1 ms) a sample: at one after 48 samples, where the time on starts;
  // 4800 samples on, each sample multiplies the level by 10^(−1 / (rate × decay)).
  const double per_decade = kDecay * kRate;
  const std::size_t on_ends = 48 + static_cast<std::size_t>(kOn * kRate);
  for (const double t : {0.01, 0.05, kOn - 0.002}) EXPECT_NEAR(level(loud(t)), 1.0, 1e-6) << t << " s";
  // The fall between two samples of the decay, and where it started: a sum of steps may reach its
  // end a sample late, and the f32 renders leave a few parts in 10^7.
  const std::size_t n1 = loud(kOn + 0.05), n2 = loud(kOn + 0.4);
  EXPECT_NEAR(level(n2) / level(n1), std::pow(10.0, -static_cast<double>(n2 - n1) / per_decade), 2e-6);
  const double start = static_cast<double>(n1) + per_decade * std::log10(level(n1));
  EXPECT_NEAR(start, static_cast<double>(on_ends) - 1.0, 2.0);
  // Below a thousandth (three decay times) the level drops to nothing, rests for the time off, then
  // the attack starts again from nothing, 1/48 a sample.
  const double rest_from = start + 3.0 * per_decade;
  for (const double t : {rest_from / kRate + 0.01, rest_from / kRate + kOff - 0.01})
    EXPECT_EQ(out[loud(t)], 0.0f) << t << " s";
  auto again = static_cast<std::size_t>(rest_from + 0.5 * kOff * kRate);
  while (out[again] == 0.0f) ++again;
  EXPECT_NEAR(static_cast<double>(again), rest_from + kOff * kRate, 3.0);
  for (std::size_t j = 0; j < 40; j += 3) {
    if (std::fabs(ref[again + j]) < 0.05) continue;  // near the sine's zeros the ratio says little
    EXPECT_NEAR(level(again + j), static_cast<double>(j + 1) / 48.0, 2e-6) << "attack sample " << j;
  }
}

TEST(OrlemShaper, AKeyLetGoDuringTheTimeOnStartsTheDecayAtTheNextBlock) {
  constexpr double kDecay = 0.3;
  constexpr std::size_t kHeld = 20 * 512, kTail = 24000;
  const std::vector<Setting> sine = {{"osc1_sine", 1}, {"osc1_freq", 240}, {"decay", kDecay}};
  KeyboardRig ref_rig("orlem"), rig("orlem");
  for (KeyboardRig* r : {&ref_rig, &rig}) {
    for (const auto& [k, v] : kQuiet) r->set(k, v);
    for (const auto& [k, v] : sine) r->set(k, v);
    r->on(45);
  }
  std::vector<float> ref = ref_rig.render(kHeld + kTail);
  std::vector<float> out = rig.render(kHeld);
  rig.off(45);
  const std::vector<float> tail = rig.render(kTail);
  out.insert(out.end(), tail.begin(), tail.end());
  // From the first sample of the block after the key, the level is 10^(−(n − held + 1) / (rate ×
  // decay)): a tenth one decay time on.
  for (const double after : {0.0, 0.1, kDecay, 0.45}) {
    auto n = kHeld + static_cast<std::size_t>(after * kRate);
    for (std::size_t i = n; i < n + 50; ++i)
      if (std::fabs(ref[i]) > std::fabs(ref[n])) n = i;
    const double law = std::pow(10.0, -static_cast<double>(n - kHeld + 1) / (kDecay * kRate));
    EXPECT_NEAR(static_cast<double>(out[n]) / static_cast<double>(ref[n]), law, 2e-6) << after << " s after";
  }
}

TEST(OrlemOscillator3, ItsSquareMovesThePitchByItsLevelInOctavesAtItsOwnRateWhateverTheKey) {
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    double note, hz, rate_hz, cents;
  };
  // M3 = level × square; the pitch is times 2^M3. The square starts high, at osc3_rate × 8 on the
  // high range.
  const Case cases[] = {
      {"at A2", {{"osc1_sine", 1}, {"osc1_freq", 240}, {"osc3_shape", 3}, {"osc3_rate", 5}, {"osc3_level", 0.25}}, 45,
       240.0, 5.0, 300.0},
      {"at A3", {{"osc1_sine", 1}, {"osc1_freq", 120}, {"osc3_shape", 3}, {"osc3_rate", 5}, {"osc3_level", 0.1}}, 57,
       240.0, 5.0, 120.0},
      {"high range",
       {{"osc2_sine", 1}, {"osc2_freq", 240}, {"osc3_shape", 3}, {"osc3_rate", 0.5}, {"osc3_range", 1},
        {"osc3_level", 0.2}},
       45, 240.0, 4.0, 240.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double half = 0.5 / c.rate_hz;
    const std::vector<float> out = play(c.settings, c.note, static_cast<std::size_t>(4.0 * half * kRate) + 512);
    // The middle seven tenths of each half hold one pitch; the filter, moved with it by 2 × M3
    // octaves, sits far above the tone.
    for (int h = 0; h < 4; ++h) {
      const double sign = h % 2 == 0 ? 1.0 : -1.0;
      EXPECT_NEAR(test::cents(hz_between(out, (h + 0.15) * half, (h + 0.85) * half), c.hz), sign * c.cents, 0.05)
          << "half " << h;
    }
  }
}

TEST(OrlemOscillator3, ItsSineTriangleAndRampMoveThePitchAlongTheirWaves) {
  struct Case {
    const char* name;
    double shape;
    std::function<double(double)> wave;
  };
  const Case cases[] = {
      {"sine", 0, [](double p) { return std::sin(2.0 * kPi * p); }},
      {"triangle", 1, [](double p) { return 1.0 - 4.0 * std::fabs(p - 0.5); }},
      {"ramp", 2, [](double p) { return 2.0 * p - 1.0; }},
  };
  constexpr double kLfo = 2.0, kLevel = 0.1, kHz = 240.0, kHalfSpan = 0.01;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stick's Y at full holds the cutoff, which oscillator 3 also moves, at its ceiling: a moving
    // cutoff would move the filter's delay and with it the pitch heard, by parts in 10^5.
    const std::vector<float> out = play({{"osc1_sine", 1}, {"osc1_freq", kHz}, {"osc3_shape", c.shape}, {"osc3_rate", kLfo},
                                         {"osc3_level", kLevel}, {"stick_y", 1}, {"stick_range2", 1}},
                                        45, 48000);
    for (const double t : {0.06, 0.125, 0.2, 0.31, 0.375, 0.44}) {
      // Between the first and the last rising crossing of a span the phase grows by whole cycles, so
      // their frequency is the mean of the pitch over the samples between: at sample n oscillator 3
      // reads its phase n × rate / rate of samples and sets 2^(level × wave).
      const auto from = static_cast<std::size_t>((t - kHalfSpan) * kRate), to = static_cast<std::size_t>((t + kHalfSpan) * kRate);
      const test::Crossings span = test::crossings_in(out, kRate, from, to);
      ASSERT_GE(span.count, 3);
      const double measured = span.hz, first = span.first, last = span.last;
      double sum = 0.0;
      int samples = 0;
      for (auto n = static_cast<std::size_t>(std::ceil(first)); n < static_cast<std::size_t>(std::ceil(last)); ++n, ++samples) {
        const double p = static_cast<double>(n) * kLfo / kRate;
        sum += kHz * std::exp2(kLevel * c.wave(p - std::floor(p)));
      }
      // The crossings fall between samples: a part of a sample's pitch at either end is counted
      // whole, at most 2 × 120 cents × 4 × 2 Hz / rate, 0.04 cent, of the span's mean.
      EXPECT_NEAR(test::cents(measured, sum / samples), 0.0, 0.05) << "at " << t << " s";
    }
  }
}

// The spring tank's response at z = e^(iω): four combs of L samples, each feeding back 0.84 × its
// damping 0.8 / (1 − 0.2 z⁻¹), z⁻ᴸ / (1 − 0.84 × 0.8 z⁻ᴸ / (1 − 0.2 z⁻¹)), summed through two
// lines of M samples, (1.5 z⁻ᴹ − 1) / (1 − 0.5 z⁻ᴹ), and a quarter of that. A line is
// trunc((base + spread) × rate / 44100) samples long, the right tank's spread 23.
std::complex<double> tank_response(double hz, double spread) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / kRate);
  const auto delay = [&](double base) { return std::pow(z1, std::trunc((base + spread) * kRate / 44100.0)); };
  std::complex<double> sum = 0.0;
  for (const double base : {1557.0, 1617.0, 1491.0, 1422.0})
    sum += delay(base) / (1.0 - 0.84 * 0.8 * delay(base) / (1.0 - 0.2 * z1));
  for (const double base : {225.0, 556.0}) sum *= (1.5 * delay(base) - 1.0) / (1.0 - 0.5 * delay(base));
  return 0.25 * sum;
}

TEST(OrlemReverb, ASteadySineComesBackThroughTheMeanOfTheTwoTanksTimesTheMix) {
  struct Case {
    double hz, rev_level, rev_mix;
  };
  // Wet = rev_mix × (left + right) / 2 of the tanks fed rev_level × the dry signal; the sines at
  // whole multiples of 2 Hz, so the half-second window holds whole cycles of each.
  const Case cases[] = {{240, 0.2, 1.0}, {250, 0.2, 0.5}, {1000, 0.3, 1.0}, {1800, 0.1, 0.8}, {74, 0.2, 1.0}};
  const auto render = [](const std::vector<Setting>& settings) {
    // The rig builds its engine at the default rate and then sets 48 kHz: the tanks' lines take the
    // new rate's lengths (at the build rate's, the shortest comb would answer 125 samples early).
    KeyboardRig r("orlem");
    for (const auto& [k, v] : kQuiet) r.set(k, v);
    for (const auto& [k, v] : settings) r.set(k, v);
    r.on(45);
    return r.render(192000);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    const std::vector<Setting> sine = {{"osc1_sine", 0.2}, {"osc1_freq", c.hz}, {"rev_level", c.rev_level}};
    std::vector<Setting> wet_settings = sine;
    wet_settings.push_back({"rev_mix", c.rev_mix});
    const std::vector<float> dry = render(sine), both = render(wet_settings);
    std::vector<float> wet(both.size());
    for (std::size_t i = 0; i < wet.size(); ++i) wet[i] = both[i] - dry[i];
    // From 3.5 s on, the tank's start has fallen through at most 0.84 (the damping passes DC
    // whole) per round trip of under 1,760 samples 95 times, to parts in 10^8; the f32 renders and
    // their difference, averaged over the window, far less.
    const std::complex<double> measured = vesk::test::tone_of(wet, c.hz, 168000, kRate) /
                                          vesk::test::tone_of(dry, c.hz, 168000, kRate);
    const std::complex<double> law =
        c.rev_mix * c.rev_level * 0.5 * (tank_response(c.hz, 0.0) + tank_response(c.hz, 23.0));
    EXPECT_NEAR(std::abs(measured - law) / std::abs(law), 0.0, 1e-6) << measured << " against " << law;
  }
}

TEST(OrlemNoise, ItsColourBlendsTheWhiteNoiseWithItsOnePoleLowPassTimesThreeAndAHalf) {
  // Each render draws the same white noise from the voice's seed, so the coloured render over the
  // white one is the colour's filter: (1 − c) + c × 3.5 × 0.05 / (1 − 0.95 z⁻¹), flat to 3.5 at the
  // bottom and falling 6 dB an octave above its 390 Hz corner.
  constexpr std::size_t kFrames = 240000;
  // The white noise is uniform on [−1, 1) (variance 1/3), so the low-passed noise's is 0.05² / (1 −
  // 0.95²) / 3, near-Gaussian as a sum of some twenty draws; its clamp at 1 / 3.5, 3.1 sigma, keeps
  // the share erf(3.1 / √2) of its line, as a clamp keeps of a Gaussian's.
  const double clamp_gain = std::erf(1.0 / 3.5 / std::sqrt(2.0 * 0.05 * 0.05 / (1.0 - 0.95 * 0.95) / 3.0));
  const auto noise = [](double colour) {
    return play({{"noise_amount", 1}, {"noise_colour", colour}}, 45, kFrames);
  };
  const std::vector<float> white = noise(0.0);
  for (const double colour : {1.0, 0.5}) {
    const std::vector<float> coloured = noise(colour);
    for (const double hz : {50.0, 400.0, 1600.0, 6000.0}) {
      // The cross spectrum over the white one's, through a Hann window over the whole render, at
      // eight frequencies two bins apart around hz.
      std::complex<double> cross = 0.0;
      double power = 0.0;
      for (int j = -4; j < 4; ++j) {
        const double f = hz + 2.0 * j * kRate / kFrames;
        const std::complex<double> x = vesk::test::hann_tone(white, f, 0, kFrames, kRate),
                                   y = vesk::test::hann_tone(coloured, f, 0, kFrames, kRate);
        cross += y * std::conj(x);
        power += std::norm(x);
      }
      const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / kRate);
      const std::complex<double> law = (1.0 - colour) + colour * clamp_gain * 3.5 * 0.05 / (1.0 - 0.95 * z1);
      // The window falls to nothing at the render's ends, so the filter's memory of 20 samples
      // meets only its slope there, parts in 10^4. What the clamp cuts off the tails is a spiky,
      // nearly flat noise of 0.017 of the low-passed noise's 0.32 rms, 0.0095 of the white noise's
      // level at any frequency, a third of that over eight bins: three of those spreads, times the
      // colour, over the law.
      const double spread = 0.0095 / std::sqrt(8.0);
      EXPECT_NEAR(std::abs(cross / power - law) / std::abs(law), 0.0, 5e-4 + 3.0 * colour * spread / std::abs(law))
          << "colour " << colour << " at " << hz << " Hz";
    }
  }
}

TEST(OrlemMatrix, APinBringsItsSourceOneSampleLateAtItsWeightToTheDestination) {
  struct Case {
    double value, weight;  // the pin's control and the weight it connects at
  };
  // A pin's value truncated to 1, 2, 3 or 4 connects at a quarter of that; anything else leaves the
  // pair apart. The control holds its positions 0 to 4, so a 5 set on the panel stops at 4. Oscillator 2's sine pinned to the filter input adds 0.5 × weight × the sine the
  // sources held from the sample before; without the pin, the same sine in the mix beside oscillator 1's
  // brings 0.5 / 2 of this sample's.
  const Case cases[] = {{1, 0.25}, {2.9, 0.5}, {3, 0.75}, {4, 1.0}, {4.5, 1.0}, {5, 1.0}, {0.5, 0.0}, {-1, 0.0}};
  const std::vector<Setting> both = {{"osc1_sine", 1}, {"osc1_freq", 240}, {"osc2_sine", 1}, {"osc2_freq", 80}};
  const std::complex<double> mixed = vesk::test::tone_of(play(both, 45, 28800), 80.0, 4800, kRate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::vector<float> out =
        play({{"osc1_sine", 1}, {"osc1_freq", 240}, {"osc2_freq", 80}, {"pm0402", c.value}}, 45, 28800);
    const std::complex<double> pinned = vesk::test::tone_of(out, 80.0, 4800, kRate);
    const std::complex<double> law = 2.0 * c.weight * std::polar(1.0, -2.0 * kPi * 80.0 / kRate);
    // Both through the same filter, each a line on its own bin of whole cycles: the f32 output
    // leaves a few parts in 10^7 of the 0.25 line.
    EXPECT_NEAR(std::abs(pinned / mixed - law), 0.0, 3e-6) << pinned / mixed << " against " << law;
  }
}

}  // namespace orlem_signals
}  // namespace
}  // namespace vesk::engine
