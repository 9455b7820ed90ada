#pragma once
// The first number run of a text (its first ASCII digit and the ASCII digits and points after
// it), and what follows it: how builders split a stated value such as "12.5kHz" into number and unit.

#include <string>
#include <string_view>

namespace vesk::engine {

/// CT: the first number run ('range 12.5 Hz' gives "12.5", 'part 1.2.3 of' gives "1.2.3"); empty without a digit.
std::string first_number_text(std::string_view text);

/// CT: what follows the first number run ('5 ms' gives " ms", '12.5kHz' gives "kHz"); empty
/// without a digit or when the run reaches the end.
std::string text_after_first_number(std::string_view text);

}  // namespace vesk::engine
