// The calling thread's name, as system tools show it. Linux keeps 15 bytes of a name and lets a
// thread name another; macOS keeps 63 and lets a thread name only itself, so every thread names
// itself as it starts.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <string_view>

namespace vesk {

/// Any: names the calling thread, the name cut to what the system keeps; nothing elsewhere.
inline void name_this_thread(std::string_view name) noexcept {
#if defined(__APPLE__)
  constexpr std::size_t kKept = 63;
#else
  constexpr std::size_t kKept = 15;
#endif
  char text[kKept + 1];
  const std::size_t n = name.size() < kKept ? name.size() : kKept;
  name.copy(text, n);
  text[n] = '\0';
#if defined(__APPLE__)
  (void)::pthread_setname_np(text);
#elif defined(__linux__)
  (void)::pthread_setname_np(::pthread_self(), text);
#else
  (void)text;
#endif
}

}  // namespace vesk
