/*
 * Generates test signals, measures renders and computes the theory they are held against. Level,
 * difference and pitch measures read a span of f32 samples and add up in f64 where sums grow long.
 * The tone measures correlate a render with a complex exponential, and hann_tone and hann_mean
 * share one window so that their results can be multiplied together. The closed forms at the end
 * work from frequencies or phases alone and need no render.
 */
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace vesk::test {

void reference_fft(std::vector<std::complex<double>>& a, bool inverse) {
  const std::size_t n = a.size();
  // Puts the input in bit-reversed order, j counting with its carry running downwards: for n = 8,
  // i = 1, 2, 3 meets j = 4, 2, 6. Swapping only when i < j moves each pair once; a second swap
  // would undo the first.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  constexpr double kTwoPi = 6.283185307179586;
  // Each pass joins neighbouring transforms of len / 2 into one of len, which holds only for the
  // order made above and a power-of-two n.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double ang = (inverse ? 1 : -1) * kTwoPi / static_cast<double>(len);
    for (std::size_t i = 0; i < n; i += len)
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> w(std::cos(ang * static_cast<double>(k)), std::sin(ang * static_cast<double>(k)));
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
  }
  if (inverse)
    for (auto& x : a) x /= static_cast<double>(n);
}

std::vector<float> sine(float freq, float amp, std::size_t n, float rate) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = amp * std::sin(2.0f * 3.14159265f * freq * static_cast<float>(i) / rate);
  return x;
}

// std::fmax passes over a NaN, so a render holding one can still give a finite peak; all_finite
// tells the two apart.
float peak(std::span<const float> x, std::size_t from, std::size_t to) {
  float p = 0.0f;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) p = std::fmax(p, std::fabs(x[i]));
  return p;
}

double energy(std::span<const float> x, std::size_t from, std::size_t to) {
  double s = 0.0;
  for (std::size_t i = from; i < std::min(to, x.size()); ++i) s += static_cast<double>(x[i]) * x[i];
  return s;
}

double rms(std::span<const float> x, std::size_t from, std::size_t to) {
  // Clipped before the comparison, so that a `from` past the end answers 0 instead of wrapping the
  // unsigned to - from.
  to = std::min(to, x.size());
  if (to <= from) return 0.0;
  return std::sqrt(energy(x, from, to) / static_cast<double>(to - from));
}

bool all_finite(std::span<const float> x) {
  return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// Compares bytes, not values: 0.0 and -0.0 differ, while two NaNs of the same bits agree. A
// differing sample is reported ahead of differing lengths.
std::string first_bits_difference(std::span<const float> a, std::span<const float> b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
      return "sample " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
  return a.size() == b.size() ? "" : "lengths differ";
}

double largest_difference(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) return std::numeric_limits<double>::infinity();
  double most = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::fabs(double{a[i]} - double{b[i]}));
  return most;
}

double zero_crossing_hz(std::span<const float> x, double rate) {
  long first = -1, last = -1, count = 0;
  for (std::size_t i = 1; i < x.size(); ++i)
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
      ++count;
    }
  // Crossings at samples 48, 96 and 144 at 48,000 Hz span 2 periods in 96 samples: 1,000 Hz.
  return count < 2 ? 0.0 : static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

Crossings crossings_in(std::span<const float> x, double rate, std::size_t from, std::size_t to) {
  Crossings c;
  // Starts at 1 at the earliest, as each step looks back one sample; with a later `from`, that is
  // the sample just before the range.
  for (std::size_t i = std::max<std::size_t>(from, 1); i < std::min(to, x.size()); ++i) {
    if (!(x[i - 1] < 0.0f && x[i] >= 0.0f)) continue;
    // From -0.25 to 0.75 the line crosses a quarter of the way on. The divisor is below zero here,
    // since the first sample is negative and the second is not.
    const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
    if (c.first < 0.0) c.first = at;
    c.last = at;
    ++c.count;
  }
  if (c.count >= 2) {
    c.hz = static_cast<double>(c.count - 1) * rate / (c.last - c.first);
    c.middle_s = (c.first + c.last) / 2.0 / rate;
  }
  return c;
}

// Each scan stops at the end of its span when its level is never met, so a `rise` that stays below
// 1 gives an attack of its size + 1 and a decay of 0. With `sustain` 0.5 the decay ends once the
// level is down to about 0.55.
EnvelopeStages envelope_stages(std::span<const float> rise, double sustain, std::span<const float> tail, double start) {
  std::size_t top = 0;
  while (top < rise.size() && std::fabs(rise[top]) < 1.0f) ++top;
  std::size_t settle = top;
  while (settle < rise.size() && (std::fabs(rise[settle]) - sustain) / (1 - sustain) > 0.1) ++settle;
  std::size_t fall = 0;
  while (fall < tail.size() && std::fabs(tail[fall]) > 0.1 * start) ++fall;
  return {static_cast<double>(top + 1), static_cast<double>(settle - top), static_cast<double>(fall + 1)};
}

