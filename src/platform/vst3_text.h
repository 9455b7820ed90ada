#pragma once
// Text fields of VST3 records: fixed byte fields written as UTF-8 with a terminating NUL, fixed
// UTF-16 fields, and host UTF-16 texts read back into UTF-8.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/vst3_abi.h"

namespace vesk::platform::vst3 {

/// Any: writes `text` and a NUL into a byte field of `size` bytes; a longer text is cut to size - 1
/// bytes; a text holding a NUL byte is written as the empty text.
void copy_ascii(std::string_view text, char* field, std::size_t size) noexcept;
/// Any: writes `text` as UTF-16 into a field of `units` units: at most units - 1 units and a NUL
/// (characters outside the basic plane as surrogate pairs; a pair that would not fit is left out).
void copy_utf16(std::string_view text, char16* field, std::size_t units) noexcept;
/// CT: the UTF-8 text of the units before the first NUL, at most 4096 of them; a null pointer gives
/// the empty text; unpaired surrogates become U+FFFD.
std::string utf16_to_string(const char16* units);
/// CT: the same for at most `limit` units (a field without a NUL is read to its end).
std::string utf16_to_string(const char16* units, std::size_t limit);

}  // namespace vesk::platform::vst3
