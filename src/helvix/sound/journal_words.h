#pragma once
// The words the history list is built from: control and source names, a value change with an
// arrow, a route change, and a route amount in the units of its destination ("±" when it works
// both ways).

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::helvix {

/// How a route's amount is shown.
enum class RoutePolarity : std::uint8_t { Unipolar = 0, Bipolar = 1, NoAmount = 2 };

/// CT: the history-list name of a control key (drawn point keys unchanged).
std::string control_words(std::string_view key, bool layered);
/// CT: the display name of a source key; any other key unchanged.
std::string words_source_name(std::string_view key);
/// CT: "{name} {old} → {new}" with the row's value texts.
std::string change_words(std::string_view key, bool layered, double old_value, double new_value);
/// CT: "{verb} {source} → {destination}", then ", {amount}" unless the polarity shows none.
std::string route_change_words(std::string_view verb, std::string_view source, std::string_view destination,
                               RoutePolarity polarity, bool layered, double amount);
/// CT: a route amount in the destination's units; "±" in front of a bipolar amount.
std::string amount_words(std::string_view destination, bool bipolar, double amount);
/// CT: the signed amount in the destination's units.
std::string words_unit_text(std::string_view destination, double amount);
/// CT: sign, |v| with `decimals` fixed decimals, and the unit.
std::string words_amount_text(double v, int decimals, std::string_view unit);
/// Any: base-2 logarithm by a fixed series, the same bits on every machine.
double log2_series(double x) noexcept;

}  // namespace vesk::helvix
