/*
 * Stands in front of pthread_create, spending a shared count of refusals before it hands calls on
 * to the next definition.
 */
#include "refused_threads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<int> g_refusals{0};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  // A failed exchange reloads n, so racing callers spend one refusal each.
  for (int n = g_refusals.load(); n > 0;)
    if (g_refusals.compare_exchange_weak(n, n - 1)) return EAGAIN;
  return real(thread, attr, start, arg);
}

namespace vesk::test {

void refuse_threads(int n) noexcept { g_refusals.store(n); }

}  // namespace vesk::test
