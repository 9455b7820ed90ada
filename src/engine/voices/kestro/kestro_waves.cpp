/*
 * Turns a wave index into a spectrum of 200 harmonics, then sums that spectrum into sine-based
 * tables at eight harmonic limits. Each case of the index switch feeds one of a few spectrum
 * builders, and all of them number harmonics from 1 but store them from 0. Phases are in cycles
 * and shift a sine, so 0.25 gives a cosine and 0.5 flips the sign. The full set is built on first
 * use and shared from then on; a player picks a table in it by harmonic headroom.
 */
#include "engine/voices/kestro/kestro_waves.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine/dsp/dsp_math.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {
namespace {

using Spectrum = KestroSpectrum;
constexpr std::size_t kN = kKestroHarmonics;
constexpr double kPi = dsp::kPi;

// A bell-shaped boost over harmonic numbers: `gain` at `centre`, fallen to 1/e of that at `width`
// harmonics to either side. The width is a divisor, so it must not be zero.
struct Formant {
  double centre, width, gain;
};
// `tilt` is the exponent of a 1/j^tilt slope, `even` scales the even harmonics, and `rolloff` is
// the harmonic at which the exponential decay reaches 1/e. `spread` scales the drawn phases, and
// only the first `count` formants are read.
struct FormantWave {
  double tilt, even, rolloff, spread;
  std::uint32_t seed;
  std::array<Formant, 3> formants;
  std::size_t count;
};
// The harmonic is 1-based and must stay within 1 to 200, since it is used as an index without a
// check.
struct Listed {
  std::size_t harmonic;
  double amplitude;
};

// A two-draw law's state: each call takes r1 then r2 and keeps the second state.
struct Draws {
  std::uint32_t s;
  std::pair<double, double> next() noexcept {
    const double r1 = lcg_unit(lcg_next(s));
    const double r2 = lcg_unit(lcg_next(s));
    return {r1, r2};
  }
};

// Calls the law once per harmonic in ascending order, which the drawing laws rely on to give the
// same wave each time. The law gets the number twice: as a double for arithmetic and as an integer
// for parity tests.
template <class Law>
Spectrum from_law(Law law) {
  Spectrum sp{};
  for (std::size_t k = 0; k < kN; ++k) {
    const auto [a, p] = law(static_cast<double>(k + 1), k + 1);
    sp[k] = {a, p};
  }
  return sp;
}

// Harmonics not listed stay silent, phases stay 0, and a harmonic listed twice keeps its last
// amplitude.
Spectrum from_list(std::initializer_list<Listed> list) {
  Spectrum sp{};
  for (const Listed& l : list) sp[l.harmonic - 1].amplitude = l.amplitude;
  return sp;
}

// Multiplies the formant boost, parity, tilt and rolloff. For wave 6 at harmonic 8 the boost is 1
// + 1.6 = 2.6, the even factor 0.3 makes it 0.78, and tilt and rolloff bring it to about 0.105.
Spectrum from_formants(const FormantWave& f) {
  Spectrum sp{};
  std::uint32_t g = f.seed;
  for (std::size_t k = 0; k < kN; ++k) {
    const double j = static_cast<double>(k + 1);
    double sum = 0.0;
    for (std::size_t m = 0; m < f.count; ++m) {
      const double d = (j - f.formants[m].centre) / f.formants[m].width;
      sum += f.formants[m].gain * std::exp(-(d * d));
    }
    const double parity = (k + 1) % 2 == 1 ? 1.0 : f.even;
    const double a = (1.0 + sum) * parity * std::pow(j, -f.tilt) * std::exp(-j / f.rolloff);
    // Drawn even when `spread` is 0, so a harmonic's draw depends only on the seed and its number.
    const double r = lcg_unit(lcg_next(g));
    sp[k] = {a, f.spread * r};
  }
  return sp;
}

// The eight-step staircase from −1 to +1, taken apart into its harmonics.
Spectrum from_staircase() {
  Spectrum sp{};
  std::array<double, kKestroCycle> x{}, sine{}, cosine{};
  for (std::size_t n = 0; n < kKestroCycle; ++n) {
    // Each step lasts 128 samples: n = 300 lies on step 2 and gives 4/7 − 1 = −3/7.
    x[n] = 2.0 * std::floor(static_cast<double>(n) / 128.0) / 7.0 - 1.0;
    const double angle = 2.0 * kPi * static_cast<double>(n) / 1024.0;
    sine[n] = std::sin(angle);
    cosine[n] = std::cos(angle);
  }
  for (std::size_t j = 1; j <= kN; ++j) {
    double s = 0.0, c = 0.0;
    for (std::size_t n = 0; n < kKestroCycle; ++n) {
      // Whole-number wrapping lets one stored cycle of sine and cosine serve each harmonic
      // exactly.
      const std::size_t m = (n * j) % kKestroCycle;
      s += x[n] * sine[m];
      c += x[n] * cosine[m];
    }
    // s·sin + c·cos equals one sine of amplitude hypot(c, s) advanced by atan2(c, s), here
    // converted to cycles. It may be negative; the table builder wraps it.
    sp[j - 1] = {std::hypot(2.0 * c / 1024.0, 2.0 * s / 1024.0), std::atan2(c, s) / (2.0 * kPi)};
  }
  return sp;
}

// Harmonics of a pulse of width `w` centred at `w`. The amplitude is taken as an absolute value,
// so a negative sine becomes half a cycle of phase. With w = 0.25, harmonic 2 gets 1/π ≈ 0.318 and
// every fourth harmonic all but vanishes.
std::pair<double, double> pulse_law(double n, double w) {
  const double s = std::sin(kPi * n * w);
  return {2.0 * std::fabs(s) / (kPi * n), 0.25 - w * n + (s < 0.0 ? 0.5 : 0.0)};
}

}  // namespace

