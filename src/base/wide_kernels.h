#pragma once
// The choice between the portable vector kernels and the processor's widest ones (four-lane doubles,
// eight-lane floats), made once at start for every area and switchable for tests. Both give the same
// bits: each lane does the same operations in the same order.

namespace vesk {

/// CT: uses the widest kernels this processor runs (the default) or the portable ones; returns
/// whether wide kernels are now in use.
bool use_wide_kernels(bool wide) noexcept;
/// RT: whether the wide kernels are in use.
bool wide_kernels_in_use() noexcept;
/// CT: lets the wide kernels use the 32 vector registers of processors that have them (AVX-512VL: the
/// same four-lane operations, fewer values spilled to memory; the default) or keeps them to AVX2's 16;
/// returns whether they now use 32.
bool use_wide_registers(bool on) noexcept;
/// RT: whether the wide kernels are in use with 32 vector registers.
bool wide_registers_in_use() noexcept;
/// RT: whether the wide kernels are in use on a processor with fused multiply-add (whose kernels may
/// divide by fused-corrected reciprocals, the same bits without the divider).
bool wide_fused_in_use() noexcept;

}  // namespace vesk
