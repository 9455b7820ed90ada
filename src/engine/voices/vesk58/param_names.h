#pragma once
// The process-wide tables that join the voice's control names (underscore form) and the Helvix
// parameter keys (dotted form): the internal names, the control-to-row map, the amplitude-envelope
// rows, the Sound-mapped controls, each part's resolved Helvix rows and the published list. Each is
// built once on first use (concurrent first callers wait) and only read afterwards.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "helvix/engines/engine_params.h"
#include "helvix/filters/layer_filter_params.h"
#include "helvix/params/param_row.h"

namespace vesk::engine::vesk58 {

/// Row indices of a source slot's octave, semitones and fine tune.
struct SlotPitchRows {
  std::uint16_t oct = 0, semi = 0, fine = 0;
};

/// A control name and the Helvix row it stands for.
struct ControlRowEntry {
  std::string_view name;  ///< control name (underscore form)
  std::uint16_t row = 0;  ///< Helvix row index
};

/// The Helvix rows one part's render reads, resolved once per process.
struct PartIndexTable {
  const helvix::LayerEngineIndices* engines = nullptr;  ///< slots, samples, harmonic, modal, sub, noise
  helvix::LayerFilterIndices filters;                   ///< the filter section
  SlotPitchRows pitch[3];                               ///< per slot
  std::int32_t quality_row = -1;                        ///< row of out.quality, -1 when the table has none
};

/// CT: the dotted form of a control name: its first two underscores become dots.
std::string dotted_key(std::string_view name);
/// Any: the 1081 internal control names in control-table order.
std::span<const std::string_view> internal_names();
/// Any: whether a name is one of the internal names.
bool is_internal_name(std::string_view name);
/// Any: the internal names whose dotted form is a Helvix row, with that row, in list order.
std::span<const ControlRowEntry> control_row_map();
/// Any: the amplitude-envelope rows (a_aenv_a .. b_aenv_r) that exist, in that order.
std::span<const ControlRowEntry> amp_envelope_rows();
/// Any: whether a control of the voice's table is Sound-mapped (internal, or its dotted form is a row).
bool is_sound_mapped(std::string_view name);
/// Any: false for Sound-mapped controls, "voices_active" and the route source, destination and curve
/// controls; true otherwise.
bool control_stays_own(std::string_view name);
/// Any: the resolved rows of part 0 (a) or 1 (b); a missing row stops the program with its message.
const PartIndexTable& part_index_table(int part);
/// Any: the Helvix rows followed by one row per control that stays the voice's own; published once to
/// the Sound side (publish_control_list) when first built.
const std::vector<helvix::HelvixParamRow>& published_param_list();

}  // namespace vesk::engine::vesk58