KestroSpectrum kestro_spectrum(std::size_t index) noexcept {
  switch (std::min<std::size_t>(index, 31)) {
    case 0: return from_list({{1, 1.0}});
    case 1:
      // Odd harmonics at 1/n² with 3, 7, 11 and so on inverted, which makes a triangle.
      return from_law([](double n, std::size_t i) -> std::pair<double, double> {
        if (i % 2 == 0) return {0.0, 0.0};
        return {1.0 / (n * n), i % 4 == 3 ? 0.5 : 0.0};
      });
    case 2: return from_law([](double n, std::size_t) -> std::pair<double, double> { return {1.0 / n, 0.0}; });
    case 3:
      return from_law([](double n, std::size_t i) -> std::pair<double, double> { return {i % 2 == 1 ? 1.0 / n : 0.0, 0.0}; });
    case 4: return from_law([](double n, std::size_t) { return pulse_law(n, 0.25); });
    case 5: return from_law([](double n, std::size_t) { return pulse_law(n, 0.125); });
    case 6: return from_formants({0.9, 0.3, 60, 0, 1, {{{8, 2.5, 1.6}}}, 1});
    case 7: return from_list({{1, 1.0}, {2, 0.9}, {3, 0.7}, {4, 0.55}, {6, 0.4}, {8, 0.3}, {10, 0.2}, {12, 0.12}});
    case 8: return from_formants({1.1, 0.04, 80, 0, 2, {{{5, 1.5, 0.5}}}, 1});
    case 9: return from_formants({0.7, 1.0, 40, 0, 3, {{{10, 3.5, 1.4}, {16, 3.0, 0.8}}}, 2});
    case 10: return from_formants({0.45, 1.0, 14, 0, 4, {{{6, 3.0, 1.0}}}, 1});
    case 11: return from_formants({1.0, 0.9, 50, 0, 5, {{{4, 1.2, 2.0}, {9, 1.5, 1.4}, {15, 2.0, 1.0}}}, 3});
    case 12: return from_formants({1.1, 0.8, 35, 0.9, 6, {{{3, 1.0, 1.5}, {7, 2.0, 1.5}}}, 2});
    case 13: return from_formants({0.8, 1.0, 30, 0.15, 7, {}, 0});
    case 14:
      return from_list({{1, 0.4}, {2, 1.0}, {3, 0.2}, {5, 0.7}, {6, 0.3}, {8, 0.5}, {9, 0.15}, {11, 0.35}, {14, 0.25},
                        {17, 0.12}});
    case 15: return from_list({{1, 1.0}, {4, 0.8}, {5, 0.4}, {9, 0.5}, {12, 0.3}, {16, 0.25}, {20, 0.12}});
    case 16: return from_list({{1, 1.0}, {2, 0.06}, {3, 0.05}, {4, 0.6}, {5, 0.03}, {10, 0.15}});
    case 17: return from_formants({1.5, 0.6, 25, 0, 8, {{{2, 0.8, 0.8}}}, 1});
    case 18: return from_formants({1.0, 0.9, 10, 0, 9, {}, 0});
    case 19: return from_list({{1, 1.0}, {2, 0.15}, {3, 0.35}, {5, 0.06}, {7, 0.5}, {8, 0.2}});
    case 20:
      return from_law([](double n, std::size_t) -> std::pair<double, double> {
        return {std::pow(n, -0.7) * std::exp(-n / 45.0) * ((std::cos(1.9 * n) * 0.5 + 0.5) * 0.6 + 0.4), 0.0};
      });
    case 21:
      return from_law([](double n, std::size_t i) -> std::pair<double, double> {
        // Multiples of 4 are silent and multiples of 3 inverted: harmonic 6 gets 0.5/6 ≈ 0.083 at
        // phase 0.5.
        const double a = i % 2 == 1 ? 1.0 / n : (i % 4 == 2 ? 0.5 / n : 0.0);
        return {a, i % 3 == 0 ? 0.5 : 0.0};
      });
    case 22: return from_list({{1, 0.35}, {3, 1.0}, {5, 0.8}, {7, 0.5}, {9, 0.3}, {11, 0.15}});
    case 23:
      return from_law([](double n, std::size_t) -> std::pair<double, double> {
        const double d = (n - 12.0) / 1.2;
        return {std::exp(-n / 40.0) * (1.0 / n) * (5.0 * std::exp(-(d * d)) + 1.0), 0.0};
      });
    case 24:
      return from_law([](double n, std::size_t) -> std::pair<double, double> {
        return {std::fabs(std::sin(0.9 * n)) / std::pow(n, 0.7), 0.0};
      });
    case 25: return from_formants({1.0, 0.9, 60, 0, 10, {{{2, 0.8, 2.0}, {14, 1.5, 3.0}, {17, 1.5, 2.0}}}, 3});
    case 26:
      return from_law([](double n, std::size_t i) -> std::pair<double, double> {
        return {(i <= 40 ? 1.0 : 0.3) * std::exp(-n / 60.0), 0.25};
      });
    case 27: return from_list({{1, 1.0}, {2, 0.3}, {3, 0.8}, {4, 0.2}, {6, 0.5}, {12, 0.3}, {24, 0.15}});
    case 28: {
      // Captured by reference, so the generator's state carries on from one harmonic to the next.
      Draws d{11};
      return from_law([&d](double n, std::size_t) -> std::pair<double, double> {
        const auto [r1, r2] = d.next();
        return {std::pow(n, -0.3) * std::exp(-n / 80.0) * (r1 * 0.6 + 0.4), r2};
      });
    }
    case 29: {
      Draws d{29};
      return from_law([&d](double, std::size_t) -> std::pair<double, double> {
        const auto [r1, r2] = d.next();
        return {0.5 + 0.5 * r1, r2};
      });
    }
    case 30: return from_staircase();
    default:
      return from_law([](double n, std::size_t i) -> std::pair<double, double> {
        if (i > 40) return {0.0, 0.0};
        // Distance to the nearest multiple of 5, so harmonics 5, 10, 15 and so on are tripled,
        // while harmonic 6 gains only about 12 %.
        const double m = static_cast<double>(std::min(i % 5, 5 - i % 5)) / 0.6;
        return {std::pow(n, -0.9) * (1.0 + 2.0 * std::exp(-(m * m))), 0.0};
      });
  }
}