double measure_period(std::span<const float> x, std::size_t from, double expected) {
  const std::size_t lo = static_cast<std::size_t>(expected * 0.8), hi = static_cast<std::size_t>(expected * 1.25) + 2;
  // The same number of products for each lag keeps the scores comparable. x must hold more than
  // from + hi + 2 samples, as the subtraction is unsigned.
  const std::size_t len = x.size() - from - hi - 2;  // lags reach hi + 1
  double best = -2;
  std::size_t best_lag = lo;
  std::vector<double> r(hi + 2, 0.0);
  // One lag further on each side than the search, so that the parabola has both neighbours even
  // when the best lag is lo or hi.
  for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
    double s = 0, e0 = 0, e1 = 0;
    for (std::size_t i = from; i < from + len; ++i) {
      s += static_cast<double>(x[i]) * x[i + lag];
      e0 += static_cast<double>(x[i]) * x[i];
      e1 += static_cast<double>(x[i + lag]) * x[i + lag];
    }
    // The small term makes silence score 0 instead of dividing by zero.
    r[lag] = s / std::sqrt(e0 * e1 + 1e-30);
    if (lag >= lo && lag <= hi && r[lag] > best) {
      best = r[lag];
      best_lag = lag;
    }
  }
  // The parabola's top lies towards the higher neighbour: 0.8, 1.0, 0.9 shifts the lag by 0.5 ×
  // -0.1 / -0.3, about +0.17.
  const double a = r[best_lag - 1], b = r[best_lag], c = r[best_lag + 1];
  const double den = a - 2 * b + c;
  return static_cast<double>(best_lag) + (den != 0 ? 0.5 * (a - c) / den : 0.0);
}

double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

std::complex<double> tone_of(std::span<const float> x, double freq, std::size_t from, double rate) {
  std::complex<double> acc;
  for (std::size_t i = from; i < x.size(); ++i)
    acc += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * 3.141592653589793 * freq * static_cast<double>(i - from) / rate);
  // A real sine puts half its amplitude at +freq and half at -freq, hence the 2; over whole cycles
  // the other half sums to nothing. Phase counts from `from`, unlike in hann_tone.
  return acc * (2.0 / static_cast<double>(x.size() - from));
}

namespace {
// The half-sample offset makes the weights symmetric with none at 0: a length of 4 gives about
// 0.15, 0.85, 0.85, 0.15.
double hann(std::size_t i, std::size_t length) {
  return 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * (static_cast<double>(i) + 0.5) / static_cast<double>(length));
}
}  // namespace

std::complex<double> hann_tone(std::span<const float> x, double freq, std::size_t from, std::size_t length, double rate) {
  std::complex<double> acc;
  double weight = 0.0;
  for (std::size_t i = 0; i < length && from + i < x.size(); ++i) {
    const double w = hann(i, length);
    const double n = static_cast<double>(from + i);
    acc += w * static_cast<double>(x[from + i]) * std::polar(1.0, -2.0 * 3.141592653589793 * freq * n / rate);
    weight += w;
  }
  // Divides by the weights actually used, so a window cut short by the end of x keeps its scale.
  return acc * (2.0 / weight);
}

std::complex<double> hann_mean(const std::function<std::complex<double>(double)>& g, std::size_t from,
                               std::size_t length, double rate) {
  std::complex<double> acc;
  double weight = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    const double w = hann(i, length);
    acc += w * g(static_cast<double>(from + i) / rate);
    weight += w;
  }
  return acc / weight;
}

std::complex<double> fourier_coefficient(const std::function<double(double)>& wave, int k) {
  constexpr int kPoints = 1 << 16;
  std::complex<double> acc;
  for (int i = 0; i < kPoints; ++i) {
    const double t = (i + 0.5) / kPoints;
    acc += wave(t) * std::polar(1.0, -2.0 * 3.141592653589793 * k * t);
  }
  // The 2 gives the amplitude for k from 1 on; k = 0 would give twice the wave's mean.
  return acc * (2.0 / kPoints);
}

// At f = fc, w is 1 and the denominator is jk: band is 1, notch 0, and low and high have magnitude
// 1 / k.
SecondOrder second_order_bilinear(double f, double fc, double k, double rate) {
  const double pi = 3.141592653589793;
  const double w = std::tan(pi * f / rate) / std::tan(pi * fc / rate);
  const std::complex<double> den(1.0 - w * w, k * w);
  return {1.0 / den, std::complex<double>(0.0, k * w) / den, -w * w / den, (1.0 - w * w) / den};
}

// At f = 0, z1 is 1 and the response 2g / 2g = 1; at half the rate z1 is -1 and the response 0.
std::complex<double> one_pole_bilinear(double f, double fc, double rate) {
  const double pi = 3.141592653589793;
  const double g = std::tan(pi * fc / rate);
  const std::complex<double> z1 = std::polar(1.0, -2.0 * pi * f / rate);
  return g * (1.0 + z1) / ((1.0 + g) + (g - 1.0) * z1);
}

double blep_step(double p, double dt) {
  if (p < dt) {
    const double t = p / dt;
    return 2.0 * t - t * t - 1.0;
  }
  if (p > 1.0 - dt) {
    const double t = (p - 1.0) / dt;
    return t * t + 2.0 * t + 1.0;
  }
  return 0.0;
}

}  // namespace vesk::test
