#pragma once
// Counts heap allocations and frees made on the calling thread, so tests can assert that realtime
// paths allocate and free nothing (a last reference dropped there frees as surely as a new allocates).

#include <cstddef>

namespace vesk::test {

/// Allocations made by this thread since the program started.
std::size_t thread_allocations() noexcept;
/// Frees (operator delete of a block) made by this thread since the program started.
std::size_t thread_frees() noexcept;

/// Allocations and frees made by this thread while the object lived.
class AllocationScope {
 public:
  AllocationScope() noexcept : start_(thread_allocations() + thread_frees()) {}
  std::size_t count() const noexcept { return thread_allocations() + thread_frees() - start_; }

 private:
  std::size_t start_;
};

/// While alive, the calling thread's `nth` allocation of at least `min_bytes` fails (operator new
/// throws std::bad_alloc, its nothrow forms answer null), as a large block fails when memory runs
/// short. Other threads, and other allocations, are served as before.
class LargeAllocationFailure {
 public:
  explicit LargeAllocationFailure(std::size_t min_bytes, std::size_t nth = 1) noexcept;
  ~LargeAllocationFailure();
  LargeAllocationFailure(const LargeAllocationFailure&) = delete;
  LargeAllocationFailure& operator=(const LargeAllocationFailure&) = delete;
  /// Whether the failing allocation came.
  bool fired() const noexcept;
};

/// While alive, deleting `watched` zeroes its memory and keeps it (it is never freed), so a read of
/// the object after its last release reads zeros at once instead of what freed memory still holds.
class KeptOnDelete {
 public:
  explicit KeptOnDelete(const void* watched) noexcept;
  ~KeptOnDelete();
  KeptOnDelete(const KeptOnDelete&) = delete;
  KeptOnDelete& operator=(const KeptOnDelete&) = delete;
  /// Whether the object was deleted.
  bool deleted() const noexcept;
};

}  // namespace vesk::test
