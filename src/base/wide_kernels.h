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

}  // namespace vesk
