// The 32-term feature vector and the analysis of a recording.

#include "helvix/analysis/feature_vector.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/invariant.h"
#include "helvix/analysis/pitch_loudness.h"
#include "helvix/analysis/spectrum.h"
#include "helvix/dsp/series_math.h"
#include "helvix/material/material_math.h"

namespace vesk::helvix {

extern const std::string_view embedded_vector_doc;

namespace {

constexpr double kLn2 = 0.6931471805599453;

double log2_of(double x) noexcept { return helvix_log2_checked(x); }

// These are positions in the vector and must stay in step with kVectorTerms. The bands take 10 to
// 21, which is why kAttack is set to 22 by hand; kMovementDepth lands on 31.
enum Term : std::size_t {
  kCentroidMean, kCentroidSpread, kSpreadMean, kSpreadSpread, kFluxMean, kFluxSpread, kFlatnessMean, kFlatnessSpread,
  kRolloffMean, kRolloffSpread, kBand1, kAttack = 22, kDecay, kSustain, kRelease, kPitchedness, kInharmonicity, kWidth,
  kLoudness, kMovementRate, kMovementDepth
};

// What a silent, empty or unusable recording reports: mostly the low end of a term's range, and 0
// for terms not set here. The movement rate is log2(0.1), the same floor that vector_terms applies
// to a measured rate.
std::array<double, 32> default_terms() {
  std::array<double, 32> t{};
  t[kCentroidMean] = -5, t[kSpreadMean] = -5, t[kFluxMean] = -3, t[kFlatnessMean] = -8, t[kRolloffMean] = -5;
  for (std::size_t b = 0; b < 12; ++b) t[kBand1 + b] = -90;
  t[kAttack] = t[kDecay] = t[kRelease] = -10;
  t[kSustain] = -60;
  t[kLoudness] = -70;
  t[kMovementRate] = -3.321928094887362;
  return t;
}

// Divides by the count, not the count less one, so a single value has a spread of 0. An empty list
// gives zeros instead of dividing by zero.
std::pair<double, double> mean_spread(const std::vector<double>& v) {
  if (v.empty()) return {0.0, 0.0};
  double s = 0.0;
  for (double x : v) s += x;
  const double mean = s / static_cast<double>(v.size());
  double q = 0.0;
  for (double x : v) q += (x - mean) * (x - mean);
  return {mean, std::sqrt(q / static_cast<double>(v.size()))};
}

// Octaves relative to 1 kHz: 2000 Hz gives 1. NaN and anything under 20 Hz are read as 20 Hz,
// about -5.64, which keeps the logarithm finite.
double octaves_of(double hz) noexcept { return log2_of(std::max(std::isnan(hz) ? 20.0 : hz, 20.0) / 1000.0); }

// The variant carries either the numbers or a message naming the array and, for a bad element, its
// index. The length is checked first, so the loop can index all 32.
std::variant<std::array<float, 32>, std::string> read_term_array(const nlohmann::json& doc, const char* name) {
  const auto it = doc.find(name);
  if (it == doc.end() || !it->is_array()) return std::string("missing array `") + name + "`";
  if (it->size() != 32)
    return std::string("`") + name + "` holds " + std::to_string(it->size()) + " numbers, not 32";
  std::array<float, 32> out{};
  for (std::size_t i = 0; i < 32; ++i) {
    const nlohmann::json& v = (*it)[i];
    if (!v.is_number()) return std::string("`") + name + "`[" + std::to_string(i) + "] is not a number";
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::string("`") + name + "`[" + std::to_string(i) + "] is not finite";
    out[i] = static_cast<float>(d);
  }
  return out;
}

}  // namespace

// The two numbers are the range to which normalise_terms clamps a raw term; the low one also
// replaces NaN. The order is that of Term.
const std::array<VectorTerm, 32> kVectorTerms = {{
    {"centroid.mean", "log2(Hz/1000)", -5, 4.5},   {"centroid.spread", "octaves", 0, 3},
    {"spread.mean", "log2(Hz/1000)", -5, 4.5},     {"spread.spread", "octaves", 0, 3},
    {"flux.mean", "log10(flux+0.001)", -3, 0.2},   {"flux.spread", "bels", 0, 2},
    {"flatness.mean", "log10(flatness)", -8, 0},   {"flatness.spread", "bels", 0, 4},
    {"rolloff.mean", "log2(Hz/1000)", -5, 4.5},    {"rolloff.spread", "octaves", 0, 3},
    {"band.1", "dB re total", -90, 0},             {"band.2", "dB re total", -90, 0},
    {"band.3", "dB re total", -90, 0},             {"band.4", "dB re total", -90, 0},
    {"band.5", "dB re total", -90, 0},             {"band.6", "dB re total", -90, 0},
    {"band.7", "dB re total", -90, 0},             {"band.8", "dB re total", -90, 0},
    {"band.9", "dB re total", -90, 0},             {"band.10", "dB re total", -90, 0},
    {"band.11", "dB re total", -90, 0},            {"band.12", "dB re total", -90, 0},
    {"attack", "log2(s)", -10, 5},                 {"decay", "log2(s)", -10, 5},
    {"sustain", "dB re peak", -60, 0},             {"release", "log2(s)", -10, 5},
    {"pitchedness", "0..1", 0, 1},                 {"inharmonicity", "0..0.5", 0, 0.5},
    {"width", "0..1", 0, 1},                       {"loudness", "LUFS", -70, 0},
    {"movement.rate", "log2(Hz)", -3.4, 5},        {"movement.depth", "dB", 0, 30},
}};

std::string_view vector_doc_text() noexcept { return embedded_vector_doc; }

std::variant<VectorNorm, std::string> read_vector_doc(std::string_view text) {
  nlohmann::json doc;
  try {
    // Malformed text throws in the parser; the catch turns that into the same error text channel
    // as the other failures.
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what());
  }
  if (!doc.is_object()) return std::string("missing array `mean`");
  VectorNorm norm;
  auto mean = read_term_array(doc, "mean");
  if (auto* e = std::get_if<std::string>(&mean)) return *e;
  auto sd = read_term_array(doc, "sd");
  if (auto* e = std::get_if<std::string>(&sd)) return *e;
  norm.mean = std::get<0>(mean);
  norm.sd = std::get<0>(sd);
  // Tested after the narrowing to float, so a tiny positive number that rounds to zero is refused
  // too. The negated comparison would also catch NaN.
  for (std::size_t k = 0; k < 32; ++k)
    if (!(norm.sd[k] > 0.0f)) return "sd[" + std::to_string(k) + "] must be positive";
  return norm;
}

