#pragma once
// One published parameter, as the plug-in publishes it to hosts, the instance document stores it and
// the editor link shows it, with the one set of value rules every layer uses: making an offered
// number a legal value, and the host's linear 0..1 position. All of it is pure and allocation-free.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::host {

/// How a parameter shapes its values.
enum class ParamKind : std::uint8_t { Continuous = 0, Toggle = 1, Choice = 2 };

/// Any: "continuous", "toggle" or "choice".
std::string_view param_kind_text(ParamKind kind) noexcept;

/// Turns a (sanitised) value into the text a host shows.
using ToText = std::string (*)(double value);
/// Reads a value from text a user typed; nothing when the text is not understood.
using FromText = std::optional<double> (*)(std::string_view text);

/// One published parameter; `id` is its position in the list (the host's id, the document's index).
struct ParamSpec {
  std::string key;   ///< the key in the state's params
  std::string name;  ///< display name, unique within the list
  std::string group;
  std::string unit;
  double min = 0.0;
  double max = 1.0;
  double default_value = 0.0;
  ToText to_text = nullptr;      ///< null: the shortest number text
  FromText from_text = nullptr;  ///< null: a plain number read
  std::uint32_t id = 0;
  std::uint32_t steps = 0;  ///< steps above the first position of a stepped parameter, else 0
  std::uint32_t au_unit = 0;
  ParamKind kind = ParamKind::Continuous;
  bool bypass = false;
};

/// Any: a value made legal: non-finite gives the default, a toggle 1 at or above 0.5 and 0 below
/// (never clamped), a choice rounded half away from zero; then limited to min..max. Bounds out of
/// order (or NaN) are a broken build and stop the process.
double param_sanitize(const ParamSpec& spec, double value) noexcept;
/// Any: the linear 0..1 position of the sanitised value (0 when max <= min).
double param_normalize(const ParamSpec& spec, double plain) noexcept;
/// Any: the sanitised value at a 0..1 position (clamped; non-finite counts as 0).
double param_denormalize(const ParamSpec& spec, double normalized) noexcept;

}  // namespace vesk::host
