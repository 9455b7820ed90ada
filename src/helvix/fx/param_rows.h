#pragma once
// Many of a unit's parameter references laid out for reading in one pass: a unit that reads dozens of
// them every call (the equaliser's bands) reads them eight at a time in the wide build.

#include <array>
#include <cstddef>
#include <cstdint>

#include "helvix/params/block_values.h"

namespace vesk::helvix {

/// N references as rows and constants, side by side.
template <std::size_t N>
struct ParamRows {
  std::array<std::int32_t, N> row{};     ///< the row a reference reads, or -1 for a constant
  std::array<float, N> constant{};       ///< the value of a reference that reads no row
  /// Any: lays reference i out at place i.
  void set(std::size_t i, const ParamRef& ref) noexcept {
    row[i] = ref.tag == 1 ? static_cast<std::int32_t>(ref.index) : -1;
    constant[i] = ref.constant;
  }
};

/// RT: out[i] = param_ref_read of reference i (row[i], or constant[i] where row[i] is negative) for
/// i below n, the same values; a row outside the base values is a broken invariant.
void param_rows_read(const std::int32_t* row, const float* constant, std::size_t n, const BlockValues& values,
                     float* out) noexcept;

/// RT: param_rows_read of all N.
template <std::size_t N>
void param_rows_read(const ParamRows<N>& rows, const BlockValues& values, std::array<float, N>& out) noexcept {
  param_rows_read(rows.row.data(), rows.constant.data(), N, values, out.data());
}

}  // namespace vesk::helvix
