// The Fyrnel's sound against its laws: each table kind's harmonic amplitudes and phases, the wave
// position between waves and under the wave envelope, the band level the phase increment picks, the
// mixer's levels, spread and pan, the drive's soft clip, the low-pass's response with its key follow
// and envelope, each oscillator's pitch, and the LFO's bend of the pitch with its delay and its
// sample-and-hold draws; the Varnik's partials at their shares of the normalised sum; the Pelloran's
// operators at their ratios, detunes and level gains, its square LFO's steps, its pitch envelope, a
// modulator's index of 4π times its output, and its feedback loop; the sub-oscillator design's naive
// waves and their mix.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <string_view>
#include <vector>

#include "engine/dsp/control_laws.h"
#include "engine/dsp/dsp_math.h"
#include "engine/voices/pelloran/pelloran_params.h"
#include "engine/voices/pelloran/pelloran_voice.h"
#include "engine/voices/sub_oscillator/sub_oscillator_model.h"
#include "engine/voices/sub_oscillator/sub_oscillator_voice.h"
#include "keyboard_rig.h"
#include "signals.h"

namespace vesk::engine {
namespace {
// Named apart: the test programs are built as unity files.
namespace voice_formulas {

using test::KeyboardRig;
using test::Setting;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;
constexpr double kHalfRoot2 = 0.7071067811865476;

// One harmonic of a Fyrnel wave: its amplitude and its phase in 2048ths of a cycle.
struct Harmonic {
  double amplitude = 0.0;
  long phase = 0;
};

// The harmonic count of a table: 11, 16, 21 ... 46, five more every four tables.
int harmonic_count(int table) { return (std::min(table, 31) / 4) * 5 + 11; }

// Harmonic n of wave `wave` of table `table`, straight from the tables' spectrum law.
Harmonic wave_harmonic(int table, int wave, int n) {
  const double d = harmonic_count(table), e = wave / 63.0;
  const double f = e * d * 0.5 + 1.0, g = 4.5 * std::sqrt(d / 11.0), h = 2.0 * g, l = f + g;
  double a = 0.0, p = 0.0;
  switch (table % 4) {
    case 0:
      a = std::exp(-(n - f) * (n - f) / g) / std::pow(n, 0.55);
      p = 0.45 * n * n;
      break;
    case 1: a = n % 2 == 1 ? std::exp(-(n - f) * (n - f) / g) / std::pow(n, 0.55) : 0.0; break;
    case 2: {
      const double u = std::clamp((l - n) / h, 0.0, 1.0);
      a = u * u * (3.0 - 2.0 * u) / n;
      break;
    }
    default:
      a = std::pow(n, -0.8) * std::exp(-(n - f) * (n - f) / h);
      p = e * 2.0 * kPi * std::pow(n, 1.5) * 0.125;
  }
  return {a, std::lround(p / (2.0 * kPi) * 2048.0)};
}

// The largest magnitude of a wave's full band over its 2048 points: its gain is one over this.
double full_band_peak(int table, int wave) {
  std::vector<Harmonic> hs;
  for (int n = 1; n <= harmonic_count(table); ++n) hs.push_back(wave_harmonic(table, wave, n));
  double peak = 0.0;
  for (int i = 0; i < 2048; ++i) {
    double s = 0.0;
    for (int n = 1; n <= harmonic_count(table); ++n)
      s += hs[n - 1].amplitude * std::sin(2.0 * kPi * static_cast<double>((hs[n - 1].phase + n * i) % 2048) / 2048.0);
    peak = std::max(peak, std::fabs(s));
  }
  return peak;
}

// Harmonic n of a normalised wave as a tone of the sum sin(2π(phase + n·i) / 2048) measures it:
// −i · e^(i · phase) · amplitude / peak.
std::complex<double> wave_tone(int table, int wave, int n) {
  const Harmonic h = wave_harmonic(table, wave, n);
  return std::complex<double>(0.0, -1.0) * std::polar(h.amplitude / full_band_peak(table, wave),
                                                      2.0 * kPi * static_cast<double>(h.phase) / 2048.0);
}

// Settling (the amplifier's millisecond and the filter's ringing) and then 2048 × 8 samples measured.
constexpr std::size_t kSettle = 2048 * 2, kMeasured = 2048 * 8;

// What a voice played: its samples, and the trims its panel's wear gave the controls by then (each
// setting of a control wears it a little), which the filter reads its cutoff and resonance through.
struct Played {
  std::vector<float> out;
  ControlCorrections trims;

