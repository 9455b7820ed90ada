#include "helvix/fx/reverb_unit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "helvix/dsp/biquad.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/series_math.h"
#include "helvix/dsp/smoother.h"
#include "helvix/dsp/turn_rows.h"
#include "base/splitmix.h"
#include "base/wide_kernels.h"
#include "helvix/fx/biquad_state.h"
#include "helvix/fx/reverb_loop_hold.h"
#include "helvix/fx/ring_prefetch.h"
#include "helvix/fx/unit_helpers.h"
#include "helvix/fx/unit_preset.h"

namespace vesk::helvix {

namespace {

constexpr std::size_t kLines = 8;
constexpr std::size_t kReverbBands = 6;
constexpr std::size_t kGrid = 38;
constexpr std::size_t kTaps = 14;
constexpr double kBaseLengths[kLines] = {1009, 1181, 1373, 1609, 1877, 2203, 2557, 3001};
constexpr double kDiffuserDelays[4] = {149, 211, 293, 421};
constexpr float kDefaultFreqs[kReverbBands] = {100, 250, 630, 1600, 4000, 10000};
constexpr float kDefaultGains[kReverbBands] = {1, 0.5f, 0, -1, -2.5f, -4};

constexpr const char* kReverbKeys[21] = {"mode",       "size",       "decay",      "predelay",   "damp",       "width",
                                   "mix",        "duck",       "freeze",     "rate1.freq", "rate2.freq", "rate3.freq",
                                   "rate4.freq", "rate5.freq", "rate6.freq", "rate1.gain", "rate2.gain", "rate3.gain",
                                   "rate4.gain", "rate5.gain", "rate6.gain"};
constexpr float kReverbDefaults[21] = {2, 0.45f, 2.2f, 0.024f, 0.55f, 1, 0.3f, 0, 0, 100, 250, 630, 1600, 4000, 10000,
                                 1, 0.5f, 0, -1, -2.5f, -4};
enum Key { Mode, Size, Decay, Predelay, Damp, Width, Mix, Duck, Freeze, Freq1, Gain1 = Freq1 + 6 };

double unit_of(std::uint64_t z) noexcept { return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0); }

// The sample `back` places before the write position, for 1 <= back < size (every caller clamps
// into that range, where the wrap is one subtraction).
float read_ring(const std::vector<float>& ring, std::size_t write, std::size_t back) noexcept {
  const std::size_t n = ring.size();
  return ring[write >= back ? write - back : write + n - back];
}

// A ring with its write position. It holds samples already flushed (flush_sample), so that reads
// need not flush them again.
struct Ring {
  std::vector<float> data;
  std::size_t write = 0;
  void push_flushed(float x) noexcept {
    data[write] = x;
    write = write + 1 == data.size() ? 0 : write + 1;
  }
  // push() of x[0..r) in order: the stretches up to the ring's end and from its start, each without
  // the wrap test per sample.
  void push_run(const float* x, std::size_t r) noexcept {
    const std::size_t n = data.size();
    while (r > 0) {
      const std::size_t q = std::min(r, n - write);
      float* at = data.data() + write;
      std::size_t j = 0;
      // Eight at a time (the wide build's width; the portable one takes each as two halves), then four.
      for (; j + 8 <= q; j += 8) {
        FloatLanes8 v;
        std::memcpy(&v, x + j, sizeof v);
        v = keep_lanes(v);  // flush_sample, lane by lane
        std::memcpy(at + j, &v, sizeof v);
      }
      for (; j + 4 <= q; j += 4) {
        FloatLanes v;
        std::memcpy(&v, x + j, sizeof v);
        v = keep_lanes(v);
        std::memcpy(at + j, &v, sizeof v);
      }
      for (; j < q; ++j) at[j] = flush_sample(x[j]);
      write = write + q == n ? 0 : write + q;
      x += q;
      r -= q;
    }
  }
  // The r samples from position `from` on: in place when they lie before the ring's end, else
  // copied with the wrap into scratch (zeros after them up to `padded`, padded >= r).
  const float* view(std::size_t from, std::size_t r, float* scratch, std::size_t padded) const noexcept {
    const std::size_t n = data.size();
    if (from + padded <= n) return data.data() + from;
    for (std::size_t j = 0; j < padded; ++j) scratch[j] = j < r ? data[from + j < n ? from + j : from + j - n] : 0.0f;
    return scratch;
  }
  void clear() noexcept {
    std::fill(data.begin(), data.end(), 0.0f);
    write = 0;
  }
};

// Samples a unit call takes through each stage at once (the sound passes stage by stage over such a
// run). The predelay and early rings hold this many samples more than their reads reach, so that a
// run's writes land before its reads without overwriting what those reads need.
constexpr std::size_t kRun = 16;

// Linear read `delay` samples back from write position `write` (the sample just written is 1 back).
float tap_linear(const Ring& ring, std::size_t write, double delay, double max) noexcept {
  delay = delay > max ? max : std::max(delay, 1.0);
  const auto m = static_cast<std::size_t>(delay);
  const std::size_t last = ring.data.size() - 1;
  const float a = read_ring(ring.data, write, std::clamp<std::size_t>(m, 1, last));
  const float b = read_ring(ring.data, write, std::clamp<std::size_t>(m + 1, 1, last));
  return a + (b - a) * static_cast<float>(delay - static_cast<double>(m));
}

struct Diffuser {
  Ring ring;
  std::size_t delay = 4;
  // x[0..r) through the allpass, r <= kRun. A sample reads what was written `delay` samples before
  // it, so pieces of at most `delay` samples read only samples from before the piece: each piece
  // reads first, then computes and writes (the same values, in the same order, as one by one).
  void run(float* x, std::size_t r, float g) noexcept {
    const std::size_t n = ring.data.size();
    const std::size_t back = std::clamp<std::size_t>(delay, 1, n - 1);
    const std::size_t from = ring.write >= back ? ring.write - back : ring.write + n - back;
    if (r == kRun && back >= kRun && from + kRun <= n && ring.write + kRun <= n) {
      // A whole run (the usual one) as one piece whose reads and writes lie before the ring's end:
      // the reads taken first (they may lie where the writes go), eight samples a vector.
      float* data = ring.data.data();
      FloatLanes8 d0, d1, v0, v1;
      std::memcpy(&d0, data + from, sizeof d0);
      std::memcpy(&d1, data + from + 8, sizeof d1);
      std::memcpy(&v0, x, sizeof v0);
      std::memcpy(&v1, x + 8, sizeof v1);
      const FloatLanes8 gv = {g, g, g, g, g, g, g, g};
      const FloatLanes8 w0 = v0 + gv * d0, w1 = v1 + gv * d1;
      v0 = d0 - gv * w0;
      v1 = d1 - gv * w1;
      // flush_sample, lane by lane.
      const FloatLanes8 k0 = keep_lanes(w0), k1 = keep_lanes(w1);
      std::memcpy(data + ring.write, &k0, sizeof k0);
      std::memcpy(data + ring.write + 8, &k1, sizeof k1);
      std::memcpy(x, &v0, sizeof v0);
      std::memcpy(x + 8, &v1, sizeof v1);
      ring.write = ring.write + kRun == n ? 0 : ring.write + kRun;
      return;
    }
    for (std::size_t p = 0; p < r;) {
      const std::size_t q = std::min(r - p, back);
      float scratch[kRun], w[kRun];
      const float* d = ring.view(ring.write >= back ? ring.write - back : ring.write + n - back, q, scratch, q);
      for (std::size_t j = 0; j < q; ++j) {
        w[j] = x[p + j] + g * d[j];
        x[p + j] = d[j] - g * w[j];
      }
      ring.push_run(w, q);
      p += q;
    }
  }
};

struct Section {
  BiquadCoefs c;
  BiquadState s;
};

// The decay shape: six band filters fitted so that each line's loss follows the decay bands.
struct DecayShape {
  float rate = 48000;
  std::array<double, kGrid> grid{};
  std::array<double, kGrid> tilt{};
  double tilt_1k = 0;
  std::array<std::array<double, kReverbBands>, kGrid> band{};
  std::array<double, kReverbBands> band_1k{};
  std::array<float, kReverbBands> freqs{};
  std::array<double, kReverbBands + 1> w{};
  float ratio = 1.0f;
  bool fitted = false;
  ReverbLoopChecks checks;  // where the lines' loops are measured (made with the rate)

  static double db(const BiquadCoefs& c, double f, float rate) { return biquad_response_db(c, static_cast<float>(f), rate); }
  BiquadCoefs band_design(std::size_t j, float f, float gain) const {
    if (j == 0) return biquad_low_shelf(f, 0.7f, gain, rate);
    if (j == kReverbBands - 1) return biquad_high_shelf(f, 0.7f, gain, rate);
    return biquad_peak(f, 0.7f, gain, rate);
  }

  void basis(const std::array<float, kReverbBands>& f) {
    const double top = std::min(0.45 * rate, 18000.0);
    for (std::size_t i = 0; i < 32; ++i) grid[i] = 30.0 * helvix_exp2_clamped(helvix_log2_checked(top / 30.0) * i / 31.0);
    for (std::size_t j = 0; j < kReverbBands; ++j) grid[32 + j] = std::clamp<double>(f[j], 30.0, top);
    const BiquadCoefs shelf = biquad_high_shelf(4000.0f, 0.7f, 3.0f, rate);
    for (std::size_t i = 0; i < kGrid; ++i) tilt[i] = db(shelf, grid[i], rate) / 3.0;
    tilt_1k = db(shelf, 1000.0, rate) / 3.0;
    for (std::size_t j = 0; j < kReverbBands; ++j) {
      const BiquadCoefs h = band_design(j, f[j], 3.0f);
      for (std::size_t i = 0; i < kGrid; ++i) band[i][j] = db(h, grid[i], rate) / 3.0;
      band_1k[j] = db(h, 1000.0, rate) / 3.0;
    }
    freqs = f;
  }

  // The wanted loss per pass relative to 1 kHz at each grid point; returns the largest decay ratio.
  float wanted(const std::array<float, kReverbBands>& gains, float damp, std::array<double, kGrid>& k) const {
    const double a = gain_to_db(std::max(1.0f - 0.6f * damp, 0.05f));
    double at_1k = a * tilt_1k;
    for (std::size_t j = 0; j < kReverbBands; ++j) at_1k += gains[j] * band_1k[j];
    double largest = 1.0;
    for (std::size_t i = 0; i < kGrid; ++i) {
      double v = a * tilt[i];
      for (std::size_t j = 0; j < kReverbBands; ++j) v += gains[j] * band[i][j];
      v -= at_1k;
      k[i] = helvix_exp2_clamped(-v * 0.1660964047443681);
      largest = std::max(largest, 1.0 / k[i]);
    }
    return static_cast<float>(largest);
  }

