#include "plugin/core/rt_event.h"

#include <algorithm>

#include "base/invariant.h"

namespace vesk::plugin::core {
namespace {

constexpr std::uint64_t sort_key(const RtEvent& e) noexcept {
  return std::uint64_t{event_priority(e.kind)} | (std::uint64_t{e.offset} << 8);
}

constexpr std::size_t kRun = 16;

// Merges runs of `width` from `from` into `to` (left run first on equal keys).
void merge_pass(const RtEvent* from, RtEvent* to, std::size_t n, std::size_t width) noexcept {
  for (std::size_t lo = 0; lo < n; lo += 2 * width) {
    const std::size_t mid = std::min(lo + width, n);
    const std::size_t hi = std::min(lo + 2 * width, n);
    std::size_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi) to[k++] = sort_key(from[j]) < sort_key(from[i]) ? from[j++] : from[i++];
    while (i < mid) to[k++] = from[i++];
    while (j < hi) to[k++] = from[j++];
  }
}

}  // namespace

void sort_events(RtEvent* events, std::size_t n, RtEvent* scratch, std::size_t scratch_len) noexcept {
  if (n < 2) return;
  if (scratch_len < n) broken_invariant("sort_events: scratch shorter than the events");
  for (std::size_t lo = 0; lo < n; lo += kRun) {
    const std::size_t hi = std::min(lo + kRun, n);
    for (std::size_t i = lo + 1; i < hi; ++i) {
      const RtEvent e = events[i];
      const std::uint64_t key = sort_key(e);
      std::size_t j = i;
      while (j > lo && sort_key(events[j - 1]) > key) {
        events[j] = events[j - 1];
        --j;
      }
      events[j] = e;
    }
  }
  bool in_scratch = false;
  for (std::size_t width = kRun; width < n; width *= 2) {
    if (in_scratch) {
      merge_pass(scratch, events, n, width);
    } else {
      merge_pass(events, scratch, n, width);
    }
    in_scratch = !in_scratch;
  }
  if (in_scratch) std::copy(scratch, scratch + n, events);
}

}  // namespace vesk::plugin::core
