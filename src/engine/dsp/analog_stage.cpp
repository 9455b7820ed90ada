#include "engine/dsp/analog_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/dsp/dsp_math.h"
#include "base/libm_lanes.h"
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

// Up to kStageLanes stages' solves in lock step, each lane doing its own stage's operations in the
// solver's order (the same bits as analog_stage_newton): a lane solves while its run lasts, stops on
// its own tolerance and then keeps its value. Each iteration takes every lane's two exps in one lane
// call, stopped and idle lanes too: what they compute is never kept, and their clamped arguments
// come from finite values.
// The lanes are kept as halves of four: the compiler turns selects over four lanes into blends,
// but not over eight.
constexpr std::size_t kHalves = kStageLanes / 4;
using StageLanes = double __attribute__((vector_size(4 * sizeof(double))));
using StageMask = long long __attribute__((vector_size(4 * sizeof(long long))));

[[gnu::always_inline]] inline void stage_lanes_kernel(ClipperStage* const* s, float* const* runs,
                                                      const std::size_t* lens, std::size_t k) noexcept {
  StageLanes is1[kHalves], is2[kHalves], vt1[kHalves], vt2[kHalves], r[kHalves], cn[kHalves], v[kHalves];
  StageLanes conductance[kHalves];
  std::size_t most = 0;
  for (std::size_t l = 0; l < kStageLanes; ++l) {
    const ClipperStage& st = *s[l < k ? l : 0];  // lanes past k repeat stage 0's parts and never run
    const std::size_t h = l / 4, i = l % 4;
    is1[h][i] = st.is1;
    is2[h][i] = st.is2;
    vt1[h][i] = st.vt1;
    vt2[h][i] = st.vt2;
    r[h][i] = st.r;
    cn[h][i] = st.cn;
    v[h][i] = st.v;
    if (l < k) most = std::max(most, lens[l]);
  }
  for (std::size_t h = 0; h < kHalves; ++h) conductance[h] = -1.0 / r[h];
  // The exps of the lanes in use only: `used` lanes of each half, `packed` values in all.
  std::size_t used[kHalves], packed = 0;
  for (std::size_t h = 0; h < kHalves; ++h) {
    used[h] = std::min<std::size_t>(4, k > 4 * h ? k - 4 * h : 0);
    packed += 2 * used[h];
  }
  double args[2 * kStageLanes + 4] = {}, exps[2 * kStageLanes + 4] = {};
  const StageLanes low = {-60.0, -60.0, -60.0, -60.0}, high = {60.0, 60.0, 60.0, 60.0};
  const StageLanes step_lo = {-0.5, -0.5, -0.5, -0.5}, step_hi = {0.5, 0.5, 0.5, 0.5};
  for (std::size_t j = 0; j < most; ++j) {
    StageMask live[kHalves];
    StageLanes x[kHalves], vref[kHalves];
    for (std::size_t l = 0; l < kStageLanes; ++l) {
      const bool on = l < k && j < lens[l];
      live[l / 4][l % 4] = on ? -1 : 0;
      x[l / 4][l % 4] = on ? static_cast<double>(runs[l][j]) : 0.0;
    }
    StageMask ran[kHalves];
    for (std::size_t h = 0; h < kHalves; ++h) {
      ran[h] = live[h];
      vref[h] = v[h];
    }
    for (int it = 0; it < 8; ++it) {
      // std::clamp(y, -60, 60): below gives -60, above gives 60, NaN passes. The arguments go
      // out packed, a half's used lanes of y1 then of y2: each store of four overwrites what the
      // one before it left past its used lanes.
      for (std::size_t h = 0, at = 0; h < kHalves; at += 2 * used[h], ++h) {
        const StageLanes y1 = v[h] / vt1[h], y2 = -v[h] / vt2[h];
        const StageLanes c1 = y1 < low ? low : (high < y1 ? high : y1);
        const StageLanes c2 = y2 < low ? low : (high < y2 ? high : y2);
        std::memcpy(args + at, &c1, sizeof c1);
        std::memcpy(args + at + used[h], &c2, sizeof c2);
      }
      exp_lanes(args, exps, packed);
      long long any = 0;
      for (std::size_t h = 0, at = 0; h < kHalves; at += 2 * used[h], ++h) {
        // Past the used lanes e1 and e2 hold stale values, which only lanes that never run see.
        StageLanes e1, e2;
        std::memcpy(&e1, exps + at, sizeof e1);
        std::memcpy(&e2, exps + at + used[h], sizeof e2);
        const StageLanes f = (x[h] - v[h]) / r[h] - is1[h] * (e1 - 1.0) + is2[h] * (e2 - 1.0) - cn[h] * (v[h] - vref[h]);
        const StageLanes fp = conductance[h] - is1[h] * e1 / vt1[h] - is2[h] * e2 / vt2[h] - cn[h];
        const StageLanes delta = f / fp;
        // clamp_tolerant(delta, -0.5, 0.5), lane by lane.
        StageLanes step = delta < step_lo ? step_lo : delta;
        step = step_hi < step ? step_hi : step;
        v[h] = live[h] ? v[h] - step : v[h];
        const StageLanes size = delta < 0.0 ? -delta : delta;
        live[h] = live[h] & ~(size < 1e-9);
        for (std::size_t i = 0; i < 4; ++i) any |= live[h][i];
      }
      if (any == 0) break;
    }
    for (std::size_t l = 0; l < k; ++l) {
      if (ran[l / 4][l % 4] == 0) continue;
      double& vl = v[l / 4][l % 4];
      if (!std::isfinite(vl)) vl = 0.0;
      runs[l][j] = static_cast<float>(vl);
    }
  }
  for (std::size_t l = 0; l < k; ++l) s[l]->v = v[l / 4][l % 4];
}