  void fit(const std::array<float, kReverbBands>& f, const std::array<float, kReverbBands>& gains, float damp) {
    if (!fitted || f != freqs) basis(f);
    std::array<double, kGrid> k{};
    ratio = wanted(gains, damp, k);
    double m[kReverbBands][kReverbBands] = {};
    double rhs[kReverbBands] = {};
    for (std::size_t i = 0; i < kGrid; ++i) {
      const double weight = (i < 32 ? 1.0 : 6.0) * (k[i] > 0.05 ? 1.0 / (k[i] * k[i]) : 400.0);
      for (std::size_t a = 0; a < kReverbBands; ++a) {
        for (std::size_t b = 0; b < kReverbBands; ++b) m[a][b] += weight * band[i][a] * band[i][b];
        rhs[a] += weight * (1.0 - k[i]) * band[i][a];
      }
    }
    for (std::size_t a = 0; a < kReverbBands; ++a) m[a][a] += 1e-6;
    // Cholesky factorisation, then forward and back substitution.
    double l[kReverbBands][kReverbBands] = {};
    for (std::size_t a = 0; a < kReverbBands; ++a) {
      for (std::size_t b = 0; b <= a; ++b) {
        double sum = m[a][b];
        for (std::size_t c = 0; c < b; ++c) sum -= l[a][c] * l[b][c];
        if (a == b) {
          l[a][a] = sum > 1e-12 ? std::sqrt(sum) : 1e-6;
        } else {
          l[a][b] = sum / l[b][b];
        }
      }
    }
    double y[kReverbBands] = {};
    for (std::size_t a = 0; a < kReverbBands; ++a) {
      double sum = rhs[a];
      for (std::size_t c = 0; c < a; ++c) sum -= l[a][c] * y[c];
      y[a] = sum / l[a][a];
    }
    for (std::size_t a = kReverbBands; a-- > 0;) {
      double sum = y[a];
      for (std::size_t c = a + 1; c < kReverbBands; ++c) sum -= l[c][a] * w[c];
      w[a] = sum / l[a][a];
    }
    double lowest = INFINITY;
    for (std::size_t i = 0; i < kGrid; ++i) {
      double li = 1.0;
      for (std::size_t j = 0; j < kReverbBands; ++j) li += w[j] * (band_1k[j] - band[i][j]);
      lowest = std::min(lowest, li);
    }
    w[kReverbBands] = lowest < 0.02 ? 0.02 - lowest : 0.0;
    fitted = true;
  }

