#pragma once
// Asking for a ring's samples ahead of the call that reads or writes them. Among the other units'
// long lines a ring's next samples fall out of the caches between calls, and that call's first loads
// of them would wait on memory; a hint now has them near by then. Nothing is read and no value
// changes.

#include <cstddef>

namespace vesk::helvix {

/// Any: asks for the cache lines of the first and the last of the n samples from p (n >= 1; a run of
/// at most about two cache lines), with Write for writing them.
template <bool Write = false>
[[gnu::always_inline]] inline void prefetch_samples(const float* p, std::size_t n) noexcept {
  __builtin_prefetch(p, Write ? 1 : 0);
  __builtin_prefetch(p + n - 1, Write ? 1 : 0);
}

}  // namespace vesk::helvix
