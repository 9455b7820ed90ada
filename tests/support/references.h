#pragma once
// Reference data of the tests (reference files, inline golden samples and hashes) and the one
// switch that renews it: VESK_REWRITE_REFERENCES=1 rewrites reference files and prints fresh
// inline references, for changes that are meant to alter an output.

#include <span>
#include <string_view>

namespace vesk::test {

/// True when VESK_REWRITE_REFERENCES is set to anything but "" or "0".
bool rewrite_references();

/// Compares a render with a short inline reference within an absolute tolerance; under
/// rewrite_references() prints the fresh reference (to paste into the test) instead.
void expect_golden(std::string_view name, std::span<const double> actual, std::span<const double> expected,
                   double tolerance);

}  // namespace vesk::test