  /// A control's position through its trim: clamp((x · scale + offset) · health, 0, 1).
  double trimmed(std::string_view key, double x) const {
    const auto it = trims.find(key);
    if (it == trims.end()) return x;
    return std::clamp((x * it->second.scale + it->second.offset) * it->second.health, 0.0, 1.0);
  }
  /// The cutoff control's law: 20 · 800^x Hz on the trimmed position.
  double cutoff_hz(double x) const { return 20.0 * std::pow(800.0, trimmed("cutoff", x)); }
  /// The 12 dB low-pass at f for a cutoff fc and a resonance control v: the prototype's low-pass
  /// through the bilinear map, its Q 0.7071 · 5.657^v on the trimmed v.
  std::complex<double> low_pass(double f, double fc, double v) const {
    const double q = 0.70710678 * std::pow(5.65685425898476, trimmed("resonance", v));
    return vesk::test::second_order_bilinear(f, fc, 1.0 / q, kRate).low;
  }
  /// The open filter of the steady settings.
  std::complex<double> open_filter(double f) const { return low_pass(f, cutoff_hz(1.0), 0.0); }
  /// The complex amplitude of a tone of `hz` over the measured samples.
  std::complex<double> tone(double hz) const { return vesk::test::tone_of(out, hz, kSettle, kRate); }
};

// A note whose pitch is j 2048ths of a cycle a sample: every sample of DCO 1 then falls on a point of
// its wave, read without interpolation, and 2048 samples hold j whole cycles.
double note_of_step(int j) { return 69.0 + 12.0 * std::log2(j * kRate / 2048.0 / 440.0); }

// One oscillator alone at full level, its wave fixed, through the open 12 dB low-pass (16 kHz, no
// resonance) that nothing moves: no envelope depth, key follow, drive, LFO or noise; the amplifier at
// full from 1 ms on.
const std::vector<Setting> kSteadyDco1 = {
    {"mix_dco1", 1},  {"mix_dco2", 0},     {"mix_dco3", 0},     {"noise_level", 0}, {"detune", 0},
    {"spread", 0},    {"pan", 0},          {"tuning", 0},       {"glide", 0},       {"cutoff", 1},
    {"resonance", 0}, {"filter_env", 0},   {"filter_key", 0},   {"filter_drive", 0}, {"filter_slope", 0},
    {"volume", 1},    {"attack", 0.001},   {"decay", 0.001},    {"sustain", 1},     {"wave_env", 0},
    {"wave_lfo", 0},  {"lfo_depth", 0},    {"lfo_delay", 0},    {"wave_pos", 0},    {"table", 0}};


Played play(double note, const std::vector<Setting>& extra, std::size_t frames = kSettle + kMeasured) {
  KeyboardRig r("fyrnel");
  for (const auto& [k, v] : kSteadyDco1) r.set(k, v);
  for (const auto& [k, v] : extra) r.set(k, v);
  r.on(note);
  Played p{r.render(frames), {}};
  p.trims = r.e.sound.report.control_trims;
  return p;
}

// Every harmonic of DCO 1 through the open filter is the wave's harmonic at its phase, times √½ (the
// oscillator's place in the middle, both channels averaged) and the filter's response. The waves are
// read point by point and the output is f32, so a harmonic is off by no more than about 1e-6 of full
// scale; 1e-5 leaves room, while moving an exponent of the law by 0.01 moves the 11th harmonic by
// 2 %, and a phase by one 2048th moves a harmonic of 0.1 by 3e-4.
TEST(FyrnelVoiceSpectrum, EachHarmonicHasTheAmplitudeAndPhaseOfItsTableKind) {
  struct Case {
    int table, wave;
  };
  const Case cases[] = {{0, 0}, {0, 40}, {1, 22}, {2, 63}, {6, 10}, {12, 50}, {31, 63}, {23, 5}};
  const int j = 16;  // 375 Hz
  const double f = dsp::note_to_hz(note_of_step(j));
  for (const Case& c : cases) {
    const Played out = play(note_of_step(j), {{"table", c.table}, {"wave_pos", c.wave}});
    for (int n = 1; n <= harmonic_count(c.table) + 2; ++n) {
      const std::complex<double> want =
          n > harmonic_count(c.table) ? 0.0 : kHalfRoot2 * wave_tone(c.table, c.wave, n) * out.open_filter(n * f);
      EXPECT_LT(std::abs(out.tone(n * f) - want), 1e-5)
          << "table " << c.table << " wave " << c.wave << " harmonic " << n << ": " << std::abs(out.tone(n * f))
          << " against " << std::abs(want);
    }
  }
}

// A position between two waves mixes them sample by sample, so each harmonic is the mix of the two
// waves' harmonics; the wave envelope held at its sustain s adds amount × 63 × s to the position.
// Same measure and tolerance as above.
TEST(FyrnelVoiceSpectrum, ThePositionAndTheWaveEnvelopeMixTheTwoNearestWaves) {
  struct Case {
    double base, amount, sustain;  // the wave position, the envelope's amount and its sustain
    double position;               // where they put the wave
  };
  const Case cases[] = {
      {10.25, 0.0, 0.0, 10.25},  {40.5, 0.0, 0.0, 40.5},   {0.0, 0.5, 0.5, 15.75},
      {50.0, -0.4, 1.0, 24.8},   {60.0, 1.0, 0.5, 63.0},   {20.0, -1.0, 0.9, 0.0},
  };
  const int table = 3, j = 16;
  const double f = dsp::note_to_hz(note_of_step(j));
  for (const Case& c : cases) {
    const Played out = play(note_of_step(j), {{"table", table},
                                                          {"wave_pos", c.base},
                                                          {"wave_env", c.amount},
                                                          {"wenv_attack", 0.001},
                                                          {"wenv_decay", 0.001},
                                                          {"wenv_sustain", c.sustain}});
    const int w0 = static_cast<int>(std::floor(c.position)), w1 = std::min(w0 + 1, 63);
    const double t = c.position - w0;
    for (int n = 1; n <= harmonic_count(table); ++n) {
      const std::complex<double> wave = (1.0 - t) * wave_tone(table, w0, n) + t * wave_tone(table, w1, n);
      const std::complex<double> want = kHalfRoot2 * wave * out.open_filter(n * f);
      EXPECT_LT(std::abs(out.tone(n * f) - want), 1e-5) << "position " << c.position << " harmonic " << n;
    }
  }
}

// The wave envelope's stages in time, read through the position it moves. With wave_env = 1/63 from
// wave 10 the position is 10 + E, and the voice mixes waves 10 and 11 linearly by E: its output less
// that of wave 10 alone is E times the output of wave 11 less wave 10 (the amplifier's and the
// filter's parts alike in all three; the filter's half-sample delay shifts E by under 5e-4 at the
// fastest slope here). So over each cycle of the note, E weighted by that difference squared is
// Σ a b / Σ b²; it is compared with the same weighting of the envelope's law sample by sample:
// the attack rising linearly over round(rate × attack) samples, then
// sustain + (1 − sustain) e^(−n / τd), and after the key's release, which the voice takes at its
// next block, release start × e^(−n / τr), each τ = rate × time / ln 10. The f32 output leaves 1e-6
// of that; 1e-3 allows the delay and fails any of the times moved by 2 %.
TEST(FyrnelVoiceSpectrum, TheWaveEnvelopesStagesMoveThePositionByTheirTimeLaws) {
  struct Case {
    double attack, decay, sustain, release;
  };
  // 1 ms is the attack control's shortest.
  const Case cases[] = {{0.1, 0.2, 0.3, 0.15}, {0.05, 0.05, 0.6, 0.4}, {0.001, 0.1, 0.2, 0.1}, {0.3, 0.1, 0.5, 0.05}};
  const int table = 3, j = 16, cycle = 2048 / j;
  const std::size_t held = 512 * 47, frames = held + 512 * 47;  // the key lifts at a block's start
  const auto render = [&](double base, double amount, const Case& c) {
    KeyboardRig r("fyrnel");
    for (const auto& [k, v] : kSteadyDco1) r.set(k, v);
    r.set_all({{"table", table}, {"wave_pos", base}, {"wave_env", amount}, {"wenv_attack", c.attack},
               {"wenv_decay", c.decay}, {"wenv_sustain", c.sustain}, {"wenv_release", c.release}, {"release", 5}});
    r.on(note_of_step(j));
    std::vector<float> out = r.render(held);
    r.off(note_of_step(j));
    const std::vector<float> rest = r.render(frames - held);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  for (const Case& c : cases) {
    // The law at each sample, the envelope stepped before the position is read.
    std::vector<double> law(frames);
    const double attack = std::round(kRate * c.attack), tau_d = kRate * c.decay / std::log(10.0),
                 tau_r = kRate * c.release / std::log(10.0);
    double level = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
      const double n = static_cast<double>(i) + 1.0;
      if (i >= held) {
        level = law[held - 1] * std::exp(-static_cast<double>(i - held + 1) / tau_r);
      } else if (n < attack) {
        level = n / attack;
      } else {
        level = c.sustain + (1.0 - c.sustain) * std::exp(-(n - std::max(attack, 1.0)) / tau_d);
      }
      law[i] = level;
    }
    const std::vector<float> low = render(10, 0, c), high = render(11, 0, c), moved = render(10, 1.0 / 63.0, c);
    int checked = 0;
    for (std::size_t from = 256; from + cycle <= frames; from += 4 * cycle) {
      double ab = 0.0, bb = 0.0, lb = 0.0;
      for (std::size_t i = from; i < from + cycle; ++i) {
        const double a = moved[i] - low[i], b = high[i] - low[i];
        ab += a * b, bb += b * b, lb += law[i] * b * b;
      }
      if (bb < 1e-6) continue;
      ++checked;
      EXPECT_NEAR(ab / bb, lb / bb, 1e-3) << "attack " << c.attack << " decay " << c.decay << " sustain " << c.sustain
                                          << " release " << c.release << " at sample " << from;
    }
    EXPECT_GT(checked, 90) << c.attack;
  }
}

// The phase increment decides how many harmonics a wave keeps: k = floor(0.45 / increment) harmonics
// fit below 0.45 × rate, and the band levels keep all d when k ≥ d, else 32, 16 (when k ≥ min(d, 16)),
// 8, 4, 2 or 1. A band-limited wave keeps its full band's gain, so the harmonics it keeps are those of
// the full wave; the ones it drops are absent. Pitches of j 2048ths a sample keep the reading on the
// waves' points. Same tolerance as above.
TEST(FyrnelVoiceSpectrum, TheIncrementPicksHowManyHarmonicsTheWaveKeeps) {
  struct Case {
    int table, j;  // k = floor(921.6 / j)
    int kept;
  };
  const Case cases[] = {
      {31, 16, 46},  // k 57 ≥ 46: the whole band
      {31, 24, 32},  // k 38
      {8, 48, 16},   // k 19 ≥ min(21, 16) but under 21
      {0, 64, 11},   // k 14 ≥ 11: the whole band of a table of 11
      {31, 64, 8},   // k 14 under 16
      {27, 128, 4},  // k 7
      {27, 256, 2},  // k 3
      {26, 512, 1},  // k 1
  };
  for (const Case& c : cases) {
    const double f = dsp::note_to_hz(note_of_step(c.j));
    const int wave = 40;
    const Played out = play(note_of_step(c.j), {{"table", c.table}, {"wave_pos", wave}});
    for (int n = 1; n <= harmonic_count(c.table) && n * f < kRate / 2.0; ++n) {
      const std::complex<double> want =
          n > c.kept ? 0.0 : kHalfRoot2 * wave_tone(c.table, wave, n) * out.open_filter(n * f);
      EXPECT_LT(std::abs(out.tone(n * f) - want), 1e-5)
          << "table " << c.table << " at " << f << " Hz, harmonic " << n << " of " << c.kept << " kept";
    }
  }
}

// The mixer: DCO 1 and the noise in the middle, DCO 2 at θ2 = (spread + 1)·π/4 and DCO 3 at
// θ3 = (1 − spread)·π/4 (left cos θ, right sin θ), all over max(sum of levels, 1); then the pan's
// √2·cos θ and √2·sin θ at θ = (pan + 1)·π/4, and the volume. The voice sounds both channels' mean.
// A wave of table 1 has odd harmonics only, so DCO 1 at 750 Hz, DCO 2 at 33/32 of it and DCO 3 at
// 375 Hz keep their fundamentals apart; each is measured in one render. DCO 2's detune of 53.3 cents
// moves its reading off the waves' points by rounding only. Same tolerance as above.
TEST(FyrnelVoiceMixer, LevelsSpreadPanAndVolumeScaleEachOscillatorsFundamental) {
  struct Case {
    double mix1, mix2, mix3, noise, spread, pan, volume;
  };
  const Case cases[] = {
      {1, 0, 0, 0, 0, 0, 1},          {0, 1, 0, 0, 0, 0, 1},       {0, 0, 1, 0, 1, 0, 1},
      {0.5, 0.3, 0.2, 0, 0.5, 0, 1},  {0.8, 0.6, 0.4, 0, 1, 0, 0.5}, {0.7, 0.9, 0.2, 0.4, 0.25, -0.5, 0.8},
      {0.3, 0.2, 0.1, 0, 0.75, 1, 1}, {1, 1, 1, 0, 0, -1, 1},
  };
  const int table = 1, wave = 0, j = 32;
  const double f1 = dsp::note_to_hz(note_of_step(j)), ratio = 33.0 / 32.0;
  const double fundamental = std::abs(wave_tone(table, wave, 1));
  for (const Case& c : cases) {
    std::vector<Setting> s = {{"table", table}, {"wave_pos", wave}, {"mix_dco1", c.mix1}, {"mix_dco2", c.mix2},
                              {"mix_dco3", c.mix3}, {"noise_level", c.noise}, {"spread", c.spread}, {"pan", c.pan},
                              {"volume", c.volume}, {"detune", 1200.0 * std::log2(ratio)}};
    const Played out = play(note_of_step(j), s);
    const double norm = 1.0 / std::max(c.mix1 + c.mix2 + c.mix3 + c.noise, 1.0);
    const double theta = (c.pan + 1.0) * kPi / 4.0;
    const double pan_l = c.pan == 0.0 ? 1.0 : std::sqrt(2.0) * std::cos(theta);
    const double pan_r = c.pan == 0.0 ? 1.0 : std::sqrt(2.0) * std::sin(theta);
    const double t2 = (c.spread + 1.0) * kPi / 4.0, t3 = (1.0 - c.spread) * kPi / 4.0;
    struct Source {
      double hz, level, left, right;
    };
    const Source sources[] = {{f1, c.mix1, kHalfRoot2, kHalfRoot2},
                              {f1 * ratio, c.mix2, std::cos(t2), std::sin(t2)},
                              {f1 / 2.0, c.mix3, std::cos(t3), std::sin(t3)}};
    for (const Source& src : sources) {
      const double want = 0.5 * (pan_l * src.left + pan_r * src.right) * c.volume * norm * src.level * fundamental *
                          std::abs(out.open_filter(src.hz));
      // The noise spreads 0.4 × √½ × norm over the band; in the 16384 samples' bin of 2.9 Hz its tone
      // is about 2 × 0.17 × √(2 / 16384) = 0.004 at most.
      const double slack = c.noise > 0.0 ? 0.012 : 1e-5;
      EXPECT_NEAR(std::abs(out.tone(src.hz)), want, slack)
          << "mix " << c.mix1 << " " << c.mix2 << " " << c.mix3 << " spread " << c.spread << " pan " << c.pan
          << " at " << src.hz << " Hz";
    }
  }
}

// The drive: each channel's mix x becomes (1 − d) · x + d · tanh(k · x) / tanh(k), k = 1 + 4 · d, before
// the filter. DCO 1 at 375 Hz reads every 16th point of its wave, so the mix is a sequence of 128
// samples a cycle known from the spectrum law; each harmonic of the driven sequence (its discrete
// Fourier sum, aliases and all) then passes the open filter. Same tolerance as above.
TEST(FyrnelVoiceSpectrum, TheDriveBendsTheMixByItsSoftClipBeforeTheFilter) {
  struct Case {
    int table, wave;
    double mix, drive;
  };
  const Case cases[] = {
      {2, 63, 1.0, 0.18}, {2, 63, 1.0, 1.0}, {0, 20, 0.6, 0.5}, {3, 40, 0.9, 0.75}, {1, 0, 1.0, 0.05},
  };
  const int j = 16, period = 2048 / j;
  const double f = j * kRate / 2048.0;
  for (const Case& c : cases) {
    const Played out = play(note_of_step(j), {{"table", c.table}, {"wave_pos", c.wave}, {"mix_dco1", c.mix},
                                              {"filter_drive", c.drive}});
    const double peak = full_band_peak(c.table, c.wave), k = 1.0 + 4.0 * c.drive;
    std::vector<double> driven(period);
    for (int i = 0; i < period; ++i) {
      double w = 0.0;
      for (int n = 1; n <= harmonic_count(c.table); ++n) {
        const Harmonic h = wave_harmonic(c.table, c.wave, n);
        w += h.amplitude / peak * std::sin(2.0 * kPi * static_cast<double>((h.phase + n * j * i) % 2048) / 2048.0);
      }
      const double x = kHalfRoot2 * c.mix * w;
      driven[i] = (1.0 - c.drive) * x + c.drive * std::tanh(k * x) / std::tanh(k);
    }
    for (int h = 1; h < period / 2; ++h) {
      std::complex<double> sum = 0.0;
      for (int i = 0; i < period; ++i) sum += driven[i] * std::polar(2.0 / period, -2.0 * kPi * h * i / period);
      const std::complex<double> want = sum * out.open_filter(h * f);
      EXPECT_LT(std::abs(out.tone(h * f) - want), 1e-5)
          << "table " << c.table << " drive " << c.drive << " harmonic " << h << ": " << std::abs(out.tone(h * f))
          << " against " << std::abs(want);
    }
  }
}

// The low-pass: two cookbook stages of Q 0.7071 · 5.657^resonance at a cutoff 20 · 800^x Hz times
// 2^(key · (note − 60) / 12 + 5 · amount · envelope), the 12 dB output after the first stage and the
// 24 dB after the second. The envelope is held at its sustain. Each harmonic of a wave whose spectrum
// is known (checked above) comes out times the response; tolerance as above.
TEST(FyrnelVoiceFilter, EachHarmonicPassesAtTheResponseOfTheCutoffItsLawsGive) {
  struct Case {
    double cutoff, resonance;
    int slope;
    double key, amount, sustain;
  };
  const Case cases[] = {
      {0.5, 0.0, 0, 0, 0, 0},      {0.5, 0.0, 1, 0, 0, 0},     {0.45, 1.0, 0, 0, 0, 0},  {0.45, 0.6, 1, 0, 0, 0},
      {0.35, 0.3, 0, 1.0, 0, 0},   {0.6, 0.2, 1, 0.5, 0, 0},   {0.3, 0.0, 0, 0, 0.5, 0.6}, {0.7, 0.8, 1, 0, -0.3, 1.0},
      {0.4, 0.5, 0, 0.75, 0.2, 0.25},
  };
  const int table = 2, wave = 63, j = 16;
  const double kVolume = 0.25;  // the resonant peaks (up to 4 × 4 at 24 dB) stay under the clip at 1
  const double note = note_of_step(j), f = dsp::note_to_hz(note);
  for (const Case& c : cases) {
    const Played out = play(note, {{"table", table},
                                               {"wave_pos", wave},
                                               {"cutoff", c.cutoff},
                                               {"resonance", c.resonance},
                                               {"filter_slope", c.slope},
                                               {"filter_key", c.key},
                                               {"filter_env", c.amount},
                                               {"envelope2_attack", 0.001},
                                               {"envelope2_decay", 0.001},
                                               {"envelope2_sustain", c.sustain},
                                               {"volume", kVolume}});
    const double fc = out.cutoff_hz(c.cutoff) * std::exp2(c.key * (note - 60.0) / 12.0 + 5.0 * c.amount * c.sustain);
    for (int n = 1; n <= harmonic_count(table); ++n) {
      const std::complex<double> h = out.low_pass(n * f, fc, c.resonance);
      const std::complex<double> want = kVolume * kHalfRoot2 * wave_tone(table, wave, n) * (c.slope == 1 ? h * h : h);
      EXPECT_LT(std::abs(out.tone(n * f) - want), 1e-5)
          << "cutoff " << fc << " Hz, resonance " << c.resonance << ", slope " << c.slope << ", harmonic " << n
          << ": " << std::abs(out.tone(n * f)) << " against " << std::abs(want);
    }
  }
}

double crossing_hz_between(const std::vector<float>& x, std::size_t from, std::size_t to) {
  return test::crossings_in(x, kRate, from, to).hz;
}

// DCO 1 plays the key's pitch times 2^(tuning / 1200), DCO 2 that times 2^(detune / 1200) and DCO 3
// half of it. Each is measured alone on the smooth wave 0 of table 2 (one rising crossing a cycle) by
// its rising crossings over 0.6 s: the interpolated crossings are off by well under a thousandth of a
// sample, so over the span's hundreds of cycles the pitch is good to far better than 0.01 cent; 0.05
// cent still sees a detune or tuning law wrong by a tenth of a cent.
TEST(FyrnelVoicePitch, EachOscillatorSoundsAtItsKeyTuningDetuneAndOctave) {
  struct Case {
    int dco;
    double note, tuning, detune;
    double ratio;  // of the key's pitch on 440 · 2^((note − 69) / 12)
  };
  const Case cases[] = {
      {1, 60, 0, 40, 1.0},
      {1, 57.5, -37, 0, std::exp2(-37.0 / 1200.0)},
      {2, 60, 0, 12, std::exp2(12.0 / 1200.0)},
      {2, 72, 25, -100, std::exp2(-75.0 / 1200.0)},
      {2, 48, -100, 100, 1.0},
      {3, 69, 0, 50, 0.5},
      {3, 81, 60, 0, 0.5 * std::exp2(60.0 / 1200.0)},
  };
  for (const Case& c : cases) {
    const Played out = play(c.note, {{"table", 2},
                                                 {"wave_pos", 0},
                                                 {"mix_dco1", c.dco == 1 ? 1.0 : 0.0},
                                                 {"mix_dco2", c.dco == 2 ? 1.0 : 0.0},
                                                 {"mix_dco3", c.dco == 3 ? 1.0 : 0.0},
                                                 {"tuning", c.tuning},
                                                 {"detune", c.detune}},
                                        4800 + 28800);
    const double want = dsp::note_to_hz(c.note) * c.ratio;
    EXPECT_NEAR(vesk::test::cents(crossing_hz_between(out.out, 4800, out.out.size()), want), 0.0, 0.05)
        << "DCO " << c.dco << " note " << c.note;
  }
}

// The voice's LFO bends the pitch by depth × fade × LFO × 100 cents. The sample-and-hold LFO starts
// from the note's own draw, 2 · (g >> 8) / 2^24 − 1 with g = (key XOR 0x9E3779B9) · 1664525 +
// 1013904223, and keeps it while its phase (0 at the key with key restart) stays under 1: at 0.05 Hz,
// for 20 s. A delay D holds the bend off until D and fades it in over the next D. Measured as above
// over stretches where the bend stands still (before D, after 2 D) and across the fade's middle,
// where the bend in cents is a straight line whose mean over the crossings' span is its value at the
// span's middle; the span of under 0.1 s covers a third of the fade, over which the curvature of
// 2^(cents / 1200) adds under 0.01 cent.
TEST(FyrnelVoiceLfo, TheHeldDrawBendsThePitchByItsDepthAfterTheDelaysFade) {
  struct Case {
    double note, depth, delay;
  };
  const Case cases[] = {{60, 1.0, 0.0}, {64, 0.5, 0.0}, {71, 1.0, 0.3}, {45, 0.8, 0.3}};
  for (const Case& c : cases) {
    const Played out = play(c.note, {{"table", 2},
                                                 {"wave_pos", 0},
                                                 {"lfo_wave", 3},
                                                 {"lfo_key", 1},
                                                 {"lfo_rate", 0.05},
                                                 {"lfo_depth", c.depth},
                                                 {"lfo_delay", c.delay}},
                                        48000);
    const double hold = vesk::test::WhiteNoise{static_cast<std::uint32_t>(c.note) ^ 0x9E3779B9u}.next();
    const double base = dsp::note_to_hz(c.note), full = c.depth * hold * 100.0;
    if (c.delay == 0.0) {
      EXPECT_NEAR(vesk::test::cents(crossing_hz_between(out.out, 480, 48000), base), full, 0.05) << c.note;
      continue;
    }
    const auto at = [&](double s) { return static_cast<std::size_t>(s * kRate); };
    EXPECT_NEAR(vesk::test::cents(crossing_hz_between(out.out, at(0.01), at(0.29)), base), 0.0, 0.05) << c.note;
    const test::Crossings fading = test::crossings_in(out.out, kRate, at(0.4), at(0.5));
    const double fade = (fading.middle_s - c.delay) / c.delay;
    EXPECT_NEAR(vesk::test::cents(fading.hz, base), fade * full, 0.05) << c.note;
    EXPECT_NEAR(vesk::test::cents(crossing_hz_between(out.out, at(0.61), at(1.0)), base), full, 0.05) << c.note;
  }
}

// At each end of its cycle the sample-and-hold LFO takes the next draw of the Fyrnel's own generator
// (one step of × 1664525 + 1013904223 a cycle); the noise comes from the voice record's generator and
// leaves that one alone. At 2 Hz from phase 0 the second cycle holds the second draw from 0.5 s to
// 1 s. Measured as above, over stretches clear of the step.
// The noise and the sample-and-hold draw from the one generator the voice state is seeded with (the
// render's text names both g): each sample steps it once for the noise, and a cycle's end once more for
// the new hold, so cycle c bends by the draw after c cycles of noise. The phase runs as the render adds
// it, so the cycle ends fall on the same samples.
TEST(FyrnelVoiceLfo, EachCycleOfTheSampleAndHoldBendsByTheDrawAfterItsNoise) {
  constexpr std::size_t kFramesPlayed = 96000;
  for (const double note : {60.0, 67.0}) {
    const Played out = play(note, {{"table", 2},
                                   {"wave_pos", 0},
                                   {"lfo_wave", 3},
                                   {"lfo_key", 1},
                                   {"lfo_rate", 2},
                                   {"lfo_depth", 1}},
                            kFramesPlayed);
    vesk::test::WhiteNoise g{static_cast<std::uint32_t>(note) ^ 0x9E3779B9u};
    std::vector<double> holds = {g.next()};
    double phase = 0.0;
    for (std::size_t n = 0; n < kFramesPlayed; ++n) {
      g.step();
      phase += 2.0 / kRate;
      if (phase >= 1.0) {
        phase -= std::floor(phase);
        holds.push_back(g.next());
      }
    }
    const double base = dsp::note_to_hz(note);
    for (std::size_t cycle = 0; cycle < 4; ++cycle) {
      const auto from = static_cast<std::size_t>((static_cast<double>(cycle) * 0.5 + 0.02) * kRate);
      const auto to = static_cast<std::size_t>((static_cast<double>(cycle) * 0.5 + 0.48) * kRate);
      EXPECT_NEAR(vesk::test::cents(crossing_hz_between(out.out, from, to), base), holds[cycle] * 100.0, 0.05)
          << "note " << note << " cycle " << cycle;
    }
  }
}

// The Varnik's sum of partials: partial n at level_n / 100 × n^(tilt / 100) × (1 − c_n) × (pressure
// × (n − 1) / 23 + 1), c_n the odd/even balance's cut of the even (balance above 0) or the odd
// (below 0) partials, every partial above 0.45 × rate left out; the sum of sines from their starting
// phases scaled by 0.4 × 10^(volume / 20) over max(sum of amplitudes, 1). The amplifier is held at
// full and the velocity left out. A pitch of j 2048ths of a cycle a sample puts a whole number of
// each partial's cycles in the measured samples.
struct VarnikCase {
  std::vector<std::pair<int, double>> levels, phases;  // partial n: percent, degrees
  double tilt, odd_even, pressure_sens, pressure_in, volume_db, detune;
  int j;
};

std::complex<double> varnik_partial(const VarnikCase& c, int n) {
  double level = 0.0, phase = 0.0;
  for (const auto& [k, v] : c.levels)
    if (k == n) level = v / 100.0;
  for (const auto& [k, v] : c.phases)
    if (k == n) phase = v / 360.0;
  const double f = c.j * kRate / 2048.0;
  if (f * n > 0.45 * kRate) return 0.0;
  const double cut = n % 2 == 0 ? std::max(c.odd_even / 100.0, 0.0) : std::max(-c.odd_even / 100.0, 0.0);
  const double a = level * std::pow(n, c.tilt / 100.0) * (1.0 - cut) *
                   ((c.pressure_sens / 100.0) * c.pressure_in * (n - 1.0) / 23.0 + 1.0);
  return std::complex<double>(0.0, -1.0) * std::polar(a, 2.0 * kPi * phase);
}

// Every partial's tone against its amplitude and starting phase in the sum. The sines are computed
// in f64 and the output is f32, so a tone is off by about 1e-7 of full scale; 1e-6 still sees a tilt
// or a pressure law 1 % off on any partial above 0.01, or a phase off by a tenth of a degree on a
// partial of 0.1 and more.
TEST(VarnikVoicePartials, EachPartialSoundsAtItsShareOfTheNormalisedSumAndItsStartingPhase) {
  const VarnikCase cases[] = {
      {{{1, 100}}, {}, 0, 0, 0, 0, 0, 0, 16},
      {{{1, 100}, {2, 50}, {3, 25}, {5, 80}}, {{2, 90}, {3, 200}, {5, 45}}, 0, 0, 0, 0, -6, 0, 16},
      {{{1, 100}, {2, 100}, {3, 100}, {4, 100}}, {}, 100, 0, 0, 0, 0, 0, 16},  // amplitudes 1 to 4 over 10
      {{{1, 40}, {2, 40}, {3, 40}, {4, 40}, {6, 40}}, {{4, 300}}, -50, 60, 0, 0, 3, 0, 16},
      {{{1, 60}, {2, 60}, {3, 60}, {4, 60}}, {{1, 10}}, 0, -75, 0, 0, 0, 0, 32},
      {{{1, 30}, {12, 30}, {24, 30}}, {{24, 180}}, 20, 0, 80, 0.5, -3, 0, 16},
      // At 3 kHz partials 8 and up lie above 0.45 × rate: gone, and out of the sum.
      {{{1, 100}, {7, 100}, {8, 100}, {20, 100}}, {}, 0, 0, 0, 0, 0, 0, 128},
      {{{2, 70}, {3, 20}}, {{3, 135}}, 0, 0, 0, 0, 0, 40, 16},
  };
  for (const VarnikCase& c : cases) {
    KeyboardRig r("varnik");
    for (int n = 1; n <= 24; ++n) {
      r.set("partial_" + std::to_string(n), 0.0);
      r.set("phase_" + std::to_string(n), 0.0);
    }
    for (const auto& [n, v] : c.levels) r.set("partial_" + std::to_string(n), v);
    for (const auto& [n, v] : c.phases) r.set("phase_" + std::to_string(n), v);
    r.set_all({{"tilt", c.tilt}, {"odd_even", c.odd_even}, {"pressure_sens", c.pressure_sens},
               {"pressure_in", c.pressure_in}, {"out_volume", c.volume_db}, {"detune", c.detune},
               {"velocity_sens", 0}, {"attack", 0.001}, {"decay", 0.001}, {"sustain", 1}});
    // The detune is taken off the key, so that the voice plays the step's pitch.
    r.on(note_of_step(c.j) - c.detune / 100.0);
    const std::vector<float> out = r.render(kSettle + kMeasured);
    double sum = 0.0;
    for (int n = 1; n <= 24; ++n) sum += std::abs(varnik_partial(c, n));
    const double gain = 0.4 * std::pow(10.0, c.volume_db / 20.0) / std::max(sum, 1.0);
    const double f = c.j * kRate / 2048.0;
    for (int n = 1; n <= 24 && n * f < kRate / 2.0; ++n) {
      const std::complex<double> want = gain * varnik_partial(c, n);
      const std::complex<double> got = vesk::test::tone_of(out, n * f, kSettle, kRate);
      EXPECT_LT(std::abs(got - want), 1e-6) << "partial " << n << " at " << n * f << " Hz: " << std::abs(got)
                                            << " against " << std::abs(want);
    }
  }
}

// A Pelloran voice of one to three sounding operators, every envelope at full from the start (rates
// 99, levels 99 but the sustain), the pitch envelope at its centre, no LFO, wheel, key scaling,
// feedback or tuning; the phases start at 0.
struct PelloranOp {
  int index;  // 1..6
  double ratio, detune, level, sustain, vel;
};

PelloranParams pelloran_params(std::uint64_t algorithm, const std::vector<PelloranOp>& ops) {
  PelloranParams p;
  p.algorithm = algorithm;
  p.peg_rates = {99, 99, 99, 99};
  p.peg_levels = {50, 50, 50, 50};
  p.osc_sync = true;
  p.lfo_sync = true;
  for (const PelloranOp& o : ops) {
    PelloranOperator& op = p.operators[static_cast<std::size_t>(o.index - 1)];
    op.on = true;
    op.rates = {99, 99, 99, 99};
    op.levels = {99, 99, o.sustain, 99};
    op.ratio = o.ratio;
    op.detune = o.detune;
    op.level = o.level;
    op.vel = o.vel;
  }
  return p;
}

// An operator's gain at envelope level E and output level L: 0.75 dB a step below 99 of each.
double pelloran_gain(double e, double l) { return std::pow(10.0, -0.75 * ((99.0 - e) + (99.0 - l)) / 20.0); }

std::vector<float> pelloran_play(const PelloranParams& p, double note, double velocity, std::size_t frames) {
  PelloranVoice v = pelloran_voice_new(p, 1, note, kRate, velocity, 0.0);
  std::vector<float> out(frames, 0.0f);
  for (std::size_t at = 0; at < frames; at += 512)
    pelloran_voice_render(v, p, std::span<float>(out).subspan(at, std::min<std::size_t>(512, frames - at)));
  return out;
}

// The carriers sum over their count; each operator sounds at its ratio of the key's pitch, at the
// gain of its envelope and output levels, the output level lowered by (vel / 7) × 40 × (1 − velocity).
// The sine table of 4096 steps read with linear interpolation is off by at most (π / 4096)² / 2 =
// 3e-7 of full scale and the output is f32, so 1e-6 holds; a gain law of 0.76 dB a step would move
// a tone at level 90 by 1 %.
TEST(PelloranVoiceSound, EachCarrierSoundsAtItsRatioAndTheGainOfItsLevelsOverTheCarrierCount) {
  struct Tone {
    double ratio, gain;
  };
  struct Case {
    std::uint64_t algorithm;
    std::vector<PelloranOp> ops;
    double velocity;
    std::vector<Tone> tones;
  };
  const Case cases[] = {
      {32, {{1, 1, 0, 99, 99, 0}}, 1.0, {{1, 1.0 / 6.0}}},
      {32, {{1, 1, 0, 80, 90, 0}, {3, 3, 0, 99, 70, 0}}, 1.0,
       {{1, pelloran_gain(90, 80) / 6.0}, {3, pelloran_gain(70, 99) / 6.0}}},
      {32, {{2, 0.5, 0, 95, 99, 0}, {6, 2, 0, 60, 99, 0}}, 1.0,
       {{0.5, pelloran_gain(99, 95) / 6.0}, {2, pelloran_gain(99, 60) / 6.0}}},
      // Algorithm 5: carriers 1, 3 and 5, a third each; operators 4 and 6 left off.
      {5, {{1, 1, 0, 90, 99, 0}, {3, 2, 0, 99, 85, 7}}, 0.5,
       {{1, pelloran_gain(99, 90) / 3.0}, {2, pelloran_gain(85, 99 - 20) / 3.0}}},
      {31, {{4, 4, 0, 99, 99, 3}}, 0.25, {{4, pelloran_gain(99, 99 - 3.0 / 7.0 * 40 * 0.75) / 5.0}}},
  };
  const int j = 16;
  const double f = j * kRate / 2048.0, note = note_of_step(j);
  for (const Case& c : cases) {
    const PelloranParams p = pelloran_params(c.algorithm, c.ops);
    const std::vector<float> out = pelloran_play(p, note, c.velocity, kSettle + kMeasured);
    for (const Tone& t : c.tones) {
      const double hz = f * t.ratio;
      EXPECT_NEAR(std::abs(vesk::test::tone_of(out, hz, kSettle, kRate)), t.gain, 1e-6)
          << "algorithm " << c.algorithm << " tone at " << hz << " Hz";
    }
  }
}

// An operator sounds at ratio × 2^(2 × detune / 1200) of the key's pitch, the key's pitch moved by
// the master tune, the transpose and the pitch envelope's level ((level − 50) / 50 × 2400 cents).
// Measured alone by its rising crossings over 0.5 s as for the Fyrnel: 0.05 cent sees a detune step
// of 2.05 cents.
TEST(PelloranVoiceSound, AnOperatorsPitchIsItsRatioAndDetuneOfTheKeysPitch) {
  struct Case {
    double note, ratio, detune, tune, transpose, peg;  // peg: the pitch envelope's held level
  };
  const Case cases[] = {{60, 1, 0, 0, 0, 50},  {60, 1, 7, 0, 0, 50},    {57, 0.5, -7, 0, 0, 50},
                        {64, 2, 3, 35, 0, 50}, {50, 3, -2, -20, 5, 50}, {60, 1, 0, 0, 0, 75},
                        {60, 1, 0, 0, 0, 40},  {48, 2, 1, 0, 0, 60}};
  for (const Case& c : cases) {
    PelloranParams p = pelloran_params(32, {{1, c.ratio, c.detune, 99, 99, 0}});
    p.master_tune = c.tune;
    p.transpose = c.transpose;
    p.peg_levels = {c.peg, c.peg, c.peg, 50};
    const std::vector<float> out = pelloran_play(p, c.note, 1.0, 4800 + 24000);
    const double want = dsp::note_to_hz(c.note) * c.ratio *
                        std::exp2((2.0 * c.detune + c.tune + 100.0 * c.transpose + (c.peg - 50.0) / 50.0 * 2400.0) /
                                  1200.0);
    EXPECT_NEAR(vesk::test::cents(crossing_hz_between(out, 4800, out.size()), want), 0.0, 0.05)
        << "note " << c.note << " ratio " << c.ratio << " detune " << c.detune;
  }
}

// The square LFO (1 for the first half of its cycle, −1 for the second, from phase 0 with key sync)
// at 0.06 × (2350 / 3)^(speed / 99) Hz moves the pitch by (pms / 7) × (pmd / 99) × 200 cents and
// takes (u × (amd / 99) × (ams / 3) × 45) × 0.75 dB off an operator's gain, u = (lfo + 1) / 2.
// Pitch is measured by the rising crossings and level by the tone at that pitch over the middle of
// each half cycle, clear of the steps by 15 ms: were the rate law 10 % off, a step would fall inside.
// Pitch as above; the level's tone spans a whole number of the tone's cycles within a sample's
// rounding, its leakage under 1e-4 of the level.
TEST(PelloranVoiceSound, TheSquareLfoStepsPitchAndLevelByItsDepthsAtItsRate) {
  struct Case {
    double speed, pmd, pms, amd, ams;
  };
  const Case cases[] = {{60, 99, 7, 0, 0}, {55, 50, 3, 0, 0}, {60, 0, 0, 99, 3}, {65, 40, 5, 60, 2}};
  const double note = 69.0;
  for (const Case& c : cases) {
    PelloranParams p = pelloran_params(32, {{1, 1, 0, 99, 99, 0}});
    p.operators[0].ams = c.ams;
    p.lfo_wave = 3;
    p.lfo_speed = c.speed;
    p.lfo_pmd = c.pmd;
    p.pms = c.pms;
    p.lfo_amd = c.amd;
    const double lfo_hz = 0.06 * std::pow(2350.0 / 3.0, c.speed / 99.0), half = 0.5 / lfo_hz;
    const std::vector<float> out = pelloran_play(p, note, 1.0, static_cast<std::size_t>(2.0 * half * kRate) + 512);
    for (int k = 0; k < 2; ++k) {
      const double lfo = k == 0 ? 1.0 : -1.0, u = (lfo + 1.0) / 2.0;
      const double cents = c.pms / 7.0 * c.pmd / 99.0 * lfo * 200.0;
      const double hz = dsp::note_to_hz(note) * std::exp2(cents / 1200.0);
      const double gain = std::pow(10.0, -0.75 * (u * c.amd / 99.0 * c.ams / 3.0 * 45.0) / 20.0) / 6.0;
      const auto from = static_cast<std::size_t>((k * half + 0.015) * kRate);
      const auto to = static_cast<std::size_t>(((k + 1) * half - 0.015) * kRate);
      EXPECT_NEAR(vesk::test::cents(crossing_hz_between(out, from, to), dsp::note_to_hz(note)), cents, 0.05)
          << "speed " << c.speed << " half " << k;
      const auto cycles = static_cast<std::size_t>(std::floor(static_cast<double>(to - from) * hz / kRate));
      const std::vector<float> span(out.begin() + static_cast<long>(from),
                                    out.begin() + static_cast<long>(from) + std::lround(cycles * kRate / hz));
      EXPECT_NEAR(std::abs(vesk::test::tone_of(span, hz, 0, kRate)), gain, 1e-4 * gain + 1e-6)
          << "speed " << c.speed << " half " << k;
    }
  }
}

// Operator 2 modulating operator 1 (algorithm 5, its output this same sample): the carrier is
// G1 · sin(2π r1 φ + 4π · G2 · sin(2π r2 φ)), the modulator's gain G2 setting the index 4π · G2, so
// harmonic h of the pair's lowest frequency has the amplitude of that formula's Fourier series.
// Same tolerance as above.
TEST(PelloranVoiceSound, AModulatorPhaseModulatesItsCarrierByFourPiTimesItsOutput) {
  struct Case {
    double r1, r2, level1, level2;
  };
  const Case cases[] = {{1, 1, 99, 80}, {1, 2, 99, 90}, {2, 1, 95, 70}, {1, 3, 99, 99}, {3, 2, 90, 85}};
  const int j = 8;
  const double f = j * kRate / 2048.0, note = note_of_step(j);
  for (const Case& c : cases) {
    const PelloranParams p = pelloran_params(5, {{1, c.r1, 0, c.level1, 99, 0}, {2, c.r2, 0, c.level2, 99, 0}});
    const std::vector<float> out = pelloran_play(p, note, 1.0, kSettle + kMeasured);
    const double g1 = pelloran_gain(99, c.level1), index = 4.0 * kPi * pelloran_gain(99, c.level2);
    const auto pair = [&](double t) {
      return g1 / 3.0 * std::sin(2.0 * kPi * c.r1 * t + index * std::sin(2.0 * kPi * c.r2 * t));
    };
    for (int h = 1; h <= 24 && h * f < 0.45 * kRate; ++h) {
      const double want = std::abs(vesk::test::fourier_coefficient(pair, h));
      EXPECT_NEAR(std::abs(vesk::test::tone_of(out, h * f, kSettle, kRate)), want, 1e-6)
          << "ratios " << c.r1 << " " << c.r2 << " index " << index << " harmonic " << h;
    }
  }
}

// The Pelloran's feedback loop as its text gives it, evaluated directly with the exact sine: each
// sample the operators from 6 down to 1 advance their phases and sound G sin(2π phase + θ), θ being
// 4π × their modulators' outputs plus, for the loop's "into" operator, the amount
// 0.5 π 2^(feedback − 7) times the sum of the "from" operator's last two outputs; the voice is the
// carriers' sum over their count. With every envelope held at full from the first sample the model
// runs from the same start as the voice, sample for sample.
struct PelloranLoop {
  std::vector<std::pair<int, int>> routes;  // modulator → modulated
  std::vector<int> carriers;
  int from, into;
};

std::vector<double> pelloran_loop_model(const PelloranLoop& a, const PelloranParams& p, double step,
                                        std::size_t frames) {
  const double amount = 0.5 * kPi * std::exp2(p.feedback - 7.0);
  std::array<double, 7> phase{}, y{};
  double last = 0.0, previous = 0.0;
  std::vector<double> out(frames);
  for (std::size_t n = 0; n < frames; ++n) {
    for (int op = 6; op >= 1; --op) {
      const PelloranOperator& o = p.operators[static_cast<std::size_t>(op - 1)];
      double theta = 0.0;
      for (const auto& [m, t] : a.routes)
        if (t == op) theta += 4.0 * kPi * y[static_cast<std::size_t>(m)];
      if (op == a.into) theta += amount * (last + previous);
      phase[static_cast<std::size_t>(op)] = std::fmod(phase[static_cast<std::size_t>(op)] + step * o.ratio, 1.0);
      y[static_cast<std::size_t>(op)] =
          o.on ? pelloran_gain(99, o.level) * std::sin(2.0 * kPi * phase[static_cast<std::size_t>(op)] + theta) : 0.0;
      if (op == a.from) previous = last, last = y[static_cast<std::size_t>(op)];
    }
    double sum = 0.0;
    for (int c : a.carriers) sum += y[static_cast<std::size_t>(c)];
    out[n] = sum / static_cast<double>(a.carriers.size());
  }
  return out;
}

// Each harmonic of the voice against the same harmonic of the model over the same samples. The sine
// table's interpolation is off by at most 3e-7 of an operator's gain; each case keeps the loop's gain
// 2 × amount × G under 0.65 and the modulation indices 4π G under 2.5, so an error fed round the
// loop and through at most two modulators stays under 3e-7 / (1 − 0.65) × 2.5² ≈ 5e-6 of full scale,
// and the f32 output adds 6e-8: 1e-5 holds, where an amount moved by a percent, or the loop fed twice
// its last output instead of its last two, moves the loop's harmonics by well over it.
TEST(PelloranVoiceSound, FeedbackAddsItsAmountTimesTheFromOperatorsLastTwoOutputsToThePhase) {
  struct Case {
    std::uint64_t algorithm;
    double feedback;
    std::vector<PelloranOp> ops;
    PelloranLoop loop;
    const char* what;
  };
  const Case cases[] = {
      {32, 1, {{6, 1, 0, 99, 99, 0}}, {{}, {1, 2, 3, 4, 5, 6}, 6, 6}, "operator 6 on itself, feedback 1"},
      {32, 3, {{6, 1, 0, 99, 99, 0}}, {{}, {1, 2, 3, 4, 5, 6}, 6, 6}, "feedback 3"},
      {32, 5, {{6, 2, 0, 99, 99, 0}}, {{}, {1, 2, 3, 4, 5, 6}, 6, 6}, "feedback 5 at twice the key"},
      {32, 6, {{6, 1, 0, 90, 99, 0}}, {{}, {1, 2, 3, 4, 5, 6}, 6, 6}, "feedback 6 at level 90"},
      {32, 7, {{6, 1, 0, 80, 99, 0}}, {{}, {1, 2, 3, 4, 5, 6}, 6, 6}, "feedback 7 at level 80"},
      // Operator 2 on itself and then into its carrier, operator 1.
      {2, 5, {{1, 1, 0, 99, 99, 0}, {2, 1, 0, 80, 99, 0}}, {{{2, 1}, {6, 5}, {5, 4}, {4, 3}}, {1, 3}, 2, 2},
       "operator 2 on itself into operator 1"},
      // Operator 4, the last of the chain 6 → 5 → 4, back into operator 6: its outputs reach 6 a sample
      // late, since 6 is worked before 4.
      {4, 6, {{4, 1, 0, 99, 99, 0}, {5, 2, 0, 75, 99, 0}, {6, 1, 0, 75, 99, 0}},
       {{{3, 2}, {2, 1}, {6, 5}, {5, 4}}, {1, 4}, 4, 6}, "operator 4 back into operator 6"},
      {6, 7, {{5, 1, 0, 99, 99, 0}, {6, 3, 0, 75, 99, 0}}, {{{2, 1}, {4, 3}, {6, 5}}, {1, 3, 5}, 5, 6},
       "carrier 5 back into its modulator 6"},
  };
  const int j = 8;
  const double f = j * kRate / 2048.0, note = note_of_step(j);
  for (const Case& c : cases) {
    PelloranParams p = pelloran_params(c.algorithm, c.ops);
    p.feedback = c.feedback;
    const std::vector<float> out = pelloran_play(p, note, 1.0, kSettle + kMeasured);
    const std::vector<double> model = pelloran_loop_model(c.loop, p, j / 2048.0, out.size());
    const std::vector<float> want(model.begin(), model.end());
    double strongest_overtone = 0.0;
    for (int h = 1; h <= 24 && h * f < 0.45 * kRate; ++h) {
      const std::complex<double> w = vesk::test::tone_of(want, h * f, kSettle, kRate);
      if (h != static_cast<int>(c.ops.back().ratio)) strongest_overtone = std::max(strongest_overtone, std::abs(w));
      EXPECT_LT(std::abs(vesk::test::tone_of(out, h * f, kSettle, kRate) - w), 1e-5)
          << c.what << ", harmonic " << h << " of " << std::abs(w);
    }
    // The loop has spread the tone: without it a lone operator has one harmonic alone.
    if (c.algorithm == 32) {
      EXPECT_GT(strongest_overtone, 1e-3) << c.what;
    }
  }
}

// The sub-oscillator design's naive oscillators: after each step of its phase p, the ramp is 2p − 1
// and the pulse +1 while p is under 0.1 + 0.8 × width, both at the key's pitch, and the square
// sub-oscillator an octave down; mixed by their levels over max(sum of the levels in, 1), through
// the two low-pass sections opened to the top and the amplifier held open by the gate at the volume.
// At 56,320 Hz the key 69 steps each phase by exactly 1/128 (and 1/256), so one sub-oscillator cycle
// is 256 samples known point by point; each of its harmonics passes the two sections' response.
// Sums of f64 values stored as f32, so the tolerance of the Fyrnel's spectrum holds.
TEST(SubOscillatorVoiceSpectrum, TheNaiveWavesMixByTheirLevelsOverTheirSumThroughTheOpenLowPass) {
  struct Case {
    double saw, pulse, width, sub;
  };
  const Case cases[] = {
      {1, 0, 0.5, 0}, {0, 1, 0.5, 0}, {0, 1, 0.2, 0.6}, {1, 1, 0.75, 1}, {0, 0, 0.5, 0.4}, {1, 0, 0.5, 0.3},
  };
  const double rate = 56320.0, kVolume = 0.5;  // the filter's ringing on the steps stays under the clip
  const int period = 256;
  for (const Case& c : cases) {
    KeyboardRig r("sub-oscillator", rate);
    r.set_all({{"saw_on", c.saw}, {"pulse_on", c.pulse}, {"width", c.width}, {"sub_level", c.sub},
               {"noise_level", 0}, {"cutoff", 1}, {"resonance", 0}, {"env_mod", 0}, {"filter_key_track", 0},
               {"filter_lfo", 0}, {"lfo_depth", 0}, {"bend", 0}, {"vca_mode", 1}, {"volume", kVolume}, {"tuning", 0},
               {"transpose", 0}, {"mod_wheel", 0}, {"chorus_i", 0}, {"chorus_ii", 0}, {"hpf_step", 0}});
    r.on(69);
    const std::vector<float> out = r.render(period * 16 + period * 64);
    // The width and the volume go through the design's taper of each and then its trim.
    const ControlCorrections& trims = r.e.sound.report.control_trims;
    const SubOscillatorDesign& design = sub_oscillator_engine_design(r.e);
    const auto trimmed = [&](std::string_view key, double x) {
      const auto it = trims.find(key);
      return it == trims.end() ? x
                               : std::clamp((x * it->second.scale + it->second.offset) * it->second.health, 0.0, 1.0);
    };
    const double width = trimmed("width", apply_control_taper(design.width.taper, c.width));
    const double pw = std::clamp(0.1 + 0.8 * std::clamp(width, 0.0, 1.0), 0.05, 0.95);
    const double norm = 1.0 / std::max(c.saw + c.pulse + c.sub, 1.0);
    const double gain = trimmed("volume", apply_control_taper(design.volume.taper, kVolume));
    const double fc = 20.0 * std::pow(800.0, trimmed("cutoff", 1.0));
    const double q = 0.70710678 * std::pow(5.65685425898476, trimmed("resonance", 0.0));
    std::vector<double> mix(period);
    for (int i = 0; i < period; ++i) {
      const double p = static_cast<double>((i + 1) % 128) / 128.0, ps = static_cast<double>((i + 1) % 256) / 256.0;
      mix[i] = norm * (c.saw * (2.0 * p - 1.0) + c.pulse * (p < pw ? 1.0 : -1.0) + c.sub * (ps < 0.5 ? 1.0 : -1.0));
    }
    for (int h = 1; h < period / 2; ++h) {
      std::complex<double> sum = 0.0;
      for (int i = 0; i < period; ++i) sum += mix[i] * std::polar(2.0 / period, -2.0 * kPi * h * i / period);
      const double hz = h * rate / period;
      const std::complex<double> stage = vesk::test::second_order_bilinear(hz, fc, 1.0 / q, rate).low;
      const std::complex<double> want = gain * sum * stage * stage;
      const std::complex<double> got = vesk::test::tone_of(out, hz, period * 16, rate);
      EXPECT_LT(std::abs(got - want), 1e-5)
          << "saw " << c.saw << " pulse " << c.pulse << " sub " << c.sub << " harmonic " << h << ": " << std::abs(got)
          << " against " << std::abs(want);
    }
  }
}

}  // namespace voice_formulas
}  // namespace
}  // namespace vesk::engine
