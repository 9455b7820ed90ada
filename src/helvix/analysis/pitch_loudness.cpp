// Pitch tracking and integrated loudness.

#include "helvix/analysis/pitch_loudness.h"

#include <algorithm>
#include <cmath>

#include "helvix/analysis/spectrum.h"
#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

// tan(pi f / rate) through the portable sine.
double tan_of(double f, double rate) noexcept {
  // h is the angle in turns, and a quarter turn more makes the sine a cosine. At f = 12000 and
  // rate 48000, h is 0.125 and the tangent is 1.
  const double h = 0.5 * f / rate;
  return sin_turns_f64(h) / sin_turns_f64(h + 0.25);
}

// Direct-form section with coefficients already divided by a0. It remembers two inputs and two
// outputs, so each channel needs its own instance, fed in sample order.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double step(double x) noexcept {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older values must move before the newer ones overwrite them.
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

// Derived from the rate by the bilinear transform, so any rate works: the gain is 1 at DC and Vh,
// about 4 dB, at Nyquist.
Biquad k_shelf(double rate) {
  const double K = tan_of(1681.974450955533, rate), Q = 0.7071752369554196;
  const double Vh = 1.5848647011308554, Vb = 1.2587209302325615;
  const double a0 = 1 + K / Q + K * K;
  return {(Vh + Vb * K / Q + K * K) / a0, 2 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0, 2 * (K * K - 1) / a0,
          (1 - K / Q + K * K) / a0};
}

Biquad k_highpass(double rate) {
  const double K = tan_of(38.13547087602444, rate), Q = 0.5003270373238773;
  const double a0 = 1 + K / Q + K * K;
  // The numerator 1, -2, 1 is zero at DC, so a constant offset adds nothing lasting to the
  // loudness.
  return {1, -2, 1, 2 * (K * K - 1) / a0, (1 - K / Q + K * K) / a0};
}

// The floor keeps the logarithm finite: z = 0 reads -600.691, far below both gates.
double block_loudness(double z) noexcept { return -0.691 + 10.0 * helvix_log10_checked(std::max(z, 1e-60)); }

}  // namespace

// Keeps everything from the first to the last 512-sample block within 30 dB of the loudest, quiet
// gaps between them included. An empty signal has no blocks and returns none.
std::optional<std::pair<std::size_t, std::size_t>> pitch_region(std::span<const double> x) noexcept {
  const std::size_t n = x.size();
  const std::size_t blocks = (n + 511) / 512;
  double top = 0.0;
  const auto ms = [&](std::size_t b) {
    const std::size_t from = 512 * b, to = std::min(n, from + 512);
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i) s += x[i] * x[i];
    // The last block may be short, so it is divided by its own length: 1300 samples give blocks of
    // 512, 512 and 276.
    return s / static_cast<double>(to - from);
  };
  for (std::size_t b = 0; b < blocks; ++b) top = std::max(top, ms(b));
  if (top <= 1e-18) return std::nullopt;
  std::size_t first = blocks, last = 0;
  for (std::size_t b = 0; b < blocks; ++b)
    if (ms(b) >= 0.001 * top) {
      first = std::min(first, b);
      last = b;
    }
  return std::make_pair(512 * first, std::min(n, 512 * (last + 1)));
}

std::vector<PitchFrame> pitch_frames(std::span<const double> signal, double rate, std::size_t w, std::size_t L) {
  std::vector<PitchFrame> frames;
  const auto region = pitch_region(signal);
  if (!region) return frames;
  const std::size_t start = region->first, D = region->second - region->first;
  const std::size_t M = std::min(D, L);
  // A region that is active but too short gives one unvoiced frame, which callers can tell from
  // the empty result of silence.
  if (M < 1024) return {PitchFrame{}};
  if (w > 1 && L < D) {
    for (std::size_t k = 0; k < w; ++k) {
      // The first window starts the region and the last ends it: D = 10000, M = 4000 and w = 3
      // give offsets 0, 3000 and 6000.
      const std::size_t at = start + (k * (D - M)) / (w - 1);
      frames.push_back(pitch_window(signal.subspan(at, M), rate));
    }
  } else {
    frames.push_back(pitch_window(signal.subspan(start, M), rate));
  }
  return frames;
}

// Index a must lie inside v. At either end, or where the curve does not bend down, the sample
// itself is returned. For 1, 3, 2 the offset is 1/6 and the value about 3.04.
std::pair<double, double> parabolic_peak(std::span<const double> v, std::size_t a) noexcept {
  if (a > 0 && a + 1 < v.size()) {
    const double c = v[a - 1], b = v[a], d = v[a + 1];
    const double e = c - 2.0 * b + d;
    if (e < -1e-18) {
      const double off = 0.5 * (c - d) / e;
      return {static_cast<double>(a) + off, b - 0.25 * (c - d) * off};
    }
    return {static_cast<double>(a), b};
  }
  return {static_cast<double>(a), v[a]};
}

