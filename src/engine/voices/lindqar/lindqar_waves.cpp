/*
 * Turns each row of a fixed table into a 16-bit wave with an attack section and a loop section. A
 * row's kind sends it to the tonal or the noise builder, which fills a buffer of doubles from a
 * generator seeded by the wave number. The shared last stage then ramps the onset, sets the
 * loudness and rounds to integers. The finished set is built once and kept, and lookups hand out
 * references into it.
 */
#include "engine/voices/lindqar/lindqar_waves.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {
namespace {

constexpr double R = kLindqarWaveRate;
constexpr double kPi = dsp::kPi;

// A row's index is its wave number. It also picks the seed and is what the three sets below refer
// to, so moving a row changes its noise and can switch its formant, burst or thump on or off.
constexpr std::array<LindqarWaveDef, kLindqarWaves> kDefs = {{
    {"A0 Hammer", 60, 24, 1.3, 0, 3e-05, 4, 25, 0.25, 15, 0, 2, 0, 350, 70, 0, 100, 4000, 0, 0},
    {"A1 Tine", 72, 7, 1.8, 0, 0.01, 3, 30, 0.08, 10, 0, 2, 0, 350, 50, 0, 100, 4000, 0, 0},
    {"A2 Mallet", 60, 6, 1, 0, 0, 2, 20, 0.4, 8, 4, 0.6, 2.5, 300, 40, 0, 100, 4000, 0, 0},
    {"A3 Pluck", 55, 28, 1, 0, 0, 5, 30, 0.15, 12, 0, 2, 0, 350, 60, 0, 100, 4000, 0, 0},
    {"A4 Nylon", 55, 18, 1.4, 0, 0, 3, 25, 0.2, 10, 3, 2, 1.5, 350, 50, 0, 100, 4000, 0, 0},
    {"A5 Bell", 72, 10, 0.6, 0, 0.08, 2, 40, 0.1, 10, 0, 2, 0, 500, 60, 0, 100, 4000, 0, 0},
    {"A6 Glass", 79, 8, 1, 0.5, 0.04, 1.5, 30, 0, 20, 0, 2, 0, 450, 50, 0, 100, 4000, 0, 0},
    {"A7 Pick", 55, 14, 0.7, 0, 0, 6, 14, 0.5, 8, 0, 2, 0, 300, 40, 0, 100, 4000, 0, 0},
    {"B0 Pad", 55, 20, 1.2, 0, 0, 0, 40, 0, 20, 0, 2, 0, 700, 40, 0, 100, 4000, 0, 0},
    {"B1 Strings", 60, 30, 0.9, 0, 0, 0, 40, 0.05, 60, 0, 2, 0, 600, 80, 0, 100, 4000, 0, 0},
    {"B2 Choir", 57, 20, 1, 0, 0, 0, 40, 0, 20, 4, 1.5, 3, 650, 60, 0, 100, 4000, 0, 0},
    {"B3 Breath", 76, 21, 0.2, 0, 0, 0, 40, 0.3, 120, 0, 2, 0, 500, 120, 0, 100, 4000, 0, 0},
    {"B4 Brass", 58, 22, 0.8, 0, 0, 1.5, 80, 0, 20, 5, 3, 1.5, 500, 90, 0, 100, 4000, 0, 0},
    {"B5 Reed", 60, 15, 1, 0.9, 0, 1, 40, 0, 20, 0, 2, 0, 500, 60, 0, 100, 4000, 0, 0},
    {"B6 Organ", 60, 8, 0.5, 0.2, 0, 0, 40, 0, 20, 0, 2, 0, 450, 30, 0, 100, 4000, 0, 0},
    {"B7 Bowed", 55, 30, 0.8, 0, 0, 0.5, 100, 0.1, 100, 0, 2, 0, 600, 110, 0, 100, 4000, 0, 0},
    {"C0 Sub", 36, 3, 3, 0, 0, 0, 40, 0, 20, 0, 2, 0, 500, 40, 0, 100, 4000, 0, 0},
    {"C1 FingerBs", 40, 14, 1.4, 0, 0, 3, 30, 0.2, 10, 0, 2, 0, 450, 50, 0, 100, 4000, 0, 0},
    {"C2 SawLead", 60, 40, 1, 0, 0, 0, 40, 0, 20, 0, 2, 0, 400, 30, 0, 100, 4000, 0, 0},
    {"C3 SqrLead", 60, 30, 1, 1, 0, 0, 40, 0, 20, 0, 2, 0, 400, 30, 0, 100, 4000, 0, 0},
    {"C4 Formant", 48, 40, 0.6, 0, 0, 0, 40, 0, 20, 6, 2, 5, 500, 40, 0, 100, 4000, 0, 0},
    {"C5 Vox", 55, 28, 0.8, 0, 0, 0, 40, 0.15, 40, 8, 2.5, 3, 500, 70, 0, 100, 4000, 0, 0},
    {"C6 SynBass", 36, 30, 1, 0.3, 0, 2, 40, 0, 20, 0, 2, 0, 500, 40, 0, 100, 4000, 0, 0},
    {"C7 Fifth", 48, 36, 1, 0, 0, 0, 40, 0, 20, 3, 0.6, 3, 450, 30, 0, 100, 4000, 0, 0},
    {"D0 Kick", 36, 2, 1, 0, 0, 0, 40, 0.3, 8, 0, 2, 0, 300, 120, 6, 100, 4000, 0, 0},
    {"D1 Snare", 55, 12, 1, 0, 0, 0, 40, 1.5, 60, 0, 2, 0, 400, 90, 0, 180, 9000, 0.6, 1},
    {"D2 Hat", 60, 12, 1, 0, 0, 0, 40, 1, 30, 0, 2, 0, 300, 30, 0, 6000, 15000, 0, 1},
    {"D3 Tom", 45, 3, 1, 0, 0, 0, 40, 0.15, 8, 0, 2, 0, 300, 110, 2.5, 100, 4000, 0, 0},
    {"D4 Noise", 60, 12, 1, 0, 0, 0, 40, 0, 20, 0, 2, 0, 600, 20, 0, 60, 9000, 0, 1},
    {"D5 Click", 60, 12, 1, 0, 0, 0, 40, 3, 4, 0, 2, 0, 120, 8, 0, 1500, 12000, 0, 1},
    {"D6 Riser", 60, 14, 0.3, 0, 0.15, 0, 40, 0, 20, 0, 2, 0, 800, 60, 0, 100, 4000, 0, 0},
    {"D7 Hit", 36, 12, 1, 0, 0, 0, 40, 1, 50, 0, 2, 0, 400, 100, 0, 40, 1500, 0.8, 1},
}};

// Only these tonal waves get their formant; a formant gain in another row has no effect until its
// number is added here.
constexpr std::uint64_t kFormantWaves[] = {2, 4, 10, 12, 20, 21, 23};
constexpr std::uint64_t kBurstWaves[] = {0, 1, 2, 3, 4, 5, 7, 9, 11, 15, 17, 21, 24, 27, 25, 26, 29, 31};
constexpr std::uint64_t kThumpWaves[] = {24, 27};

template <std::size_t N>
bool in_set(const std::uint64_t (&set)[N], std::uint64_t k) noexcept {
  return std::find(std::begin(set), std::end(set), k) != std::end(set);
}

std::uint64_t ms_samples(double ms) noexcept { return dsp::round_count(ms * R / 1000.0); }

// The wave's noise: a 32-bit xorshift seeded by its number; w in −1..1, u in 0..1.
struct Noise {
  // The state must never be 0, since xorshift maps 0 to itself and the noise would stop.
  std::uint32_t s;
  double u = 0.0;
  // Each call also leaves its raw draw in u, which tonal() uses as a random phase.
  double step() noexcept {
    dsp::xorshift32(s);
    u = static_cast<double>(s) / 4294967296.0;
    return 2.0 * u - 1.0;
  }
};

// The fade over an attack section: (cos(π i / A) + 1) / 2.
double attack_fade(std::uint64_t i, std::uint64_t a) noexcept {
  // This is 1 at i = 0, one half at the middle and close to 0 at the last attack sample, so what
  // it scales dies out before the loop. The length must not be 0.
  return (std::cos(kPi * static_cast<double>(i) / static_cast<double>(a)) + 1.0) / 2.0;
}

struct Shape {
  std::vector<double> x;
  std::uint64_t attack = 0, loop = 1;
  double base = 0.0;
};

Shape tonal(std::uint64_t k, const LindqarWaveDef& d, Noise& g) {
  const double f0 = dsp::note_to_hz(d.root);
  const double period = R / f0;
  // The loop holds a whole number of periods. At 443 Hz a period is 72.23 samples, so a 100 ms
  // loop fits 44 periods in 3178 samples. Since the length is rounded, the base is worked out
  // again from it, as 44 * 32000 / 3178 = 443.05 Hz, which keeps playback in tune.
  const double periods = std::max(std::round((d.loop_ms * R / 1000.0) / period), 1.0);
  Shape s;
  s.loop = dsp::round_count(period * periods);
  s.base = periods * R / static_cast<double>(s.loop);
  s.attack = ms_samples(d.attack_ms);
  const std::uint64_t t = s.attack + s.loop;
  s.x.assign(t, 0.0);
  const std::vector<double> c = lindqar_attack_curve(s.attack, d, t);
  const bool formant = in_set(kFormantWaves, k);
  const double big_n = static_cast<double>(d.partials);
  double sum = 0.0;
  for (std::uint64_t n = 1; n <= d.partials; ++n) {
    const double nn = static_cast<double>(n);
    // Whole cycles per loop let every partial meet itself at the seam, even a stretched one. With
    // 44 periods and inharmonicity 0.01, partial 2 has 44 * 1.03 * 2 = 90.64, rounded to 91
    // cycles.
    const double cycles = std::max(std::round(periods * (d.inharmonicity * (nn * nn - 1.0) + 1.0) * nn), 1.0);
    // Partials stop below the 16000 Hz limit of this sample rate. Cycles do not fall as n rises,
    // so no later partial could fit either.
    if (cycles * R / static_cast<double>(s.loop) > 14500.0) break;
    double gf = 1.0;
    if (formant) {
      // The centre is a partial number, not a frequency: with centre 4 and gain 3, partial 4 is
      // made four times as strong.
      const double z = (nn - d.formant_centre) / d.formant_width;
      gf = 1.0 + d.formant_gain * std::exp(-(z * z));
    }
    const double parity = n % 2 == 1 ? 1.0 : 1.0 - d.even_cut;
    const double a = std::pow(nn, -d.rolloff) * parity * gf;
    // Drawn even for a partial too weak to be added, so that the phases of the later ones do not
    // depend on its amplitude.
    g.step();
    if (a > 1e-6 && t > 0) {
      const double phi = 2.0 * kPi * g.u;
      const double omega = 2.0 * kPi * cycles / static_cast<double>(s.loop);
      // Higher partials are lifted more at the strike. With a depth of 4 the top partial starts at
      // 5 times its level; the curve is 0 in the loop, which stays steady.
      const double depth = d.bright_depth * nn / big_n;
      for (std::uint64_t i = 0; i < t; ++i)
        s.x[i] += a * std::sin(phi + omega * static_cast<double>(i)) * (depth * c[i] + 1.0);
    }
    sum += a;
  }
  if (in_set(kThumpWaves, k) && s.attack > 0) {
    double psi = 0.0;
    for (std::uint64_t i = 0; i < s.attack; ++i) {
      // Phase is summed step by step so the falling pitch makes no jumps. A drop of 6 starts at 6
      // times the base and is near 2.84 times after a sixth of the attack.
      psi += 2.0 * kPi * s.base *
             ((d.drop - 1.0) * std::exp(-static_cast<double>(i) / (static_cast<double>(s.attack) / 6.0)) + 1.0) / R;
      s.x[i] += attack_fade(i, s.attack) * sum * 1.2 * std::sin(psi);
    }
  }
  if (in_set(kBurstWaves, k) && s.attack > 0) {
    double lp = 0.0;
    const double tau = std::max(d.burst_ms * R / 1000.0, 1.0);
    for (std::uint64_t i = 0; i < s.attack; ++i) {
      const double w = g.step();
      lp += (w - lp) * 0.6253442610954423;
      // The burst is scaled by the sum of the partials' amplitudes, so its level is relative to
      // the tone. With burst_ms 8, tau is 256 samples and the decay falls to 1/e after 128.
      s.x[i] += attack_fade(i, s.attack) * std::exp(-static_cast<double>(i) / (tau * 0.5)) * sum * d.burst_level * lp;
    }
  }
  return s;
}

Shape noise(const LindqarWaveDef& d, Noise& g) {
  const double f0 = dsp::note_to_hz(d.root);
  Shape s;
  s.loop = std::max<std::uint64_t>(ms_samples(d.loop_ms), 1);
  s.attack = ms_samples(d.attack_ms);
  s.base = f0;
  const std::uint64_t t = s.attack + s.loop;
  const std::uint64_t fade = std::min<std::uint64_t>(s.loop / 4, 384);
  // The extra samples past the end are the noise that would have followed the loop; the cross-fade
  // below needs them.
  std::vector<double> y(t + fade, 0.0);
  const double a_hi = std::exp(-2.0 * kPi * d.high_cut / R), a_lo = std::exp(-2.0 * kPi * d.low_cut / R);
  double l1 = 0.0, l2 = 0.0;
  for (double& v : y) {
    const double w = g.step();
    // The first low-pass removes what lies above the high cut, the second follows what lies below
    // the low cut, and their difference is the band.
    l1 += (1.0 - a_hi) * (w - l1);
    l2 += (1.0 - a_lo) * (l1 - l2);
    v = l1 - l2;
  }
  double energy = 0.0;
  for (std::uint64_t i = s.attack; i < t; ++i) energy += y[i] * y[i];
  // The loop's RMS level, taken before the burst, sizes the thump against the noise.
  const double r = std::sqrt(energy) / std::sqrt(static_cast<double>(s.loop));
  if (s.attack > 0) {
    const double tau = std::max(d.burst_ms * R / 1000.0, 1.0);
    for (std::uint64_t i = 0; i < s.attack; ++i) {
      const double h = attack_fade(i, s.attack);
      const double di = static_cast<double>(i);
      y[i] = (d.burst_level * std::exp(-di / (tau * 0.5)) * h + 1.0) * y[i] +
             std::sin(2.0 * kPi * f0 * di / R) * r * d.thump * 6.0 * std::exp(-di / (tau * 1.2)) * h;
    }
  }
  s.x.assign(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(t));
  for (std::uint64_t k = 0; k < fade; ++k) {
    // The loop's start fades from the noise that follows its end back to its own, so the wrap
    // continues without a step. The squares of the sine and cosine add to 1, which holds the noise
    // power level. A loop under 4 samples has no fade.
    const double theta = ((static_cast<double>(k) + 0.5) / static_cast<double>(fade)) * kPi / 2.0;
    s.x[s.attack + k] = std::sin(theta) * y[s.attack + k] + std::cos(theta) * y[t + k];
  }
  return s;
}

}  // namespace