AnalysisVector normalise_terms(const std::array<double, 32>& raw, const VectorNorm& norm) {
  AnalysisVector v{};
  for (std::size_t k = 0; k < 32; ++k) {
    const VectorTerm& t = kVectorTerms[k];
    // NaN is replaced first because std::clamp would pass it through. An attack of 7 is held to 5;
    // with a mean of 1 and an sd of 2 it becomes 2.
    const double x = std::isnan(raw[k]) ? t.lo : std::clamp(raw[k], t.lo, t.hi);
    v[k] = static_cast<float>((x - static_cast<double>(norm.mean[k])) / std::max(static_cast<double>(norm.sd[k]), 1e-6));
  }
  return v;
}

std::array<double, 13> band_edges_hz() noexcept {
  std::array<double, 13> e{};
  // Twelve equal steps on a logarithmic scale from 20 Hz to 20 kHz. Each edge is about 1.778 times
  // the one before, so the second lies near 35.6 Hz.
  for (std::size_t i = 0; i < 13; ++i) e[i] = 20.0 * helvix_exp2_clamped(static_cast<double>(i) * 9.965784284662087 / 12.0);
  return e;
}

// There is no bounds check: the signal must hold at least 256 * to_block samples. Callers pass a
// count of whole blocks, so a partial block at the end is left out.
std::vector<double> rms_envelope(std::span<const double> signal, std::size_t from_block, std::size_t to_block) {
  std::vector<double> env;
  for (std::size_t b = from_block; b < to_block; ++b) {
    double s = 0.0;
    for (std::size_t i = 0; i < 256; ++i) s += signal[256 * b + i] * signal[256 * b + i];
    const double m = s / 256.0;
    env.push_back(m > 0.0 ? std::sqrt(m) : 0.0);
  }
  return env;
}

