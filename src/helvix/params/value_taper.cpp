#include "helvix/params/value_taper.h"

#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

constexpr double kMusicalSpan = 0.99;  // the travel above the Off step

double limit_position(double p) noexcept {
  if (!(p >= 0.0)) return 0.0;  // below 0 or NaN
  return p > 1.0 ? 1.0 : p;
}

double limit(double v, double lo, double hi) noexcept {
  if (v < lo) return lo;
  return v > hi ? hi : v;
}

}  // namespace

double param_value_to_norm(TaperKind taper, double v, double min, double max) noexcept {
  double p;
  switch (taper) {
    case TaperKind::Linear:
      if (max <= min) return 0.0;
      p = (v - min) / (max - min);
      break;
    case TaperKind::Log:
      if (v <= min || min <= 0.0 || max <= min) return 0.0;
      p = helvix_log2_checked(v / min) / helvix_log2_checked(max / min);
      break;
    case TaperKind::Decibel:
      if (v != v || v <= kTaperFloorDb || v <= min) return 0.0;
      if (max <= kTaperKneeDb) return 1.0;
      p = kTaperOffStep +
          kMusicalSpan * ((v > kTaperKneeDb ? v : kTaperKneeDb) - kTaperKneeDb) / (max - kTaperKneeDb);
      break;
    default:  // LogOff, and every byte above it
      if (!(v > 0.0)) return 0.0;
      if (min <= 0.0 || max <= min) return 0.0;
      if (v <= min) return kTaperOffStep;
      p = kTaperOffStep +
          kMusicalSpan * helvix_log2_checked(v / min) / helvix_log2_checked(max / min);
      break;
  }
  return limit_position(p);
}

double param_norm_to_value(TaperKind taper, double p, double min, double max) noexcept {
  p = limit_position(p);
  switch (taper) {
    case TaperKind::Linear:
      return min + (max - min) * p;
    case TaperKind::Log: {
      if (!(min > 0.0 && min < max)) return min;
      const double y = min * helvix_exp2_clamped(p * helvix_log2_checked(max / min));
      return limit(y, min, max);
    }
    case TaperKind::Decibel: {
      if (p == 0.0) return min < kTaperFloorDb ? kTaperFloorDb : min;
      if (p <= kTaperOffStep) return kTaperKneeDb;
      const double y = (max - kTaperKneeDb) * (p - kTaperOffStep) / kMusicalSpan + kTaperKneeDb;
      return y > max ? max : y;
    }
    default: {  // LogOff
      if (p == 0.0) return 0.0;
      if (min <= 0.0 || max <= min || p <= kTaperOffStep) return min;
      const double y = min * helvix_exp2_clamped(((p - kTaperOffStep) / kMusicalSpan) *
                                                 helvix_log2_checked(max / min));
      return limit(y, min, max);
    }
  }
}

double taper_normalize(TaperKind taper, double value, double min, double max) noexcept {
  return param_value_to_norm(taper, value, min, max);
}

double taper_denormalize(TaperKind taper, double position, double min, double max) noexcept {
  return param_norm_to_value(taper, position, min, max);
}

double taper_exp2(double x) noexcept { return helvix_exp2_clamped(x); }

double taper_log2(double x) noexcept { return helvix_log2_checked(x); }

}  // namespace vesk::helvix
