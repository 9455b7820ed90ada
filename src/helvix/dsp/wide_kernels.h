#pragma once
// The choice between Helvix's portable vector kernels and the processor's widest ones (four-lane
// doubles), made once at start and switchable for tests. Both give the same bits: each lane does
// the same operations in the same order.

namespace vesk::helvix {

/// CT: uses the widest kernels this processor runs (the default) or the portable ones; returns
/// whether wide kernels are now in use.
bool helvix_wide_kernels(bool wide) noexcept;
/// RT: whether the wide kernels are in use.
bool helvix_wide_kernels_in_use() noexcept;

}  // namespace vesk::helvix
