#pragma once
// The one way a broken invariant stops the process: one line on standard error, then the process's
// terminate handler (a panic hook, where one is installed, logs the invariant; the default aborts).
// Broken invariants are faults of the code, never of its input: input gets a failure value.

#include <source_location>
#include <string_view>

namespace vesk {

/// Any: writes "Vesk58: broken invariant: <what>[: <detail>] (<file>:<line>)" to standard error, keeps
/// the text and place for `broken_invariant_record` and ends the process through std::terminate.
/// Allocates nothing and takes no lock.
[[noreturn]] void broken_invariant(std::string_view what, std::string_view detail = {},
                                   std::source_location where = std::source_location::current()) noexcept;

/// The first invariant that broke in this process: its text ("<what>[: <detail>]") and place
/// ("<file>:<line>"), both empty before any broke.
struct BrokenInvariantRecord {
  std::string_view what;
  std::string_view at;
};
/// Any: the record, for a terminate handler to log; allocates nothing.
BrokenInvariantRecord broken_invariant_record() noexcept;

/// Any: broken_invariant for a range that breaks min <= max: "min > max, or either was NaN. min = <min>,
/// max = <max>", the bounds in their shortest text. Composing the line allocates, on the way to the abort.
[[noreturn]] void broken_range_invariant(double min, double max,
                                         std::source_location where = std::source_location::current()) noexcept;

}  // namespace vesk
