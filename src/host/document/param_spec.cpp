/*
 * Makes numbers legal for a parameter and maps them to and from the host's 0..1 position; both
 * conversions go through param_sanitize, so they share its rounding and limits.
 */
#include "host/document/param_spec.h"

#include <cmath>

#include "base/invariant.h"

namespace vesk::host {

std::string_view param_kind_text(ParamKind kind) noexcept {
  switch (kind) {
    case ParamKind::Toggle: return "toggle";
    case ParamKind::Choice: return "choice";
    case ParamKind::Continuous: break;
  }
  return "continuous";
}

double param_sanitize(const ParamSpec& spec, double value) noexcept {
  // The negated test also catches a NaN bound, since any ordered comparison with NaN is false; min
  // > max would let it through.
  if (!(spec.min <= spec.max)) broken_range_invariant(spec.min, spec.max);
  double v = std::isfinite(value) ? value : spec.default_value;
  if (spec.kind == ParamKind::Toggle) return v >= 0.5 ? 1.0 : 0.0;
  if (spec.kind == ParamKind::Choice) v = std::round(v);  // halves away from zero
  return v < spec.min ? spec.min : v > spec.max ? spec.max : v;
}

double param_normalize(const ParamSpec& spec, double plain) noexcept {
  const double s = param_sanitize(spec, plain);
  return spec.max > spec.min ? (s - spec.min) / (spec.max - spec.min) : 0.0;
}

double param_denormalize(const ParamSpec& spec, double normalized) noexcept {
  double c = std::isfinite(normalized) ? normalized : 0.0;
  c = c < 0.0 ? 0.0 : c > 1.0 ? 1.0 : c;
  // A choice over 0..4 at position 0.4 gives 1.6, which rounds to 2.
  return param_sanitize(spec, spec.min + c * (spec.max - spec.min));
}

}  // namespace vesk::host