std::optional<std::pair<double, double>> peak_near(std::span<const double> v, double a, double b) noexcept {
  if (v.size() < 3) return std::nullopt;
  // The range is clipped to 1..size-2 so that both neighbours of a candidate exist; a NaN centre
  // fails the next test.
  const double lo_d = std::max(std::ceil(a - b), 1.0);
  const double hi_d = std::min(std::floor(a + b), static_cast<double>(v.size() - 2));
  if (!(lo_d < hi_d)) return std::nullopt;
  const std::size_t lo = static_cast<std::size_t>(lo_d), hi = static_cast<std::size_t>(hi_d);
  std::size_t e = lo;
  for (std::size_t i = lo + 1; i <= hi; ++i)
    if (v[i] > v[e]) e = i;
  // A maximum on the border counts only if it is a true local peak; otherwise the curve is still
  // rising outside the range.
  if ((e == lo || e == hi) && !(v[e] >= v[e - 1] && v[e] >= v[e + 1])) return std::nullopt;
  return parabolic_peak(v, e);
}

PitchFrame pitch_window(std::span<const double> window, double rate) {
  const std::size_t n = window.size();
  PitchFrame unvoiced;
  if (n < 256) return unvoiced;
  std::vector<double> x(window.begin(), window.end());
  double mean = 0.0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(n);
  for (double& v : x) v -= mean;
  // Lags cover about 24 to 5000 Hz, at 48 kHz 9 to 2000, but at most half the window, so low notes
  // need long windows.
  const std::size_t maxlag = std::min(static_cast<std::size_t>(std::floor(rate / 24.0)), n / 2);
  const double minlag = std::max(rate / 5000.0, 2.0);
  const std::size_t minlag_whole = static_cast<std::size_t>(std::floor(minlag));
  if (maxlag <= minlag_whole + 2) return unvoiced;
  // Padding to at least twice the window keeps the circular correlation from wrapping: n = 3000
  // gives N = 8192.
  std::size_t N = 1;
  while (N < 2 * n) N <<= 1;
  const FftPlan64 plan = analysis_fft_plan(N);
  std::vector<double> re(N, 0.0), im(N, 0.0);
  std::copy(x.begin(), x.end(), re.begin());
  analysis_fft(plan, re, im);
  for (std::size_t k = 0; k < N; ++k) {
    re[k] = re[k] * re[k] + im[k] * im[k];
    im[k] = -0.0;
  }
  // The power spectrum is real and even, so a second forward transform serves as the inverse; its
  // factor N is divided out below.
  analysis_fft(plan, re, im);
  std::vector<double> P(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) P[i + 1] = P[i] + x[i] * x[i];
  std::vector<double> nsdf(n / 2 + 1, 0.0);
  for (std::size_t t = 0; t <= n / 2; ++t) {
    // Running energy sums give the energy of both overlapping parts at once. Dividing twice the
    // correlation by it bounds the result to 1, reached at lag 0.
    const double m = P[n - t] + (P[n] - P[t]);
    nsdf[t] = m > 1e-20 ? 2.0 * (re[t] / static_cast<double>(N)) / m : 0.0;
  }
  // Key maxima: skip the lobe around lag 0, then the best lag of each positive lobe.
  std::size_t t = 1;
  while (t < maxlag && nsdf[t] > 0.0) ++t;
  if (t >= maxlag) return unvoiced;
  std::vector<std::size_t> keys;
  for (;;) {
    while (t < maxlag && !(nsdf[t] > 0.0)) ++t;
    if (t >= maxlag) break;
    std::size_t best = 0;
    bool have = false;
    while (t < maxlag && nsdf[t] > 0.0) {
      // Lags shorter than the minimum cannot become a key, so a lobe lying wholly below it adds
      // none.
      if (t >= minlag_whole && (!have || nsdf[t] > nsdf[best])) {
        best = t;
        have = true;
      }
      ++t;
    }
    if (have) keys.push_back(best);
  }
  if (keys.empty()) return unvoiced;
  double top = nsdf[keys[0]];
  for (std::size_t k : keys) top = std::max(top, nsdf[k]);
  std::size_t tk = keys[0];
  for (std::size_t k : keys)
    if (nsdf[k] >= 0.93 * top) {
      tk = k;
      break;
    }
  const double c = nsdf[tk];
  double T = parabolic_peak(nsdf, tk).first;
  if (c < 0.5) return unvoiced;
  // A peak at mult periods is located about as precisely as the first, so dividing its position by
  // mult shrinks the error. A peak at 200.6 turns T = 100 into 100.3.
  double mult = 1.0, pos = T, width = 0.3 * T;
  const double half = static_cast<double>(n / 2);
  while (2.0 * pos + width < half - 1.0) {
    const auto peak = peak_near(nsdf, 2.0 * pos, width);
    if (!peak || !(peak->second > 0.3)) break;
    mult *= 2.0;
    pos = peak->first;
    T = pos / mult;
    width = 0.3 * T;
  }
  const double K = std::floor(((half - 2.0) - width) / T);
  // Tries the furthest multiple that fits, if it gains enough over doubling. With T = 100 and half
  // = 1500, doubling stops at 8 and K is 14, above 9.6, so lag 1400 is tried.
  if (K > 1.2 * mult) {
    const auto peak = peak_near(nsdf, K * T, width);
    if (peak && peak->second > 0.3) {
      mult = K;
      pos = peak->first;
    }
  }
  const double f0 = rate * mult / pos;
  if (!std::isfinite(f0) || f0 > 5500.0 || f0 < 21.6) return unvoiced;
  return PitchFrame{true, f0, std::min(c, 1.0)};
}

