#pragma once
// The host's thread creation, refused on demand: a host near its limit of threads. A program that
// links this replaces pthread_create for itself and the bundles it loads (their std::thread reaches
// the program's definition through the PLT), so it must be built without sanitizers, whose runtimes
// define the same symbol.

namespace vesk::test {

/// Any: the next `n` thread creations in the process fail with EAGAIN (0 ends the refusal).
void refuse_threads(int n) noexcept;

/// Refuses every thread creation while it lives.
struct RefusedThreads {
  RefusedThreads() noexcept { refuse_threads(1 << 30); }
  ~RefusedThreads() { refuse_threads(0); }
  RefusedThreads(const RefusedThreads&) = delete;
  RefusedThreads& operator=(const RefusedThreads&) = delete;
};

}  // namespace vesk::test
