#include "helvix/filters/svf_filter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "helvix/dsp/float_lanes.h"
#include "helvix/dsp/level_math.h"
#include "helvix/dsp/series_math.h"
#include "helvix/filters/filter_maths.h"

namespace vesk::helvix {

using namespace fmath;

SvfStep svf_step(const SvfStageCoefs& c, float x, float& ic1, float& ic2) noexcept {
  const float d = x - ic2;
  const float b = c.a1 * ic1 + c.a2 * d;
  const float l = ic2 + c.a2 * ic1 + c.a3 * d;
  ic1 = keep_memory(2.0f * b - ic1);
  ic2 = keep_memory(2.0f * l - ic2);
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
  // The coefficients depend on these four values alone: the same bits again change nothing.
  const std::uint32_t from[4] = {std::bit_cast<std::uint32_t>(rate_), std::bit_cast<std::uint32_t>(s.cutoff),
                                 std::bit_cast<std::uint32_t>(s.resonance), std::bit_cast<std::uint32_t>(s.variant)};
  if (prepared_ && std::equal(std::begin(from), std::end(from), std::begin(prepared_from_))) return;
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
    const double t = cutoff != cutoff ? 2e-5 : cutoff / fs;
    const float g = tan_turn_f32(t);
    stage1_ = svf_stage_coefs(g, k1_);
    stage2_ = svf_stage_coefs(g, k2_);
  }
  angle_ = (fc / fs < 0.45 ? fc / fs : 0.45) * kPi;
}

void SvfFilter::reset() noexcept { ic1a_ = ic2a_ = ic1b_ = ic2b_ = 0.0f; }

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
    float y = tap(*c1, x, ic1a_, ic2a_);
    if (two_stage_) y = tap(*c2, y, ic1b_, ic2b_);
    data[i] = finite(y) ? y : 0.0f;
  }
}

template <int Type>
void SvfFilter::run_steady(std::span<float> data) noexcept {
  // keep_memory with the magnitude taken by fabs (the same values, NaN and -0 included).
  auto keep = [](float v) noexcept {
    const float a = std::fabs(v);
    return (a >= 1e-30f && a <= 3.4028235e38f) ? v : 0.0f;
  };
  auto tap = [this, keep](const SvfStageCoefs& c, float x, float& ic1, float& ic2) noexcept {
    const float d = x - ic2;
    const float b = c.a1 * ic1 + c.a2 * d;
    const float l = ic2 + c.a2 * ic1 + c.a3 * d;
    ic1 = keep(2.0f * b - ic1);
    ic2 = keep(2.0f * l - ic2);
    if constexpr (Type == 6) return l;
    if constexpr (Type == 7) return x - c.k * b - l;
    if constexpr (Type == 8) return c.k * b;
    if constexpr (Type == 9) return x - c.k * b;
    if constexpr (Type == 10) return x + peak_term_ * b;
    return x - 2.0f * c.k * b;
  };
  const SvfStageCoefs c1 = stage1_, c2 = stage2_;
  float ic1a = ic1a_, ic2a = ic2a_, ic1b = ic1b_, ic2b = ic2b_;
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
  ic1a_ = ic1a;
  ic2a_ = ic2a;
  ic1b_ = ic1b;
  ic2b_ = ic2b;
}

// Two channels of one type without modulation side by side: lane 0 this filter, lane 1 the other,
// each lane doing run_steady's operations on its own coefficients and memories.
bool SvfFilter::process_pair(FilterCore& other, std::span<float> data, std::span<float> other_data,
                             std::span<const float> modulation) noexcept {
  auto* o = dynamic_cast<SvfFilter*>(&other);
  if (o == nullptr || o == this || !modulation.empty() || o->type_ != type_ || o->two_stage_ != two_stage_ ||
      other_data.size() != data.size())
    return false;
  switch (type_) {
    case 6: run_steady_pair<6>(*o, data, other_data); break;
    case 7: run_steady_pair<7>(*o, data, other_data); break;
    case 8: run_steady_pair<8>(*o, data, other_data); break;
    case 9: run_steady_pair<9>(*o, data, other_data); break;
    case 10: run_steady_pair<10>(*o, data, other_data); break;
    default: run_steady_pair<11>(*o, data, other_data); break;
  }
  return true;
}

template <int Type>
void SvfFilter::run_steady_pair(SvfFilter& o, std::span<float> data, std::span<float> other_data) noexcept {
  using L = FloatLanes;
  struct Coefs {
    L a1, a2, a3, k;
  };
  auto coefs = [](const SvfStageCoefs& x, const SvfStageCoefs& y) {
    return Coefs{L{x.a1, y.a1, 0, 0}, L{x.a2, y.a2, 0, 0}, L{x.a3, y.a3, 0, 0}, L{x.k, y.k, 0, 0}};
  };
  const Coefs c1 = coefs(stage1_, o.stage1_), c2 = coefs(stage2_, o.stage2_);
  const L peak = {peak_term_, o.peak_term_, 0, 0};
  auto tap = [peak](const Coefs& c, L x, L& ic1, L& ic2) noexcept {
    const L d = x - ic2;
    const L b = c.a1 * ic1 + c.a2 * d;
    const L l = ic2 + c.a2 * ic1 + c.a3 * d;
    ic1 = keep_lanes(2.0f * b - ic1);
    ic2 = keep_lanes(2.0f * l - ic2);
    if constexpr (Type == 6) return l;
    if constexpr (Type == 7) return x - c.k * b - l;
    if constexpr (Type == 8) return c.k * b;
    if constexpr (Type == 9) return x - c.k * b;
    if constexpr (Type == 10) return x + peak * b;
    return x - 2.0f * c.k * b;
  };
  L ic1a = {ic1a_, o.ic1a_, 0, 0}, ic2a = {ic2a_, o.ic2a_, 0, 0};
  L ic1b = {ic1b_, o.ic1b_, 0, 0}, ic2b = {ic2b_, o.ic2b_, 0, 0};
  const bool two = two_stage_;
  for (std::size_t i = 0; i < data.size(); ++i) {
    L y = tap(c1, L{data[i], other_data[i], 0, 0}, ic1a, ic2a);
    if (two) y = tap(c2, y, ic1b, ic2b);
    // Finite lanes: y - y is 0 (as the scalar test in double finds).
    const L zero = {};
    y = (y - y) == zero ? y : zero;
    data[i] = y[0];
    other_data[i] = y[1];
  }
  ic1a_ = ic1a[0];
  o.ic1a_ = ic1a[1];
  ic2a_ = ic2a[0];
  o.ic2a_ = ic2a[1];
  ic1b_ = ic1b[0];
  o.ic1b_ = ic1b[1];
  ic2b_ = ic2b[0];
  o.ic2b_ = ic2b[1];
}

float SvfFilter::cost(std::uint8_t quality) const noexcept {
  const float base = (type_ == 6 || type_ == 8) ? 6.0f : ((type_ == 9 || type_ == 10) ? 7.0f : 8.0f);
  return base * (two_stage_ ? 2.0f : 1.0f) * quality_factor(quality);
}

SvfFilter svf_filter_new(FilterType type, float rate) noexcept { return SvfFilter(type, rate); }

}  // namespace vesk::helvix
