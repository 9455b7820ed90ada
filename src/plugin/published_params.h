#pragma once
// The plug-in's published parameters: one per entry of the parameters document, then the service
// parameters (and, for designs with a step sequencer and no design-modules document, the pattern
// parameters). Built once per process; the same list for every instance and format.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state_sync/stored_step.h"
#include "host/document/param_spec.h"
#include "plugin/param_units.h"

namespace vesk::plugin {

using host::ParamKind;
using host::ParamSpec;
using host::param_denormalize;
using host::param_normalize;
using host::param_sanitize;

/// Any: the shared list; built on the first call (thread-safe), never freed.
std::span<const ParamSpec> published_parameters();
/// Any: the position of the first parameter with this key, if any.
std::optional<std::uint32_t> param_index(std::string_view key) noexcept;

/// Any: whether a document entry is stepped (a stepped unit and a whole range of at most 64).
bool control_is_stepped(std::string_view unit, double min, double max) noexcept;
/// CT: the display name of a label (words title-cased unless kept as they are).
std::string display_name(std::string_view label);
/// CT: the group of a key: the second dotted part when there are three or more, else "manual".
std::string group_of_key(std::string_view key);

/// Any: an engine control value as the published value of parameter i.
double engine_to_param_value(std::uint32_t i, double x) noexcept;
/// Any: a published value of parameter i as the engine control's value.
double param_to_engine_value(std::uint32_t i, double x) noexcept;
/// Any: the engine value of published position 0 of a parameter that stands for a stepped document
/// entry (the entry's minimum); NaN for every other parameter and past the list.
double engine_step_base(std::uint32_t i) noexcept;
/// Any: the steps `first_step`.. of the published pattern values (three per step from index
/// `pitch_index`: pitch, accent, slide; past the values a pitch reads 0 and a switch false) into
/// `out`, one per element: a rounded pitch below 1 rests on `base_note` with value 0; any other
/// sounds at base_note + pitch - 13 (+24 from pitch 37 up) with value 1 and adds one to `sounding`.
void pattern_steps_from_params(std::span<const double> values, std::size_t pitch_index, std::size_t first_step,
                               double base_note, std::span<engine::StoredStep> out, std::size_t& sounding) noexcept;

/// CT: one value per parameter from the initial state's controls, else the parameter's default.
std::vector<double> initial_param_values();

}  // namespace vesk::plugin
