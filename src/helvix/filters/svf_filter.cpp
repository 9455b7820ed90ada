#include "helvix/filters/svf_filter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <typeinfo>

#include "base/wide_kernels.h"
#include "helvix/dsp/float_lanes.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/series_math.h"
#include "helvix/filters/filter_maths.h"
#include "helvix/dsp/turn_rows.h"

namespace vesk::helvix {

using namespace fmath;

namespace {

// One tick of the given response type, for one channel (T = float) or channels side by side in
// lanes, each lane doing the same operations; keep flushes a memory that has left the normal range.
template <int Type, class T, class Coefs, class Keep>
[[gnu::always_inline]] inline T svf_tick(const Coefs& c, T x, T& ic1, T& ic2, T peak, Keep keep) noexcept {
  const T d = x - ic2;
  const T b = c.a1 * ic1 + c.a2 * d;
  const T l = ic2 + c.a2 * ic1 + c.a3 * d;
  ic1 = keep(2.0f * b - ic1);
  ic2 = keep(2.0f * l - ic2);
  if constexpr (Type == 6) return l;
  if constexpr (Type == 7) return x - c.k * b - l;
  if constexpr (Type == 8) return c.k * b;
  if constexpr (Type == 9) return x - c.k * b;
  if constexpr (Type == 10) return x + peak * b;
  return x - 2.0f * c.k * b;
}

// Coefficients and memories of eight filters side by side, lane l filter l. Rows of c1 and c2: a1,
// a2, a3, k; rows of ic: ic1a, ic2a, ic1b, ic2b.
struct SvfEight {
  float c1[4][8], c2[4][8], peak[8], ic[4][8];
};

#if defined(__x86_64__)
// Four rows of eight lanes turned as two four-by-four squares, each half of the lanes on its own (the
// first two steps of the eight-by-eight turn). Its own inverse.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline void turn_halves(FloatLanes8 (&r)[4]) noexcept {
  const FloatLanes8 t0 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
  const FloatLanes8 t1 = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
  const FloatLanes8 t2 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
  const FloatLanes8 t3 = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
  r[0] = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
  r[1] = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
  r[2] = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
  r[3] = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
}
#pragma GCC diagnostic pop

// Q eights of filters, eight e[q] in the eight lanes of one vector of the wide kernels: every lane does
// the operations of the four-lane loop (whose two vectors, with 16 registers, kept their coefficients
// on the stack), in the same order, so the same bits. Data row 8 q + l is lane l of eight q; the eights'
// ticks of a sample run side by side (independent chains).
template <int Type, int Q>
[[gnu::always_inline]] inline void svf_eights(SvfEight* e, float* const* data, std::size_t n, bool two) noexcept {
  using L8 = FloatLanes8;
  struct Coefs {
    L8 a1, a2, a3, k;
  };
  auto row = [] [[gnu::always_inline]](const float* p) noexcept {
    L8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  Coefs c1[Q], c2[Q];
  L8 peak[Q], ic1a[Q], ic2a[Q], ic1b[Q], ic2b[Q];
  for (int q = 0; q < Q; ++q) {
    c1[q] = Coefs{row(e[q].c1[0]), row(e[q].c1[1]), row(e[q].c1[2]), row(e[q].c1[3])};
    c2[q] = Coefs{row(e[q].c2[0]), row(e[q].c2[1]), row(e[q].c2[2]), row(e[q].c2[3])};
    peak[q] = row(e[q].peak);
    ic1a[q] = row(e[q].ic[0]);
    ic2a[q] = row(e[q].ic[1]);
    ic1b[q] = row(e[q].ic[2]);
    ic2b[q] = row(e[q].ic[3]);
  }
  auto keep = [] [[gnu::always_inline]](L8 v) noexcept { return keep_lanes(v); };
  // One sample of every eight.
  auto sample = [&] [[gnu::always_inline]](L8 (&x)[Q]) noexcept {
    L8 y[Q];
    for (int q = 0; q < Q; ++q) y[q] = svf_tick<Type>(c1[q], x[q], ic1a[q], ic2a[q], peak[q], keep);
    if (two)
      for (int q = 0; q < Q; ++q) y[q] = svf_tick<Type>(c2[q], y[q], ic1b[q], ic2b[q], peak[q], keep);
    // Finite lanes: y - y is 0 (as the scalar test in double finds).
    const L8 zero = {};
    for (int q = 0; q < Q; ++q) x[q] = (y[q] - y[q]) == zero ? y[q] : zero;
  };
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Four samples of each eight's filters l and l + 4 read as one row (the low half and the high half)
    // and turned within each half, so that row t holds sample t of the eight as its lanes: the vector the
    // ticks take, without joining halves per sample.
    L8 v[Q][4];
    for (int q = 0; q < Q; ++q) {
      for (int l = 0; l < 4; ++l) {
        FloatLanes lo, hi;
        std::memcpy(&lo, data[8 * q + l] + i, sizeof lo);
        std::memcpy(&hi, data[8 * q + 4 + l] + i, sizeof hi);
        v[q][l] = __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
      }
      turn_halves(v[q]);
    }
    for (int t = 0; t < 4; ++t) {
      L8 x[Q];
      for (int q = 0; q < Q; ++q) x[q] = v[q][t];
      sample(x);
      for (int q = 0; q < Q; ++q) v[q][t] = x[q];
    }
    for (int q = 0; q < Q; ++q) {
      turn_halves(v[q]);
      for (int l = 0; l < 4; ++l) {
        const FloatLanes lo = __builtin_shufflevector(v[q][l], v[q][l], 0, 1, 2, 3);
        const FloatLanes hi = __builtin_shufflevector(v[q][l], v[q][l], 4, 5, 6, 7);
        std::memcpy(data[8 * q + l] + i, &lo, sizeof lo);
        std::memcpy(data[8 * q + 4 + l] + i, &hi, sizeof hi);
      }
    }
  }
  for (; i < n; ++i) {
    // Through a float row (lanes set one by one in a vector draw a false uninitialised warning).
    float row_in[Q][8];
    L8 x[Q];
    for (int q = 0; q < Q; ++q) {
      for (int l = 0; l < 8; ++l) row_in[q][l] = data[8 * q + l][i];
      std::memcpy(&x[q], row_in[q], sizeof(L8));
    }
    sample(x);
    for (int q = 0; q < Q; ++q)
      for (int l = 0; l < 8; ++l) data[8 * q + l][i] = x[q][l];
  }
  for (int q = 0; q < Q; ++q) {
    std::memcpy(e[q].ic[0], &ic1a[q], sizeof ic1a[q]);
    std::memcpy(e[q].ic[1], &ic2a[q], sizeof ic2a[q]);
    std::memcpy(e[q].ic[2], &ic1b[q], sizeof ic1b[q]);
    std::memcpy(e[q].ic[3], &ic2b[q], sizeof ic2b[q]);
  }
}

// svf_eights with the stage count a constant in each of two copies: the one-stage loop neither tests it
// per sample nor holds the second stage's memories in registers.
template <int Type, int Q>
[[gnu::always_inline]] inline void svf_eights_by_stages(SvfEight* e, float* const* data, std::size_t n,
                                                        bool two) noexcept {
  if (two) {
    svf_eights<Type, Q>(e, data, n, true);
  } else {
    svf_eights<Type, Q>(e, data, n, false);
  }
}

template <int Type>
[[gnu::target("avx2"), gnu::flatten]] void svf_eight_wide(SvfEight& e, float* const* data, std::size_t n,
                                                          bool two) noexcept {
  svf_eights_by_stages<Type, 1>(&e, data, n, two);
}

// Sixteen as two eights in one loop (the same eight-lane operations): an eight's per-sample chain
// leaves the vector units waiting, which the other's fills. In the 32 registers of the 512-bit set
// everything stays in registers; in the wide kernels' 16 the coefficients are read from memory, off
// the chains.
template <int Type>
[[gnu::target("avx2,avx512f,avx512vl"), gnu::flatten]] void svf_sixteen_wide(SvfEight* e, float* const* data,
                                                                             std::size_t n, bool two) noexcept {
  svf_eights_by_stages<Type, 2>(e, data, n, two);
}
template <int Type>
[[gnu::target("avx2"), gnu::flatten]] void svf_sixteen_avx2(SvfEight* e, float* const* data, std::size_t n,
                                                           bool two) noexcept {
  svf_eights_by_stages<Type, 2>(e, data, n, two);
}
#endif

}  // namespace

