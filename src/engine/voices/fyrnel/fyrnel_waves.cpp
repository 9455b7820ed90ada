/*
 * Builds band-limited waves by adding harmonics and reads them back by linear interpolation. A
 * sample request picks the band level from the phase increment and has the one or two neighbouring
 * waves made in the cache if they are missing; each build steps through one shared sine table. The
 * spans handed out point into the cache's storage, so they keep their content only until another
 * table is asked for.
 */
#include "engine/voices/fyrnel/fyrnel_waves.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp_math.h"

namespace vesk::engine {

std::span<const float> fyrnel_sine() {
  static const std::array<float, kFyrnelCycle> table = [] {
    std::array<float, kFyrnelCycle> t{};
    for (std::size_t i = 0; i < kFyrnelCycle; ++i)
      t[i] = static_cast<float>(std::sin(dsp::kTwoPi * static_cast<double>(i) / 2048.0));
    return t;
  }();
  return table;
}

// The integer division groups the tables in fours: 0 to 3 have 11 harmonics, 28 and above have 46,
// so level 0's limit of 64 never cuts a wave.
std::uint64_t fyrnel_harmonic_count(std::uint64_t table) noexcept { return (std::min<std::uint64_t>(table, 31) / 4) * 5 + 11; }

void fyrnel_build_wave(std::span<const float> sine, std::uint64_t table, std::uint64_t wave, std::uint64_t limit,
                       double gain, std::span<float> out) noexcept {
  const std::uint64_t m = std::min<std::uint64_t>(table, 31);
  const std::uint64_t d = fyrnel_harmonic_count(m);
  const double dd = static_cast<double>(d);
  const double e = static_cast<double>(std::min<std::uint64_t>(wave, 63)) / 63.0;
  // The wave number moves the centre f from harmonic 1 at wave 0 to d / 2 + 1 at wave 63, for
  // instance to 6.5 with 11 harmonics.
  const double f = e * dd * 0.5 + 1.0;
  const double g = 4.5 * std::sqrt(dd / 11.0);
  const double h = 2.0 * g;
  const double l = f + g;
  double sum[kFyrnelCycle] = {};
  const std::uint64_t top = std::min(limit, d);
  for (std::uint64_t k = 1; k <= top; ++k) {
    const double n = static_cast<double>(k);
    double a = 0.0, p = 0.0;
    switch (m % 4) {
      case 0:
        a = std::exp(-((n - f) * (n - f)) / g) / std::pow(n, 0.55);
        p = 0.45 * n * n;
        break;
      case 1:
        a = k % 2 == 1 ? std::exp(-((n - f) * (n - f)) / g) / std::pow(n, 0.55) : 0.0;
        break;
      case 2: {
        // A smooth step: full weight up to f − g, half at f, none from f + g on, times the 1/n of
        // a saw.
        const double u = dsp::clamp_tolerant((l - n) / h, 0.0, 1.0);
        a = u * u * (3.0 - 2.0 * u) / n;
        break;
      }
      default:
        a = std::pow(n, -0.8) * std::exp(-((n - f) * (n - f)) / h);
        p = e * dsp::kTwoPi * std::pow(n, 1.5) * 0.125;
        break;
    }
    if (std::fabs(a) < 1e-12) continue;
    const std::uint64_t offset = dsp::round_count(p / dsp::kTwoPi * 2048.0);
    // Stepping k entries per sample reads harmonic k exactly. Its phase is a rounded table offset
    // that does not depend on the limit, so the levels of one wave line up.
    for (std::uint64_t i = 0; i < kFyrnelCycle; ++i) sum[i] += a * sine[(offset + k * i) % kFyrnelCycle];
  }
  for (std::size_t i = 0; i < kFyrnelCycle; ++i) out[i] = static_cast<float>(sum[i] * gain);
}

FyrnelWaveCache fyrnel_wave_cache_new() {
  FyrnelWaveCache c;
  c.storage.assign(kFyrnelWaves * kFyrnelLevels * kFyrnelCycle, 0.0f);
  return c;
}

std::span<const float> fyrnel_ensure_wave(FyrnelWaveCache& c, std::uint64_t table, std::uint64_t wave,
                                          std::uint64_t level) noexcept {
  wave = std::min<std::uint64_t>(wave, kFyrnelWaves - 1);
  level = std::min<std::uint64_t>(level, kFyrnelLevels - 1);
  if (c.table != static_cast<std::int64_t>(table)) {
    c.built.fill(false);
    c.gains.fill(0.0);
    c.table = static_cast<std::int64_t>(table);
  }
  auto slot_span = [&c](std::uint64_t w, std::uint64_t l) {
    return std::span<float>(c.storage).subspan((l + kFyrnelLevels * w) * kFyrnelCycle, kFyrnelCycle);
  };
  const std::size_t slot = level + kFyrnelLevels * wave;
  if (c.built[slot]) return slot_span(wave, level);
  const std::span<const float> sine = fyrnel_sine();
  // A gain of 0 marks a wave not yet measured, so level 0 is built first whatever level was asked
  // for. The other levels reuse its gain, so a harmonic keeps its strength when the level changes.
  if (c.gains[wave] == 0.0) {
    // The full band at gain 1 gives the peak; level 0 is that build scaled to peak at 1.
    const std::span<float> full = slot_span(wave, 0);
    fyrnel_build_wave(sine, table, wave, 64, 1.0, full);
    double peak = 0.0;
    for (float x : full) peak = std::fmax(peak, std::fabs(static_cast<double>(x)));
    const double gain = peak > 1e-9 ? 1.0 / peak : 1.0;
    for (float& x : full) x = static_cast<float>(static_cast<double>(x) * gain);
    c.gains[wave] = gain;
    c.built[kFyrnelLevels * wave] = true;
    if (level == 0) return full;
  }
  fyrnel_build_wave(sine, table, wave, std::uint64_t{64} >> level, c.gains[wave], slot_span(wave, level));
  c.built[slot] = true;
  return slot_span(wave, level);
}

double fyrnel_wave_sample(FyrnelWaveCache& c, std::uint64_t table, double position, double phase,
                          double inc) noexcept {
  std::uint64_t level = 0;
  if (inc > 0.0) {
    // k is how many harmonics stay within 0.45 of the sample rate. For 440 Hz at a rate of 44100
    // it is 45: a table with 11 harmonics plays level 0, one with 46 takes level 1, limited to 32.
    const double k = std::floor(0.45 / inc);
    const double d = static_cast<double>(fyrnel_harmonic_count(table));
    level = k >= d ? 0 : k >= 32.0 ? 1 : k >= std::fmin(d, 16.0) ? 2 : k >= 8.0 ? 3 : k >= 4.0 ? 4 : k >= 2.0 ? 5 : 6;
  }
  // A NaN position or a non-finite phase (a broken control upstream) reads as 0: cast to an index it
  // would be undefined.
  const double x = std::isnan(position) ? 0.0 : dsp::clamp_tolerant(position, 0.0, 63.0);
  const double w0 = std::floor(x);
  const std::uint64_t i0 = static_cast<std::uint64_t>(w0);
  const std::uint64_t i1 = std::min<std::uint64_t>(i0 + 1, 63);
  const double t = x - w0;
  const double p = std::isfinite(phase) ? dsp::wrap_phase(phase) * 2048.0 : 0.0;
  const double fl = std::floor(p);
  const std::size_t i = static_cast<std::size_t>(fl) % kFyrnelCycle;
  const std::size_t j = (i + 1) % kFyrnelCycle;
  const double u = p - fl;
  const std::span<const float> a = fyrnel_ensure_wave(c, table, i0, level);
  const double s0 = (1.0 - u) * a[i] + u * a[j];
  // At a whole position, wave 63 included, the neighbour has no weight and is not built.
  if (!(t > 0.0) || i1 == i0) return s0;
  const std::span<const float> b = fyrnel_ensure_wave(c, table, i1, level);
  const double s1 = (1.0 - u) * b[i] + u * b[j];
  return (1.0 - t) * s0 + t * s1;
}

}  // namespace vesk::engine