// Returns attack, decay and release in seconds and sustain in dB below the peak, with times in
// whole 256-sample blocks and at least one block. For levels 0.2, 1, 0.5, 0.5, 0.5, 0.04 the peak
// is block 1 and the median from there to block 4 is 0.5: attack is two blocks, decay one, sustain
// about -6 dB and release one.
std::array<double, 4> envelope_times(std::span<const double> e, double rate) {
  const double dt = 256.0 / rate;
  const std::size_t n = e.size();
  double peak = 0.0;
  for (double v : e) peak = std::max(peak, v);
  // Settles the empty and silent cases before anything divides by the peak or indexes a block.
  if (n == 0 || peak <= 1e-12) return {dt, dt, -60.0, dt};
  // Finds j, the first block at the peak, k, the first to reach a tenth of it, and h, the last one
  // at or above a tenth.
  std::size_t j = 0, k = 0, h = 0;
  while (j < n && !(e[j] >= peak)) ++j;
  while (k < n && !(e[k] >= 0.1 * peak)) ++k;
  for (std::size_t i = 0; i < n; ++i)
    if (e[i] >= 0.1 * peak) h = i;
  if (h < j) h = j;
  std::vector<double> sorted(e.begin() + static_cast<std::ptrdiff_t>(j), e.begin() + static_cast<std::ptrdiff_t>(h + 1));
  std::sort(sorted.begin(), sorted.end());
  // The median from the peak to the last loud block serves as the sustain level, so a brief peak
  // or dip hardly moves it. An even count takes the upper of the two middle values.
  const double med = sorted[(h - j + 1) / 2];
  const double t = std::isnan(med) ? 1e-12 : std::max(med, 1e-12);
  const double attack = dt * static_cast<double>(j - k + 1);
  const double sustain = std::clamp(20.0 * helvix_log10_checked(std::max(t / peak, 1e-30)), -60.0, 0.0);
  // Decay ends at the first block no more than 12.2 percent above the sustain level, or at h if
  // none gets there.
  std::size_t m = j;
  while (m != h && e[m] > 1.122 * t) ++m;
  const double decay = m - j <= 1 ? dt : dt * static_cast<double>(m - j);
  std::size_t F = j;
  for (std::size_t i = j + 1; i <= h; ++i)
    if (e[i] >= 0.707 * t) F = i;
  // A sound that is cut off before it falls to a tenth of its sustain level has its release
  // counted to the end of the envelope.
  std::size_t G = n;
  for (std::size_t i = std::max(j, F) + 1; i < n; ++i)
    if (e[i] <= 0.1 * t) {
      G = i;
      break;
    }
  const double release = G - F <= 1 ? dt : dt * static_cast<double>(G - F);
  return {attack, decay, sustain, release};
}