SvfStep svf_step(const SvfStageCoefs& c, float x, float& ic1, float& ic2) noexcept {
  const float d = x - ic2;
  const float b = c.a1 * ic1 + c.a2 * d;
  const float l = ic2 + c.a2 * ic1 + c.a3 * d;
  ic1 = flush_sample(2.0f * b - ic1);
  ic2 = flush_sample(2.0f * l - ic2);
  return {b, l};
}

SvfStageCoefs svf_stage_coefs(float g, float k) noexcept {
  const double gd = g;
  const double h = 1.0 / ((static_cast<double>(k) + gd) * gd + 1.0);
  return {static_cast<float>(h), static_cast<float>(gd * h), static_cast<float>(gd * gd * h), k};
}

namespace {

float damping(double q) noexcept {
  if (q != q || q < 0.02) return 50.0f;
  return static_cast<float>(1.0 / q);
}

}  // namespace

SvfFilter::SvfFilter(FilterType type, float rate) noexcept : rate_(rate), type_(type) {
  prepare(filter_construction_settings(rate));
}

void SvfFilter::prepare(const FilterSettings& s) noexcept {
  if (s.sample_rate > 0.0f) rate_ = s.sample_rate;
  // The same bits again change nothing.
  if (prepared_for(rate_, s)) return;
  prepare_work(s);
}

