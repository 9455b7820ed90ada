/*
 * Creates parameter rows and holds the rules that turn any number into a legal value of a row.
 * Both conversions between value and normalized position go through param_row_clamp, before the
 * taper in one direction and after it in the other. The functions keep no state and read only the
 * row they are given.
 */
#include "helvix/params/param_row.h"

#include <cmath>

namespace vesk::helvix {

HelvixParamRow param_row_new(std::string_view key, std::string_view label, HelvixParamKind kind,
                             ParamUnit unit) {
  HelvixParamRow row;
  row.key = key;
  row.label = label;
  row.kind = kind;
  row.unit = unit;
  return row;
}

ParamStyle param_style_rule(const HelvixParamRow& row) noexcept {
  if (row.kind == HelvixParamKind::Toggle) return ParamStyle::Stepped;
  if (row.is_choice()) {
    return row.has_flag(ParamFlag::STRUCTURAL) ? ParamStyle::Stepped : ParamStyle::List;
  }
  // Tapers from 3 up count as log-with-Off, the same test param_row_clamp uses for the Off value.
  if (row.taper == TaperKind::Log || static_cast<std::uint8_t>(row.taper) >= 3) {
    return ParamStyle::Log;
  }
  if (row.unit == ParamUnit::Count || row.unit == ParamUnit::Note) return ParamStyle::Stepped;
  return ParamStyle::Linear;
}

double param_row_clamp(const HelvixParamRow& row, double x) noexcept {
  // The default replacing a NaN still passes through the clamping below.
  if (std::isnan(x)) x = row.default_value;
  switch (row.kind) {
    case HelvixParamKind::Toggle:
      return x < 0.5 ? 0.0 : 1.0;
    case HelvixParamKind::Number:
      // 0 is the Off value of a log-with-Off row even though it lies below min.
      if (x <= 0.0 && static_cast<std::uint8_t>(row.taper) >= 3) return 0.0;
      if (x < row.min) return row.min;
      return x > row.max ? row.max : x;
    default: {
      const double whole = std::round(x);  // halves away from zero
      if (!(whole > 0.0)) return 0.0;      // also turns -0 into 0
      return whole > row.max ? row.max : whole;
    }
  }
}

double param_row_normalize(const HelvixParamRow& row, double x) noexcept {
  return param_value_to_norm(row.taper, param_row_clamp(row, x), row.min, row.max);
}

double param_row_denormalize(const HelvixParamRow& row, double position) noexcept {
  // Clamping last snaps choices to whole positions: with max 3, position 0.5 maps to 1.5 and
  // becomes 2.
  return param_row_clamp(row, param_norm_to_value(row.taper, position, row.min, row.max));
}

}  // namespace vesk::helvix
