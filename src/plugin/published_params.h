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

#include "plugin/param_units.h"

namespace vesk::plugin {

enum class ParamKind : std::uint8_t { Continuous = 0, Toggle = 1, Choice = 2 };

/// Any: "continuous", "toggle" or "choice".
std::string_view param_kind_name(ParamKind kind) noexcept;

/// One published parameter.
struct ParamSpec {
  std::string key;
  std::string name;
  std::string group;
  std::string unit;
  double min = 0;
  double max = 0;
  double default_value = 0;
  ToText to_text = nullptr;
  FromText from_text = nullptr;
  std::uint32_t id = 0;
  std::uint32_t steps = 0;
  std::uint32_t au_unit = 0;
  ParamKind kind = ParamKind::Continuous;
  bool bypass = false;
  /// The engine control's minimum for a stepped document entry (published 0 is this engine value).
  std::optional<double> engine_step_base;
};

/// Any: the shared list; built on the first call (thread-safe), never freed.
std::span<const ParamSpec> published_parameters();
/// Any: the position of the first parameter with this key, if any.
std::optional<std::uint32_t> param_index(std::string_view key) noexcept;

/// Any: whether a document entry is stepped (a stepped unit and a whole range of at most 64).
bool control_is_stepped(std::string_view unit, double min, double max) noexcept;
/// Any: the display name of a label (words title-cased unless kept as they are).
std::string display_name(std::string_view label);
/// Any: the group of a key: the second dotted part when there are three or more, else "manual".
std::string group_of_key(std::string_view key);

/// RT: an engine control value as the published value of parameter i.
double engine_to_param_value(std::uint32_t i, double x) noexcept;
/// RT: a published value of parameter i as the engine control's value.
double param_to_engine_value(std::uint32_t i, double x) noexcept;
/// RT: a value made valid for a parameter: non-finite gives the default, a toggle 0 or 1, a choice
/// rounded; then limited to min..max.
double param_sanitize(const ParamSpec& spec, double value) noexcept;
/// CT: one value per parameter from the initial state's controls, else the parameter's default.
std::vector<double> initial_param_values();
/// RT: the plain value as a position 0..1 (0 when min equals max).
double param_normalize(const ParamSpec& spec, double plain) noexcept;
/// RT: a position 0..1 (non-finite counts as 0) as the sanitised plain value.
double param_denormalize(const ParamSpec& spec, double normalized) noexcept;

}  // namespace vesk::plugin
