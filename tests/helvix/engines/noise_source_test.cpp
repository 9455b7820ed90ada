#include "helvix/engines/noise_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine_harness.h"
#include "helvix/dsp/fft.h"

namespace vesk::helvix {
namespace {

constexpr double kNoiseRate = 48000.0;
constexpr std::size_t kSegment = 4096, kSegments = 96;

// One-sided power spectral density (per Hz) of one noise type at level 1, averaged over kSegments
// Hann-windowed segments (Welch's method).
std::vector<double> noise_psd(std::uint8_t type) {
  NoiseSource src = noise_generator_new(nullptr, static_cast<float>(kNoiseRate));
  engine_voice_seed(src, test::note_start(60, 31));
  NoiseParams p;
  p.on = true;
  p.level = 1.0f;
  p.type = type;
  std::vector<float> x(kSegment * (kSegments + 1));
  for (std::size_t at = 0; at < x.size(); at += 16) noise_render(src, p, nullptr, 0, x.data() + at, 16);
  const FftPlan64 plan = fft_plan_new(kSegment);
  std::vector<double> psd(kSegment / 2, 0.0), window(kSegment);
  double window_power = 0;
  for (std::size_t i = 0; i < kSegment; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / kSegment);
    window_power += window[i] * window[i];
  }
  // The first segment is left out: the brown noise's one pole settles from zero over it.
  for (std::size_t s = 1; s <= kSegments; ++s) {
    std::vector<double> re(kSegment), im(kSegment, 0.0);
    for (std::size_t i = 0; i < kSegment; ++i) re[i] = x[s * kSegment + i] * window[i];
    fft_forward(plan, re, im);
    for (std::size_t k = 1; k < kSegment / 2; ++k)
      psd[k] += 2 * (re[k] * re[k] + im[k] * im[k]) / (kNoiseRate * window_power * kSegments);
  }
  return psd;
}

// White, pink and brown noise have their spectra: white is flat at the density of a uniform draw in
// -1..1 (variance 1/3); brown is that through its one pole, e² / |1 - c e^(-jw)|² with c = 1 - 125.66 / rate
// and e = sqrt(1 - c²); pink falls 3 dB an octave, so every octave band holds the same power.
TEST(NoiseSource, WhitePinkAndBrownHaveTheirSpectra) {
  const double c = 1.0 - 125.66371 / kNoiseRate, e2 = 1.0 - c * c;
  const double white_density = 2.0 * (1.0 / 3.0) / kNoiseRate;
  const struct {
    double lo, hi;
  } octaves[] = {{200, 400}, {800, 1600}, {3200, 6400}, {6400, 12800}};
  const double bin_hz = kNoiseRate / kSegment;
  const auto band = [&](const std::vector<double>& psd, double lo, double hi, auto&& expected) {
    double got = 0, want = 0;
    for (std::size_t k = 1; k < psd.size(); ++k) {
      const double f = static_cast<double>(k) * bin_hz;
      if (f < lo || f >= hi) continue;
      got += psd[k];
      want += expected(f);
    }
    return 10 * std::log10(got / want);
  };
  // A band of at least 17 bins over 96 segments averages 1600 or more squared magnitudes: its power
  // is known to about 2.5 %, 0.1 dB; 0.5 dB is five of those.
  const double tolerance_db = 0.5;
  const auto white = noise_psd(0), pink = noise_psd(1), brown = noise_psd(2);
  double pink_first = 0;
  for (const auto& o : octaves) {
    EXPECT_NEAR(band(white, o.lo, o.hi, [&](double) { return white_density; }), 0.0, tolerance_db)
        << "white " << o.lo;
    EXPECT_NEAR(band(brown, o.lo, o.hi,
                     [&](double f) {
                       const double w = 2 * M_PI * f / kNoiseRate;
                       return white_density * e2 / (1 + c * c - 2 * c * std::cos(w));
                     }),
                0.0, tolerance_db)
        << "brown " << o.lo;
    // Pink against 1/f, level taken from its first octave.
    const double pink_db = band(pink, o.lo, o.hi, [](double f) { return 1.0 / f; });
    if (o.lo == octaves[0].lo) pink_first = pink_db;
    EXPECT_NEAR(pink_db - pink_first, 0.0, tolerance_db) << "pink " << o.lo;
  }
}

}  // namespace
}  // namespace vesk::helvix
