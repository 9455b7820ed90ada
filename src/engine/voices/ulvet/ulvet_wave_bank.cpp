/*
 * Keeps the waves as harmonic weights and turns them into playable cycles by adding sines. The
 * build sums each wave once to find its peak and stores the scaled weights; ulvet_wave_cycle later
 * blends the weights of two neighbouring waves and sums them through the same sum_cycle. The data
 * is constant once built, so voices can share it without locking.
 */
#include "engine/voices/ulvet/ulvet_wave_bank.h"

#include <algorithm>
#include <cmath>

#include "engine/dsp/dsp_math.h"
#include "engine/dsp/partial_laws.h"

namespace vesk::engine {

namespace {

// The harmonics of wave w in table t.
std::uint8_t harmonic_count(int t, int w) noexcept {
  // Runs from 1 harmonic at wave 0 to most + 1 at wave 63, so 31 fills all 32 weight places.
  auto grows = [w](double most) { return static_cast<std::uint8_t>(dsp::round_count(most * w / 63.0) + 1); };
  switch (t) {
    case 2: return grows(14.0);
    case 3: return grows(10.0);
    case 4: return 12;
    case 5: return grows(28.0);
    case 6: return grows(23.0);
    default: return grows(31.0);
  }
}

// Sums n harmonics of the given parts into 256 points.
template <class Part>
void sum_cycle(double (&out)[256], std::uint64_t n, const std::array<float, 256>& sine, Part part) noexcept {
  for (double& o : out) o = 0.0;
  for (std::uint64_t k = 1; k <= n; ++k) {
    // The first part weighs the sine and the second the cosine, read from the same table 64
    // points, a quarter cycle, ahead. Harmonic 3 at point 100 reads entry 300 % 256 = 44.
    const auto [c, s] = part(k);
    if (c == 0.0 && s == 0.0) continue;
    for (std::uint64_t i = 0; i < 256; ++i)
      out[i] += c * sine[(k * i) % 256] + s * sine[(k * i + 64) % 256];
  }
}

UlvetWaveData build() {
  UlvetWaveData d;
  for (int i = 0; i < 256; ++i) d.sine[i] = static_cast<float>(std::sin(dsp::kTwoPi * i / 256.0));
  for (int t = 0; t < 8; ++t) {
    for (int w = 0; w < 64; ++w) {
      const std::uint8_t n = harmonic_count(t, w);
      d.harmonics[t][w] = n;
      // The weights stay double until they are scaled: the peak is that of the exact partials.
      double c[32] = {}, sn[32] = {};
      for (int h = 1; h <= n; ++h) {
        const Partial p = engine_partial_amplitude(t, static_cast<std::uint64_t>(h), w / 63.0);
        // sin(x + phase) = cos(phase) · sin(x) + sin(phase) · cos(x), so `c` holds sine weights
        // and `sn` cosine weights.
        c[h - 1] = p.amplitude * std::cos(p.phase);
        sn[h - 1] = p.amplitude * std::sin(p.phase);
      }
      // Every wave's cycle peaks at 1.
      double cycle[256];
      sum_cycle(cycle, n, d.sine, [&](std::uint64_t k) { return std::pair<double, double>{c[k - 1], sn[k - 1]}; });
      double peak = 0.0;
      for (double v : cycle) peak = std::max(peak, std::fabs(v));
      // A silent wave keeps scale 1 instead of dividing by zero.
      const double scale = peak > 0.0 ? 1.0 / peak : 1.0;
      for (int h = 0; h < n; ++h) {
        d.sine_parts[t][w][h] = static_cast<float>(c[h] * scale);
        d.cosine_parts[t][w][h] = static_cast<float>(sn[h] * scale);
      }
    }
  }
  return d;
}

}  // namespace

const UlvetWaveData& ulvet_wave_data() {
  // The first call pays for the whole build, and the language makes other threads wait for it.
  static const UlvetWaveData data = build();
  return data;
}

void ulvet_wave_cycle(UlvetCycle& cycle, std::uint64_t table, double position, std::uint64_t harmonic_limit) noexcept {
  const UlvetWaveData& d = ulvet_wave_data();
  // NaN is replaced first because the position becomes an array index.
  const double x = dsp::clamp_tolerant(std::isnan(position) ? 0.0 : position, 0.0, 63.0);
  const double floor_x = std::floor(x);
  const int w0 = static_cast<int>(floor_x);
  // At position 63 both indices are 63 and the fraction is 0.
  const int w1 = std::min(w0 + 1, 63);
  const double f = x - floor_x;
  const std::size_t t = std::min<std::uint64_t>(table, 7);
  // Takes the larger count so that a harmonic only one wave has fades with the position: a quarter
  // of the way from a 6-harmonic wave to a 7-harmonic one, the seventh has a quarter of its
  // weight. Unused weights are zero.
  const std::uint64_t n =
      std::min<std::uint64_t>({harmonic_limit, std::max(d.harmonics[t][w0], d.harmonics[t][w1]), 32});
  double out[256];
  sum_cycle(out, n, d.sine, [&](std::uint64_t k) {
    const std::size_t h = k - 1;
    return std::pair<double, double>{(1.0 - f) * d.sine_parts[t][w0][h] + f * d.sine_parts[t][w1][h],
                                     (1.0 - f) * d.cosine_parts[t][w0][h] + f * d.cosine_parts[t][w1][h]};
  });
  for (int i = 0; i < 256; ++i) cycle[i] = static_cast<float>(out[i]);
  cycle[256] = cycle[0];
}

}  // namespace vesk::engine
