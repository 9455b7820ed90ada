#pragma once
// Process-wide interning of texts formed at run time (control keys a builder makes from parts),
// so that each distinct text is kept once for the life of the process instead of once per build.

#include <cstddef>
#include <string_view>

namespace vesk {

/// CT: a view of the process's one copy of `text`, stable for the life of the process. Thread-safe.
std::string_view intern_key(std::string_view text);

/// CT: how many distinct texts have been interned so far.
std::size_t interned_count();

}  // namespace vesk