// A call of its own, so that the way out above saves and restores none of the registers this takes.
[[gnu::noinline]] void SvfFilter::prepare_work(const FilterSettings& s) noexcept {
  const std::uint32_t from[4] = {std::bit_cast<std::uint32_t>(rate_), std::bit_cast<std::uint32_t>(s.cutoff),
                                 std::bit_cast<std::uint32_t>(s.resonance), std::bit_cast<std::uint32_t>(s.variant)};
  prepared_ = true;
  std::copy(std::begin(from), std::end(from), std::begin(prepared_from_));
  // A filter built at rate 0 computes for 48000 everywhere until a rate arrives.
  const double fs = rate_ > 0.0f ? static_cast<double>(rate_) : 48000.0;
  const double res = clamp01(s.resonance);
  const double var = clamp01(s.variant);
  two_stage_ = var >= 0.5 && type_ != 10 && type_ >= 6 && type_ <= 11;
  const double cutoff = static_cast<double>(s.cutoff);
  const double fc = cutoff >= 1.0 ? cutoff : 1.0;
  if (type_ == 10) {
    const double a = cents_to_ratio(static_cast<float>(res * 24.0 * 99.657845));
    const double k = 1.0 / (2.0 * a);
    peak_term_ = static_cast<float>((a * a - 1.0) * k);
    const double t = fc / fs < 0.45 ? fc / fs : 0.45;
    const float g = static_cast<float>(tan_doubled(kPi * t));
    stage1_ = svf_stage_coefs(g, static_cast<float>(k));
    stage2_ = stage1_;
    k1_ = k2_ = stage1_.k;
  } else {
    peak_term_ = 0.0f;
    // The dampings follow the resonance and the form alone (a moving cutoff leaves them as they are).
    const std::uint32_t damping_key[2] = {from[2], two_stage_ ? 1u : 0u};
    if (!damped_ || !std::equal(std::begin(damping_key), std::end(damping_key), std::begin(damped_from_))) {
      double q1, q2;
      if (two_stage_) {
        const double e = helvix_exp2_clamped(4.821928013718873 * res);
        q1 = 1.306563 * e;
        q2 = 0.5411961 * e;
      } else {
        q1 = q2 = static_cast<double>(0.70710677f) * helvix_exp2_clamped(4.821928119578036 * res);
      }
      k1_ = damping(q1);
      k2_ = damping(q2);
      damped_ = true;
      std::copy(std::begin(damping_key), std::end(damping_key), std::begin(damped_from_));
    }
    const double t = cutoff != cutoff ? 2e-5 : cutoff / fs;
    const float g = tan_turn_f32(t);
    stage1_ = svf_stage_coefs(g, k1_);
    stage2_ = svf_stage_coefs(g, k2_);
  }
  angle_ = (fc / fs < 0.45 ? fc / fs : 0.45) * kPi;
}

