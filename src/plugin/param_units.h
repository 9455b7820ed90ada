#pragma once
// Value texts of published parameters: the formatter and reader pair of each unit, of the service
// and pattern parameters, and the number texts they share.

#include <optional>
#include <string>
#include <string_view>

#include "host/document/param_spec.h"

namespace vesk::plugin {

using host::FromText;
using host::ToText;

/// A formatter and its reader.
struct TextPair {
  ToText to_text;
  FromText from_text;
};

/// Any: the pair for a continuous parameter's unit text (exact, case-sensitive); plain otherwise.
TextPair unit_text_pair(std::string_view unit) noexcept;

/// Any: the pairs by name.
TextPair plain_pair() noexcept;
TextPair service_switch_pair() noexcept;
TextPair trim_percent_pair() noexcept;
TextPair years_pair() noexcept;
TextPair step_pitch_pair() noexcept;
TextPair step_switch_pair() noexcept;
TextPair run_mode_pair() noexcept;

/// CT: x with exactly n decimals, then trailing zeros and a trailing point removed.
std::string trimmed_number(double x, int decimals);
/// CT: trimmed_number with "+" in front of a positive value.
std::string signed_number(double x, int decimals);
/// CT: a whole value below 10^9 in magnitude as an integer, anything else with three decimals.
std::string plain_number(double x);

/// CT: reads a decimal number from text: white space trimmed, the suffix cut from the end as often
/// as it occurs, trimmed again, every "+" deleted; then an optional "-", digits, an optional fraction
/// and an optional exponent. Anything else gives nothing.
std::optional<double> parse_plain_number(std::string_view text, std::string_view suffix = {});

}  // namespace vesk::plugin