std::array<double, 32> vector_terms(std::span<const float> left, std::span<const float> right, float rate_f) {
  std::array<double, 32> terms = default_terms();
  const double rate = rate_f;
  // Written as a negation so that a NaN rate also returns the defaults.
  if (!(rate > 1000.0)) return terms;
  const std::size_t cap = static_cast<std::size_t>(std::floor(30.0 * rate));
  const std::size_t nL = std::min(cap, left.size()), nR = std::min(cap, right.size());
  // An empty right channel means mono; otherwise the shorter channel sets the length. Only the
  // first 30 seconds are analysed.
  const std::size_t n = right.empty() ? nL : std::min(nL, nR);
  if (n == 0) return terms;
  const float loud = loudness_lufs(left.subspan(0, nL), right.subspan(0, nR), rate_f);
  terms[kLoudness] = std::isnan(loud) ? -70.0 : std::max(static_cast<double>(loud), -70.0);

  std::vector<double> mid(n);
  double side_sum = 0.0, mid_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double a = left[i], b = right.empty() ? left[i] : right[i];
    // A single NaN or infinity would otherwise spread through every sum built on the mid signal.
    if (!std::isfinite(a)) a = 0.0;
    if (!std::isfinite(b)) b = 0.0;
    mid[i] = (a + b) / 2.0;
    side_sum += ((a - b) / 2.0) * ((a - b) / 2.0);
    mid_sum += mid[i] * mid[i];
  }
  if (side_sum + mid_sum > 1e-20) {
    // The share of energy in the side signal: equal channels give 0, opposite ones 1, and sound in
    // one channel alone gives the root of 0.5, about 0.707.
    const double q = side_sum / (side_sum + mid_sum);
    terms[kWidth] = q > 0.0 ? std::sqrt(q) : 0.0;
  }

  // Frames inside the signal (or zero-padded for short ones).
  std::size_t j_first = 0, j_last = 0;
  // Long signals skip frames near both ends: 4096 samples use frames 4 to 12. Shorter ones use
  // every frame from 0, so 1000 samples use 0 to 3.
  if (n > 4095) {
    j_first = 4;
    j_last = (n - 1024) / 256;
  } else {
    j_last = (n + 255) / 256 - 1;
  }
  // Despite its name this is bins per hertz: at 48000 Hz it is about 0.0427, so one bin spans
  // about 23.4 Hz.
  const double kHz = 2048.0 / rate;
  const std::array<double, 13> edges = band_edges_hz();
  std::array<std::size_t, 13> edge_bins{};
  // Bands run from one edge up to but not including the next, so no bin counts twice. Low edges
  // can share a bin at high rates: at 96000 Hz the first two both land on 1 and band 1 stays
  // empty.
  for (std::size_t i = 0; i < 13; ++i)
    edge_bins[i] = static_cast<std::size_t>(std::clamp(std::ceil(edges[i] * kHz), 1.0, 1024.0));
  const std::size_t lo = static_cast<std::size_t>(std::max(std::ceil(20.0 * kHz), 1.0));
  const double fmax = std::min(0.5 * rate * 0.999, 20000.0);
  std::size_t hi = static_cast<std::size_t>(std::min(std::floor(fmax * kHz), 1023.0));
  // Keeps at least two bins in the flatness range, so N cannot reach zero.
  if (hi < lo + 1) hi = lo + 1;
  const double N = static_cast<double>(hi - lo + 1);

  SpectrumAnalyser analyser = spectrum_analyser_new();
  SpectrumFrame frame = spectrum_frame_new();
  const std::span<const float> l = left.subspan(0, n);
  const std::span<const float> r = right.empty() ? std::span<const float>() : right.subspan(0, std::min(nR, nL));
  std::vector<FrameFeatures> features;
  std::vector<double> prev(1025, 0.0), acc(1025, 0.0);
  bool prev_valid = false;
  for (std::size_t j = j_first; j <= j_last; ++j) {
    spectrum_frame_pair(analyser, l, r.empty() ? r : r.subspan(0, n), j, frame);
    const std::vector<double>& mag = frame.mag;
    FrameFeatures ff;
    double S = 0, E = 0, C1 = 0, C2 = 0;
    // Starts at 1 to keep the constant offset in bin 0 out of every sum.
    for (std::size_t k = 1; k <= 1024; ++k) {
      const double f = static_cast<double>(k) / kHz;
      S += mag[k];
      E += mag[k] * mag[k];
      C1 += f * mag[k];
      C2 += f * f * mag[k];
    }
    ff.energy = E;
    const bool valid = E > 1e-20 && S > 1e-12;
    if (valid) {
      ff.centroid = C1 / S;
      // Mean square less squared mean; rounding can push it just below zero when one bin holds
      // nearly everything, hence the test before the root.
      const double radicand = C2 / S - ff.centroid * ff.centroid;
      ff.spread = radicand > 0.0 ? std::sqrt(radicand) : 0.0;
      double run = 0.0;
      ff.rolloff = fmax;
      for (std::size_t k = 1; k <= 1024; ++k) {
        const double p = mag[k] * mag[k];
        // The frequency below which 85 percent of the energy lies, interpolated within the bin.
        // With E at 1, a run of 0.8 before bin 10 and 0.1 in it, half the bin is needed, giving
        // position 9.5.
        if (run + p >= 0.85 * E) {
          const double frac = p > 0.0 ? (0.85 * E - run) / p : 0.0;
          ff.rolloff = (static_cast<double>(k) - 1.0 + frac) / kHz;
          break;
        }
        run += p;
      }
      double A = 0.0;
      for (std::size_t k = lo; k <= hi; ++k) A += mag[k] * mag[k];
      // A floor relative to the mean bin energy. It stops empty bins from driving the geometric
      // mean to zero and keeps the flatness from falling below about -8.
      const double eps = 1e-8 * A / N;
      double product = 1.0, exps = 0.0;
      for (std::size_t k = lo; k <= hi; ++k) {
        int e2 = 0;
        // Builds the geometric mean as one product with its exponent kept apart, which needs a
        // single logarithm at the end. Each factor lies in 1..2, and beyond 1e150 the product is
        // scaled by 2^-400 with 400 added to the exponent, so it cannot overflow.
        const double m = std::frexp(mag[k] * mag[k] + eps, &e2);
        product *= 2.0 * m;
        exps += e2 - 1;
        if (product > 1e150) {
          product *= std::ldexp(1.0, -400);
          exps += 400.0;
        }
      }
      const double ln_gm = (exps * kLn2 + log2_of(product) * kLn2) / N;
      const double ln_am = log2_of((A + N * eps) / N) * kLn2;
      // Geometric over arithmetic mean as a base-10 logarithm: near 0 for an even, noise-like
      // spectrum and strongly negative for a few clear lines.
      ff.flatness = (ln_gm - ln_am) * 0.4342944819032518;
      for (std::size_t b = 0; b < 12; ++b)
        for (std::size_t k = edge_bins[b]; k < edge_bins[b + 1]; ++k) ff.bands[b] += mag[k] * mag[k];
      // Compares magnitudes divided by their sum, so a change of level alone gives no flux. It
      // needs a valid frame just before; after a silent one there is nothing to compare with.
      if (prev_valid) {
        double s = 0.0;
        for (std::size_t k = 1; k <= 1024; ++k) s += (mag[k] / S - prev[k]) * (mag[k] / S - prev[k]);
        ff.flux = std::sqrt(s);
      }
      for (std::size_t k = 1; k <= 1024; ++k) prev[k] = mag[k] / S;
    }
    prev_valid = valid;
    if (E > 0.0)
      for (std::size_t k = 0; k <= 1024; ++k) acc[k] += mag[k];
    features.push_back(ff);
  }

  double maxE = 0.0;
  for (const FrameFeatures& f : features) maxE = std::max(maxE, f.energy);
  if (maxE <= 1e-20) return terms;
  std::vector<std::size_t> active;
  std::vector<std::uint8_t> is_active(features.size(), 0);
  // Frames more than 60 dB below the loudest are left out, so pauses and tails do not pull the
  // averages.
  for (std::size_t i = 0; i < features.size(); ++i)
    if (features[i].centroid > 0.0 && features[i].energy >= 1e-6 * maxE) active.push_back(i), is_active[i] = 1;

  const auto over_active = [&](auto value) {
    std::vector<double> v;
    for (std::size_t i : active) v.push_back(value(features[i]));
    return mean_spread(v);
  };
  std::tie(terms[kCentroidMean], terms[kCentroidSpread]) = over_active([](const FrameFeatures& f) { return octaves_of(f.centroid); });
  std::tie(terms[kSpreadMean], terms[kSpreadSpread]) = over_active([](const FrameFeatures& f) { return octaves_of(f.spread); });
  {
    // Only pairs of neighbouring active frames count, since flux measures a change between two
    // frames. The added 0.001 puts the floor at -3.
    std::vector<double> flux;
    for (std::size_t i : active)
      if (i > 0 && is_active[i - 1]) flux.push_back(helvix_log10_checked(features[i].flux + 0.001));
    if (flux.empty()) terms[kFluxMean] = -3, terms[kFluxSpread] = 0;
    else std::tie(terms[kFluxMean], terms[kFluxSpread]) = mean_spread(flux);
  }
  std::tie(terms[kFlatnessMean], terms[kFlatnessSpread]) = over_active([](const FrameFeatures& f) { return f.flatness; });
  std::tie(terms[kRolloffMean], terms[kRolloffSpread]) = over_active([](const FrameFeatures& f) { return octaves_of(f.rolloff); });

  std::array<double, 12> B{};
  double T = 0.0;
  for (std::size_t i : active)
    for (std::size_t b = 0; b < 12; ++b) B[b] += features[i].bands[b];
  for (double v : B) T += v;
  // The added 1e-9 sets the floor at -90 dB. A band with half of the energy reads about -3 dB.
  for (std::size_t b = 0; b < 12; ++b) terms[kBand1 + b] = T > 0.0 ? 10.0 * helvix_log10_checked(std::max(B[b] / T + 1e-9, 1e-60)) : -90.0;

  std::vector<double> env;
  // Less than one whole block would give an empty envelope, so the entire signal becomes one
  // entry.
  if (n < 256) {
    double s = 0.0;
    for (double v : mid) s += v * v;
    env.push_back(std::sqrt(s / static_cast<double>(n)));
  } else {
    env = rms_envelope(mid, 0, n / 256);
  }
  const std::array<double, 4> adsr = envelope_times(env, rate);
  // Times are held to at least a millisecond, about -9.97 on this scale, just inside the term's
  // range.
  terms[kAttack] = log2_of(std::max(adsr[0], 0.001));
  terms[kDecay] = log2_of(std::max(adsr[1], 0.001));
  terms[kSustain] = adsr[2];
  terms[kRelease] = log2_of(std::max(adsr[3], 0.001));

  const std::vector<PitchFrame> pf = pitch_frames(mid, rate, 8, 8192);
  if (!pf.empty()) {
    double s = 0.0;
    // Unvoiced frames add nothing but still count in the divisor: three frames of clarity 0.9 and
    // one unvoiced give 0.675.
    for (const PitchFrame& f : pf) s += f.voiced ? f.clarity : 0.0;
    terms[kPitchedness] = s / static_cast<double>(pf.size());
  }

  // Without a clear pitch or usable peaks the term stays at its maximum.
  terms[kInharmonicity] = 0.5;
  if (const auto f0 = pitch_summary(pf, 0.5)) {
    double amax = 0.0;
    for (std::size_t k = 1; k <= 1024; ++k) amax = std::max(amax, acc[k]);
    if (amax > 0.0) {
      const std::size_t kmax =
          static_cast<std::size_t>(std::min(std::floor(std::min(0.45 * rate, 8000.0) * kHz), 1023.0));
      struct Peak {
        double freq, amp;
      };
      std::vector<Peak> peaks;
      for (std::size_t k = 2; k + 1 <= kmax && k < kmax; ++k) {
        // Strict on the left and loose on the right, so two equal neighbouring bins count as one
        // peak, at the first of them.
        if (!(acc[k] > 0.001 * amax && acc[k] > acc[k - 1] && acc[k] >= acc[k + 1])) continue;
        const double a = log2_of(std::max(acc[k - 1], 1e-12)), b = log2_of(acc[k]), c = log2_of(std::max(acc[k + 1], 1e-12));
        // Fits a parabola through three log magnitudes to place the peak between bins: 1, 3, 2
        // gives a den of -3 and a shift of about 0.17 towards the louder right side.
        const double den = a - 2.0 * b + c;
        const double d = den < 0.0 ? 0.5 * (a - c) / den : 0.0;
        peaks.push_back({(static_cast<double>(k) + d) / kHz, acc[k]});
      }
      std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& x, const Peak& y) { return x.amp > y.amp; });
      if (peaks.size() > 64) peaks.resize(64);
      double weighted = 0.0, amps = 0.0;
      for (const Peak& p : peaks) {
        // The distance to the nearest whole multiple of the pitch, weighted by amplitude: 205 Hz
        // over 100 Hz is 2.05, which is 0.05 off. Peaks under 0.8 of the pitch are ignored.
        const double ratio = p.freq / f0->first;
        if (!(ratio >= 0.8)) continue;
        const double h = std::max(std::floor(ratio + 0.5), 1.0);
        weighted += std::fabs(ratio - h) * p.amp;
        amps += p.amp;
      }
      if (amps > 0.0) terms[kInharmonicity] = std::min(weighted / amps, 0.5);
    }
  }

  std::vector<double> traj;
  // Joins level and brightness in one curve, an octave of centroid counting as much as 6 dB, so
  // tremolo and filter sweeps both show as movement.
  for (std::size_t i : active)
    traj.push_back(10.0 * helvix_log10_checked(std::max(features[i].energy, 1e-60)) + 6.0 * octaves_of(features[i].centroid));
  const double fr = rate / 256.0;
  const double dur = static_cast<double>(traj.size()) / fr;
  if (traj.size() >= 8 && dur >= 0.5) {
    const std::size_t W = std::max<std::size_t>(static_cast<std::size_t>(std::floor(2.0 * fr)), 3);
    const std::size_t h = W / 2;
    const std::size_t len = traj.size();
    // Running sums make each window's mean a single subtraction, whatever the window length.
    std::vector<double> prefix(len + 1, 0.0);
    for (std::size_t i = 0; i < len; ++i) prefix[i + 1] = prefix[i] + traj[i];
    std::vector<double> d(len);
    double sq = 0.0;
    for (std::size_t i = 0; i < len; ++i) {
      // Stops at 0 instead of wrapping the unsigned index; near both ends the window is shorter,
      // and the mean divides by its real size. Taking out this moving mean of about two seconds
      // leaves the faster movement.
      const std::size_t from = i - std::min(i, h), to = std::min(i + h + 1, len);
      d[i] = traj[i] - (prefix[to] - prefix[from]) / static_cast<double>(to - from);
      sq += d[i] * d[i];
    }
    const double ms = sq / static_cast<double>(len);
    const double depth = ms > 0.0 ? std::sqrt(ms) : 0.0;
    double move_rate = 0.1;
    if (depth >= 0.2) {
      // A cycle counts on rising above thr, and the next only after a fall below -thr, so small
      // ripples are not counted. With thr at 0.5, the values 0.6, 0.2, 0.7, -0.6, 0.6 make two
      // cycles.
      const double thr = std::max(depth / 4.0, 0.1);
      bool high = false;
      double cycles = 0.0;
      for (double v : d) {
        if (!high && v > thr) {
          cycles += 1.0;
          high = true;
        } else if (high && v < -thr) {
          high = false;
        }
      }
      move_rate = std::max(cycles / dur, 0.1);
    }
    terms[kMovementRate] = log2_of(move_rate);
    terms[kMovementDepth] = std::min(depth, 30.0);
  }
  return terms;
}

