#pragma once
// The read interface through which the voice model, the modulation compiler, the Sound code and
// the edit commands see a parameter table. In the system every source is the process-wide table;
// code may compare a source with helvix_param_table() to take a faster path.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "helvix/params/param_row.h"

namespace vesk::helvix {

/// Result of a key lookup: the row index when found.
struct ParamIndex {
  bool found = false;       ///< whether a row has the key
  std::uint16_t index = 0;  ///< the row index; meaningless when not found
  /// Any: true when found.
  explicit operator bool() const noexcept { return found; }
};

/// A row's range as the signal code reads it.
struct ParamRange {
  float min = 0.0f;  ///< lower bound
  float max = 0.0f;  ///< upper bound
};

/// Read-only view of a list of parameter rows. Operations that take an index stop the program
/// when the index is at or beyond count(); indices come from index_of of the same source.
class ParamSource {
 public:
  virtual ~ParamSource() = default;
  /// Any: number of rows.
  virtual std::size_t count() const noexcept = 0;
  /// Any: the row with exactly this key (same length, same bytes), first in row order. No allocation.
  virtual ParamIndex index_of(std::string_view key) const noexcept = 0;
  /// Any: the row's key.
  virtual std::string_view key(std::uint16_t i) const noexcept = 0;
  /// Any: (min, max) as f32.
  virtual ParamRange range(std::uint16_t i) const noexcept = 0;
  /// Any: the default as f32.
  virtual float default_value(std::uint16_t i) const noexcept = 0;
  /// Any: the row's taper.
  virtual TaperKind taper(std::uint16_t i) const noexcept = 0;
  /// Any: the row's flag word.
  virtual std::uint16_t flags(std::uint16_t i) const noexcept = 0;
  /// Any: the row's control style.
  virtual ParamStyle scale(std::uint16_t i) const noexcept = 0;
  /// Any: the number of choice labels (not the step count).
  virtual std::uint16_t choice_count(std::uint16_t i) const noexcept = 0;
};

}  // namespace vesk::helvix
