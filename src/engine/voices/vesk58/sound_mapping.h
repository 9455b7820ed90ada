#pragma once
// The voice's panel (underscore control names) and the Sound (dotted keys, a routes array, curves,
// steps, Variations) converted both ways: the view the Sound edit commands work on, the engine choice
// numbering on each side, the 64 route slots, and the upgrade of older Sound documents.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vesk::helvix {
struct SoundRecord;
}

namespace vesk::engine::vesk58 {

/// The voice's control values by name (the panel's underscore names), in byte order of the names.
using ControlValues = std::map<std::string, double, std::less<>>;
/// The Sound as the edit commands see it: parameters by key and every other top-level entry
/// (helvix/sound/sound_state.h).
using SoundView = helvix::SoundRecord;

/// Route slots and the highest source and destination values of a route control.
inline constexpr int kRouteSlots = 64;
inline constexpr int kRouteSourceCount = 55;
inline constexpr int kRouteDestinations = 747;

/// CT: the view of a Sound with the controls' values: parameters from the controls, the upgraded
/// document's other entries, "routes" rebuilt from the route controls.
SoundView sound_view_from_controls(const ControlValues& controls, const nlohmann::json& sound);
/// CT: (Sound key, value) per control that is not a route control, in control-name order.
std::vector<std::pair<std::string, double>> controls_to_sound_params(const ControlValues& controls);
/// CT: the Sound key of a control: Sound-mapped names get their first two underscores as dots.
std::string control_name_to_key(std::string_view name);
/// CT: the control bearing a Sound key (every dot an underscore), or nothing.
std::optional<std::string> key_to_control_name(std::string_view key);
/// CT: a (control, value) pair for a Sound parameter (engine values renumbered), or nothing.
std::optional<std::pair<std::string, double>> sound_param_to_control(std::string_view key, double value);
/// CT: the routes array the 64 route slots of the controls describe.
nlohmann::json routes_from_controls(const ControlValues& controls);
/// CT: the 192 route controls of a routes array (slots without a readable route at 0).
ControlValues route_controls_from_routes(const nlohmann::json& routes);
/// CT: a copy of a Sound in the current document version (older engine numbers renumbered).
nlohmann::json vesk58_doc_upgrade(const nlohmann::json& sound);
/// CT: renumbers the slot engine values (a.s1.engine .. b.s3.engine) found below a value.
void engine_numbers_upgrade(nlohmann::json& value);
/// CT: the Variations' base of a view: its "base", else its present state as a state row.
nlohmann::json variation_base(const SoundView& view);

/// Any: whether a control name is one of the route slot controls (route_N_src/_dst/_curve).
bool is_route_control(std::string_view name) noexcept;
/// Any: the Sound engine value of a slot engine position (0 Off, 1 Analogue, 2 Wavetable, 3 Harmonic,
/// 4 Modal, 5 Sample -> 0, 1, 2, 4, 5, 3); rounded and held to 0..5 first.
double sound_engine_of_position(double position) noexcept;
/// Any: the slot engine position of a Sound engine value (0, 1, 2, 5, 3, 4).
double position_of_sound_engine(double value) noexcept;
/// Any: whether a control name names a slot engine control (longer than 6 bytes, ends "_engine").
bool is_engine_control(std::string_view name) noexcept;

}  // namespace vesk::engine::vesk58
