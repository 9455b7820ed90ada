#include "engine/dsp/analog_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/dsp_math.h"
#include "base/wide_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace vesk::engine {

namespace {

constexpr double kDiodeScale = 0.0465336;  // voltage scale of one diode

struct Taps {
  double c[32];
  Taps() noexcept {
    for (int k = 0; k < 32; ++k) {
      const double x = 2.0 * k - 31.0;
      const double w = 0.42 + 0.5 * std::cos(dsp::kPi * x / 32.0) + 0.08 * std::cos(dsp::kTwoPi * x / 32.0);
      c[k] = w * std::sin(dsp::kPi * x / 2.0) / (dsp::kPi * x);
    }
  }
};

const Taps& taps() noexcept {
  static const Taps t;
  return t;
}

}  // namespace

const double* halfband_taps() noexcept { return taps().c; }

Oversampler engine_oversampler_new(std::uint32_t requested) noexcept {
  Oversampler o;
  o.factor = requested >= 4 ? 4 : requested < 2 ? 1 : 2;
  return o;
}

namespace {

// The filters' sums run over a linear copy of the history, oldest first, followed by the new inputs:
// input i's window (newest first) is then line[31 + i - k] for k = 0..31, and four neighbouring
// outputs read four neighbouring floats per tap. Each output keeps its own sum in its own lane, in
// the same order as one output at a time (the same bits), and the four sums no longer wait on each
// other. Runs are cut into pieces of at most kPiece inputs. The kernels are built twice, portable
// and for AVX2 (Helvix's one choice of kernels; both give the same bits).
constexpr std::size_t kPiece = 32;
using HalfbandFloats = float __attribute__((vector_size(16)));
using HalfbandSums = double __attribute__((vector_size(32)));

// Four floats widened to doubles: portable, and by one AVX instruction (the same values).
struct HalfbandWidenPortable {
  [[gnu::always_inline]] static void load(const float* p, HalfbandSums& out) noexcept {
    HalfbandFloats f;
    std::memcpy(&f, p, sizeof f);
    out = __builtin_convertvector(f, HalfbandSums);
  }
};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
struct HalfbandWidenAvx {
  // Inlined where the AVX kernels flatten their calls.
  [[gnu::target("avx2")]] static void load(const float* p, HalfbandSums& out) noexcept {
    out = reinterpret_cast<HalfbandSums>(_mm256_cvtps_pd(_mm_loadu_ps(p)));
  }
};
#endif

// The sums of outputs i..i+3: acc adds c[k] x line[31 + i - k] for k = 0..31.
template <class Widen>
[[gnu::always_inline]] inline void halfband_sums(const float* line, std::size_t i, HalfbandSums& acc) noexcept {
  const double* c = taps().c;
  HalfbandSums sum = acc;
#pragma GCC unroll 32
  for (int k = 0; k < 32; ++k) {
    HalfbandSums x;
    Widen::load(line + 31 + i - static_cast<std::size_t>(k), x);
    sum = sum + c[k] * x;
  }
  acc = sum;
}

template <class Widen>
[[gnu::always_inline]] inline void halfband_up_kernel(HalfbandUp& f, const float* in, std::size_t n,
                                                      float* out) noexcept {
  float line[31 + kPiece + 3] = {};
  const float* h = f.history.run();
  for (std::size_t j = 0; j < 31; ++j) line[j] = h[30 - j];
  for (std::size_t i = 0; i < n; ++i) line[31 + i] = in[i];
  for (std::size_t i = 0; i < n; i += 4) {
    HalfbandSums acc = {};
    halfband_sums<Widen>(line, i, acc);
    for (std::size_t l = 0; l < 4 && i + l < n; ++l) {
      out[2 * (i + l)] = line[15 + i + l];  // the window's entry 16: the input sixteen back
      out[2 * (i + l) + 1] = static_cast<float>(2.0 * acc[l]);
    }
  }
  for (std::size_t i = 0; i < n; ++i) f.history.push(in[i]);
}

template <class Widen>
[[gnu::always_inline]] inline void halfband_down_kernel(HalfbandDown& f, const float* in, std::size_t n,
                                                        float* out) noexcept {
  float line[31 + kPiece + 3] = {};
  float second[16 + kPiece + 3] = {};
  const float* h = f.first.run();
  const float* g = f.second.run();
  for (std::size_t j = 0; j < 31; ++j) line[j] = h[30 - j];
  for (std::size_t j = 0; j < 16; ++j) second[j] = g[15 - j];
  for (std::size_t i = 0; i < n; ++i) {
    line[31 + i] = in[2 * i];
    second[16 + i] = in[2 * i + 1];
  }
  for (std::size_t i = 0; i < n; i += 4) {
    // The second phase's entry 16 (sixteen inputs back) starts each sum.
    HalfbandSums acc;
    Widen::load(second + i, acc);
    acc = 0.5 * acc;
    halfband_sums<Widen>(line, i, acc);
    for (std::size_t l = 0; l < 4 && i + l < n; ++l) out[i + l] = static_cast<float>(acc[l]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    f.first.push(in[2 * i]);
    f.second.push(in[2 * i + 1]);
  }
}

void halfband_up_portable(HalfbandUp& f, const float* in, std::size_t n, float* out) noexcept {
  halfband_up_kernel<HalfbandWidenPortable>(f, in, n, out);
}
void halfband_down_portable(HalfbandDown& f, const float* in, std::size_t n, float* out) noexcept {
  halfband_down_kernel<HalfbandWidenPortable>(f, in, n, out);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2"), gnu::flatten]] void halfband_up_avx2(HalfbandUp& f, const float* in, std::size_t n, float* out) noexcept {
  halfband_up_kernel<HalfbandWidenAvx>(f, in, n, out);
}
[[gnu::target("avx2"), gnu::flatten]] void halfband_down_avx2(HalfbandDown& f, const float* in, std::size_t n,
                                                float* out) noexcept {
  halfband_down_kernel<HalfbandWidenAvx>(f, in, n, out);
}
#endif

}  // namespace


void engine_halfband_up_run(HalfbandUp& f, const float* in, std::size_t n, float* out) noexcept {
  const bool wide = wide_kernels_in_use();
  for (std::size_t at = 0; at < n; at += kPiece) {
    const std::size_t m = std::min(kPiece, n - at);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (wide) {
      halfband_up_avx2(f, in + at, m, out + 2 * at);
      continue;
    }
#endif
    halfband_up_portable(f, in + at, m, out + 2 * at);
  }
  (void)wide;
}

void engine_halfband_down_run(HalfbandDown& f, const float* in, std::size_t n, float* out) noexcept {
  const bool wide = wide_kernels_in_use();
  for (std::size_t at = 0; at < n; at += kPiece) {
    const std::size_t m = std::min(kPiece, n - at);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (wide) {
      halfband_down_avx2(f, in + 2 * at, m, out + at);
      continue;
    }
#endif
    halfband_down_portable(f, in + 2 * at, m, out + at);
  }
  (void)wide;
}

void engine_halfband_up(HalfbandUp& f, float x, float& first, float& second) noexcept {
  float out[2];
  engine_halfband_up_run(f, &x, 1, out);
  first = out[0];
  second = out[1];
}

float engine_halfband_down(HalfbandDown& f, float first, float second) noexcept {
  const float in[2] = {first, second};
  float out;
  engine_halfband_down_run(f, in, 1, &out);
  return out;
}

double diode_forward_voltage(std::int32_t type, float custom) noexcept {
  switch (type) {
    case 0: return 0.6;
    case 1: return 0.3;
    case 2: return 0.25;
    case 3: return 1.7;
    default: return custom;
  }
}

ClipperStage clipper_stage_new(const DiodeStage& d, double sample_rate, std::uint32_t factor) noexcept {
  ClipperStage s;
  const double vf = diode_forward_voltage(d.diode_type, d.custom_forward_voltage);
  const double is = 0.001 / (std::exp(vf / kDiodeScale) - 1.0);
  // A string of n diodes: saturation current is and voltage scale n × one diode's; none conducts nothing.
  auto string_of = [is](std::uint32_t n, double& current, double& scale) {
    current = n > 0 ? is : 0.0;
    scale = n > 0 ? n * kDiodeScale : kDiodeScale;
  };
  string_of(d.forward_diodes, s.is1, s.vt1);
  string_of(d.reverse_diodes, s.is2, s.vt2);
  s.r = d.resistance;
  s.oversampler = engine_oversampler_new(factor);
  s.cn = static_cast<double>(d.capacitance) * sample_rate * s.oversampler.factor;
  s.v = 0.0;
  return s;
}

double analog_stage_newton(ClipperStage& s, double x) noexcept {
  // The stage's parts in locals: the exp calls would otherwise make the compiler read them again
  // (and divide for 1/R again) every iteration.
  const double is1 = s.is1, is2 = s.is2, vt1 = s.vt1, vt2 = s.vt2, r = s.r, cn = s.cn;
  const double conductance = -1.0 / r;
  const double vref = s.v;
  double v = vref;
  for (int it = 0; it < 8; ++it) {
    const double e1 = std::exp(std::clamp(v / vt1, -60.0, 60.0));
    const double e2 = std::exp(std::clamp(-v / vt2, -60.0, 60.0));
    const double f = (x - v) / r - is1 * (e1 - 1.0) + is2 * (e2 - 1.0) - cn * (v - vref);
    const double fp = conductance - is1 * e1 / vt1 - is2 * e2 / vt2 - cn;
    const double delta = f / fp;
    v -= dsp::clamp_tolerant(delta, -0.5, 0.5);
    if (std::fabs(delta) < 1e-9) break;
  }
  if (!std::isfinite(v)) v = 0.0;
  s.v = v;
  return v;
}

namespace {

// Two stages' solves in lock step, each lane doing its own stage's operations in the solver's order
// (the same bits as two analog_stage_newton calls): the arithmetic runs two lanes at a time, the exp
// calls lane by lane for the lanes still iterating; a lane that has converged keeps its value.
using NewtonLanes = double __attribute__((vector_size(16)));
using NewtonMask = long long __attribute__((vector_size(16)));

// Stand-in until the base library's lane form of exp is in: the C library's exp per value.
void exp_lanes(const double* in, double* out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::exp(in[i]);
}

[[gnu::always_inline]] inline void newton_clamp(NewtonLanes& y, double lo, double hi) noexcept {
  // std::clamp(y, lo, hi): below lo gives lo, above hi gives hi, NaN passes.
  const NewtonLanes low = {lo, lo}, high = {hi, hi};
  y = y < low ? low : (high < y ? high : y);
}

[[gnu::always_inline]] inline void analog_stage_newton_pair(ClipperStage& a, ClipperStage& b, float& xa, float& xb) noexcept {
  const NewtonLanes is1 = {a.is1, b.is1}, is2 = {a.is2, b.is2}, vt1 = {a.vt1, b.vt1}, vt2 = {a.vt2, b.vt2};
  const NewtonLanes r = {a.r, b.r}, cn = {a.cn, b.cn}, x = {xa, xb};
  const NewtonLanes conductance = -1.0 / r;
  const NewtonLanes vref = {a.v, b.v};
  NewtonLanes v = vref;
  NewtonMask live = {-1, -1};
  for (int it = 0; it < 8; ++it) {
    NewtonLanes y1 = v / vt1, y2 = -v / vt2;
    newton_clamp(y1, -60.0, 60.0);
    newton_clamp(y2, -60.0, 60.0);
    // The four exps of both lanes in one call, stopped lanes too: what a stopped lane computes is
    // never kept: its value holds and it stays stopped.
    const double args[4] = {y1[0], y2[0], y1[1], y2[1]};
    double exps[4];
    exp_lanes(args, exps, 4);
    const NewtonLanes e1 = {exps[0], exps[2]}, e2 = {exps[1], exps[3]};
    const NewtonLanes f = (x - v) / r - is1 * (e1 - 1.0) + is2 * (e2 - 1.0) - cn * (v - vref);
    const NewtonLanes fp = conductance - is1 * e1 / vt1 - is2 * e2 / vt2 - cn;
    const NewtonLanes delta = f / fp;
    // clamp_tolerant(delta, -0.5, 0.5), lane by lane.
    const NewtonLanes lo = {-0.5, -0.5}, hi = {0.5, 0.5};
    NewtonLanes step = delta < lo ? lo : delta;
    step = hi < step ? hi : step;
    v = live ? v - step : v;
    const NewtonLanes size = delta < 0.0 ? -delta : delta;
    live = live & ~(size < 1e-9);
    if ((live[0] | live[1]) == 0) break;
  }
  for (int l = 0; l < 2; ++l)
    if (!std::isfinite(v[l])) v[l] = 0.0;
  a.v = v[0];
  b.v = v[1];
  xa = static_cast<float>(v[0]);
  xb = static_cast<float>(v[1]);
}

// n lock-step solves over two runs, built portable and for AVX2 (the same operations either way).
void newton_pairs_portable(ClipperStage& a, ClipperStage& b, float* x, float* y, std::size_t n) noexcept {
  for (std::size_t j = 0; j < n; ++j) analog_stage_newton_pair(a, b, x[j], y[j]);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2")]] void newton_pairs_avx2(ClipperStage& a, ClipperStage& b, float* x, float* y,
                                               std::size_t n) noexcept {
  for (std::size_t j = 0; j < n; ++j) analog_stage_newton_pair(a, b, x[j], y[j]);
}
#endif

}  // namespace

namespace {

// Up to kStageRun samples through a stage's oversampler with the Newton solves left to `solve`,
// which gets the oversampled run (float in, float out, in place) and its length.
constexpr std::size_t kStageRun = 16;

template <class Solve>
[[gnu::always_inline]] inline void stage_piece(Oversampler& o, float* x, std::size_t n, Solve&& solve) noexcept {
  float a[2 * kStageRun], b[4 * kStageRun];
  switch (o.factor) {
    case 1:
      solve(x, n);
      break;
    case 2:
      engine_halfband_up_run(o.up_a, x, n, a);
      solve(a, 2 * n);
      engine_halfband_down_run(o.down_a, a, n, x);
      break;
    default:
      engine_halfband_up_run(o.up_a, x, n, a);
      engine_halfband_up_run(o.up_b, a, 2 * n, b);
      solve(b, 4 * n);
      engine_halfband_down_run(o.down_b, b, 2 * n, a);
      engine_halfband_down_run(o.down_a, a, n, x);
      break;
  }
}

}  // namespace

void engine_analog_stage_run(ClipperStage& s, float* x, std::size_t n) noexcept {
  for (std::size_t at = 0; at < n; at += kStageRun) {
    stage_piece(s.oversampler, x + at, std::min(kStageRun, n - at), [&s](float* y, std::size_t m) noexcept {
      for (std::size_t j = 0; j < m; ++j) y[j] = static_cast<float>(analog_stage_newton(s, y[j]));
    });
  }
}

void engine_analog_stage_run_pair(ClipperStage& a, float* x, ClipperStage& b, float* y, std::size_t n) noexcept {
  if (a.oversampler.factor != b.oversampler.factor) {
    engine_analog_stage_run(a, x, n);
    engine_analog_stage_run(b, y, n);
    return;
  }
  for (std::size_t at = 0; at < n; at += kStageRun) {
    const std::size_t m = std::min(kStageRun, n - at);
    // Both channels' oversampled runs first, then their solves side by side: two independent chains.
    float* ya = nullptr;
    std::size_t len = 0;
    stage_piece(a.oversampler, x + at, m, [&](float* run_a, std::size_t len_a) noexcept {
      ya = run_a;
      len = len_a;
      stage_piece(b.oversampler, y + at, m, [&](float* run_b, std::size_t) noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        if (wide_kernels_in_use()) {
          newton_pairs_avx2(a, b, ya, run_b, len);
          return;
        }
#endif
        newton_pairs_portable(a, b, ya, run_b, len);
      });
    });
  }
}

float engine_analog_stage_solve(ClipperStage& s, float x) noexcept {
  engine_analog_stage_run(s, &x, 1);
  return x;
}

}  // namespace vesk::engine
