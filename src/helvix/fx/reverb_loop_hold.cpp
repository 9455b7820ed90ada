#include "helvix/fx/reverb_loop_hold.h"

#include <algorithm>
#include <cmath>

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

// log2 of check point i's frequency.
double check_log2(float rate, std::size_t i) {
  const double low = helvix_log2_checked(20.0);
  return low + (helvix_log2_checked(0.5 * rate) - low) * static_cast<double>(i) / (ReverbLoopChecks::kPoints - 1);
}

double magnitude_at(std::span<const BiquadCoefs, kReverbSections> sections, double f, float rate) {
  const auto [s1, c1] = sin_cos_turns(f / rate);
  const auto [s2, c2] = sin_cos_turns(2.0 * f / rate);
  return reverb_cascade_magnitude(sections, s1, c1, s2, c2);
}

// The largest |H| a golden-section search finds on the log-frequency line within 6% of `at` (log2 Hz).
double golden_peak(std::span<const BiquadCoefs, kReverbSections> sections, float rate, double at) {
  double lo = std::max(at - 0.084, check_log2(rate, 0));
  double hi = std::min(at + 0.084, check_log2(rate, ReverbLoopChecks::kPoints - 1));
  constexpr double kGolden = 0.6180339887498949;
  double a = hi - kGolden * (hi - lo), b = lo + kGolden * (hi - lo);
  double ha = magnitude_at(sections, helvix_exp2_clamped(a), rate);
  double hb = magnitude_at(sections, helvix_exp2_clamped(b), rate);
  for (int step = 0; step < 24; ++step) {
    if (ha > hb) {
      hi = b;
      b = a;
      hb = ha;
      a = hi - kGolden * (hi - lo);
      ha = magnitude_at(sections, helvix_exp2_clamped(a), rate);
    } else {
      lo = a;
      a = b;
      ha = hb;
      b = lo + kGolden * (hi - lo);
      hb = magnitude_at(sections, helvix_exp2_clamped(b), rate);
    }
  }
  return std::max(ha, hb);
}

}  // namespace

ReverbLoopChecks reverb_loop_checks(float rate) noexcept {
  ReverbLoopChecks checks;
  checks.rate = rate;
  for (std::size_t i = 0; i < ReverbLoopChecks::kPoints; ++i) {
    const double f = helvix_exp2_clamped(check_log2(rate, i));
    const auto [s1, c1] = sin_cos_turns(f / rate);
    const auto [s2, c2] = sin_cos_turns(2.0 * f / rate);
    checks.trig[i] = {s1, c1, s2, c2};
  }
  return checks;
}

double reverb_cascade_magnitude(std::span<const BiquadCoefs, kReverbSections> sections, double s1, double c1,
                                double s2, double c2) noexcept {
  double re = 1.0;
  double im = 0.0;
  for (const BiquadCoefs& c : sections) {
    const double nr = c.b0 + c.b1 * c1 + c.b2 * c2, ni = -(c.b1 * s1 + c.b2 * s2);
    const double dr = 1.0 + c.a1 * c1 + c.a2 * c2, di = -(c.a1 * s1 + c.a2 * s2);
    const double hr = (nr * dr + ni * di) / (dr * dr + di * di);
    const double hi = (ni * dr - nr * di) / (dr * dr + di * di);
    const double r2 = re * hr - im * hi;
    im = re * hi + im * hr;
    re = r2;
  }
  return std::sqrt(re * re + im * im);
}

double reverb_loop_hold(const ReverbLoopChecks& checks, double x, double gain,
                        std::span<const BiquadCoefs, kReverbSections> sections,
                        std::span<const float, kReverbSections> freqs) noexcept {
  const float rate = checks.rate;
  // The highest of the check points and of the bands' own frequencies (a narrow peak of two opposed
  // sections sits at one of them), then a golden-section search for the peak on the log-frequency
  // line within 6% of it.
  std::size_t highest = 0;
  double peak = 0.0;
  for (std::size_t i = 0; i < ReverbLoopChecks::kPoints; ++i) {
    const auto& t = checks.trig[i];
    const double h = reverb_cascade_magnitude(sections, t[0], t[1], t[2], t[3]);
    if (h > peak) {
      peak = h;
      highest = i;
    }
  }
  double at = check_log2(rate, highest);
  for (const float f : freqs) {
    if (!(f > 20.0f && f < 0.5f * rate)) continue;
    const double h = magnitude_at(sections, f, rate);
    if (h > peak) {
      peak = h;
      at = helvix_log2_checked(f);
    }
  }
  const double near = golden_peak(sections, rate, at);
  // Below the lowest check point the sections' shelves flatten towards their DC gain, where a line
  // may gain on every pass too (the network then swells with a slow offset): DC is checked as well.
  const double dc = reverb_cascade_magnitude(sections, 0.0, 1.0, 0.0, 1.0);
  // A band near or above half the rate is designed at the designers' top ratio (0.4995 of the rate),
  // where crowded sections can make a peak far narrower than the check points' spacing: measured
  // there as well, and searched around.
  const double top_hz = 0.4995 * static_cast<double>(rate);
  double top = 0.0;
  if (std::any_of(freqs.begin(), freqs.end(), [top_hz](float f) { return static_cast<double>(f) >= top_hz; }))
    top = std::max(magnitude_at(sections, top_hz, rate), golden_peak(sections, rate, helvix_log2_checked(top_hz)));
  const double worst = gain * std::max({peak, near, dc, top});
  if (!(worst > 1.0)) return gain;
  return gain * helvix_exp2_clamped(-0.02 * x * 0.1660964047443681) / worst;
}

}  // namespace vesk::helvix
