#pragma once
// Counts heap allocations made on the calling thread, so tests can assert that realtime paths
// allocate nothing.

#include <cstddef>

namespace vesk::test {

/// Allocations made by this thread since the program started.
std::size_t thread_allocations() noexcept;

/// Allocations made by this thread while the object lived.
class AllocationScope {
 public:
  AllocationScope() noexcept : start_(thread_allocations()) {}
  std::size_t count() const noexcept { return thread_allocations() - start_; }

 private:
  std::size_t start_;
};

}  // namespace vesk::test