std::optional<std::pair<double, double>> pitch_summary(std::span<const PitchFrame> frames, double q) {
  std::vector<std::pair<double, double>> pairs;
  for (const PitchFrame& f : frames)
    if (f.voiced && f.clarity >= q) pairs.emplace_back(helvix_log2_checked(f.f0), f.clarity);
  if (pairs.empty()) return std::nullopt;
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  double W = 0.0;
  for (const auto& p : pairs) W += p.second;
  // The highest pitch is the fallback if rounding keeps the running sum below half.
  double run = 0.0, chosen = pairs.back().first;
  for (const auto& p : pairs) {
    run += p.second;
    // The result is one frame's own pitch, so an octave error cannot drag it: 220, 221 and 440 Hz
    // with clarities 0.9, 0.9 and 0.8 give 221.
    if (run >= W / 2.0) {
      chosen = p.first;
      break;
    }
  }
  return std::make_pair(helvix_exp2_clamped(chosen), W / static_cast<double>(pairs.size()));
}

float loudness_lufs(std::span<const float> left, std::span<const float> right_in, float rate_f) {
  const std::span<const float> right = right_in.empty() ? left : right_in;
  const std::size_t n = std::min(left.size(), right.size());
  const double rate = rate_f;
  if (!(rate > 1000.0) || n == 0) return -144.0f;
  const std::size_t d = std::max<std::size_t>(static_cast<std::size_t>(std::floor(0.1 * rate + 0.5)), 1);
  // From 400 ms on, the incomplete last sub-block is dropped: 50000 samples at 48 kHz use 48000.
  // Shorter signals are used whole, as one block.
  const std::size_t length = n < 4 * d ? n : (n / d) * d;
  // Squared K-weighted samples of both channels, summed per 100 ms sub-block.
  std::vector<double> sums((length + d - 1) / d, 0.0);
  for (const std::span<const float> ch : {left, right}) {
    // Fresh filters for each channel keep the left's state out of the right.
    Biquad shelf = k_shelf(rate), high = k_highpass(rate);
    for (std::size_t i = 0; i < length; ++i) {
      // A NaN or infinity would stay in the filters' feedback and spoil every later sample.
      const double x = std::isfinite(ch[i]) ? ch[i] : 0.0;
      const double y = high.step(shelf.step(x));
      sums[i / d] += y * y;
    }
  }
  std::vector<double> z;
  if (n < 4 * d) {
    double total = 0.0;
    for (double s : sums) total += s;
    z.push_back(total / static_cast<double>(n));
  } else {
    const std::size_t c = n / d;
    // Each block starts one sub-block after the previous, so ten sub-blocks give seven blocks.
    for (std::size_t j = 0; j + 3 < c; ++j)
      z.push_back((sums[j] + sums[j + 1] + sums[j + 2] + sums[j + 3]) / static_cast<double>(4 * d));
  }
  std::vector<double> kept;
  for (double v : z)
    if (v > 0.0 && block_loudness(v) > -70.0) kept.push_back(v);
  if (kept.empty()) return -144.0f;
  double mean = 0.0;
  for (double v : kept) mean += v;
  // Averages power, not decibels. Equal numbers of blocks at -20 and -40 average about -23, so the
  // gate near -33 drops the quiet ones and the result is -20.
  const double la = block_loudness(mean / static_cast<double>(kept.size()));
  double gated = 0.0;
  std::size_t count = 0;
  for (double v : kept)
    if (block_loudness(v) > la - 10.0) gated += v, ++count;
  if (count == 0) return static_cast<float>(la);
  return static_cast<float>(block_loudness(gated / static_cast<double>(count)));
}

}  // namespace vesk::helvix
