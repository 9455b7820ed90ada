#include "base/wide_kernels.h"

namespace vesk {
namespace {

// What the processor runs, asked once at load.
struct Features {
  bool avx2 = false;
  bool fma = false;
  bool registers = false;  // AVX-512F and VL, with fused multiply-add
};

Features detect() noexcept {
  Features f;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.fma = __builtin_cpu_supports("fma");
  // The 32-register kernels divide by fused steps: they need fused multiply-add as well.
  f.registers = f.fma && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#endif
  return f;
}

// Made on first use (the flags below ask at load), whatever the order of other files' set-up.
const Features& features() noexcept {
  static const Features f = detect();
  return f;
}

// The flags that follow from the two choices (each flag is one relaxed load for the pickers; the
// choices change only from the control side, in tests).
std::atomic<bool> g_chose_wide{true}, g_chose_registers{true};

void publish() noexcept {
  const bool wide = g_chose_wide.load(std::memory_order_relaxed) && features().avx2;
  const bool registers = wide && g_chose_registers.load(std::memory_order_relaxed) && features().registers;
  detail::g_wide_kernels.store(wide, std::memory_order_relaxed);
  detail::g_wide_registers.store(registers, std::memory_order_relaxed);
  detail::g_wide_fused.store(wide && features().fma, std::memory_order_relaxed);
}

}  // namespace

namespace detail {
std::atomic<bool> g_wide_kernels{features().avx2};
std::atomic<bool> g_wide_registers{features().avx2 && features().registers};
std::atomic<bool> g_wide_fused{features().avx2 && features().fma};
}  // namespace detail

bool use_wide_kernels(bool wide) noexcept {
  g_chose_wide.store(wide, std::memory_order_relaxed);
  publish();
  return detail::g_wide_kernels.load(std::memory_order_relaxed);
}

bool use_wide_registers(bool on) noexcept {
  g_chose_registers.store(on, std::memory_order_relaxed);
  publish();
  return on && features().registers;
}

}  // namespace vesk
