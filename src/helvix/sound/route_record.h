#pragma once
// A modulation route: one source, shaped by a curve, moving one destination (a control or one
// coordinate of a drawn point). Its amount is the parameter "mod.<slot>.amount", not a field here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "helvix/params/param_source.h"
#include "helvix/sound/load_note.h"

namespace vesk::helvix {

/// Curve numbers of a route.
namespace route_curve {
inline constexpr std::uint8_t kLinear = 0;
inline constexpr std::uint8_t kExp = 1;
inline constexpr std::uint8_t kLog = 2;
inline constexpr std::uint8_t kS = 3;
inline constexpr std::uint8_t kInvS = 4;
inline constexpr std::uint8_t kSteps4 = 5;
inline constexpr std::uint8_t kSteps8 = 6;
inline constexpr std::uint8_t kDrawn = 7;
inline constexpr std::uint8_t kUnknown = 255;
}  // namespace route_curve

/// One checked modulation route.
struct Route {
  std::uint8_t slot = 1;              ///< 1..64, at most one route per slot
  std::string src;                    ///< one of the 55 source keys
  std::optional<std::string> src_b;   ///< the second source of a morph route
  std::string dst;                    ///< a control key or a drawn point key
  bool bipolar = false;               ///< "bi" (true) or "uni" (false)
  std::uint8_t curve = route_curve::kLinear;  ///< 0..7
  float smooth_rise = 0.0f;           ///< seconds, 0..2
  float smooth_fall = 0.0f;           ///< seconds, 0..2
  std::optional<std::string> via;     ///< a further source weighting the route
  float via_amount = 1.0f;            ///< 0..1
  bool mute = false;                  ///< kept but compiled into nothing
  bool morph = false;                 ///< "morph" (true) or "add" (false)

  bool operator==(const Route&) const = default;
};

/// A destination check's refusal: its kind text and message.
struct DestinationFailure {
  std::string_view kind;  ///< "not-a-destination" or "unknown-destination"
  std::string message;    ///< "{} cannot be modulated (...)" or "{} is not a control or a drawn point"
};

/// Any: the curve number of a curve name; 255 for an unknown name.
std::uint8_t curve_from_name(std::string_view name) noexcept;
/// Any: the name of a curve number ("linear" for an unknown number).
std::string_view curve_name(std::uint8_t curve) noexcept;
/// CT: one element of a "routes" array read as a route (forms only), or nothing.
std::optional<Route> read_route(const nlohmann::json& value);
/// CT: the admission check of a route read from a Sound; clamps smoothing and viaAmt (noting
/// "route N" once when any changed) and gives the route back, or nothing when it is refused.
std::optional<Route> check_route_ends(Route route, const ParamSource& controls, LoadNotes& notes);
/// CT: nothing when the key may be modulated, else the failure.
std::optional<DestinationFailure> check_route_destination(std::string_view key, const ParamSource& controls);
/// CT: the JSON object of a route.
nlohmann::json route_to_json(const Route& route);
/// CT: a 32-bit float as a JSON number: whole small values as integers, others in the shortest
/// form that reads back as the same 32-bit float; 0 for non-finite values.
nlohmann::json f32_json_number(float x);

}  // namespace vesk::helvix
