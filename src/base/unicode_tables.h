#pragma once
// The Unicode tables behind base/unicode.h, generated at build time from ICU by tools/unicode_tables:
// character classes as sorted ranges, full case mappings of single characters sorted by character.

#include <cstdint>
#include <span>

namespace vesk::unicode_tables {

/// The characters first..last, both included.
struct CodeRange {
  char32_t first, last;
};

/// A character and the one to three characters it maps to.
struct CaseMapping {
  char32_t from;
  std::uint8_t length;
  char32_t to[3];
};

extern const std::span<const CodeRange> white_space;     ///< White_Space
extern const std::span<const CodeRange> alphabetic;      ///< Alphabetic
extern const std::span<const CodeRange> numeric;         ///< general category N (Nd, Nl, No)
extern const std::span<const CodeRange> cased;           ///< Cased
extern const std::span<const CodeRange> case_ignorable;  ///< Case_Ignorable

extern const std::span<const CaseMapping> lower;  ///< full lower-case mappings (a capital sigma taken alone)
extern const std::span<const CaseMapping> upper;  ///< full upper-case mappings
extern const std::span<const CaseMapping> fold;   ///< full default case folding

}  // namespace vesk::unicode_tables
