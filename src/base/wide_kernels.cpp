#include "base/wide_kernels.h"

#include <atomic>

namespace vesk {
namespace {

bool wide_supported() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool registers_supported() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

bool fused_supported() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

std::atomic<bool> g_wide{wide_supported()};
const bool g_fused = fused_supported();
std::atomic<bool> g_registers{registers_supported()};

}  // namespace

bool use_wide_kernels(bool wide) noexcept {
  const bool use = wide && wide_supported();
  g_wide.store(use, std::memory_order_relaxed);
  return use;
}

bool wide_kernels_in_use() noexcept { return g_wide.load(std::memory_order_relaxed); }

bool use_wide_registers(bool on) noexcept {
  const bool use = on && registers_supported();
  g_registers.store(use, std::memory_order_relaxed);
  return use;
}

bool wide_registers_in_use() noexcept {
  return g_wide.load(std::memory_order_relaxed) && g_registers.load(std::memory_order_relaxed);
}

bool wide_fused_in_use() noexcept { return g_fused && g_wide.load(std::memory_order_relaxed); }

}  // namespace vesk
