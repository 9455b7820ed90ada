#pragma once
// The one way a broken invariant stops the process: one line on standard error, then abort.
// Broken invariants are faults of the code, never of its input: input gets a failure value.

#include <source_location>
#include <string_view>

namespace vesk {

/// Any: writes "Vesk58: broken invariant: <what>[: <detail>] (<file>:<line>)" to standard error and
/// aborts. Allocates nothing and takes no lock.
[[noreturn]] void broken_invariant(std::string_view what, std::string_view detail = {},
                                   std::source_location where = std::source_location::current()) noexcept;

/// Any: broken_invariant for a range that breaks min <= max: "min > max, or either was NaN. min = <min>,
/// max = <max>", the bounds in their shortest text. Composing the line allocates, on the way to the abort.
[[noreturn]] void broken_range_invariant(double min, double max,
                                         std::source_location where = std::source_location::current()) noexcept;

}  // namespace vesk
