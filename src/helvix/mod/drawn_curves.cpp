#include "helvix/mod/drawn_curves.h"

#include <cmath>

#include "helvix/dsp/series_math.h"
#include "helvix/params/value_taper.h"

namespace vesk::helvix {
namespace {

// The value a fraction t of the way from p to q, shaped by p's bend.
float bend_segment(const ShapePoint& p, const ShapePoint& q, float t) noexcept {
  float b = std::isnan(p.bend) ? 0.0f : p.bend;
  if (b < -1.0f) b = -1.0f;
  if (b > 1.0f) b = 1.0f;
  float f;
  if (t > 0.0f && t < 1.0f && b != 0.0f) {
    const float k = helvix_exp2(2.0f * b);
    f = helvix_exp2(k * helvix_log2(t));
  } else {
    f = std::isnan(t) ? 0.0f : (t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t));
  }
  return p.y + (q.y - p.y) * f;
}

// The segment holding x, P its left point and Q its right one. A NaN x takes the first segment;
// a list of one point has no segment and gives that point's y.
float inner_segment(const ShapePoint* pts, std::size_t count, float x) noexcept {
  if (count < 2) return pts[0].y;
  std::size_t qi = 1;
  if (!std::isnan(x)) {
    while (qi + 1 < count && !(pts[qi].x > x)) ++qi;
  }
  const ShapePoint& p = pts[qi - 1];
  const ShapePoint& q = pts[qi];
  const float w = q.x - p.x;
  if (!(w > 0.0f)) return q.y;
  return bend_segment(p, q, (x - p.x) / w);
}

}  // namespace

float curve_eval(const ShapePoint* pts, std::size_t count, float x) noexcept {
  if (count == 0) return x;
  if (count == 1 || x <= pts[0].x) return pts[0].y;
  if (x >= pts[count - 1].x) return pts[count - 1].y;
  return inner_segment(pts, count, x);  // a NaN x lands in the first segment
}

float shape_eval_periodic(const ShapePoint* pts, std::size_t count, float x) noexcept {
  if (count == 0) return 0.0f;
  if (count == 1) return pts[0].y;
  const ShapePoint& f = pts[0];
  const ShapePoint& l = pts[count - 1];
  if (x >= l.x || x < f.x) {
    const float span = f.x + 1.0f - l.x;
    if (!(span > 0.0f)) return f.y;
    const float t = x >= l.x ? (x - l.x) / span : (x - (l.x - 1.0f)) / span;
    return bend_segment(l, f, t);
  }
  return inner_segment(pts, count, x);
}

float mod_offset_value(std::uint8_t taper, float value, float offset, float min, float max) noexcept {
  float out = 0.0f;
  mod_offset_values(taper, &value, &offset, min, max, &out, 1);
  return out;
}

void mod_offset_values(std::uint8_t taper, const float* values, const float* offsets, float min, float max,
                       float* out, std::size_t n) noexcept {
  constexpr std::size_t kRun = 32;
  const auto kind = static_cast<TaperKind>(taper);
  // A log range's octaves, the same for both conversions of every run: worked once.
  const double lo = min, hi = max;
  const double octaves = kind == TaperKind::Log ? helvix_log2_checked(hi / lo) : 0.0;
  for (std::size_t base = 0; base < n; base += kRun) {
    const std::size_t count = n - base < kRun ? n - base : kRun;
    double x[kRun];
    for (std::size_t k = 0; k < count; ++k) x[k] = values[base + k];
    param_value_to_norm_many(kind, x, lo, hi, octaves, x, count);
    for (std::size_t k = 0; k < count; ++k) {
      double q = x[k] + static_cast<double>(offsets[base + k]);
      if (q < 0.0) q = 0.0;
      if (q > 1.0) q = 1.0;
      x[k] = q;
    }
    param_norm_to_value_many(kind, x, lo, hi, octaves, x, count);
    for (std::size_t k = 0; k < count; ++k) out[base + k] = static_cast<float>(x[k]);
  }
}

}  // namespace vesk::helvix
