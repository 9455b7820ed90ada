#pragma once
// Golden-sample checks for DSP tests: compares a render with a short reference array within an
// absolute tolerance. With VESK_GOLDEN_PRINT=1 in the environment it prints fresh references (to
// paste into the test) instead of failing, for changes that are meant to alter the output.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace vesk::engine::test {

inline void expect_golden(std::string_view name, std::span<const double> actual, std::span<const double> expected,
                          double tolerance) {
  const char* print = std::getenv("VESK_GOLDEN_PRINT");
  if (print != nullptr && print[0] == '1') {
    std::printf("// golden %.*s\n{", static_cast<int>(name.size()), name.data());
    for (std::size_t i = 0; i < actual.size(); ++i) std::printf("%s%.17g", i ? ", " : "", actual[i]);
    std::printf("}\n");
    return;
  }
  ASSERT_EQ(actual.size(), expected.size()) << name;
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance) << name << " sample " << i;
}

}  // namespace vesk::engine::test
