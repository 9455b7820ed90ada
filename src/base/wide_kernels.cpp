#include "base/wide_kernels.h"

#include <atomic>

namespace vesk {
namespace {

// What the processor runs, asked once at load.
struct Features {
  bool avx2 = false;
  bool fma = false;
  bool registers = false;  // AVX-512F and VL
};

Features detect() noexcept {
  Features f;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.fma = __builtin_cpu_supports("fma");
  f.registers = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#endif
  return f;
}

// Made on first use (the flags below ask at load), whatever the order of other files' set-up.
const Features& features() noexcept {
  static const Features f = detect();
  return f;
}

std::atomic<bool> g_wide{features().avx2};
std::atomic<bool> g_registers{features().registers};

}  // namespace

bool use_wide_kernels(bool wide) noexcept {
  const bool use = wide && features().avx2;
  g_wide.store(use, std::memory_order_relaxed);
  return use;
}

bool wide_kernels_in_use() noexcept { return g_wide.load(std::memory_order_relaxed); }

bool use_wide_registers(bool on) noexcept {
  const bool use = on && features().registers;
  g_registers.store(use, std::memory_order_relaxed);
  return use;
}

bool wide_registers_in_use() noexcept {
  return g_wide.load(std::memory_order_relaxed) && g_registers.load(std::memory_order_relaxed);
}

bool wide_fused_in_use() noexcept { return features().fma && g_wide.load(std::memory_order_relaxed); }

}  // namespace vesk
