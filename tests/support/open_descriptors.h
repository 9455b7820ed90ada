#pragma once
// How many descriptors the process holds (Linux: the entries of /proc/self/fd), for tests that an
// operation keeps none of its own.

#include <dirent.h>

namespace vesk::test {

inline int open_descriptor_count() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n - 3;  // ".", ".." and the listing's own
}

}  // namespace vesk::test