// A twin of the same type already prepared from the same rate, cutoff, resonance and variant (the
// other channel, or the slot's first instance) holds exactly what prepare would work out: copied.
void SvfFilter::prepare_like(const FilterSettings& s, const FilterCore& twin) noexcept {
  const float rate = s.sample_rate > 0.0f ? s.sample_rate : rate_;
  // Its own coefficients are of these values already (its rate is the one they were made for): what
  // prepare would find too.
  if (prepared_for(rate, s)) return;
  const std::uint32_t from[4] = {std::bit_cast<std::uint32_t>(rate), std::bit_cast<std::uint32_t>(s.cutoff),
                                 std::bit_cast<std::uint32_t>(s.resonance), std::bit_cast<std::uint32_t>(s.variant)};
  take_twin_or_prepare(s, twin, rate, from);
}

// A call of its own, so that the way out above saves and restores none of the registers this takes.
[[gnu::noinline]] void SvfFilter::take_twin_or_prepare(const FilterSettings& s, const FilterCore& twin, float rate,
                                                       const std::uint32_t (&from)[4]) noexcept {
  if (&twin != this && typeid(twin) == typeid(SvfFilter)) {
    const auto& t = static_cast<const SvfFilter&>(twin);
    if (t.type_ == type_ && t.prepared_ && std::equal(std::begin(from), std::end(from), std::begin(t.prepared_from_))) {
      rate_ = rate;
      stage1_ = t.stage1_;
      stage2_ = t.stage2_;
      angle_ = t.angle_;
      peak_term_ = t.peak_term_;
      k1_ = t.k1_;
      k2_ = t.k2_;
      two_stage_ = t.two_stage_;
      prepared_ = true;
      std::copy(std::begin(from), std::end(from), std::begin(prepared_from_));
      damped_ = t.damped_;
      std::copy(std::begin(t.damped_from_), std::end(t.damped_from_), std::begin(damped_from_));
      return;
    }
  }
  prepare(s);
}

void SvfFilter::reset() noexcept { mem_.ic1a = mem_.ic2a = mem_.ic1b = mem_.ic2b = 0.0f; }

void SvfFilter::process(std::span<float> data, std::span<const float> modulation) noexcept {
  const double fs = rate_ > 0.0f ? static_cast<double>(rate_) : 48000.0;
  auto tap = [this](const SvfStageCoefs& c, float x, float& ic1, float& ic2) noexcept {
    const SvfStep st = svf_step(c, x, ic1, ic2);
    switch (type_) {
      case 6: return st.low;
      case 7: return x - c.k * st.band - st.low;
      case 8: return c.k * st.band;
      case 9: return x - c.k * st.band;
      case 10: return x + peak_term_ * st.band;
      default: return x - 2.0f * c.k * st.band;
    }
  };
  if (modulation.empty()) {
    // No modulation: the same steps with the memories in locals, the type picked once.
    switch (type_) {
      case 6: run_steady<6>(data); return;
      case 7: run_steady<7>(data); return;
      case 8: run_steady<8>(data); return;
      case 9: run_steady<9>(data); return;
      case 10: run_steady<10>(data); return;
      default: run_steady<11>(data); return;
    }
  }
  for (std::size_t i = 0; i < data.size(); ++i) {
    // A non-finite input is filtered as it is: the memories it reaches fail the range check of the
    // update and are cleared, and the output is written as 0.
    const float x = data[i];
    const SvfStageCoefs* c1 = &stage1_;
    const SvfStageCoefs* c2 = &stage2_;
    SvfStageCoefs m1, m2;
    if (i < modulation.size() && modulation[i] != 0.0f) {
      double w = angle_ * exp2_octaves(static_cast<double>(modulation[i]));
      const double lo = kPi / fs;
      if (w < lo) w = lo;
      if (w > kTopAngle) w = kTopAngle;
      const float g = static_cast<float>(tan_doubled(w));
      m1 = svf_stage_coefs(g, k1_);
      m2 = svf_stage_coefs(g, k2_);
      c1 = &m1;
      c2 = &m2;
    }
    float y = tap(*c1, x, mem_.ic1a, mem_.ic2a);
    if (two_stage_) y = tap(*c2, y, mem_.ic1b, mem_.ic2b);
    data[i] = finite(y) ? y : 0.0f;
  }
}

