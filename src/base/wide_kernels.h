#pragma once
// The choice between the portable vector kernels and the processor's widest ones (four-lane doubles,
// eight-lane floats), made once at start for every area and switchable for tests. Both give the same
// bits: each lane does the same operations in the same order.

#include <atomic>

// Some kernels' x86 helpers take and give 256- and 512-bit vectors by value, called from templates built
// without AVX and inlined into the AVX kernels: GCC's code for those kernels moves with the way the
// vectors are passed. clang rejects such a call (the calling conventions differ), so where this is 0 the
// kernels take the generic forms beside the helpers, which give the same values.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VESK_X86_BY_VALUE_FORMS 1
#else
#define VESK_X86_BY_VALUE_FORMS 0
#endif

namespace vesk {

namespace detail {
// The choice as the kernels' pickers read it, inline: they ask per run, thousands of times a block.
extern std::atomic<bool> g_wide_kernels;    ///< the wide kernels are in use
extern std::atomic<bool> g_wide_registers;  ///< ... with 32 vector registers
extern std::atomic<bool> g_wide_fused;      ///< ... on a processor with fused multiply-add
}  // namespace detail

/// CT: uses the widest kernels this processor runs (the default) or the portable ones; returns
/// whether wide kernels are now in use.
bool use_wide_kernels(bool wide) noexcept;
/// RT: whether the wide kernels are in use.
inline bool wide_kernels_in_use() noexcept { return detail::g_wide_kernels.load(std::memory_order_relaxed); }
/// CT: lets the wide kernels use the 32 vector registers of processors that have them (AVX-512VL: the
/// same four-lane operations, fewer values spilled to memory; the default) or keeps them to AVX2's 16;
/// returns whether they now use 32.
bool use_wide_registers(bool on) noexcept;
/// RT: whether the wide kernels are in use with 32 vector registers.
inline bool wide_registers_in_use() noexcept { return detail::g_wide_registers.load(std::memory_order_relaxed); }
/// RT: whether the wide kernels are in use on a processor with fused multiply-add (whose kernels may
/// divide by fused-corrected reciprocals, the same bits without the divider).
inline bool wide_fused_in_use() noexcept { return detail::g_wide_fused.load(std::memory_order_relaxed); }

}  // namespace vesk
