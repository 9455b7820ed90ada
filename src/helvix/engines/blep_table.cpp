// Band-limited step tables: Kaiser-windowed sinc (beta 6, cutoff 0.88 of Nyquist), made
// minimum-phase through the real cepstrum, then integrated once (step) and twice (ramp).

#include "helvix/engines/blep_table.h"

#include <cmath>
#include <vector>

#include "helvix/dsp/fft.h"
#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

// Shapes a 1025-point impulse, 32 points per sample, turns it into its minimum-phase form with
// four FFT passes, and sums it into a step and a ramp. blep_table_build then deals the two curves
// out by sub-sample offset and derives the delay from the finished ramp, so the ramp must come
// first. blep_tables keeps a single copy for the process.
constexpr double kLn2 = 0.6931471805599453;
constexpr double kLog2e = 1.4426950408889634;

double bessel_i0(double x) {
  const double q = (x / 2) * (x / 2);
  double sum = 1.0, term = 1.0;
  int added = 1;
  // Power series in q = (x/2)^2. It ends once a term no longer matters to the sum, or at 200
  // terms.
  for (int n = 1; added < 200; ++n) {
    term *= q / (static_cast<double>(n) * n);
    sum += term;
    ++added;
    if (term < 1e-18 * sum) break;
  }
  return sum;
}

}  // namespace

BlepTables blep_table_build() {
  constexpr int kPoints = 1025, kFft = 16384;
  const double norm = bessel_i0(6.0);
  std::vector<double> h(kPoints);
  double total = 0;
  for (int i = 0; i < kPoints; ++i) {
    const double u = 2.0 * i / 1024.0 - 1.0;
    const double w = bessel_i0(6.0 * std::sqrt(std::max(1.0 - u * u, 0.0))) / norm;
    const double m = (i - 512) * (1.0 / 32.0) * 0.88;
    // At i = 512 m is 0 and the quotient would be 0/0, so the limit 1 is used.
    const double s = std::fabs(m) < 1e-12 ? 1.0 : sin_turns_f64(m * 0.5) / (kPi * m);
    h[i] = w * s;
    total += h[i];
  }
  for (double& v : h) v /= total;

  const FftPlan64 plan = fft_plan_new(kFft);
  std::vector<double> re(kFft, 0.0), im(kFft, 0.0);
  for (int i = 0; i < kPoints; ++i) re[i] = h[i];
  fft_forward(plan, re, im);
  for (int i = 0; i < kFft; ++i) {
    // The floor keeps the logarithm finite where the spectrum has a null.
    const double mag = std::max(std::sqrt(re[i] * re[i] + im[i] * im[i]), 1e-12);
    re[i] = helvix_log2_checked(mag) * kLn2;
    im[i] = 0;
  }
  fft_inverse(plan, re, im);
  // Folds the cepstrum: entries 1..8191 double, 0 and 8192 stay, and the rest are cleared below.
  for (int i = 1; i < kFft / 2; ++i) re[i] *= 2;
  for (int i = kFft / 2 + 1; i < kFft; ++i) re[i] = 0;
  for (double& v : im) v = 0;
  fft_forward(plan, re, im);
  for (int i = 0; i < kFft; ++i) {
    const double e = helvix_exp2_clamped(re[i] * kLog2e);
    const auto [s, c] = sin_cos_turns(im[i] / (2 * kPi));
    re[i] = e * c;
    im[i] = e * s;
  }
  fft_inverse(plan, re, im);
  double gsum = 0;
  // Dividing by the sum of the kept points makes the step end at 1 despite the cut tail.
  for (int i = 0; i < kPoints; ++i) gsum += re[i];
  std::vector<double> step(kPoints), ramp(kPoints);
  double acc = 0;
  for (int i = 0; i < kPoints; ++i) {
    acc += re[i] / gsum;
    step[i] = acc;
  }
  ramp[0] = 0;
  for (int k = 1; k < kPoints; ++k) ramp[k] = ramp[k - 1] + (step[k - 1] + step[k]) / 2 * (1.0 / 32.0);

  BlepTables t;
  for (int r = 0; r <= 32; ++r)
    for (int k = 0; k < 32; ++k) {
      const int j = std::min(r + 32 * k, 1024);
      t.step[r][k] = static_cast<float>(step[j]);
      t.ramp[r][k] = static_cast<float>(ramp[j]);
    }
  // An ideal step at time d covers 32 - d of the 32 samples, so this recovers d.
  t.delay = static_cast<float>(32.0 - ramp[1024]);
  double lag = std::ceil(static_cast<double>(t.delay));
  lag = lag < 1 ? 1 : lag > 8 ? 8 : lag;
  t.lag = static_cast<std::uint32_t>(lag);
  // A delay of 2.3 gives lag 3 and fraction 0.7.
  t.lag_fraction = static_cast<float>(lag - t.delay);
  return t;
}

const BlepTables& blep_tables() {
  static const BlepTables tables = blep_table_build();
  return tables;
}

}  // namespace vesk::helvix
