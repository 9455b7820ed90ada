#pragma once
// The rows the Vesk58 defines itself (as opposed to the rows that mirror Helvix parameters).

#include <cstdint>
#include <span>

#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// The build feature that switches a Vesk58 control on; its value is the feature's bit index, except
/// Pages and Views, which follow other features.
enum class Vesk58Feature : std::uint8_t {
  Ears = 0, Quality, Sources, Core, FilterTypes, Modulation, VoiceModes, Racks, Arp, ArpTiming, Sound,
  Pages, Views,
  None = 0xFF,  ///< not gated
};

/// A control row with the feature that gates it.
struct Vesk58Row {
  ControlRow row;
  Vesk58Feature gate = Vesk58Feature::None;
  bool mirror = false;  ///< the row publishes a Helvix parameter
};

/// Any: part A's 44 voice rows, in table order (part B's are made from them).
std::span<const Vesk58Row> vesk58_part_a_rows();
/// Any: mode, split, balance, detune, master, the master filter and the three send effects (rows 88-113).
std::span<const Vesk58Row> vesk58_global_rows();
/// Any: `a_page` and `b_page`.
std::span<const Vesk58Row> vesk58_page_rows();
/// Any: `ui_view` and the modulation view selectors (rows 768-772).
std::span<const Vesk58Row> vesk58_mod_view_rows();
/// Any: the effect view selectors (rows 773-774).
std::span<const Vesk58Row> vesk58_fx_view_rows();
/// Any: the sound view selectors (rows 775-777).
std::span<const Vesk58Row> vesk58_sound_view_rows();
/// Any: the report of sounding voices (the last row).
const Vesk58Row& vesk58_voices_active_row();

/// Any: the 56 modulation sources a route or a combiner's second input can take.
std::span<const std::string_view> vesk58_mod_source_names();
/// Any: the eight curves a route can take.
std::span<const std::string_view> vesk58_route_curve_names();

}  // namespace vesk::engine