KestroWaveSet kestro_build_wave(std::size_t index) noexcept {
  const Spectrum sp = kestro_spectrum(index);
  std::array<double, kKestroCycle> sine{};
  for (std::size_t i = 0; i < kKestroCycle; ++i) sine[i] = std::sin(2.0 * kPi * static_cast<double>(i) / 1024.0);
  // The tables are partial sums in ascending harmonic order, so each limit's table is a snapshot of
  // the running sum (the same additions, in the same order, as a sum made for that limit alone).
  KestroWaveSet w;
  // A table is filled only when the harmonic loop reaches its limit, so no limit may exceed
  // kKestroHarmonics or its table stays silent.
  std::array<std::array<double, kKestroCycle>, kKestroTables> x{};
  std::array<double, kKestroCycle> sum{};
  for (std::size_t k = 1; k <= kN; ++k) {
    const KestroHarmonic& h = sp[k - 1];
    if (h.amplitude != 0.0) {
      // The phase is rounded to a whole sample, 0.25 becoming 256; the modulo turns a rounded-up
      // 1024 back into 0.
      const std::size_t off = static_cast<std::size_t>(dsp::round_count(dsp::wrap_phase(h.phase) * 1024.0)) % kKestroCycle;
      for (std::size_t i = 0; i < kKestroCycle; ++i) sum[i] += h.amplitude * sine[(k * i + off) % kKestroCycle];
    }
    // Kept outside the amplitude test, because a limit can fall on a silent harmonic, as limits 3
    // to 200 do for the plain sine, and its table must still be taken.
    for (std::size_t m = 0; m < kKestroTables; ++m)
      if (kKestroLimits[m] == k) x[m] = sum;
  }
  double ms = 0.0, peak = 0.0;
  // Only the full-band table is measured. One gain for all eight keeps a shared harmonic at the
  // same level when the player changes table.
  for (double v : x[0]) {
    ms += v * v;
    peak = std::max(peak, std::fabs(v));
  }
  ms /= 1024.0;
  // The stricter limit wins: a unit sine has an RMS of 0.707, so 0.45/0.707 ≈ 0.636 beats 0.9. A
  // silent wave gets 0 instead of a division by zero.
  const double gain = ms > 0.0 && peak > 0.0 ? std::min(0.45 / std::sqrt(ms), 0.9 / peak) : 0.0;
  for (std::size_t m = 0; m < kKestroTables; ++m) {
    for (std::size_t i = 0; i < kKestroCycle; ++i) w.tables[m][i] = static_cast<float>(x[m][i] * gain);
    w.tables[m][kKestroCycle] = w.tables[m][0];
  }
  return w;
}

// The static's initialiser runs once even with concurrent first callers. That first call allocates
// about 1 MB and does all the summing, so make it before any real-time use.
const std::array<KestroWaveSet, kKestroWaves>& kestro_waves() {
  static const std::unique_ptr<const std::array<KestroWaveSet, kKestroWaves>> waves = [] {
    auto all = std::make_unique<std::array<KestroWaveSet, kKestroWaves>>();
    for (std::size_t i = 0; i < kKestroWaves; ++i) (*all)[i] = kestro_build_wave(i);
    return all;
  }();
  return *waves;
}

// Limits descend, so the first that fits is the richest table within the headroom. At 44100 Hz a
// 440 Hz note has h = 45, which gives table 3 with 25 harmonics. A NaN or an h below 1 falls
// through to the last table.
std::size_t kestro_table_for(double h) noexcept {
  for (std::size_t m = 0; m + 1 < kKestroTables; ++m)
    if (h >= static_cast<double>(kKestroLimits[m])) return m;
  return kKestroTables - 1;
}

}  // namespace vesk::engine