MaterialAnalysis analyse_vector(const Recording& recording) {
  const std::size_t ch = recording.frame_channels();
  const double rate = recording.rate;
  const std::variant<VectorNorm, std::string> doc = read_vector_doc(vector_doc_text());
  // The table comes with the program, not from the user, so a bad one is treated as a broken
  // invariant and not returned as an error.
  if (const auto* e = std::get_if<std::string>(&doc)) broken_invariant("data/vector-v1.json is valid", *e);
  const VectorNorm& norm = std::get<VectorNorm>(doc);
  MaterialAnalysis out;
  const std::vector<float>& s = recording.samples;
  // Empty spans make vector_terms return its defaults, so the caller still gets a normalised
  // vector, but no spectra, partials or pitch are measured.
  if (!(rate > 1000.0) || s.size() < ch) {
    out.vector = normalise_terms(vector_terms({}, {}, recording.rate), norm);
    return out;
  }
  const std::size_t frames = s.size() / ch;
  const std::size_t F = std::max<std::size_t>((frames + 255) / 256, 1);
  SpectrumAnalyser analyser = spectrum_analyser_new();
  SpectrumFrame frame = spectrum_frame_new();
  PartialTracker tracker = partial_tracker_new(frames, rate);
  out.spectra.reserve(F);
  for (std::size_t j = 0; j < F; ++j) {
    // One pass feeds both the stored spectra and the partial tracker, which receives the frames in
    // ascending order.
    spectrum_frame_interleaved(analyser, s, ch, j, frame);
    std::vector<float> mags(1025);
    for (std::size_t k = 0; k < 1025; ++k) mags[k] = static_cast<float>(frame.mag[k]);
    out.spectra.push_back(std::move(mags));
    partial_tracker_push(tracker, j, frame);
  }
  std::vector<double> mono(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // Only the first two channels are heard; a mono recording uses its single channel twice.
    double x0 = s[i * ch], x1 = ch >= 2 ? s[i * ch + 1] : x0;
    if (!std::isfinite(x0)) x0 = 0.0;
    if (!std::isfinite(x1)) x1 = 0.0;
    mono[i] = (x0 + x1) / 2.0;
  }
  out.partials = partial_tracker_finish(tracker, 512);
  // A negative energy means that no loudest frame was found, so there is no place to measure the
  // partials again. Frames advance by 256 samples, which turns the frame number into a sample
  // position.
  if (tracker.loudest_energy >= 0.0) {
    refine_partials(out.partials, mono, tracker.loudest_frame * 256, rate);
    // Re-measuring can move a partial past a close neighbour; the record keeps ascending frequency.
    std::stable_sort(out.partials.begin(), out.partials.end(),
                     [](const Partial& x, const Partial& y) { return x.freq_hz < y.freq_hz; });
  }
  if (const auto p = pitch_summary(pitch_frames(mono, rate, 5, 16384), 0.8)) out.pitch_hz = static_cast<float>(p->first);
  const std::size_t limit = std::min(frames, static_cast<std::size_t>(std::floor(30.0 * rate)));
  std::vector<float> left(limit), right;
  for (std::size_t i = 0; i < limit; ++i) left[i] = s[i * ch];
  // For mono, right stays empty, which vector_terms takes as a single channel and gives a width of
  // 0.
  if (ch >= 2) {
    right.resize(limit);
    for (std::size_t i = 0; i < limit; ++i) right[i] = s[i * ch + 1];
  }
  out.vector = normalise_terms(vector_terms(left, right, recording.rate), norm);
  return out;
}

}  // namespace vesk::helvix
