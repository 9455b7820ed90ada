/*
 * Replaces the program's global operator new and delete, so that tests can count heap traffic,
 * make a chosen allocation fail and keep a deleted block readable. The new forms pass through
 * counted() and take their memory from malloc or aligned_alloc; the delete forms end in release(),
 * which can hand either kind to free. Counters and the armed failure are per thread, while the
 * watched pointer is shared, so a delete on any thread can match it.
 */
#include "alloc_counter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <malloc.h>
#endif

namespace {
thread_local std::size_t allocations = 0;
thread_local std::size_t frees = 0;
thread_local std::size_t fail_from_bytes = 0;  // 0: no failure armed
thread_local std::size_t fail_countdown = 0;
thread_local bool failure_fired = false;

// Counts one allocation; true when it is the one armed to fail.
bool counted(std::size_t size) noexcept {
  ++allocations;
  // The order of the tests matters: the countdown moves only for requests that are armed and large
  // enough. With min_bytes 1000 and nth 2, sizes 500, 2000, 4000 leave it at 2, 1, 0, and the
  // third fails.
  if (fail_from_bytes == 0 || size < fail_from_bytes || --fail_countdown != 0) return false;
  // Disarmed at once, so one arming fails one allocation and later ones on this thread are served.
  fail_from_bytes = 0;
  failure_fired = true;
  return true;
}

void* counted_alloc(std::size_t size) {
  if (counted(size)) throw std::bad_alloc();
  // malloc(0) may answer null, which would pass for exhausted memory, so an empty request takes
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

std::atomic<const void*> kept{nullptr};
std::atomic<bool> kept_deleted{false};

// A delete: the watched object is zeroed and kept, every other block freed.
void release(void* p) noexcept {
  if (p != nullptr) ++frees;
  // Matches only the address handed to delete; an object inside a larger block would not be
  // recognised.
  if (p != nullptr && p == kept.load(std::memory_order_acquire)) {
#if defined(__linux__)
    std::memset(p, 0, ::malloc_usable_size(p));
#endif
    // Released after the zeroing, so a thread that sees deleted() true also sees the zeroed
    // memory.
    kept_deleted.store(true, std::memory_order_release);
    return;
  }
  std::free(p);
}

void* counted_aligned_alloc(std::size_t size, std::align_val_t align) {
  if (counted(size)) throw std::bad_alloc();
  const auto a = static_cast<std::size_t>(align);
  // Rounds the size up to a multiple of the alignment, as aligned_alloc requires: 100 bytes at 64
  // become 128.
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
}  // namespace

namespace vesk::test {
std::size_t thread_allocations() noexcept { return allocations; }
std::size_t thread_frees() noexcept { return frees; }

LargeAllocationFailure::LargeAllocationFailure(std::size_t min_bytes, std::size_t nth) noexcept {
  // Zero means unarmed, so a min_bytes of 0 is raised to 1, and nth 0 arms nothing.
  fail_from_bytes = nth == 0 ? 0 : std::max<std::size_t>(min_bytes, 1);
  fail_countdown = nth;
  failure_fired = false;
}
LargeAllocationFailure::~LargeAllocationFailure() { fail_from_bytes = 0; }
bool LargeAllocationFailure::fired() const noexcept { return failure_fired; }

KeptOnDelete::KeptOnDelete(const void* watched) noexcept {
  // Cleared before the pointer is published; the other way round, a delete in between could have
  // its mark wiped.
  kept_deleted.store(false, std::memory_order_relaxed);
  kept.store(watched, std::memory_order_release);
}
KeptOnDelete::~KeptOnDelete() { kept.store(nullptr, std::memory_order_release); }
bool KeptOnDelete::deleted() const noexcept { return kept_deleted.load(std::memory_order_acquire); }
}  // namespace vesk::test

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return counted_aligned_alloc(size, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
// The nothrow forms (std::stable_sort's temporary buffer uses them) must come from the same heap
// as the deletes above, and count too.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counted(size)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (counted(size)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  if (counted(size)) return nullptr;
  const auto n = static_cast<std::size_t>(a);
  return std::aligned_alloc(n, (size + n - 1) / n * n);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  if (counted(size)) return nullptr;
  const auto n = static_cast<std::size_t>(a);
  return std::aligned_alloc(n, (size + n - 1) / n * n);
}
// The language calls these when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
