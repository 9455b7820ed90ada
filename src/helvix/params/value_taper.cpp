/*
 * Converts parameter values to positions and back, with one scalar function per direction that
 * holds the rules for every taper. The batch functions have their own loop only for a Log taper
 * with a usable range and pass everything else to the scalar functions. Their shorter overloads
 * work out the octave count once and forward it. Scalar and batch paths must keep the same
 * arithmetic, or one parameter would get two different positions.
 */
#include "helvix/params/value_taper.h"

#include "base/scalar_math.h"
#include "helvix/dsp/series_math.h"

namespace vesk::helvix {
namespace {

constexpr double kMusicalSpan = 0.99;  // the travel above the Off step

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
      // The position is the share of the octaves covered: 200 in 20..20000 gives log2(10) /
      // log2(1000), about 0.333.
      p = helvix_log2_checked(v / min) / helvix_log2_checked(max / min);
      break;
    case TaperKind::Decibel:
      if (v != v || v <= kTaperFloorDb || v <= min) return 0.0;
      // With the whole range at or below the knee, the division below would be by zero or a
      // negative span.
      if (max <= kTaperKneeDb) return 1.0;
      // Levels between the floor and the knee are raised to the knee and land on the Off step.
      // With max 0, -30 dB gives 0.01 + 0.99 * 30 / 60 = 0.505.
      p = kTaperOffStep +
          kMusicalSpan * ((v > kTaperKneeDb ? v : kTaperKneeDb) - kTaperKneeDb) / (max - kTaperKneeDb);
      break;
    default:  // LogOff, and every byte above it
      // Written as a negated test so that NaN counts as Off too.
      if (!(v > 0.0)) return 0.0;
      if (min <= 0.0 || max <= min) return 0.0;
      // A positive value at or below min stays on the Off step, so it is not mistaken for Off at
      // position 0.
      if (v <= min) return kTaperOffStep;
      p = kTaperOffStep +
          kMusicalSpan * helvix_log2_checked(v / min) / helvix_log2_checked(max / min);
      break;
  }
  return clamp01(p);
}

double param_norm_to_value(TaperKind taper, double p, double min, double max) noexcept {
  p = clamp01(p);
  switch (taper) {
    case TaperKind::Linear:
      return min + (max - min) * p;
    case TaperKind::Log: {
      if (!(min > 0.0 && min < max)) return min;
      const double y = min * helvix_exp2_clamped(p * helvix_log2_checked(max / min));
      // Rounding in the logarithm and exponential can carry the result slightly past a bound.
      return limit(y, min, max);
    }
    case TaperKind::Decibel: {
      if (p == 0.0) return min < kTaperFloorDb ? kTaperFloorDb : min;
      // Levels under the knee do not survive a round trip: -100 dB maps to 0.01, which comes back
      // as -60 dB.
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

void param_value_to_norm_many(TaperKind taper, const double* values, double min, double max, double* out,
                              std::size_t n) noexcept {
  // This must be the same test as in the overload it calls. When it fails, the 0.0 passed as
  // octaves is never divided by, because that overload takes the scalar path.
  const bool log = taper == TaperKind::Log && !(min <= 0.0 || max <= min);
  param_value_to_norm_many(taper, values, min, max, log ? helvix_log2_checked(max / min) : 0.0, out, n);
}

void param_value_to_norm_many(TaperKind taper, const double* values, double min, double max, double octaves,
                              double* out, std::size_t n) noexcept {
  if (taper != TaperKind::Log || min <= 0.0 || max <= min) {
    for (std::size_t k = 0; k < n; ++k) out[k] = param_value_to_norm(taper, values[k], min, max);
    return;
  }
  constexpr std::size_t kRun = 16;
  for (std::size_t base = 0; base < n; base += kRun) {
    const std::size_t count = n - base < kRun ? n - base : kRun;
    double ratio[kRun];
    std::size_t at[kRun];
    std::size_t logs = 0;
    // Packs the values that need a logarithm and remembers where each came from. With min 20, the
    // values 10, 40, 5, 80 give ratios 2 and 4 with at = 1, 3. Each value is read before its own
    // output is written, which is what lets out be the same array as values.
    for (std::size_t k = base; k < base + count; ++k) {
      if (values[k] <= min) {
        out[k] = 0.0;
      } else {
        ratio[logs] = values[k] / min;
        at[logs++] = k;
      }
    }
    helvix_log2_checked_many(ratio, ratio, logs);
    for (std::size_t j = 0; j < logs; ++j) out[at[j]] = clamp01(ratio[j] / octaves);
  }
}

void param_norm_to_value_many(TaperKind taper, const double* positions, double min, double max, double* out,
                              std::size_t n) noexcept {
  const bool log = taper == TaperKind::Log && min > 0.0 && min < max;
  param_norm_to_value_many(taper, positions, min, max, log ? helvix_log2_checked(max / min) : 0.0, out, n);
}

void param_norm_to_value_many(TaperKind taper, const double* positions, double min, double max, double octaves,
                              double* out, std::size_t n) noexcept {
  if (taper != TaperKind::Log || !(min > 0.0 && min < max)) {
    for (std::size_t k = 0; k < n; ++k) out[k] = param_norm_to_value(taper, positions[k], min, max);
    return;
  }
  // Uses out as scratch for the exponents; position k is read before out[k] is overwritten, so
  // converting in place works.
  for (std::size_t k = 0; k < n; ++k) out[k] = clamp01(positions[k]) * octaves;
  helvix_exp2_clamped_many(out, out, n);
  for (std::size_t k = 0; k < n; ++k) out[k] = limit(min * out[k], min, max);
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