// Built portable and for AVX2 (the same operations either way).
void stage_lanes_portable(ClipperStage* const* s, float* const* runs, const std::size_t* lens, std::size_t k) noexcept {
  stage_lanes_kernel(s, runs, lens, k);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
[[gnu::target("avx2"), gnu::flatten]] void stage_lanes_avx2(ClipperStage* const* s, float* const* runs,
                                                            const std::size_t* lens, std::size_t k) noexcept {
  stage_lanes_kernel(s, runs, lens, k);
}
#endif

// The oversampler's way up and down around the solves; factor 1 leaves the run as it is.
std::size_t oversampler_up(Oversampler& o, const float* x, std::size_t n, float* run) noexcept {
  float a[2 * kStageRun];
  switch (o.factor) {
    case 1: std::copy(x, x + n, run); return n;
    case 2: engine_halfband_up_run(o.up_a, x, n, run); return 2 * n;
    default:
      engine_halfband_up_run(o.up_a, x, n, a);
      engine_halfband_up_run(o.up_b, a, 2 * n, run);
      return 4 * n;
  }
}
void oversampler_down(Oversampler& o, const float* run, std::size_t n, float* x) noexcept {
  float a[2 * kStageRun];
  switch (o.factor) {
    case 1: std::copy(run, run + n, x); break;
    case 2: engine_halfband_down_run(o.down_a, run, n, x); break;
    default:
      engine_halfband_down_run(o.down_b, run, 2 * n, a);
      engine_halfband_down_run(o.down_a, a, n, x);
      break;
  }
}

}  // namespace

void engine_analog_stage_solve_lanes(ClipperStage* const* s, float* const* runs, const std::size_t* lens,
                                     std::size_t k) noexcept {
  k = std::min(k, kStageLanes);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (wide_kernels_in_use()) {
    stage_lanes_avx2(s, runs, lens, k);
    return;
  }
#endif
  stage_lanes_portable(s, runs, lens, k);
}

std::size_t engine_analog_stage_up(ClipperStage& s, const float* x, std::size_t n, float* run) noexcept {
  return oversampler_up(s.oversampler, x, std::min(n, kStageRun), run);
}

void engine_analog_stage_down(ClipperStage& s, const float* run, std::size_t n, float* x) noexcept {
  oversampler_down(s.oversampler, run, std::min(n, kStageRun), x);
}

void engine_analog_stage_run(ClipperStage& s, float* x, std::size_t n) noexcept {
  float run[4 * kStageRun];
  for (std::size_t at = 0; at < n; at += kStageRun) {
    const std::size_t m = std::min(kStageRun, n - at);
    const std::size_t len = oversampler_up(s.oversampler, x + at, m, run);
    for (std::size_t j = 0; j < len; ++j) run[j] = static_cast<float>(analog_stage_newton(s, run[j]));
    oversampler_down(s.oversampler, run, m, x + at);
  }
}

float engine_analog_stage_solve(ClipperStage& s, float x) noexcept {
  engine_analog_stage_run(s, &x, 1);
  return x;
}

}  // namespace vesk::engine