template <int Type>
void SvfFilter::run_steady(std::span<float> data) noexcept {
  auto keep = [] [[gnu::always_inline]](float v) noexcept { return flush_sample(v); };
  const float peak = peak_term_;
  auto tap = [peak, keep](const SvfStageCoefs& c, float x, float& ic1, float& ic2) noexcept {
    return svf_tick<Type>(c, x, ic1, ic2, peak, keep);
  };
  const SvfStageCoefs c1 = stage1_, c2 = stage2_;
  float ic1a = mem_.ic1a, ic2a = mem_.ic2a, ic1b = mem_.ic1b, ic2b = mem_.ic2b;
  if (two_stage_) {
    for (float& v : data) {
      const float y = tap(c2, tap(c1, v, ic1a, ic2a), ic1b, ic2b);
      v = finite(y) ? y : 0.0f;
    }
  } else {
    for (float& v : data) {
      const float y = tap(c1, v, ic1a, ic2a);
      v = finite(y) ? y : 0.0f;
    }
  }
  mem_.ic1a = ic1a;
  mem_.ic2a = ic2a;
  mem_.ic1b = ic1b;
  mem_.ic2b = ic2b;
}

// Two channels of one type without modulation side by side: lane 0 this filter, lane 1 the other.
bool SvfFilter::process_pair(FilterCore& other, std::span<float> data, std::span<float> other_data,
                             std::span<const float> modulation) noexcept {
  const FilterLane lanes[2] = {{this, data, modulation}, {&other, other_data, modulation}};
  return process_lanes(lanes);
}

// Two, four, eight or sixteen filters (the channels of one, two, four or eight voices' stages) of one
// type without modulation side by side, lane l filter l, each lane doing run_steady's operations on its
// own coefficients and memories.
bool SvfFilter::process_lanes(std::span<const FilterLane> lanes) noexcept {
  const std::size_t count = lanes.size();
  if ((count != 2 && count != 4 && count != 8 && count != 16) || lanes[0].filter != this) return false;
  SvfFilter* filters[16] = {};
  float* data[16] = {};
  const std::size_t n = lanes[0].data.size();
  // The filters gathered so far freed of their marks, and the lanes refused.
  auto refuse = [&filters](std::size_t gathered) noexcept {
    for (std::size_t j = 0; j < gathered; ++j) filters[j]->in_run_ = false;
    return false;
  };
  for (std::size_t l = 0; l < count; ++l) {
    // The class is final: its type identity is what the cast would check, for less.
    FilterCore* core = lanes[l].filter;
    if (core == nullptr || typeid(*core) != typeid(SvfFilter)) return refuse(l);
    auto* f = static_cast<SvfFilter*>(core);
    // A filter met before in this run (marked below) is a filter given twice: one test per lane
    // instead of a search of the lanes before it.
    if (!lanes[l].modulation.empty() || f->type_ != type_ || f->two_stage_ != two_stage_ ||
        lanes[l].data.size() != n || f->in_run_)
      return refuse(l);
    f->in_run_ = true;
    filters[l] = f;
    data[l] = lanes[l].data.data();
  }
  for (std::size_t l = 0; l < count; ++l) filters[l]->in_run_ = false;
  // A stage's two channels often carry one signal through one set of settings (a stereo layer fed in
  // mono): where every pair is alike in its input, coefficients and memories, the first of each pair runs
  // alone and the second takes its outputs and memories, which its own run would have made the same.
  if (count >= 4 && n > 0 && pairs_alike(filters, data, count, n)) {
    SvfFilter* first[8] = {};
    float* first_data[8] = {};
    for (std::size_t p = 0; p < count / 2; ++p) {
      first[p] = filters[2 * p];
      first_data[p] = data[2 * p];
    }
    run_lanes(first, first_data, count / 2, n);
    for (std::size_t p = 0; p < count / 2; ++p) {
      SvfFilter& second = *filters[2 * p + 1];
      const SvfFilter& twin = *first[p];
      std::memcpy(data[2 * p + 1], first_data[p], n * sizeof(float));
      second.mem_ = twin.mem_;
    }
    return true;
  }
  run_lanes(filters, data, count, n);
  return true;
}

bool SvfFilter::pairs_alike(SvfFilter* const* f, float* const* data, std::size_t count, std::size_t n) noexcept {
  auto same = [](const auto& a, const auto& b) noexcept { return std::memcmp(&a, &b, sizeof(a)) == 0; };
  for (std::size_t l = 0; l < count; l += 2) {
    const SvfFilter& a = *f[l];
    const SvfFilter& b = *f[l + 1];
    const bool alike = std::memcmp(data[l], data[l + 1], n * sizeof(float)) == 0 && same(a.stage1_, b.stage1_) &&
                       same(a.stage2_, b.stage2_) && same(a.peak_term_, b.peak_term_) && same(a.mem_, b.mem_);
    if (!alike) return false;
  }
  return true;
}

