/*
 * Compares rendered samples with inline references, or prints them as a braced list when the
 * environment asks for a rewrite.
 */
#include "references.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "env_switch.h"

namespace vesk::test {

bool rewrite_references() { return env_switch_on("VESK_REWRITE_REFERENCES"); }

void expect_golden(std::string_view name, std::span<const double> actual, std::span<const double> expected,
                   double tolerance) {
  if (rewrite_references()) {
    std::printf("// golden %.*s\n{", static_cast<int>(name.size()), name.data());
    // 17 significant digits read back as the same double.
    for (std::size_t i = 0; i < actual.size(); ++i) std::printf("%s%.17g", i ? ", " : "", actual[i]);
    std::printf("}\n");
    return;
  }
  // Returns on a length mismatch, so the loop never reads past `expected`.
  ASSERT_EQ(actual.size(), expected.size()) << name;
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << name << " sample " << i;
}

}  // namespace vesk::test
