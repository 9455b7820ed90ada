#include "helvix/engines/analogue_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "engine_harness.h"

namespace vesk::helvix {
namespace {

// The naive waves of the oscillator core at phase p (0..1).
double tri_wave(double p) { return p < 0.5 ? 4 * p - 1 : 3 - 4 * p; }
double saw_wave(double p) { return 2 * p - 1; }
double pulse_wave(double p, double pw, double high, double low) { return p < 1 - pw ? low : high; }

constexpr double kF0 = 480.0;  // 100 samples a period at 48 kHz: every harmonic is a whole number of cycles

// `samples` samples of voice 0 of the analogue engine at kF0, in chunks of 16.
std::vector<float> play_voice(AnalogueEngine& e, const EngineParams& p, std::size_t samples) {
  PitchTrack pitch;
  pitch.start = pitch.end = static_cast<float>(12.0 * std::log2(kF0 / 440.0));
  std::vector<float> out(samples);
  for (std::size_t at = 0; at < samples; at += 16) e.process(0, p, pitch, {}, out.data() + at, 16);
  return out;
}

// The band-limited output is the ideal wave through the step table's low-pass (cutoff 0.88 of
// Nyquist, Kaiser beta 6: passband ripple below -60 dB), so harmonics up to 12 kHz keep the ideal
// wave's amplitudes to within 1e-3 of a unit wave; what folds back lies under -60 dB too.
constexpr double kHarmonicTolerance = 1e-3;

// The harmonics to 12 kHz of voice v's output from sample 960 on (past the first corrections) are
// those of `ideal`, a wave of period 1.
void expect_harmonics_of(AnalogueEngine& e, std::uint32_t v, const EngineParams& p,
                         const std::function<double(double)>& ideal, const std::string& name) {
  PitchTrack pitch;
  pitch.start = pitch.end = static_cast<float>(12.0 * std::log2(kF0 / 440.0));
  std::vector<float> out(960 + 9600);
  for (std::size_t at = 0; at < out.size(); at += 16) e.process(v, p, pitch, {}, out.data() + at, 16);
  const std::vector<float> window(out.begin() + 960, out.end());
  for (int k = 1; kF0 * k <= 12000.0; ++k)
    EXPECT_NEAR(std::abs(vesk::test::tone_of(window, kF0 * k, 0, test::kRate)),
                std::abs(vesk::test::fourier_coefficient(ideal, k)),
                kHarmonicTolerance)
        << name << " harmonic " << k;
}

// Each model's wave, read from its settings as its text gives it: Single morphs triangle, saw, square
// and a narrow pulse (width 0.05, low -1/19) in thirds of the wave control; DCO mixes a saw at
// 1 - wave and a DC-free pulse of peak 1 at wave, plus a phase-locked sub pulse at its level.
TEST(AnalogueEngine, HarmonicsOfEachModelsWaveAreTheIdealWaves) {
  const auto narrow = [](double p) { return pulse_wave(p, 0.05, 1.0, -1.0 / 19.0); };
  const auto square = [](double p) { return pulse_wave(p, 0.5, 1.0, -1.0); };
  const auto dco_pulse = [](double p, double pw) {
    const double m = std::max(2 * (1 - pw), 2 * pw);
    return pulse_wave(p, pw, 2 * (1 - pw) / m, -2 * pw / m);
  };
  struct Case {
    const char* name;
    std::uint8_t model;
    float wave, pulse_width, sub_level;
    std::uint8_t subshape;
    int divider;                                // periods of the main wave in one period of the whole
    std::function<double(double, double)> ideal;  // of the main phase p and the sub's phase q
  };
  const Case cases[] = {
      {"single triangle", 0, 0.0f, 0.5f, 0.0f, 0, 1, [](double p, double) { return tri_wave(p); }},
      {"single saw", 0, 1.0f / 3, 0.5f, 0.0f, 0, 1, [](double p, double) { return saw_wave(p); }},
      {"single square", 0, 2.0f / 3, 0.5f, 0.0f, 0, 1, [=](double p, double) { return square(p); }},
      {"single narrow pulse", 0, 1.0f, 0.5f, 0.0f, 0, 1, [=](double p, double) { return narrow(p); }},
      {"single triangle-saw", 0, 0.25f, 0.5f, 0.0f, 0, 1,
       [](double p, double) { return 0.25 * tri_wave(p) + 0.75 * saw_wave(p); }},
      {"single saw-square", 0, 0.5f, 0.5f, 0.0f, 0, 1, [=](double p, double) { return 0.5 * saw_wave(p) + 0.5 * square(p); }},
      {"single square-narrow", 0, 0.85f, 0.5f, 0.0f, 0, 1,
       [=](double p, double) { return 0.45 * square(p) + 0.55 * narrow(p); }},
      {"dco saw", 1, 0.0f, 0.5f, 0.0f, 0, 1, [](double p, double) { return saw_wave(p); }},
      {"dco square", 1, 1.0f, 0.5f, 0.0f, 0, 1, [=](double p, double) { return dco_pulse(p, 0.5); }},
      {"dco pulse 0.2", 1, 1.0f, 0.2f, 0.0f, 0, 1, [=](double p, double) { return dco_pulse(p, 0.2); }},
      {"dco mix", 1, 0.4f, 0.3f, 0.0f, 0, 1, [=](double p, double) { return 0.6 * saw_wave(p) + 0.4 * dco_pulse(p, 0.3); }},
      {"dco saw, sub square -1", 1, 0.0f, 0.5f, 0.6f, 0, 2,
       [](double p, double q) { return saw_wave(p) + 0.6 * pulse_wave(q, 0.5, 1, -1); }},
      {"dco saw, sub pulse -1", 1, 0.0f, 0.5f, 0.6f, 1, 2,
       [](double p, double q) { return saw_wave(p) + 0.6 * pulse_wave(q, 0.25, 1, -1.0 / 3); }},
      {"dco saw, sub narrow -1", 1, 0.0f, 0.5f, 0.6f, 2, 2,
       [](double p, double q) { return saw_wave(p) + 0.6 * pulse_wave(q, 0.125, 1, -1.0 / 7); }},
      {"dco saw, sub mixed -1", 1, 0.0f, 0.5f, 0.6f, 3, 2,
       [](double p, double q) { return saw_wave(p) + 0.3 * (pulse_wave(q, 0.5, 1, -1) + pulse_wave(q, 0.25, 1, -1.0 / 3)); }},
      {"dco square, sub square -2", 1, 1.0f, 0.5f, 0.5f, 4, 4,
       [=](double p, double q) { return dco_pulse(p, 0.5) + 0.5 * pulse_wave(q, 0.5, 1, -1); }},
      {"dco saw, sub pulse -2", 1, 0.0f, 0.5f, 0.5f, 5, 4,
       [](double p, double q) { return saw_wave(p) + 0.5 * pulse_wave(q, 0.25, 1, -1.0 / 3); }},
  };
  for (const Case& c : cases) {
    AnalogueEngine e(1, 0, 0, test::kRate);
    e.reset_voice(0, test::note_start(60));
    EngineParams p;
    p.analogue.model = c.model;
    p.analogue.wave = c.wave;
    p.analogue.pulse_width = c.pulse_width;
    p.analogue.sub_level = c.sub_level;
    p.analogue.subshape = c.subshape;
    const std::size_t from = 960, length = 9600;  // past the first corrections; 24 periods of the slowest sub
    const std::vector<float> out = play_voice(e, p, from + length);
    const std::vector<float> window(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    // The whole wave over `divider` main periods: the sub's phase runs from 0 to 1 across them.
    const auto whole = [&](double t) {
      const double main = t * c.divider;
      return c.ideal(main - std::floor(main), t);
    };
    EXPECT_NEAR(std::abs(vesk::test::tone_of(window, 0.0, 0, test::kRate)) / 2, 0.0, 1e-3) << c.name << " DC";
    const double base = kF0 / c.divider;
    for (int k = 1; base * k <= 12000.0; ++k) {
      const double want = std::abs(vesk::test::fourier_coefficient(whole, k));
      const double got = std::abs(vesk::test::tone_of(window, base * k, 0, test::kRate));
      EXPECT_NEAR(got, want, kHarmonicTolerance) << c.name << " harmonic " << k << " of " << base << " Hz";
    }
  }
}

// Multisaw sums seven saws scaled by 1 / sqrt(7). With no detune they share one frequency, so each
// harmonic of the sum is that of one saw (2 / (pi k)) times the sum of the saws' phasors at their
// drawn start phases: the level depends on every saw being there with its weight and phase.
TEST(AnalogueEngine, MultisawIsSevenSawsAtTheirPhasesScaledByOneOverRootSeven) {
  for (const std::uint32_t id : {7u, 8u, 21u}) {
    AnalogueEngine e(1, 0, 0, test::kRate);
    e.reset_voice(0, test::note_start(60, id));
    double phase[7];
    for (int s = 0; s < 7; ++s) phase[s] = e.voice(0).osc[s].phase;
    EngineParams p;
    p.analogue.model = 2;
    p.analogue.multisaw_detune = 0.0f;
    const std::size_t from = 960, length = 9600;
    const std::vector<float> out = play_voice(e, p, from + length);
    const std::vector<float> window(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    for (int k = 1; kF0 * k <= 12000.0; ++k) {
      std::complex<double> sum;
      for (const double ph : phase) sum += std::polar(1.0, 2 * M_PI * k * ph);
      const double want = 2.0 / (M_PI * k) / std::sqrt(7.0) * std::abs(sum);
      const double got = std::abs(vesk::test::tone_of(window, kF0 * k, 0, test::kRate));
      EXPECT_NEAR(got, want, kHarmonicTolerance) << "note " << id << " harmonic " << k;
    }
  }
}

// With a detune of d cents saw k runs at 2^(c_k / 1200) times the note, c = (-1, -2/3, -1/3, 0, 1/3,
// 2/3, 1) x d, d held to 0..50. Each saw's eighth harmonic is found as the peak of a Hann-windowed
// component near 8 f 2^(c_k / 1200); the neighbours lie d / 3 cents away (16 Hz at d = 21), far
// outside its lobe. A setting of 80 is held to 50.
TEST(AnalogueEngine, MultisawDetunesItsSawsByTheirCents) {
  const struct {
    float setting;
    double cents;
  } cases[] = {{50.0f, 50.0}, {21.0f, 21.0}, {80.0f, 50.0}};
  const double c_of[7] = {-1, -2.0 / 3, -1.0 / 3, 0, 1.0 / 3, 2.0 / 3, 1};
  const std::size_t from = 960, length = 24000;  // 0.5 s: a lobe of +-4 Hz, 1.8 cents at 3840 Hz
  for (const auto& c : cases) {
    AnalogueEngine e(1, 0, 0, test::kRate);
    e.reset_voice(0, test::note_start(60));
    EngineParams p;
    p.analogue.model = 2;
    p.analogue.multisaw_detune = c.setting;
    const std::vector<float> out = play_voice(e, p, from + length);
    const auto level = [&](double hz) {
      std::complex<double> acc;
      for (std::size_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / length);
        acc += w * static_cast<double>(out[from + i]) * std::polar(1.0, -2 * M_PI * hz * static_cast<double>(i) / test::kRate);
      }
      return std::abs(acc);
    };
    for (int k = 0; k < 7; ++k) {
      const double want = 8 * kF0 * std::exp2(c_of[k] * c.cents / 1200);
      double best_at = -3, best = 0;
      for (double at = -3; at <= 3; at += 0.25) {
        const double a = level(want * std::exp2(at / 1200));
        if (a > best) best = a, best_at = at;
      }
      const double lo = level(want * std::exp2((best_at - 0.25) / 1200)), hi = level(want * std::exp2((best_at + 0.25) / 1200));
      const double peak = best_at + 0.25 * 0.5 * (lo - hi) / (lo - 2 * best + hi);
      // The neighbours' side lobes (-31 dB and falling) pull the peak by well under a tenth of a cent.
      EXPECT_NEAR(peak, 0.0, 0.3) << "detune " << c.setting << " saw " << k;
    }
  }
}

// The DCO's pulse width drifts by the voice's drift x amount x 10 %: (1 + drift A 0.1) pw, held to
// 0.05..0.5. With four unison voices and width W the wave control moves by W q / 4, q = -1 for voice
// 0 and +1 for voice 3: Single's morph point moves with it.
TEST(AnalogueEngine, PulseWidthDriftsWithTheAmountAndUnisonSpreadsTheWave) {
  for (const float amount : {0.0f, 1.0f}) {
    AnalogueEngine e(1, 0, 0, test::kRate);
    e.reset_voice(0, test::note_start(60, 12));
    ASSERT_GT(std::fabs(e.voice(0).drift), 0.3f);  // a drift the harmonics can tell from none
    EngineParams p;
    p.analogue.model = 1;
    p.analogue.wave = 1.0f;
    p.analogue.pulse_width = 0.3f;
    p.analogue.amount = amount;
    const double pw = std::clamp(0.3 * (1 + e.voice(0).drift * amount * 0.1), 0.05, 0.5);
    const double m = std::max(2 * (1 - pw), 2 * pw);
    expect_harmonics_of(e, 0, p, [&](double ph) { return pulse_wave(ph, pw, 2 * (1 - pw) / m, -2 * pw / m); },
                        "dco pulse width 0.3, amount " + std::to_string(amount));
  }
  for (const std::uint32_t v : {0u, 3u}) {
    AnalogueEngine e(1, 0, 0, test::kRate);
    e.reset_voice(v, test::note_start(60));
    EngineParams p;
    p.analogue.model = 0;
    p.analogue.voices = 4;
    p.analogue.wave = 0.5f;
    p.analogue.width = 0.3f;
    p.analogue.width_offset = 0.1f;
    const double q = v == 0 ? -1.0 : 1.0;
    const double t = 3 * (0.5 + 0.4 * q * 0.25) - 1;  // past the saw towards the square
    expect_harmonics_of(
        e, v, p, [&](double ph) { return (1 - t) * saw_wave(ph) + t * pulse_wave(ph, 0.5, 1, -1); },
        "single unison voice " + std::to_string(v));
  }
}

}  // namespace
}  // namespace vesk::helvix
