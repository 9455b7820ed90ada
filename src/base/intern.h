#pragma once
// Process-wide interning of texts formed at run time (control keys a builder makes from parts, keys
// read from a design's documents), so that each distinct text is kept once for the life of the
// process instead of once per build. The program's own keys form a finite set; keys from outside
// documents are bounded, so building designs from documents never grows memory without end.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vesk {

/// Most distinct outside texts the process keeps.
inline constexpr std::size_t kMaxOutsideKeys = 16384;
/// Longest outside text the process keeps, in bytes.
inline constexpr std::size_t kMaxOutsideKeyBytes = 256;

/// CT: a view of the process's one copy of `text`, stable for the life of the process. For keys the
/// program forms from its own tables. Thread-safe.
std::string_view intern_key(std::string_view text);

/// CT: as intern_key for a key read from an outside document; none when the text is longer than
/// kMaxOutsideKeyBytes, or when it is new and kMaxOutsideKeys outside texts are already kept.
std::optional<std::string_view> intern_outside_key(std::string_view text);

/// CT: how many distinct texts have been interned so far.
std::size_t interned_count();

}  // namespace vesk
