// A processor (or a hypervisor's CPUID mask) that reports AVX-512F and VL but not fused multiply-add:
// the feature word the compiler's runtime fills at load is edited before the kernels' choice is made,
// so this test is a program of its own.
#include <gtest/gtest.h>

#include "base/wide_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The runtime's record of the processor (its layout is the runtime's interface with the builtins).
extern "C" struct {
  unsigned vendor, type, subtype, features[1];
} __cpu_model;

namespace {
constexpr unsigned kFeatureFma = 14;  // the runtime's bit for fused multiply-add

[[gnu::constructor(101)]] void hide_fused_multiply_add() {
  __builtin_cpu_init();
  __cpu_model.features[0] &= ~(1u << kFeatureFma);
}

TEST(WideKernels, ThirtyTwoRegistersAreChosenOnlyWithFusedMultiplyAdd) {
  ASSERT_FALSE(__builtin_cpu_supports("fma"));
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vl")) GTEST_SKIP() << "no AVX-512VL";
  // The 32-register kernels run fused multiply-adds; without the instruction they must not be chosen.
  EXPECT_FALSE(vesk::wide_registers_in_use());
  EXPECT_FALSE(vesk::use_wide_registers(true));
  EXPECT_FALSE(vesk::wide_registers_in_use());
  EXPECT_EQ(vesk::wide_kernels_in_use(), __builtin_cpu_supports("avx2") != 0);
  EXPECT_FALSE(vesk::wide_fused_in_use());
}
}  // namespace
#endif
