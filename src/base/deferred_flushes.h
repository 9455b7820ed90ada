#pragma once
// A filter chain's state flushes put off from its runs: a flush in the chain costs a test and a
// select every sample, where a check of the run's values afterwards costs a few vector operations. A
// run made without them is kept where none would have changed a bit (then every value is the one the
// flushes give); where one would, the run is made again with them in place.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vesk {

/// Any: whether flush leaves each of the n values as it is, bit for bit (a -0 or a NaN it writes as +0
/// counts as a change).
template <class T, class Flush>
[[gnu::always_inline]] inline bool flush_keeps(const T* values, std::size_t n, Flush flush) noexcept {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  Bits changed = 0;
  // Every value tested, no early exit: the loop goes as many lanes at a time as the target has.
  for (std::size_t i = 0; i < n; ++i) changed |= std::bit_cast<Bits>(values[i]) ^ std::bit_cast<Bits>(flush(values[i]));
  return changed == 0;
}

/// Which runs of a chain put their flushes off. After a run whose flushes would have changed a bit,
/// the next kRuns take them in the chain: a chain decaying into silence would otherwise be made twice
/// run after run.
class DeferredFlushes {
 public:
  static constexpr std::uint32_t kRuns = 16;
  /// RT: whether this run may put its flushes off (a run that may not counts down the refusal's).
  bool may_defer() noexcept {
    if (flushing_runs_ == 0) return true;
    --flushing_runs_;
    return false;
  }
  /// RT: this run's put-off flushes would have changed a bit: it is made again with them, and so are
  /// the next kRuns.
  void refused() noexcept { flushing_runs_ = kRuns; }
  /// Any: the runs still to take their flushes in the chain.
  std::uint32_t flushing_runs() const noexcept { return flushing_runs_; }

 private:
  std::uint32_t flushing_runs_ = 0;
};

}  // namespace vesk