std::vector<double> lindqar_attack_curve(std::uint64_t attack, const LindqarWaveDef& d, std::uint64_t total) {
  std::vector<double> c(total, 0.0);
  // A third of bright_ms is the time constant: 30 ms is 960 samples, so the exponential falls to
  // 1/e every 320.
  const double scale = std::max(d.bright_ms * R / 1000.0, 1.0) / 3.0;
  for (std::uint64_t i = 0; i < std::min(attack, total); ++i)
    c[i] = std::exp(-static_cast<double>(i) / scale) * attack_fade(i, attack);
  return c;
}

LindqarWave lindqar_synthesise(std::uint64_t number) {
  const std::uint64_t k = std::min<std::uint64_t>(number, kLindqarWaves - 1);
  const LindqarWaveDef& d = kDefs[k];
  Noise g{static_cast<std::uint32_t>((static_cast<std::uint32_t>(k + 1) * 0x9E3779B1u) ^ 0x9E3779B9u)};
  Shape s = d.kind == 0 ? tonal(k, d, g) : noise(d, g);
  const std::uint64_t t = s.x.size();
  // Ramps up from silence to avoid a click. It is kept inside the attack, because in the loop it
  // would be heard on each pass.
  if (s.attack > 0 && t > 0)
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(s.attack, 24); ++i) s.x[i] *= static_cast<double>(i) / 24.0;
  double energy = 0.0, peak = 0.0;
  for (std::uint64_t i = s.attack; i < t; ++i) energy += s.x[i] * s.x[i];
  for (double v : s.x) peak = std::max(peak, std::fabs(v));
  const double rms = std::max(std::sqrt(energy / static_cast<double>(s.loop)), 1e-9);
  // The loop aims at an RMS of 0.2 unless the peak of the whole wave would pass 0.97. With RMS 0.5
  // and peak 4 the choice is between 0.4 and 0.2425, and the smaller wins.
  const double gain = std::min(0.2 / rms, 0.97 / std::max(peak, 1e-9));
  LindqarWave w;
  w.samples.resize(t);
  for (std::uint64_t i = 0; i < t; ++i)
    w.samples[i] = static_cast<std::int16_t>(std::clamp(std::round(gain * s.x[i] * 32767.0), -32768.0, 32767.0));
  w.attack = s.attack;
  w.loop = s.loop;
  w.base_hz = s.base;
  w.pitched = d.kind == 0;
  return w;
}

const std::array<LindqarWave, kLindqarWaves>& lindqar_wave_memory() {
  // The array is never replaced, so the wave pointers held by voices stay valid while the process
  // runs.
  static const std::unique_ptr<const std::array<LindqarWave, kLindqarWaves>> memory = [] {
    auto all = std::make_unique<std::array<LindqarWave, kLindqarWaves>>();
    for (std::uint64_t k = 0; k < kLindqarWaves; ++k) (*all)[k] = lindqar_synthesise(k);
    return all;
  }();
  return *memory;
}

const LindqarWave& lindqar_wave(std::uint64_t number) noexcept {
  // No static of its own: its first-use guard would be taken by the first note, on the audio thread.
  return lindqar_wave_memory()[std::min<std::uint64_t>(number, kLindqarWaves - 1)];
}

}  // namespace vesk::engine