void SvfFilter::run_lanes(SvfFilter* const* filters, float* const* data, std::size_t count, std::size_t n) noexcept {
  const int c = static_cast<int>(count);
  switch (filters[0]->type_) {
    case 6: run_steady_lanes<6>(filters, data, c, n); break;
    case 7: run_steady_lanes<7>(filters, data, c, n); break;
    case 8: run_steady_lanes<8>(filters, data, c, n); break;
    case 9: run_steady_lanes<9>(filters, data, c, n); break;
    case 10: run_steady_lanes<10>(filters, data, c, n); break;
    default: run_steady_lanes<11>(filters, data, c, n); break;
  }
}

template <int Type>
void SvfFilter::run_steady_lanes(SvfFilter* const* f, float* const* data, int count, std::size_t n) noexcept {
  // Sixteen: two eights in one loop where the wide kernels are in use, else one eight after the other.
#if defined(__x86_64__)
  const bool sixteen_wide = count == 16 && wide_kernels_in_use();
#else
  const bool sixteen_wide = false;
#endif
  if (count == 16 && !sixteen_wide) {
    run_steady_lanes<Type>(f, data, 8, n);
    run_steady_lanes<Type>(f + 8, data + 8, 8, n);
    return;
  }
#if defined(__x86_64__)
  if ((count == 8 && wide_kernels_in_use()) || sixteen_wide) {
    SvfEight e[2];
    // Four filters at a time: each one's coefficients of a stage and its memories read as a row of
    // four lanes, and the four rows turned into the eights' rows (moves only).
    auto put_rows = [] [[gnu::always_inline]](FloatLanes (&rows)[4], float (&to)[4][8], int j) noexcept {
      turn_rows(rows);
      for (int r = 0; r < 4; ++r) std::memcpy(&to[r][j], &rows[r], sizeof rows[r]);
    };
    for (int g = 0; g < count; g += 4) {
      SvfEight& eight = e[g / 8];
      const int j = g % 8;
      FloatLanes c1[4], c2[4], ic[4];
      for (int l = 0; l < 4; ++l) {
        const SvfFilter& x = *f[g + l];
        c1[l] = std::bit_cast<FloatLanes>(x.stage1_);
        c2[l] = std::bit_cast<FloatLanes>(x.stage2_);
        ic[l] = std::bit_cast<FloatLanes>(x.mem_);
        eight.peak[j + l] = x.peak_term_;
      }
      put_rows(c1, eight.c1, j);
      put_rows(c2, eight.c2, j);
      put_rows(ic, eight.ic, j);
    }
    if (count == 16 && wide_registers_in_use()) {
      svf_sixteen_wide<Type>(e, data, n, f[0]->two_stage_);
    } else if (count == 16) {
      svf_sixteen_avx2<Type>(e, data, n, f[0]->two_stage_);
    } else {
      svf_eight_wide<Type>(e[0], data, n, f[0]->two_stage_);
    }
    // The memories back the same way: four rows of the eights turned into four filters' rows.
    for (int g = 0; g < count; g += 4) {
      const SvfEight& eight = e[g / 8];
      const int j = g % 8;
      FloatLanes ic[4];
      for (int r = 0; r < 4; ++r) std::memcpy(&ic[r], &eight.ic[r][j], sizeof ic[r]);
      turn_rows(ic);
      for (int l = 0; l < 4; ++l) f[g + l]->mem_ = std::bit_cast<Memories>(ic[l]);
    }
    return;
  }
#endif
  using L = FloatLanes;
  struct Coefs {
    L a1, a2, a3, k;
  };
  // Lane l in vector l / 4 (eight filters run as two vectors whose chains overlap); unused lanes run
  // on zeros and are never read.
  struct Half {
    Coefs c1, c2;
    L peak, ic1a, ic2a, ic1b, ic2b;
  };
  Half h[2] = {};
  for (int l = 0; l < count; ++l) {
    const SvfFilter& x = *f[l];
    Half& v = h[l / 4];
    const int j = l % 4;
    v.c1.a1[j] = x.stage1_.a1;
    v.c1.a2[j] = x.stage1_.a2;
    v.c1.a3[j] = x.stage1_.a3;
    v.c1.k[j] = x.stage1_.k;
    v.c2.a1[j] = x.stage2_.a1;
    v.c2.a2[j] = x.stage2_.a2;
    v.c2.a3[j] = x.stage2_.a3;
    v.c2.k[j] = x.stage2_.k;
    v.peak[j] = x.peak_term_;
    v.ic1a[j] = x.mem_.ic1a;
    v.ic2a[j] = x.mem_.ic2a;
    v.ic1b[j] = x.mem_.ic1b;
    v.ic2b[j] = x.mem_.ic2b;
  }
  auto tap = [](const Coefs& c, L x, L& ic1, L& ic2, L peak) noexcept {
    return svf_tick<Type>(c, x, ic1, ic2, peak, [](L v) noexcept { return keep_lanes(v); });
  };
  const bool two = f[0]->two_stage_;
  auto run = [&](auto lanes) noexcept {
    constexpr int kCount = decltype(lanes)::value;
    constexpr int kHalves = kCount > 4 ? 2 : 1;
    constexpr int kPer = kCount > 4 ? 4 : kCount;
    std::size_t i = 0;
    if constexpr (kPer == 4) {
      // Four samples of four lanes at a time: read as rows, turned to per-sample vectors, ticked in
      // order and turned back (moves only; each lane's arithmetic is the per-sample loop's).
      for (; i + 4 <= n; i += 4) {
        L v[kHalves][4];
        for (int q = 0; q < kHalves; ++q) {
          for (int l = 0; l < 4; ++l) std::memcpy(&v[q][l], data[4 * q + l] + i, sizeof(L));
          turn_rows(v[q]);
        }
        for (int t = 0; t < 4; ++t) {
          L y[kHalves];
          for (int q = 0; q < kHalves; ++q) y[q] = tap(h[q].c1, v[q][t], h[q].ic1a, h[q].ic2a, h[q].peak);
          if (two)
            for (int q = 0; q < kHalves; ++q) y[q] = tap(h[q].c2, y[q], h[q].ic1b, h[q].ic2b, h[q].peak);
          for (int q = 0; q < kHalves; ++q) {
            const L zero = {};
            v[q][t] = (y[q] - y[q]) == zero ? y[q] : zero;
          }
        }
        for (int q = 0; q < kHalves; ++q) {
          turn_rows(v[q]);
          for (int l = 0; l < 4; ++l) std::memcpy(data[4 * q + l] + i, &v[q][l], sizeof(L));
        }
      }
    }
    for (; i < n; ++i) {
      L y[kHalves];
      for (int q = 0; q < kHalves; ++q) {
        L x = {};
        for (int l = 0; l < kPer; ++l) x[l] = data[4 * q + l][i];
        y[q] = tap(h[q].c1, x, h[q].ic1a, h[q].ic2a, h[q].peak);
      }
      if (two)
        for (int q = 0; q < kHalves; ++q) y[q] = tap(h[q].c2, y[q], h[q].ic1b, h[q].ic2b, h[q].peak);
      for (int q = 0; q < kHalves; ++q) {
        // Finite lanes: y - y is 0 (as the scalar test in double finds).
        const L zero = {};
        const L out = (y[q] - y[q]) == zero ? y[q] : zero;
        for (int l = 0; l < kPer; ++l) data[4 * q + l][i] = out[l];
      }
    }
  };
  if (count == 8) {
    run(std::integral_constant<int, 8>{});
  } else if (count == 4) {
    run(std::integral_constant<int, 4>{});
  } else {
    run(std::integral_constant<int, 2>{});
  }
  for (int l = 0; l < count; ++l) {
    SvfFilter& x = *f[l];
    const Half& v = h[l / 4];
    const int j = l % 4;
    x.mem_.ic1a = v.ic1a[j];
    x.mem_.ic2a = v.ic2a[j];
    x.mem_.ic1b = v.ic1b[j];
    x.mem_.ic2b = v.ic2b[j];
  }
}

float SvfFilter::cost(std::uint8_t quality) const noexcept {
  const float base = (type_ == 6 || type_ == 8) ? 6.0f : ((type_ == 9 || type_ == 10) ? 7.0f : 8.0f);
  return base * (two_stage_ ? 2.0f : 1.0f) * quality_factor(quality);
}

SvfFilter svf_filter_new(FilterType type, float rate) noexcept { return SvfFilter(type, rate); }

}  // namespace vesk::helvix