  // Coefficients of one line losing x dB per pass at 1 kHz; returns the loop gain.
  float line_filter(double x, std::array<Section, kReverbBands>& sections) const {
    std::array<BiquadCoefs, kReverbBands> coefs{};
    for (std::size_t j = 0; j < kReverbBands; ++j)
      coefs[j] = band_design(j, freqs[j], static_cast<float>(std::clamp(x * w[j], -60.0, 60.0)));
    for (std::size_t j = 0; j < kReverbBands; ++j) sections[j].c = coefs[j];
    const auto [s1, c1] = sin_cos_turns(1000.0 / rate);
    const auto [s2, c2] = sin_cos_turns(2000.0 / rate);
    double gain = helvix_exp2_clamped(-x * (1.0 + w[kReverbBands]) * 0.1660964047443681);
    const double magnitude = reverb_cascade_magnitude(coefs, s1, c1, s2, c2);
    if (magnitude > 1e-12) gain /= magnitude;
    return static_cast<float>(reverb_loop_hold(checks, x, gain, coefs, freqs));
  }
};

// The eight lines' running values, one array per quantity with the lines side by side, so that a
// sample's lines run in vector lanes (each lane doing what one line did alone, in the same order).
struct LineBank {
  std::array<double, kLines> length{}, target{}, cos{}, sin{};
  std::array<std::array<double, kLines>, kReverbBands> b0{}, b1{}, b2{}, a1{}, a2{}, s1{}, s2{};
  std::array<float, kLines> gain{};
};

// What a run of the lines reads besides the bank: per sample, the modulation depth, the freeze ramp
// and the four line inputs (iL + iR, iR - iL, iL - iR, -iL - iR), each input's run of samples in a row
// of its own (four samples of an input are one load where a whole run's writes go side by side).
struct LineRun {
  Ring* rings;
  double step_cos, step_sin, read_max;
  const double* depth;
  const float* freeze;
  const float (*input)[kRun];
  std::size_t count;  // at most kRun
};

using V4 = double __attribute__((vector_size(32)));
using F4 = FloatLanes;
using F8 = FloatLanes8;
// A whole run of samples in one vector (the 32-register build's form, 512 bits).
using F16 = float __attribute__((vector_size(64)));
static_assert(sizeof(F16) == kRun * sizeof(float));
using I4 = std::int32_t __attribute__((vector_size(16)));
using L4 = std::int64_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline V4 load4(const double* p) noexcept {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store4(double* p, V4 v) noexcept { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline F4 loadf4(const float* p) noexcept {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline V4 splat(double x) noexcept { return V4{x, x, x, x}; }
[[gnu::always_inline]] inline F4 splatf(float x) noexcept { return F4{x, x, x, x}; }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// clamp4's min and max instructions; only the wide kernels (which inline it) run it. This and the
// other wide helpers take and give their vectors by reference: their callers are built without AVX,
// and clang rejects a wide vector passed or returned by value across that boundary, its calling
// convention differing.
[[gnu::target("avx2")]] static void clamp4_wide(const V4& v, const V4& l, const V4& h, V4& out) noexcept {
  out = V4(_mm256_max_pd(__m256d(l), _mm256_min_pd(__m256d(h), __m256d(v))));
}
#endif
// std::clamp, lane by lane, for lo <= hi. With Wide, as max(lo, min(hi, v)) in the instructions'
// order of operands, which is the same for every v, NaN kept: against constant bounds the compiler
// makes the tests compares and blends.
template <bool Wide>
[[gnu::always_inline]] inline V4 clamp4(V4 v, double lo, double hi) noexcept {
  const V4 l = splat(lo), h = splat(hi);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if constexpr (Wide) {
    V4 out;
    clamp4_wide(v, l, h, out);
    return out;
  }
#endif
  return v < l ? l : (h < v ? h : v);
}
// flush_state, lane by lane.
[[gnu::always_inline]] inline V4 flush_state4(V4 s) noexcept {
  using U4 = std::uint64_t __attribute__((vector_size(32)));
  return flush_state_lanes<V4, L4, U4>(s);
}
// flush_sample, lane by lane.
[[gnu::always_inline]] inline F4 flush_sample4(F4 x) noexcept { return keep_lanes(x); }
// Lane by lane a > b ? a : b and a < b ? a : b (b where either is NaN), the SSE max and min. Written
// as the instructions: against a constant bound the compiler makes the tests compares and blends.
[[gnu::always_inline]] inline F4 max_of(F4 a, F4 b) noexcept {
#if defined(__SSE__)
  return F4(_mm_max_ps(__m128(a), __m128(b)));
#else
  return a > b ? a : b;
#endif
}
[[gnu::always_inline]] inline F4 min_of(F4 a, F4 b) noexcept {
#if defined(__SSE__)
  return F4(_mm_min_ps(__m128(a), __m128(b)));
#else
  return a < b ? a : b;
#endif
}
// The lanes with their signs cleared (one mask, where x < 0 ? -x : x takes a compare and a blend).
[[gnu::always_inline]] inline F4 magnitude4(F4 x) noexcept {
  using U = std::uint32_t __attribute__((vector_size(16)));
  return __builtin_bit_cast(F4, __builtin_bit_cast(U, x) & 0x7fffffffu);
}
[[gnu::always_inline]] inline F4 to_f4(V4 v) noexcept { return __builtin_convertvector(v, F4); }
// Lane by lane (the wide build makes this one conversion of all four; __builtin_convertvector
// takes two halves and a join there).
[[gnu::always_inline]] inline V4 to_v4(F4 v) noexcept {
  return V4{static_cast<double>(v[0]), static_cast<double>(v[1]), static_cast<double>(v[2]), static_cast<double>(v[3])};
}

// Eight lanes in one vector (the 32-register build's form, where a vector holds 512 bits): the
// eight lines of a sample, or eight samples of a line.
using V8 = double __attribute__((vector_size(64)));
using L8 = std::int64_t __attribute__((vector_size(64)));

template <class V, class T>
[[gnu::always_inline]] inline V load_lanes(const T* p) noexcept {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// A row of four-lane vectors as its doubles, from the first (clang takes no element's address in a
// vector).
[[gnu::always_inline]] inline double* doubles_of(V4* row) noexcept { return reinterpret_cast<double*>(row); }
[[gnu::always_inline]] inline V8 flush_state4(V8 s) noexcept {
  using U8 = std::uint64_t __attribute__((vector_size(64)));
  return flush_state_lanes<V8, L8, U8>(s);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// clamp4_wide of eight lanes; only the 32-register kernel (which inlines it) runs it. (The bounds
// made here from lo and hi: passed as vectors, the registers went otherwise.)
[[gnu::target("avx2,avx512f,avx512vl")]] static void clamp8_wide(const V8& v, double lo, double hi, V8& out) noexcept {
  const V8 l = {lo, lo, lo, lo, lo, lo, lo, lo}, h = {hi, hi, hi, hi, hi, hi, hi, hi};
#pragma GCC diagnostic push
// The intrinsics' unused pass-through values, maybe uninitialised as the caller inlines them.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
  out = V8(_mm512_max_pd(__m512d(l), _mm512_min_pd(__m512d(h), __m512d(v))));
#pragma GCC diagnostic pop
}
#endif
// clamp4 of eight lanes.
template <bool Wide>
[[gnu::always_inline]] inline V8 clamp4(V8 v, double lo, double hi) noexcept {
  const V8 l = {lo, lo, lo, lo, lo, lo, lo, lo}, h = {hi, hi, hi, hi, hi, hi, hi, hi};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if constexpr (Wide) {
    V8 out;
    clamp8_wide(v, lo, hi, out);
    return out;
  }
#endif
  return v < l ? l : (h < v ? h : v);
}
// The f32 rounding of each lane, flushed.
[[gnu::always_inline]] inline F4 narrow_flushed(V4 v) noexcept { return flush_sample4(to_f4(v)); }
[[gnu::always_inline]] inline F8 narrow_flushed(V8 v) noexcept { return keep_lanes(__builtin_convertvector(v, F8)); }
// Each lane widened to f64 (exact).
[[gnu::always_inline]] inline V4 widen(F4 v) noexcept { return to_v4(v); }
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Eight floats widened in one conversion (__builtin_convertvector takes two halves and a join); only
// the 32-register kernel (which inlines it) runs it.
[[gnu::target("avx2,avx512f,avx512vl")]] static void widen_eight(const F8& f, V8& out) noexcept {
#pragma GCC diagnostic push
// The intrinsic's unused pass-through value, maybe or surely uninitialised as the caller inlines it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
  out = V8(_mm512_cvtps_pd(__m256(f)));
#pragma GCC diagnostic pop
}
[[gnu::always_inline]] inline V8 widen(F8 f) noexcept {
  V8 out;
  widen_eight(f, out);
  return out;
}
#else
[[gnu::always_inline]] inline V8 widen(F8 f) noexcept { return __builtin_convertvector(f, V8); }
#endif
// flush_sample of the f32 rounding of each lane, back in f64.
template <class V>
[[gnu::always_inline]] inline V flushed_f32(V v) noexcept {
  return widen(narrow_flushed(v));
}

constexpr std::size_t kGroups = kLines / 4;

// The six-point Lagrange value over the nodes -2..3 at fraction x of the points p[0..5] at those nodes
// (for whole delay m, p[o] is the sample m - 2 + o back), taken as f32 and flushed; lane by lane, so
// the lanes may be lines or samples.
template <class V, class F>
[[gnu::always_inline]] inline F lagrange6(V xv, const F* p) noexcept {
  // Weight a is the product over b != a of (x - (b - 2)) / (a - b), left to right; the divisions
  // by 1, 2 and 4 are written as the exact products they equal. Each factor's sign is taken out of
  // the products (rounding is symmetric in sign, so the magnitudes are the same) and into the sum as
  // a subtraction: weights 0, 2 and 4 are negative. The sum starts from its first product instead of
  // from +0, which can change only the sign of a zero result, and the flush makes every zero +0.
  const V d0 = xv + 2.0, d1 = xv + 1.0, d2 = xv, d3 = xv - 1.0, d4 = xv - 2.0, d5 = xv - 3.0;
  const V w0 = (((d1 * (d2 * 0.5)) * (d3 / 3.0)) * (d4 * 0.25)) * (d5 / 5.0);
  const V w1 = ((d0 * d2) * (d3 * 0.5)) * (d4 / 3.0) * (d5 * 0.25);
  const V w2 = (((d0 * 0.5) * d1) * d3) * (d4 * 0.5) * (d5 / 3.0);
  const V w3 = (((d0 / 3.0) * (d1 * 0.5)) * d2) * d4 * (d5 * 0.5);
  const V w4 = (((d0 * 0.25) * (d1 / 3.0)) * (d2 * 0.5)) * d3 * d5;
  const V w5 = (((d0 / 5.0) * (d1 * 0.25)) * (d2 / 3.0)) * (d3 * 0.5) * d4;
  const V out = ((((w1 * widen(p[1]) - w0 * widen(p[0])) - w2 * widen(p[2])) + w3 * widen(p[3])) -
                 w4 * widen(p[4])) + w5 * widen(p[5]);
  return narrow_flushed(out);
}

// A group's decay sections' input from its reads: the read times the loop gain, 0 where not finite.
[[gnu::always_inline]] inline V4 section_input(const LineBank& b, std::size_t h, F4 yv) noexcept {
  F4 u = yv * loadf4(&b.gain[4 * h]);
  // The magnitude's sign is free here: -0 and +0 compare alike, and NaN fails either way.
  u = ~(magnitude4(u) <= splatf(3.4028235e38f)) ? splatf(0.0f) : u;
  return to_v4(u);
}

// section_input of a sample's eight lines at once, gain the eight loop gains.
[[gnu::always_inline]] inline V8 section_input8(F8 gain, F8 yv) noexcept {
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  F8 u = yv * gain;
  const F8 magnitude = __builtin_bit_cast(F8, __builtin_bit_cast(U8, u) & 0x7fffffffu);
  const F8 zero = {};
  u = ~(magnitude <= 3.4028235e38f) ? zero : u;
  return widen(u);
}

// The modulated read of sample i's eight lines (two groups of four lanes): six-point Lagrange over the
// nodes -2..3 around `delay`, reading as if `ahead` more samples had been written. Gives the reads
// (flushed) and the decay sections' input (the read times the loop gain, 0 where not finite).
// With `shared`, the rings have one length (below 2^30) and one write position (they are written
// together).
[[gnu::always_inline]] inline void lines_read(const LineBank& b, const Ring* rings, bool shared, const V4* delay,
                                              std::size_t ahead, F4* yv, V4* sig) noexcept {
  V4 x[kGroups];
  F4 raw[kGroups][6];
  for (std::size_t h = 0; h < kGroups; ++h) {
    const std::size_t g = 4 * h;
    const I4 whole = __builtin_convertvector(delay[h], I4);
    x[h] = delay[h] - __builtin_convertvector(whole, V4);
    // Each lane's six samples as two vectors, newer = points 3..0 and older = points 5..2, in the
    // order of memory; then turned so that each point's four lanes form one vector.
    F4 newer[4], older[4];
    bool placed = false;
    if (shared) {
      // Each lane's newest point, w - (m - 2) with the wrap, from one vector sum.
      const std::size_t n = rings[0].data.size();
      const std::size_t w = rings[0].write + ahead >= n ? rings[0].write + ahead - n : rings[0].write + ahead;
      const auto n32 = static_cast<std::int32_t>(n);
      const I4 back = (static_cast<std::int32_t>(w) + 2) - whole;
      const I4 newest = back < 0 ? back + n32 : back;
      const I4 fits = (whole >= 3) & (whole + 3 <= n32 - 1) & (newest >= 5);
      if (fits[0] != 0 && fits[1] != 0 && fits[2] != 0 && fits[3] != 0) {
        for (std::size_t l = 0; l < 4; ++l) {
          const float* at = rings[g + l].data.data() + newest[l];
          newer[l] = loadf4(at - 3);
          older[l] = loadf4(at - 5);
        }
        placed = true;
      }
    }
    for (std::size_t l = 0; l < 4 && !placed; ++l) {
      const Ring& ring = rings[g + l];
      const float* data = ring.data.data();
      const std::size_t n = ring.data.size();
      const std::size_t last = n - 1;
      const std::size_t w = ring.write + ahead >= n ? ring.write + ahead - n : ring.write + ahead;
      const auto m = static_cast<std::size_t>(whole[l]);
      // The six samples m - 2 .. m + 3 back sit side by side unless the ring wraps inside them.
      const std::size_t newest = w >= m - 2 ? w - (m - 2) : w + n - (m - 2);
      if (m >= 3 && m + 3 <= last && newest >= 5) {
        const float* at = data + newest;
        newer[l] = loadf4(at - 3);
        older[l] = loadf4(at - 5);
      } else {
        float p[6];
        for (std::size_t o = 0; o < 6; ++o) {
          const std::size_t back = std::clamp<std::size_t>(m - 2 + o, 1, last);
          p[o] = data[w >= back ? w - back : w + n - back];
        }
        newer[l] = F4{p[3], p[2], p[1], p[0]};
        older[l] = F4{p[5], p[4], p[3], p[2]};
      }
    }
    const F4 n01 = __builtin_shufflevector(newer[0], newer[1], 0, 4, 1, 5);
    const F4 n23 = __builtin_shufflevector(newer[2], newer[3], 0, 4, 1, 5);
    const F4 n01h = __builtin_shufflevector(newer[0], newer[1], 2, 6, 3, 7);
    const F4 n23h = __builtin_shufflevector(newer[2], newer[3], 2, 6, 3, 7);
    const F4 f01 = __builtin_shufflevector(older[0], older[1], 0, 4, 1, 5);
    const F4 f23 = __builtin_shufflevector(older[2], older[3], 0, 4, 1, 5);
    raw[h][3] = __builtin_shufflevector(n01, n23, 0, 1, 4, 5);
    raw[h][2] = __builtin_shufflevector(n01, n23, 2, 3, 6, 7);
    raw[h][1] = __builtin_shufflevector(n01h, n23h, 0, 1, 4, 5);
    raw[h][0] = __builtin_shufflevector(n01h, n23h, 2, 3, 6, 7);
    raw[h][5] = __builtin_shufflevector(f01, f23, 0, 1, 4, 5);
    raw[h][4] = __builtin_shufflevector(f01, f23, 2, 3, 6, 7);
  }
  for (std::size_t h = 0; h < kGroups; ++h) {
    yv[h] = lagrange6(x[h], raw[h]);
    sig[h] = section_input(b, h, yv[h]);
  }
}

// lines_read of a whole run of kRun samples on rings with one length and write position, line by
// line with four samples side by side (each sample and line gets lines_read's operations): where
// every line's whole delay holds over the run and its points lie before the ring's end without a
// wrap, each point of four samples is one load, and only the fractions and results are turned
// between samples and lines. Returns false, having read nothing, where that does not hold. With
// Eight, eight samples of a line go side by side (each point one load of eight), and each sample's
// eight lines take their section input in one vector. The reads also go to rows, a row per line, as
// they come out line by line.
template <bool Eight>
[[gnu::always_inline]] inline bool lines_read_by_line(const LineBank& b, const Ring* rings, const V4 (*delay)[kGroups],
                                                      F4 (*yv)[kGroups], V4 (*sig)[kGroups],
                                                      float (*rows)[kRun]) noexcept {
  const std::size_t n = rings[0].data.size();
  const std::size_t w = rings[0].write;
  // Each line's newest point of sample 0, as an address.
  const float* newest[kLines];
  for (std::size_t h = 0; h < kGroups; ++h) {
    const I4 whole = __builtin_convertvector(delay[0][h], I4);
    I4 same = __builtin_convertvector(delay[1][h], I4) == whole;
    for (std::size_t i = 2; i < kRun; ++i) same &= __builtin_convertvector(delay[i][h], I4) == whole;
    if ((same[0] & same[1] & same[2] & same[3]) == 0) return false;
    for (std::size_t l = 0; l < 4; ++l) {
      // Sample 0's newest point, m - 2 back from the write position (lines_read's, ahead 0); sample
      // i's is i after it.
      const auto m = static_cast<std::size_t>(whole[l]);
      if (!(m >= 3 && m + 3 <= n - 1)) return false;
      const std::size_t first = w >= m - 2 ? w - (m - 2) : w + n - (m - 2);
      if (!(first >= 5 && first + kRun <= n)) return false;
      newest[4 * h + l] = rings[4 * h + l].data.data() + first;
      // The next run reads about kRun on: its points past this run's newest are new to it.
      if (first + 2 * kRun <= n) prefetch_samples(newest[4 * h + l] + kRun, kRun);
    }
  }
  // Samples 4q.. of group h's lines as rows of four lanes: the fractions by line, the results back by
  // sample.
  const auto fractions = [&] [[gnu::always_inline]](std::size_t h, std::size_t q, V4 (&x)[4]) noexcept {
    for (std::size_t s = 0; s < 4; ++s) {
      const V4 d = delay[4 * q + s][h];
      x[s] = d - __builtin_convertvector(__builtin_convertvector(d, I4), V4);
    }
    turn_rows(x);
  };
  if constexpr (Eight) {
    // Both groups of eight samples, then each sample's eight lines as one vector for the section input.
    const F8 gain = load_lanes<F8>(b.gain.data());
    for (std::size_t q = 0; q < kRun / 4; q += 2) {
      F4 ya[kGroups][4], yb[kGroups][4];
      for (std::size_t h = 0; h < kGroups; ++h) {
        V4 xa[4], xb[4];
        fractions(h, q, xa);
        fractions(h, q + 1, xb);
#pragma GCC unroll 4
        for (std::size_t l = 0; l < 4; ++l) {
          const float* at = newest[4 * h + l] + 4 * q;
          F8 p[6];
          for (std::size_t o = 0; o < 6; ++o) std::memcpy(&p[o], at - o, sizeof p[o]);
          const F8 y8 = lagrange6(V8(__builtin_shufflevector(xa[l], xb[l], 0, 1, 2, 3, 4, 5, 6, 7)), p);
          std::memcpy(&rows[4 * h + l][4 * q], &y8, sizeof y8);
          ya[h][l] = __builtin_shufflevector(y8, y8, 0, 1, 2, 3);
          yb[h][l] = __builtin_shufflevector(y8, y8, 4, 5, 6, 7);
        }
        turn_rows(ya[h]);
        turn_rows(yb[h]);
      }
      for (std::size_t s = 0; s < 4; ++s) {
        for (std::size_t half = 0; half < 2; ++half) {
          const F4(&y)[kGroups][4] = half == 0 ? ya : yb;
          const std::size_t i = 4 * (q + half) + s;
          const F8 y8 = __builtin_shufflevector(y[0][s], y[1][s], 0, 1, 2, 3, 4, 5, 6, 7);
          std::memcpy(&yv[i][0], &y8, sizeof y8);
          const V8 in = section_input8(gain, y8);
          std::memcpy(&sig[i][0], &in, sizeof in);
        }
      }
    }
    return true;
  }
  for (std::size_t h = 0; h < kGroups; ++h) {
    for (std::size_t q = 0; q < kRun / 4; ++q) {
      V4 x[4];
      for (std::size_t s = 0; s < 4; ++s) {
        const V4 d = delay[4 * q + s][h];
        x[s] = d - __builtin_convertvector(__builtin_convertvector(d, I4), V4);
      }
      turn_rows(x);
      F4 y[4];
#pragma GCC unroll 4
      for (std::size_t l = 0; l < 4; ++l) {
        const float* at = newest[4 * h + l] + 4 * q;
        const F4 p[6] = {loadf4(at), loadf4(at - 1), loadf4(at - 2), loadf4(at - 3), loadf4(at - 4), loadf4(at - 5)};
        y[l] = lagrange6(x[l], p);
        std::memcpy(&rows[4 * h + l][4 * q], &y[l], sizeof y[l]);
      }
      turn_rows(y);
      for (std::size_t s = 0; s < 4; ++s) {
        yv[4 * q + s][h] = y[s];
        sig[4 * q + s][h] = section_input(b, h, y[s]);
      }
    }
  }
  return true;
}

// One decay section of the lines g.. (as many as V has lanes) for one sample, its states held by
// the caller.
template <class V>
[[gnu::always_inline]] inline V line_section_held(const LineBank& b, std::size_t j, std::size_t g, V& s1, V& s2,
                                                  V in) noexcept {
  const V b0 = load_lanes<V>(&b.b0[j][g]), b1 = load_lanes<V>(&b.b1[j][g]), b2 = load_lanes<V>(&b.b2[j][g]);
  const V a1 = load_lanes<V>(&b.a1[j][g]), a2 = load_lanes<V>(&b.a2[j][g]);
  const V out_j = b0 * in + s1;
  s1 = flush_state4(s2 + b1 * in - a1 * out_j);
  s2 = flush_state4(b2 * in - a2 * out_j);
  return flushed_f32(out_j);
}

// One decay section's states of the lines g.. (as many as V has lanes), held over a run.
template <class V>
struct HeldSection {
  V s1, s2;
  [[gnu::always_inline]] void load(const LineBank& b, std::size_t j, std::size_t g) noexcept {
    s1 = load_lanes<V>(&b.s1[j][g]);
    s2 = load_lanes<V>(&b.s2[j][g]);
  }
  [[gnu::always_inline]] void store(LineBank& b, std::size_t j, std::size_t g) const noexcept {
    std::memcpy(&b.s1[j][g], &s1, sizeof s1);
    std::memcpy(&b.s2[j][g], &s2, sizeof s2);
  }
  [[gnu::always_inline]] V step(const LineBank& b, std::size_t j, std::size_t g, V in) noexcept {
    return line_section_held<V>(b, j, g, s1, s2, in);
  }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The magnitudes of f64 values whose f32 rounding keep_lanes keeps (1e-30 up to the largest finite
// f32, as rounded): rounding keeps the order of values, so these are a range of f64 magnitudes.
constexpr double kRoundsKeptLow = [] {
  constexpr float least = 1e-30f;
  const double below = std::bit_cast<float>(std::bit_cast<std::int32_t>(least) - 1);
  const double half = (static_cast<double>(least) + below) / 2;  // exact
  // A tie rounds to the even neighbour.
  return static_cast<float>(half) >= least ? half : std::bit_cast<double>(std::bit_cast<std::int64_t>(half) + 1);
}();
static_assert(static_cast<float>(kRoundsKeptLow) >= 1e-30f &&
              static_cast<float>(std::bit_cast<double>(std::bit_cast<std::int64_t>(kRoundsKeptLow) - 1)) < 1e-30f);
// Below the half-way point to 2^128 (a tie there rounds away from the largest f32, whose last bit is 1).
static_assert((std::bit_cast<std::uint32_t>(3.4028235e38f) & 1) == 1);
constexpr double kRoundsKeptHigh =
    std::bit_cast<double>(std::bit_cast<std::int64_t>(static_cast<double>(3.4028235e38f) + 0x1p103) - 1);
static_assert(static_cast<float>(kRoundsKeptHigh) == 3.4028235e38f);

// flushed_f32 of eight lanes, the lanes it keeps found on the f64 values beside their rounding
// (not after it): on the magnitude's bits the order is that of integers, and adding the distance
// from kRoundsKeptHigh's bits to the top carries those above it into the sign bit, so one signed
// comparison keeps the range (NaN and infinities above it too).
[[gnu::target("avx2,avx512f,avx512vl")]] inline V8 flushed_f32_8(V8 v) noexcept {
  constexpr std::int64_t kHighBits = std::bit_cast<std::int64_t>(kRoundsKeptHigh);
  constexpr std::int64_t kCarry = 0x7fffffffffffffffLL - kHighBits;
  constexpr std::int64_t kLowBits = std::bit_cast<std::int64_t>(kRoundsKeptLow) + kCarry;
  const __m512i magnitude = _mm512_and_si512(_mm512_castpd_si512(__m512d(v)), _mm512_set1_epi64(0x7fffffffffffffffLL));
  const __mmask8 kept = _mm512_cmpge_epi64_mask(_mm512_add_epi64(magnitude, _mm512_set1_epi64(kCarry)),
                                                _mm512_set1_epi64(kLowBits));
#pragma GCC diagnostic push
// The intrinsic's unused pass-through value, maybe uninitialised as the caller inlines it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
  return V8(_mm512_maskz_cvtps_pd(kept, _mm512_cvtpd_ps(__m512d(v))));
#pragma GCC diagnostic pop
}

// line_section_held of a sample's eight lines, their states held as the values before their flush
// and its lane masks (HeldSection<V8>).
[[gnu::target("avx2,avx512f,avx512vl")]] inline void line_section8(const LineBank& b, std::size_t j, V8& s1,
                                                                   __mmask8& k1, V8& s2, __mmask8& k2, const V8& in,
                                                                   V8& out) noexcept {
  V8 b0, b1, b2, a1, a2;  // (load_lanes is built for no wide target: it may not give them here)
  std::memcpy(&b0, &b.b0[j][0], sizeof b0);
  std::memcpy(&b1, &b.b1[j][0], sizeof b1);
  std::memcpy(&b2, &b.b2[j][0], sizeof b2);
  std::memcpy(&a1, &b.a1[j][0], sizeof a1);
  std::memcpy(&a2, &b.a2[j][0], sizeof a2);
  const V8 b0_in = b0 * in, b1_in = b1 * in;
  // b0 * in + s1 and s2 + b1 * in, each addend in its place.
  const V8 out_j = V8(_mm512_mask_add_pd(__m512d(b0_in), k1, __m512d(b0_in), __m512d(s1)));
  const V8 sum = V8(_mm512_mask_add_pd(__m512d(b1_in), k2, __m512d(s2), __m512d(b1_in)));
  s1 = sum - a1 * out_j;
  s2 = b2 * in - a2 * out_j;
  k1 = state_kept8(__m512d(s1));
  k2 = state_kept8(__m512d(s2));
  out = flushed_f32_8(out_j);
}

// A sample's eight lines' states of one decay section in the 32-register kernel, each held as the
// value before its flush and the flush's lane mask. A flushed state enters the next sample only as
// an addend, so the add is taken where the mask keeps the lane and left out (the other addend as it
// is) where the mask clears it: the flush off the chain's path. Adding +0 would change only the sign
// of a zero addend, and each use of that sum reaches a flush (which makes every zero +0) through
// products and subtractions that pass only the zero's sign on, so the flushed values are the same.
template <>
struct HeldSection<V8> {
  V8 s1, s2;
  __mmask8 k1, k2;
  // The stored states are flushed already: all their lanes kept.
  [[gnu::always_inline]] void load(const LineBank& b, std::size_t j, std::size_t) noexcept {
    s1 = load_lanes<V8>(&b.s1[j][0]);
    s2 = load_lanes<V8>(&b.s2[j][0]);
    k1 = k2 = 0xff;
  }
  [[gnu::always_inline]] void store(LineBank& b, std::size_t j, std::size_t) const noexcept {
    const V8 f1 = flush_state4(s1), f2 = flush_state4(s2);
    std::memcpy(&b.s1[j][0], &f1, sizeof f1);
    std::memcpy(&b.s2[j][0], &f2, sizeof f2);
  }
  [[gnu::always_inline]] V8 step(const LineBank& b, std::size_t j, std::size_t, V8 in) noexcept {
    V8 out;
    line_section8(b, j, s1, k1, s2, k2, in, out);
    return out;
  }
};
#endif

// One decay section of one group for one sample.
[[gnu::always_inline]] inline V4 line_section(LineBank& b, std::size_t j, std::size_t g, V4 in) noexcept {
  V4 s1 = load4(&b.s1[j][g]), s2 = load4(&b.s2[j][g]);
  const V4 out = line_section_held<V4>(b, j, g, s1, s2, in);
  store4(&b.s1[j][g], s1);
  store4(&b.s2[j][g], s2);
  return out;
}

// The decay sections of a run whose reads are all taken: sig[i] goes in as sample i's section
// inputs and comes out as its filtered feedback. The lines go as many to a vector as V has lanes (a
// sample's lines are side by side in sig). The sections go in chains of kChain, each chain along
// diagonals: step t takes its c-th section of sample t - c, so that the chain's sections step side
// by side, their states and the values passed between them in registers; each still sees its
// samples in order, each sample its sections in order.
template <class V>
[[gnu::always_inline]] inline void lines_sections(LineBank& b, V4 (*sig)[kGroups], std::size_t r) noexcept {
  constexpr std::size_t kWidth = sizeof(V) / sizeof(double);
  constexpr std::size_t kChain = 3;
  static_assert(kReverbBands % kChain == 0 && kLines % kWidth == 0);
  for (std::size_t h = 0; h < kLines / kWidth; ++h) {
    const std::size_t g = kWidth * h;
    // Sample t's lines g.. as one vector (the group itself where V is one group).
    const auto input = [&] [[gnu::always_inline]](std::size_t t) noexcept {
      if constexpr (std::is_same_v<V, V4>) {
        return sig[t][h];
      } else {
        return load_lanes<V>(doubles_of(sig[t]) + g);
      }
    };
    const auto output = [&] [[gnu::always_inline]](std::size_t t, V v) noexcept {
      if constexpr (std::is_same_v<V, V4>) {
        sig[t][h] = v;
      } else {
        std::memcpy(doubles_of(sig[t]) + g, &v, sizeof v);
      }
    };
    for (std::size_t j0 = 0; j0 < kReverbBands; j0 += kChain) {
      HeldSection<V> held[kChain];
      V carry[kChain] = {};
      for (std::size_t c = 0; c < kChain; ++c) held[c].load(b, j0 + c, g);
      const auto step = [&] [[gnu::always_inline]](std::size_t t, std::size_t n, auto guarded) noexcept {
        // Last section first, so that each takes the value its predecessor left at the last step.
#pragma GCC unroll 3
        for (std::size_t e = 0; e < kChain; ++e) {
          const std::size_t c = kChain - 1 - e;
          if (guarded && (c > t || t - c >= n)) continue;
          const V in = c == 0 ? input(t) : carry[c];
          const V out = held[c].step(b, j0 + c, g, in);
          if (c + 1 == kChain) {
            output(t - c, out);
          } else {
            carry[c + 1] = out;
          }
        }
      };
      // The steps where every section has a sample need no bounds. A whole run (the usual one) goes
      // written out, its bounds known at each step (the run's length passed as the constant it is),
      // without the loop or the bounds' tests.
      const auto steps = [&] [[gnu::always_inline]](std::size_t t, std::size_t n) noexcept {
        if (t + 1 >= kChain && t < n) {
          step(t, n, std::false_type{});
        } else {
          step(t, n, std::true_type{});
        }
      };
      if (r == kRun) {
#pragma GCC unroll 18
        for (std::size_t t = 0; t + 1 < kRun + kChain; ++t) steps(t, kRun);
      } else {
        for (std::size_t t = 0; t + 1 < r + kChain; ++t) steps(t, r);
      }
      for (std::size_t c = 0; c < kChain; ++c) held[c].store(b, j0 + c, g);
    }
  }
}

// A line's write from its filtered feedback f, a quarter S of the feedbacks' sum and its input:
// limited and flushed, its magnitude taken into peak (a maximum of finite values: its order is free).
[[gnu::always_inline]] inline F4 line_write_value(F4 f, F4 S, F4 in, F4& peak) noexcept {
  F4 w = (f - S) + in;
  // w < -10000 ? -10000 : (10000 < w ? 10000 : w), NaN kept for the flush.
  w = min_of(splatf(10000.0f), max_of(splatf(-10000.0f), w));
  w = flush_sample4(w);
  // Flushed, w is finite; a -0 read as +0 changes no comparison, and peak (from +0) never takes -0.
  peak = max_of(magnitude4(w), peak);
  return w;
}

// The lines' writes of one sample from their filtered feedback f: f less a quarter of its sum plus
// the input, limited and flushed; returns the largest magnitude written. With `shared`, `at` is the
// rings' one write position, stepped here (the caller keeps the rings' own positions).
[[gnu::always_inline]] inline float lines_write(Ring* rings, bool shared, std::size_t& at, const F4* fv,
                                                F4 in4) noexcept {
  float f[kLines];
  std::memcpy(f, fv, sizeof f);
  float sum = 0;
  for (const float x : f) sum += x;
  const F4 S = splatf(0.25f * sum);
  // Four at a time.
  F4 peak4 = splatf(0.0f);
  for (std::size_t h = 0; h < kGroups; ++h) {
    const F4 w = line_write_value(fv[h], S, in4, peak4);
    if (shared) {
      for (std::size_t l = 0; l < 4; ++l) rings[4 * h + l].data[at] = w[l];
    } else {
      for (std::size_t l = 0; l < 4; ++l) rings[4 * h + l].push_flushed(w[l]);
    }
  }
  if (shared) at = at + 1 == rings[0].data.size() ? 0 : at + 1;
  return std::max(std::max(peak4[0], peak4[1]), std::max(peak4[2], peak4[3]));
}

// lines_write of a whole run of kRun samples on rings with one write position, where the run's
// writes lie before the rings' end: four samples side by side a line (each sample and line gets
// lines_write's operations, each sample's sum still in line order), each line's four writes one store.
[[gnu::always_inline]] inline void lines_write_run(Ring* rings, std::size_t at, const F4 (*fv)[kGroups],
                                                   const float (*input)[kRun], float* peaks) noexcept {
  for (std::size_t q = 0; q < kRun / 4; ++q) {
    F4 f[kGroups][4], in[4];
    for (std::size_t h = 0; h < kGroups; ++h) {
      for (std::size_t s4 = 0; s4 < 4; ++s4) f[h][s4] = fv[4 * q + s4][h];
      turn_rows(f[h]);
    }
    for (std::size_t l = 0; l < 4; ++l) in[l] = loadf4(input[l] + 4 * q);
    F4 sum = splatf(0.0f);
    for (std::size_t h = 0; h < kGroups; ++h) {
      for (std::size_t l = 0; l < 4; ++l) sum += f[h][l];
    }
    const F4 S = 0.25f * sum;
    F4 peak = splatf(0.0f);
    for (std::size_t h = 0; h < kGroups; ++h) {
      for (std::size_t l = 0; l < 4; ++l) {
        const F4 w = line_write_value(f[h][l], S, in[l], peak);
        std::memcpy(rings[4 * h + l].data.data() + at + 4 * q, &w, sizeof w);
      }
    }
    std::memcpy(peaks + 4 * q, &peak, sizeof peak);
  }
}

// A run of the eight lines: each sample's glide and modulation, read, decay sections, freeze mix and
// writes. Writes each line's reads to its row of y (y[line][sample]) and each sample's peak of its
// writes to peaks. When every read of the
// run lies behind the run's own writes (the usual case: the lines are far longer than a run), the
// run's reads come first, then the sections over the whole run, then the writes; else sample by
// sample. Each value is the same either way.
// Eight (for the 32-register build only) takes the sections with the eight lines in one vector.
template <bool Wide, bool Eight>
[[gnu::always_inline]] inline void lines_all(LineBank& b, const LineRun& k, float (*y)[kRun], float* peaks) noexcept {
  const std::size_t r = k.count;
  V4 delay[kRun][kGroups];
  // The glides and phasors go as many lines to a vector as G has lanes (with Eight all eight in one),
  // and stay in registers over the run.
  using G = std::conditional_t<Eight, V8, V4>;
  using GL = std::conditional_t<Eight, L8, L4>;
  constexpr std::size_t kWidth = sizeof(G) / sizeof(double);
  constexpr std::size_t kVectors = kLines / kWidth;
  const auto every = [] [[gnu::always_inline]](GL lanes) noexcept {
    bool all = true;
    for (std::size_t l = 0; l < kWidth; ++l) all = all && lanes[l] != 0;
    return all;
  };
  GL behind_lanes = GL{} == 0;
  G len[kVectors], cosv[kVectors], sinv[kVectors], target[kVectors];
  for (std::size_t h = 0; h < kVectors; ++h) {
    len[h] = load_lanes<G>(&b.length[kWidth * h]);
    target[h] = load_lanes<G>(&b.target[kWidth * h]);
    cosv[h] = load_lanes<G>(&b.cos[kWidth * h]);
    sinv[h] = load_lanes<G>(&b.sin[kWidth * h]);
  }
  // Lengths at their targets stay there (a step of target - length = 0 adds +0): the glide's chain
  // is left out of the run then.
  GL resting_lanes = target[0] == len[0];
  for (std::size_t h = 1; h < kVectors; ++h) resting_lanes &= target[h] == len[h];
  const auto glide = [&] [[gnu::always_inline]](auto gliding) noexcept {
    // i + 3 for sample i, counted in a vector (exact: small whole numbers).
    G reach = G{} + 3.0;
    for (std::size_t i = 0; i < r; ++i) {
      for (std::size_t h = 0; h < kVectors; ++h) {
        if (gliding) len[h] += clamp4<Wide>(target[h] - len[h], -0.01, 0.01);
        const G c = cosv[h], s = sinv[h];
        cosv[h] = c * k.step_cos - s * k.step_sin;
        sinv[h] = c * k.step_sin + s * k.step_cos;
        const G d = clamp4<Wide>(len[h] + sinv[h] * k.depth[i], 3.0, k.read_max);
        std::memcpy(doubles_of(delay[i]) + kWidth * h, &d, sizeof d);
        // Sample i's newest read, m - 2 back before its own write, precedes the run when m >= i + 3.
        behind_lanes &= d >= reach;
      }
      reach += 1.0;
    }
  };
  if (every(resting_lanes)) {
    glide(std::false_type{});
  } else {
    glide(std::true_type{});
  }
  for (std::size_t h = 0; h < kVectors; ++h) {
    std::memcpy(&b.length[kWidth * h], &len[h], sizeof len[h]);
    std::memcpy(&b.cos[kWidth * h], &cosv[h], sizeof cosv[h]);
    std::memcpy(&b.sin[kWidth * h], &sinv[h], sizeof sinv[h]);
  }
  const bool behind = every(behind_lanes);
  F4 yv[kRun][kGroups];
  V4 sig[kRun][kGroups];
  bool shared = k.rings[0].data.size() < 0x40000000;
  for (std::size_t l = 1; l < kLines; ++l) {
    shared = shared && k.rings[l].data.size() == k.rings[0].data.size() && k.rings[l].write == k.rings[0].write;
  }
  // The reads put in y's rows sample by sample, where they were not put there line by line.
  const auto rows_from_samples = [&]() noexcept {
    for (std::size_t i = 0; i < r; ++i) {
      for (std::size_t l = 0; l < kLines; ++l) y[l][i] = yv[i][l / 4][l % 4];
    }
  };
  if (behind) {
    if (!(shared && r == kRun && lines_read_by_line<Eight>(b, k.rings, delay, yv, sig, y))) {
      for (std::size_t i = 0; i < r; ++i) lines_read(b, k.rings, shared, delay[i], i, yv[i], sig[i]);
      rows_from_samples();
    }
    if constexpr (Eight) {
      lines_sections<V8>(b, sig, r);
    } else {
      lines_sections<V4>(b, sig, r);
    }
  }
  // The shared write position is held here over the run, and set in the rings where the next read
  // takes it from them (sample by sample) and at the end.
  std::size_t at = k.rings[0].write;
  const std::size_t n = k.rings[0].data.size();
  if (behind && shared && r == kRun && at + kRun <= n) {
    F4 fv[kRun][kGroups];
    const float* const freeze = k.freeze;  // read once: the stores to y could alias k
    for (std::size_t i = 0; i < r; ++i) {
      if constexpr (Eight) {
        // The eight lines at once.
        const F8 f8 = __builtin_convertvector(load_lanes<V8>(&sig[i][0]), F8) * (1.0f - freeze[i]) +
                      load_lanes<F8>(&yv[i][0]) * freeze[i];
        std::memcpy(&fv[i][0], &f8, sizeof f8);
      } else {
        for (std::size_t h = 0; h < kGroups; ++h) {
          fv[i][h] = to_f4(sig[i][h]) * (1.0f - freeze[i]) + yv[i][h] * freeze[i];
        }
      }
    }
    lines_write_run(k.rings, at, fv, k.input, peaks);
    at = at + kRun == n ? 0 : at + kRun;
    // The next run's writes: the samples there were last touched a line's length ago.
    if (at + kRun <= n) {
      for (std::size_t l = 0; l < kLines; ++l) prefetch_samples<true>(k.rings[l].data.data() + at, kRun);
    }
    for (std::size_t l = 0; l < kLines; ++l) k.rings[l].write = at;
    return;
  }
  for (std::size_t i = 0; i < r; ++i) {
    if (!behind) {
      if (shared) {
        for (std::size_t l = 0; l < kLines; ++l) k.rings[l].write = at;
      }
      lines_read(b, k.rings, shared, delay[i], 0, yv[i], sig[i]);
      for (std::size_t j = 0; j < kReverbBands; ++j) {
        for (std::size_t h = 0; h < kGroups; ++h) sig[i][h] = line_section(b, j, 4 * h, sig[i][h]);
      }
    }
    F4 fv[kGroups];
    for (std::size_t h = 0; h < kGroups; ++h) {
      fv[h] = to_f4(sig[i][h]) * (1.0f - k.freeze[i]) + yv[i][h] * k.freeze[i];
    }
    peaks[i] = lines_write(k.rings, shared, at, fv, F4{k.input[0][i], k.input[1][i], k.input[2][i], k.input[3][i]});
  }
  if (!behind) rows_from_samples();
  if (shared) {
    for (std::size_t l = 0; l < kLines; ++l) k.rings[l].write = at;
  }
}

void lines_portable(LineBank& b, const LineRun& k, float (*y)[kRun], float* peaks) noexcept {
  lines_all<false, false>(b, k, y, peaks);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void lines_wide(LineBank& b, const LineRun& k, float (*y)[kRun], float* peaks) noexcept {
  lines_all<true, false>(b, k, y, peaks);
}
// The same operations with 32 vector registers: the run's reads, section inputs and delays stay in
// registers instead of spilling; the sections take the eight lines a vector (the same operations,
// lane by lane).
[[gnu::target("avx2,avx512f,avx512vl")]] void lines_wide32(LineBank& b, const LineRun& k, float (*y)[kRun],
                                                           float* peaks) noexcept {
  lines_all<true, true>(b, k, y, peaks);
}
#endif

void lines_run(LineBank& b, const LineRun& k, float (*y)[kRun], float* peaks) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_registers_in_use()) return lines_wide32(b, k, y, peaks);
  if (wide_kernels_in_use()) return lines_wide(b, k, y, peaks);
#endif
  lines_portable(b, k, y, peaks);
}

class ReverbUnit final : public FxUnit {
 public:
  ReverbUnit(std::string_view instance, const ParamSource& params, float sample_rate);
  UnitKind kind() const noexcept override { return UnitKind::Reverb; }
  void reset() noexcept override;
  void process(const BlockValues& values, const UnitContext& ctx, std::span<float> left,
               std::span<float> right) noexcept override;
  // process's work (fx_run_widest; with Wide32, for the 32-register build, where a whole run's samples
  // go in one 512-bit vector).
  template <bool Wide32>
  [[gnu::always_inline]] void run(const BlockValues& v, const UnitContext& ctx, std::span<float> left,
                                  std::span<float> right) noexcept;
  std::uint32_t tail_length(const BlockValues& values) const noexcept override;
  bool tail_done() const noexcept override { return silence_count_ >= silence_needed_; }
  float cost(const BlockValues&) const noexcept override { return 204.0f; }
  nlohmann::json state(const BlockValues& values) const override;

 private:
  float read(const BlockValues& v, int key) const noexcept { return param_ref_read(params_[static_cast<std::size_t>(key)], v); }
  void read_bands(const BlockValues& v, std::array<float, kReverbBands>& f, std::array<float, kReverbBands>& g) const noexcept;

  std::string instance_;
  std::array<ParamRef, 21> params_{};
  double rate_;
  double k_;
  std::array<Ring, 2> predelay_;
  double predelay_max_;
  std::array<std::array<Diffuser, 4>, 2> diffusers_;
  std::array<Ring, 2> early_;
  double early_max_;
  std::array<double, 2 * kTaps> tap_fraction_{};
  std::array<float, 2 * kTaps> tap_weight_{};
  std::array<double, 2 * kTaps> tap_pos_{};
  std::array<double, 2 * kTaps> tap_target_{};
  double tap_span_ = NAN;      // the span the targets were worked out for
  bool taps_placed_ = false;   // the taps rest at their targets, placed in tap_whole_ and tap_frac_
  std::array<std::size_t, 2 * kTaps> tap_whole_{};
  std::array<float, 2 * kTaps> tap_frac_{};
  std::array<Ring, kLines> lines_;
  double read_max_;
  LineBank bank_;
  std::array<std::pair<double, double>, kLines> phasor_start_{};
  std::pair<double, double> step_{1.0, 0.0};
  double depth_ = 0, depth_target_ = 0;
  float peak_ = 0;
  DecayShape shape_;
  Smoother mix_, width_, duck_, early_level_, predelay_s_;
  float freeze_ramp_ = 0, freeze_step_;
  float duck_env_ = 0, duck_attack_, duck_release_;
  std::array<float, 13> fit_cache_{};
  float decay_cache_ = NAN, size_cache_ = NAN;
  std::uint8_t mode_cache_ = 99;
  mutable std::array<float, 13> tail_inputs_{};
  mutable float tail_ratio_ = 1.0f;
  std::uint32_t silence_count_ = 2147483647;
  std::uint32_t silence_needed_;
  bool started_ = false;
};

ReverbUnit::ReverbUnit(std::string_view instance, const ParamSource& params, float sample_rate)
    : instance_(instance), rate_(sample_rate > 1000.0f ? sample_rate : 48000.0), k_(rate_ / 48000.0) {
  for (std::size_t i = 0; i < params_.size(); ++i) params_[i] = unit_param_ref(params, instance, kReverbKeys[i], kReverbDefaults[i]);
  const auto predelay_len = static_cast<std::size_t>(std::ceil(rate_ * 0.25));
  for (Ring& r : predelay_) r.data.assign(predelay_len + 16 + kRun, 0.0f);
  predelay_max_ = static_cast<double>(predelay_len + 9);
  double diffuser_sum = 0;
  for (auto& chain : diffusers_) {
    for (std::size_t d = 0; d < 4; ++d) {
      chain[d].delay = std::max<std::size_t>(static_cast<std::size_t>(std::llround(k_ * kDiffuserDelays[d])), 4);
      chain[d].ring.data.assign(chain[d].delay + 10, 0.0f);
    }
  }
  for (const Diffuser& d : diffusers_[0]) diffuser_sum += static_cast<double>(d.delay);
  const auto early_len = static_cast<std::size_t>(std::ceil(rate_ * 0.2)) + 24;
  for (Ring& r : early_) r.data.assign(early_len + kRun, 0.0f);
  early_max_ = static_cast<double>(early_len - 5);
  const std::uint64_t side_seeds[2] = {0x9e9c748feb2d3f72ULL, 0x16a92553789dcaf8ULL};
  for (std::size_t side = 0; side < 2; ++side) {
    std::uint64_t state = side_seeds[side];
    float sum = 0;
    for (std::size_t i = 0; i < kTaps; ++i) {
      const double u = unit_of(splitmix64(state));
      state += kSplitMixGamma;
      const double fraction = std::clamp((static_cast<double>(i) + 0.5 + (u - 0.5) * 0.6) / 14.0, 1.0 / 14.0, 0.999999999);
      tap_fraction_[side * kTaps + i] = fraction;
      tap_weight_[side * kTaps + i] = static_cast<float>((1.0 - fraction) * std::sqrt(1.0 - fraction));
      sum += tap_weight_[side * kTaps + i];
    }
    for (std::size_t i = 0; i < kTaps; ++i) tap_weight_[side * kTaps + i] *= 0.6f / sum;
  }
  tap_pos_.fill(1.0);
  tap_target_.fill(1.0);
  const auto line_len = static_cast<std::size_t>(std::ceil(k_ * 6002.0)) + 40;
  for (Ring& r : lines_) r.data.assign(line_len, 0.0f);
  read_max_ = static_cast<double>(line_len - 5);
  const std::uint64_t seed = !instance.empty() && instance.back() == '2' ? 0xfb48486eb9f94320ULL : 0x5eed1234abcd0001ULL;
  for (std::size_t j = 0; j < kLines; ++j) {
    const std::uint64_t t = (seed + j) * 0x9e3779b97f4a7c15ULL - 0x40a7b892e31b1a47ULL;
    const auto [s, c] = sin_cos_turns(unit_of(splitmix64(t)));
    phasor_start_[j] = {c, s};
    bank_.cos[j] = c;
    bank_.sin[j] = s;
    bank_.length[j] = bank_.target[j] = kBaseLengths[j] * k_;
    for (std::size_t band = 0; band < kReverbBands; ++band) bank_.b0[band][j] = 1.0;
  }
  const auto rate_f = static_cast<float>(rate_);
  smoother_set_time(mix_, 0.003f, rate_f);
  smoother_set_time(width_, 0.003f, rate_f);
  smoother_set_time(duck_, 0.003f, rate_f);
  smoother_set_time(early_level_, 0.01f, rate_f);
  smoother_set_time(predelay_s_, 0.03f, rate_f);
  freeze_step_ = static_cast<float>(1.0 / (0.01 * rate_));
  duck_attack_ = static_cast<float>(one_pole_fraction(0.01 * rate_));
  duck_release_ = static_cast<float>(one_pole_fraction(0.25 * rate_));
  fit_cache_.fill(NAN);
  tail_inputs_.fill(NAN);
  silence_needed_ = static_cast<std::uint32_t>(
      std::ceil(0.25 * rate_ + 0.2 * rate_ + rate_ * 6002.0 / 48000.0 + 2.0 * diffuser_sum + 64.0));
  shape_.rate = rate_f;
  shape_.checks = reverb_loop_checks(rate_f);
  shape_.basis({kDefaultFreqs[0], kDefaultFreqs[1], kDefaultFreqs[2], kDefaultFreqs[3], kDefaultFreqs[4], kDefaultFreqs[5]});
  (void)kDefaultGains;
}

void ReverbUnit::reset() noexcept {
  for (Ring& r : predelay_) r.clear();
  for (auto& chain : diffusers_) {
    for (Diffuser& d : chain) d.ring.clear();
  }
  for (Ring& r : early_) r.clear();
  for (Ring& r : lines_) r.clear();
  for (auto& band : bank_.s1) band.fill(0.0);
  for (auto& band : bank_.s2) band.fill(0.0);
  for (std::size_t j = 0; j < kLines; ++j) {
    bank_.cos[j] = phasor_start_[j].first;
    bank_.sin[j] = phasor_start_[j].second;
  }
  peak_ = 0;
  freeze_ramp_ = 0;
  duck_env_ = 0;
  started_ = false;
  silence_count_ = 2147483647;
}

void ReverbUnit::read_bands(const BlockValues& v, std::array<float, kReverbBands>& f, std::array<float, kReverbBands>& g) const noexcept {
  for (std::size_t j = 0; j < kReverbBands; ++j) {
    f[j] = std::min(std::max(read(v, Freq1 + static_cast<int>(j)), 40.0f), 20000.0f);
    g[j] = std::min(std::max(read(v, Gain1 + static_cast<int>(j)), -6.0f), 6.0f);
  }
}

void ReverbUnit::process(const BlockValues& v, const UnitContext& ctx, std::span<float> left,
                         std::span<float> right) noexcept {
  // With 32 registers, the early taps, the wet pair and the outputs take a whole run of samples in one
  // 512-bit vector (the same operations, lane by lane), and fewer values spill.
  fx_run_widest<&ReverbUnit::run<false>, &ReverbUnit::run<true>>(*this, v, ctx, left, right);
}

template <bool Wide32>
[[gnu::always_inline]] inline void ReverbUnit::run(const BlockValues& v, const UnitContext&,
                                                   std::span<float> left, std::span<float> right) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  // Rounded and at least 0, NaN giving 0 (a NaN passed on would be cast to the mode tables' index).
  const float mode_raw = clamp_nan_low(std::round(read(v, Mode)), 0.0f, INFINITY);
  const int mode = static_cast<int>(std::min(mode_raw, 2.0f));
  const float size = std::clamp(read(v, Size), 0.0f, 1.0f);
  const float mix = std::clamp(read(v, Mix), 0.0f, 1.0f);
  const float width = std::clamp(read(v, Width), 0.0f, 1.5f);
  const float duck = std::clamp(read(v, Duck), 0.0f, 1.0f);
  const float freeze_target = read(v, Freeze) >= 0.5f ? 1.0f : 0.0f;
  const double predelay_samples = std::clamp(read(v, Predelay), 0.0f, 0.25f) * rate_;
  std::array<float, kReverbBands> freqs{}, gains{};
  read_bands(v, freqs, gains);
  const float damp = std::clamp(read(v, Damp), 0.0f, 1.0f);
  const float decay = std::clamp(read(v, Decay), 0.2f, 12.0f);
  const bool first = !started_;
  if (first) {
    mix_.value = mix_.target = mix;
    width_.value = width_.target = width;
    duck_.value = duck_.target = duck;
    predelay_s_.value = predelay_s_.target = predelay_samples;
    freeze_ramp_ = freeze_target;
    started_ = true;
  }
  std::array<float, 13> fit_inputs{};
  std::copy(freqs.begin(), freqs.end(), fit_inputs.begin());
  std::copy(gains.begin(), gains.end(), fit_inputs.begin() + kReverbBands);
  fit_inputs[12] = damp;
  bool redesign = false;
  for (std::size_t i = 0; i < 13; ++i) redesign = redesign || !(fit_inputs[i] == fit_cache_[i]);
  if (redesign) {
    shape_.fit(freqs, gains, damp);
    fit_cache_ = fit_inputs;
  } else {
    redesign = !(decay == decay_cache_ && size == size_cache_);
  }
  if (redesign) {
    const double s = helvix_exp2(2.0f * size - 1.0f);
    for (std::size_t j = 0; j < kLines; ++j) {
      bank_.target[j] = kBaseLengths[j] * k_ * s;
      const double x = 60.0 * bank_.target[j] / (decay * rate_);
      std::array<Section, kReverbBands> sections{};
      bank_.gain[j] = shape_.line_filter(x, sections);
      for (std::size_t band = 0; band < kReverbBands; ++band) {
        bank_.b0[band][j] = sections[band].c.b0;
        bank_.b1[band][j] = sections[band].c.b1;
        bank_.b2[band][j] = sections[band].c.b2;
        bank_.a1[band][j] = sections[band].c.a1;
        bank_.a2[band][j] = sections[band].c.a2;
      }
    }
    decay_cache_ = decay;
    size_cache_ = size;
  }
  if (mode != mode_cache_) {
    static constexpr double kDepth[3] = {3, 1, 2};
    static constexpr double kRateHz[3] = {0.5, 0.3, 0.25};
    depth_target_ = kDepth[mode] * k_;
    const auto [s, c] = sin_cos_turns(kRateHz[mode] / rate_);
    step_ = {c, s};
    mode_cache_ = static_cast<std::uint8_t>(mode);
  }
  if (mode >= 1) {
    const double span = (mode == 1 ? 20.0 + 60.0 * size : 40.0 + 160.0 * size) * 0.001 * rate_;
    // The targets follow the span alone: worked out again only when it changes.
    if (span > 0 && !(span == tap_span_)) {
      for (std::size_t t = 0; t < 2 * kTaps; ++t) tap_target_[t] = std::max(tap_fraction_[t] * span, 1.0) + 1.0;
      tap_span_ = span;
      taps_placed_ = false;
    }
  }
  if (first) {
    bank_.length = bank_.target;
    depth_ = depth_target_;
    tap_pos_ = tap_target_;
    taps_placed_ = false;
    early_level_.value = mode_raw == 0.0f ? 0.0 : 1.0;
  }
  mix_.target = mix;
  width_.target = width;
  duck_.target = duck;
  predelay_s_.target = predelay_samples;
  early_level_.target = mode_raw == 0.0f ? 0.0 : 1.0;
  const float g = mode_raw == 0.0f ? 0.75f : (mode_raw == 1.0f ? 0.6f : 0.5f);

  // Smoothers at rest and early taps at their targets stay as they are for the whole call: their
  // per-sample steps are skipped (they would change nothing).
  const bool mix_rests = linear_smoother_resting(mix_), width_rests = linear_smoother_resting(width_);
  const bool duck_rests = linear_smoother_resting(duck_), early_rests = linear_smoother_resting(early_level_);
  const bool pre_rests = linear_smoother_resting(predelay_s_);
  const auto smoothed = [](Smoother& sm, bool rests) noexcept { return rests ? sm.value : linear_smoother_step(sm); };
  // Taps at their targets stay there (and placed) until the targets change; only then, or while they
  // move, are they compared and placed again.
  std::array<std::size_t, 2 * kTaps>& tap_whole = tap_whole_;
  std::array<float, 2 * kTaps>& tap_frac = tap_frac_;
  const auto place_taps = [&]() noexcept {
    for (std::size_t t = 0; t < 2 * kTaps; ++t) {
      const double delay = std::clamp(tap_pos_[t], 1.0, early_max_);
      tap_whole[t] = static_cast<std::size_t>(delay);
      tap_frac[t] = static_cast<float>(delay - static_cast<double>(tap_whole[t]));
    }
  };
  if (!taps_placed_) {
    bool at_targets = true;
    for (std::size_t t = 0; t < 2 * kTaps; ++t) at_targets = at_targets && tap_pos_[t] == tap_target_[t];
    if (at_targets) place_taps();
    taps_placed_ = at_targets;
  }
  const bool taps_settled = taps_placed_;
  const std::size_t early_len = early_[0].data.size();
  const std::size_t pre_len = predelay_[0].data.size();
  static constexpr float kSL[kLines] = {1, -1, 1, -1, 1, -1, 1, -1};
  static constexpr float kSR[kLines] = {1, 1, -1, -1, 1, 1, -1, -1};

  // The stages take a run of samples each before the next stage (each stage's state sees the same
  // samples in the same order as sample by sample; the stages feed forward into the lines, whose
  // feedback stays sample by sample).
  // Every smoother at rest, the freeze ramp and the modulation depth at their targets: each sample's
  // settings are the values as they stand (a step would change nothing), for the whole call.
  const bool steady = mix_rests && width_rests && duck_rests && early_rests && pre_rests &&
                      freeze_ramp_ == freeze_target && depth_ == depth_target_;
  for (std::size_t o = 0; o < n; o += kRun) {
    const std::size_t r = std::min(kRun, n - o);
    float in_l[kRun], in_r[kRun], mix_v[kRun], width_v[kRun], duck_v[kRun], early_v[kRun], ramp[kRun];
    double pre[kRun], depth[kRun];
    for (std::size_t i = 0; i < r && steady; ++i) {
      in_l[i] = clean_sample(left[o + i]);
      in_r[i] = clean_sample(right[o + i]);
      mix_v[i] = static_cast<float>(mix_.value);
      width_v[i] = static_cast<float>(width_.value);
      duck_v[i] = static_cast<float>(duck_.value);
      early_v[i] = static_cast<float>(early_level_.value);
      pre[i] = predelay_s_.value;
      ramp[i] = freeze_ramp_;
      depth[i] = depth_;
    }
    for (std::size_t i = 0; i < r && !steady; ++i) {
      in_l[i] = std::isfinite(left[o + i]) ? left[o + i] : 0.0f;
      in_r[i] = std::isfinite(right[o + i]) ? right[o + i] : 0.0f;
      mix_v[i] = static_cast<float>(smoothed(mix_, mix_rests));
      width_v[i] = static_cast<float>(smoothed(width_, width_rests));
      duck_v[i] = static_cast<float>(smoothed(duck_, duck_rests));
      early_v[i] = static_cast<float>(smoothed(early_level_, early_rests));
      pre[i] = smoothed(predelay_s_, pre_rests);
      freeze_ramp_ = step_towards(freeze_ramp_, freeze_target, freeze_step_);
      ramp[i] = freeze_ramp_;
      depth_ += (depth_target_ - depth_) * 0.001;
      depth[i] = depth_;
    }
    // The ducking envelope reads only the inputs: taken before the stages, its chain of dependent
    // steps (one per sample) runs beside their independent work instead of after it. Held in a local
    // over the run, where as a member the stores between (floats that might alias it) would put it
    // through memory.
    float duck_gain[kRun];
    {
      float duck_env = duck_env_;
      const float duck_attack = duck_attack_, duck_release = duck_release_;
      for (std::size_t i = 0; i < r; ++i) {
        duck_envelope(in_l[i], in_r[i], duck_attack, duck_release, duck_env);
        duck_gain[i] = duck_gain_of(duck_v[i], duck_env);
      }
      duck_env_ = duck_env;
    }
    // Predelay: the run written, then each sample read as the ring stood after its own write.
    float d[2][kRun];
    std::size_t early_w0[2];
    for (std::size_t c = 0; c < 2; ++c) {
      Ring& ring = predelay_[c];
      const float* x = c == 0 ? in_l : in_r;
      std::size_t w = ring.write;
      ring.push_run(x, r);
      if (pre_rests) {
        // One delay for the run: tap_linear's two points of each sample lie side by side over the run.
        const double most = 1.0 + predelay_max_;
        double delay = 1.0 + pre[0];
        delay = delay > most ? most : std::max(delay, 1.0);
        const auto m = static_cast<std::size_t>(delay);
        const std::size_t ma = std::clamp<std::size_t>(m, 1, pre_len - 1);
        const std::size_t mb = std::clamp<std::size_t>(m + 1, 1, pre_len - 1);
        const float frac = static_cast<float>(delay - static_cast<double>(m));
        const std::size_t padded = 4 * ((r + 3) / 4);
        float scratch_a[kRun], scratch_b[kRun];
        const auto from = [&](std::size_t back) {
          return w + 1 >= back ? w + 1 - back : w + 1 + pre_len - back;
        };
        const float* a = ring.view(from(ma), r, scratch_a, padded);
        const float* b = ring.view(from(mb), r, scratch_b, padded);
        // The next call reads r on: its samples past this one's are new to it.
        if (from(mb) + 2 * r + 1 < pre_len) prefetch_samples(ring.data.data() + from(mb) + r + 1, r + 1);
        for (std::size_t q = 0; q < padded; q += 4) {
          const F4 av = loadf4(a + q), bv = loadf4(b + q);
          const F4 dv = av + (bv - av) * frac;
          std::memcpy(&d[c][q], &dv, sizeof dv);
        }
      } else {
        for (std::size_t i = 0; i < r; ++i) {
          w = w + 1 == pre_len ? 0 : w + 1;
          d[c][i] = tap_linear(ring, w, 1.0 + pre[i], 1.0 + predelay_max_);
        }
      }
      for (Diffuser& diffuser : diffusers_[c]) diffuser.run(d[c], r, g);
      early_w0[c] = early_[c].write;
      early_[c].push_run(d[c], r);
    }
    // Early taps: each tap's term, then the two sides' sums in tap order.
    float e[2][kRun] = {};
    if (taps_settled) {
      // Whole delays and fractions hold for the call: a tap reads the run's samples side by side.
      // Each side's sums stay in registers over its taps (added in tap order, as one by one).
      // Eight samples a vector (the wide build's width; the portable one takes each as two halves),
      // or with Wide32 a whole run in one; `parts` vectors of the type `lanes` names (a constant for
      // a whole run, the usual one). The two sides go tap by tap side by side, each side's sums
      // still in its tap order: two chains of additions at once instead of one after the other.
      const auto taps = [&](auto lanes, auto parts) noexcept {
        using W = typename decltype(lanes)::type;
        const W zero = {};
        constexpr std::size_t kWidth = sizeof(W) / sizeof(float);
        W sums[2][kRun / kWidth] = {};
        for (std::size_t tap = 0; tap < kTaps; ++tap) {
#pragma GCC unroll 2
          for (std::size_t side = 0; side < 2; ++side) {
            W(&sum)[kRun / kWidth] = sums[side];
            const std::size_t t = side * kTaps + tap;
            const std::size_t m = tap_whole[t];
            // Sample i reads a at `m` back from the write position after its own write (w0 + i + 1)
            // and b one further back: the run's b and a are the r + 1 ring samples from w0 - m on.
            std::size_t from = early_w0[side] + early_len - m;
            from = from >= early_len ? from - early_len : from;
            float scratch[kRun + 4];
            const float* ba = early_[side].view(from, r + 1, scratch, kWidth * parts + 1);
            // The next call's read of this tap starts r on: its samples past this one's are new to it.
            if (from + 2 * r < early_len) prefetch_samples(early_[side].data.data() + from + r + 1, r);
            // Splats (x - +0 is x, -0 too): a frac is never -0, and a sum from +0 never becomes -0,
            // so no term's zero sign could show.
            const W weight = tap_weight_[t] - zero, frac = tap_frac[t] - zero;
#pragma GCC unroll 2
            for (std::size_t part = 0; part < kRun / kWidth; ++part) {
              if (part < parts) {
                const W av = load_lanes<W>(ba + kWidth * part + 1), bv = load_lanes<W>(ba + kWidth * part);
                sum[part] += weight * (av + (bv - av) * frac);
              }
            }
          }
        }
        for (std::size_t side = 0; side < 2; ++side) {
          for (std::size_t part = 0; part < kRun / kWidth; ++part) {
            std::memcpy(&e[side][kWidth * part], &sums[side][part], sizeof sums[side][part]);
          }
        }
      };
      if (r != kRun) {
        taps(std::type_identity<F8>{}, (r + 7) / 8);
      } else if constexpr (Wide32) {
        taps(std::type_identity<F16>{}, std::integral_constant<std::size_t, 1>{});
      } else {
        taps(std::type_identity<F8>{}, std::integral_constant<std::size_t, kRun / 8>{});
      }
    } else {
      for (std::size_t i = 0; i < r; ++i) {
        for (std::size_t t = 0; t < 2 * kTaps; ++t) {
          tap_pos_[t] += std::clamp(tap_target_[t] - tap_pos_[t], -0.05, 0.05);
        }
        place_taps();
        std::array<float, 2 * kTaps> term{};
        for (std::size_t t0 = 0; t0 < 2 * kTaps; t0 += 4) {
          F4 a{}, b{};
          for (std::size_t l = 0; l < 4; ++l) {
            const std::size_t t = t0 + l;
            const std::size_t side = t < kTaps ? 0 : 1;
            const std::size_t w0 = early_w0[side] + 1 + i;
            const std::size_t w = w0 >= early_len ? w0 - early_len : w0;
            const std::size_t m = tap_whole[t];
            const std::size_t ia = w >= m ? w - m : w + early_len - m;
            const std::size_t ib = ia == 0 ? early_len - 1 : ia - 1;
            a[l] = early_[side].data[ia];
            b[l] = early_[side].data[ib];
          }
          const F4 four = loadf4(&tap_weight_[t0]) * (a + (b - a) * loadf4(&tap_frac[t0]));
          std::memcpy(&term[t0], &four, sizeof four);
        }
        float sums[2] = {0, 0};
        for (std::size_t t = 0; t < kTaps; ++t) {
          sums[0] += term[t];
          sums[1] += term[kTaps + t];
        }
        e[0][i] = sums[0];
        e[1][i] = sums[1];
      }
    }
    // The lines over the run, and the wet pair.
    float line_in[4][kRun];
    for (std::size_t i = 0; i < r; ++i) {
      const float a = 0.35f * (1.0f - ramp[i]);
      const float iL = d[0][i] * a;
      const float iR = d[1][i] * a;
      line_in[0][i] = iL + iR;
      line_in[1][i] = iR - iL;
      line_in[2][i] = iL - iR;
      line_in[3][i] = -iL - iR;
    }
    float y[kLines][kRun], peaks[kRun];
    lines_run(bank_, LineRun{lines_.data(), step_.first, step_.second, read_max_, depth, ramp, line_in, r}, y, peaks);
    peak_ = peaks[r - 1];
    float wet_l[kRun], wet_r[kRun];
    // f(zero, i) over the run: with Wide32 a whole run side by side (zero an F16 of zeros), eight
    // samples side by side (an F8), then four, then one by one (zero a float), each lane the scalar
    // operations in their order.
    const auto by_lanes = [r] [[gnu::always_inline]](auto&& f) noexcept {
      if constexpr (Wide32) {
        if (r == kRun) return f(F16{}, std::size_t{0});
      }
      std::size_t i = 0;
      for (; i + 8 <= r; i += 8) f(F8{}, i);
      for (; i + 4 <= r; i += 4) f(F4{}, i);
      for (; i < r; ++i) f(0.0f, i);
    };
    // The wet pair; each sample's sums in line order, as one by one. The lines' rows give each line's
    // samples side by side in one load.
    by_lanes([&] [[gnu::always_inline]](auto zero, std::size_t i) noexcept {
      using W = decltype(zero);
      W wL = zero, wR = zero;
      for (std::size_t j = 0; j < kLines; ++j) {
        const W yj = load_lanes<W>(&y[j][i]);
        wL += kSL[j] * yj;
        wR += kSR[j] * yj;
      }
      const W early = load_lanes<W>(early_v + i);
      const W l = 0.3535534f * wL + load_lanes<W>(&e[0][i]) * early;
      const W rr = 0.3535534f * wR + load_lanes<W>(&e[1][i]) * early;
      std::memcpy(wet_l + i, &l, sizeof l);
      std::memcpy(wet_r + i, &rr, sizeof rr);
    });
    // The silence count held in a local over the run (as a member, each output store, a float that
    // might alias it, made it go through memory); then the outputs by_lanes.
    std::uint32_t silence = silence_count_;
    for (std::size_t i = 0; i < r; ++i) {
      const float L = in_l[i], R = in_r[i];
      const float loudest = std::max({std::fabs(L), std::fabs(R), std::fabs(d[0][i]), std::fabs(d[1][i])});
      if (peaks[i] < 1e-6f && loudest < 1e-6f) {
        if (silence < 4294967295U) ++silence;
      } else {
        silence = 0;
      }
    }
    by_lanes([&] [[gnu::always_inline]](auto zero, std::size_t i) noexcept {
      using W = decltype(zero);
      const W L = load_lanes<W>(in_l + i), R = load_lanes<W>(in_r + i);
      const W wl = load_lanes<W>(wet_l + i), wr = load_lanes<W>(wet_r + i);
      const W width_at = load_lanes<W>(width_v + i), mix_at = load_lanes<W>(mix_v + i);
      const W gain = load_lanes<W>(duck_gain + i);
      const W mid = (wl + wr) / 2.0f;
      const W side = width_at * (wl - wr) / 2.0f;
      const W l = mix_at * (mid + side) * gain + L * (1.0f - mix_at);
      const W rr = mix_at * (mid - side) * gain + R * (1.0f - mix_at);
      std::memcpy(&left[o + i], &l, sizeof l);
      std::memcpy(&right[o + i], &rr, sizeof rr);
    });
    silence_count_ = silence;
  }
}

std::uint32_t ReverbUnit::tail_length(const BlockValues& v) const noexcept {
  if (read(v, Freeze) >= 0.5f) return kAllOnes;
  if (!(read(v, Mix) > 0.0f)) return 0;
  std::array<float, kReverbBands> freqs{}, gains{};
  read_bands(v, freqs, gains);
  const float damp = std::clamp(read(v, Damp), 0.0f, 1.0f);
  std::array<float, 13> inputs{};
  std::copy(freqs.begin(), freqs.end(), inputs.begin());
  std::copy(gains.begin(), gains.end(), inputs.begin() + kReverbBands);
  inputs[12] = damp;
  bool changed = false;
  for (std::size_t i = 0; i < 13; ++i) changed = changed || !(inputs[i] == tail_inputs_[i]);
  if (changed) {
    // Other band frequencies than the fitted ones are taken on a copy: the process designs its lines
    // on the fitted basis, which a question about the tail must not move.
    std::array<double, kGrid> k{};
    if (!shape_.fitted || freqs != shape_.freqs) {
      DecayShape asked = shape_;
      asked.basis(freqs);
      tail_ratio_ = asked.wanted(gains, damp, k);
    } else {
      tail_ratio_ = shape_.wanted(gains, damp, k);
    }
    tail_inputs_ = inputs;
  }
  // NaN settings take their low ends here: a NaN number of samples has no u32 value.
  const double seconds = tail_ratio_ * clamp_nan_low(read(v, Decay), 0.2f, 12.0f) + clamp_nan_low(read(v, Predelay), 0.0f, 0.25f);
  const double samples = std::round(seconds * rate_);
  return samples >= 4294967295.0 ? kAllOnes : static_cast<std::uint32_t>(samples);
}

nlohmann::json ReverbUnit::state(const BlockValues& v) const {
  static constexpr const char* kOrder[21] = {"mode", "size", "decay", "predelay", "damp", "width", "mix",
                                             "duck", "freeze", "rate1.freq", "rate1.gain", "rate2.freq", "rate2.gain",
                                             "rate3.freq", "rate3.gain", "rate4.freq", "rate4.gain", "rate5.freq",
                                             "rate5.gain", "rate6.freq", "rate6.gain"};
  std::array<PresetParam, 21> list{};
  for (std::size_t i = 0; i < 21; ++i) {
    const std::string_view key = kOrder[i];
    const auto at = std::find_if(std::begin(kReverbKeys), std::end(kReverbKeys), [&](const char* k) { return key == k; });
    list[i] = PresetParam{key, params_[static_cast<std::size_t>(at - std::begin(kReverbKeys))]};
  }
  return fx_unit_state_json("qorvel-verb", instance_, list, v);
}

}  // namespace

std::unique_ptr<FxUnit> reverb_unit_new(std::string_view instance, const ParamSource& params, float sample_rate) {
  return std::make_unique<ReverbUnit>(instance, params, sample_rate);
}

}  // namespace vesk::helvix
