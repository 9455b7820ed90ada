#pragma once
// What a part's Helvix render needs of its three source slots, read from one block's Helvix values:
// engine kind, engine settings and pitch per slot, the modulated pitch of a slot with key snap, the
// materials assigned to a slot, and the part's filter-1 extras. Also the shared records a part's
// voices read the Sound's curves and materials from.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/voices/vesk58/material_registry.h"
#include "engine/voices/vesk58/panel.h"
#include "engine/voices/vesk58/param_names.h"
#include "helvix/engines/curve_map.h"
#include "helvix/engines/engine_params.h"
#include "helvix/material/material.h"
#include "helvix/mod/mod_plan.h"
#include "helvix/params/block_values.h"
#include "helvix/params/param_source.h"
#include "helvix/play/scales.h"

namespace vesk::engine::vesk58 {

/// The Sound's curves shared by every voice: the point curves, stage curves and amplitude arrays, and
/// the part curves (names "a." and "b.", but for the velocity curves) as the engines and filters read
/// them: point curves as (x, y, bend) triples, amplitude arrays as they are.
struct CurveSet {
  helvix::ModCurves shapes;   ///< point curves ("drawn") and stage curves ("envelopes")
  std::map<std::string, std::vector<float>, std::less<>> amplitudes;  ///< amplitude arrays
  helvix::CurveMap curves;    ///< the engines' and filters' view of the part curves
};
using CurveSetRef = std::shared_ptr<const CurveSet>;

/// The Sound's material assignments: target key ("a.s1", "a.hm2.b", "a.noi") to content id.
using MaterialAssignments = std::map<std::string, helvix::MaterialHash, std::less<>>;

/// One part's seven materials: slot 1..3, harmonic B 1..3, noise; shared by all voices of the part.
struct PartMaterials {
  std::array<helvix::MaterialHandle, 7> entries;
};
using PartMaterialsRef = std::shared_ptr<const PartMaterials>;

/// One slot's settings for a block.
struct SlotSettings {
  std::uint8_t kind = helvix::engine_kind::kNone;  ///< engine kind, kNone when the slot is off
  helvix::SlotParams params;                       ///< engine settings (read only when on)
  float pitch = 0.0f;                              ///< semitones
};

/// The part's filter-1 extras.
struct Filter1Drive {
  float drive = 0.0f;    ///< 0..1
  float variant = 0.0f;  ///< 0..1
  float fm = 0.0f;       ///< -1..1
};

/// Key snap as the slot pitch reads it.
struct KeySnap {
  bool on = false;
  helvix::ScaleMask scale = helvix::kNoScale;
};

/// RT: slot 0..2 of a part: kind, engine settings and pitch (pitch_override: one pitch per slot, or
/// null to read oct x 12 + semi + fine / 100 from the values). A slot index above 2 stops the program.
SlotSettings read_slot_settings(int slot, const PartIndexTable& part, const helvix::BlockValues& values,
                                const float* pitch_override) noexcept;
/// RT: a slot's pitch offset for one voice under modulation: routed changes snap to the key's scale
/// when key snap is on. base and values are the unmodulated and the block's Helvix values.
float slot_pitch(const SlotPitchRows& rows, const helvix::BlockValues& base, const helvix::BlockValues& values,
                 const KeySnap& snap, float note) noexcept;
/// CT: the pitch rows of slot 1..3 of a part prefix ("a" or "b") through a parameter source; a missing
/// row stops the program with "Helvix's table holds the pitch rows".
SlotPitchRows resolve_slot_pitch_rows(const helvix::ParamSource& source, std::string_view prefix, int slot);
/// CT: the same through the process-wide Helvix table.
SlotPitchRows find_slot_pitch_rows(std::string_view prefix, int slot);
/// CT: the material assigned to a target ("a.s1", "conv1"), from the registry, else the material cache;
/// none without an entry.
helvix::MaterialHandle assigned_material(std::string_view target, const MaterialAssignments& assignments,
                                         const MaterialRegistry& registry);
/// CT: the material assigned to slot 1..3 (target "a.s1"), from the registry, else the material cache;
/// none without an entry.
helvix::MaterialHandle slot_material(std::string_view prefix, int slot, const MaterialAssignments& assignments,
                                  const MaterialRegistry& registry);
/// CT: the harmonic B material of slot 1..3 (target "a.hm1.b").
helvix::MaterialHandle harmonic_b_material(std::string_view prefix, int slot, const MaterialAssignments& assignments,
                                        const MaterialRegistry& registry);
/// CT: a part's seven materials (slots, harmonic B, noise) for part letter "a" or "b".
PartMaterialsRef vesk58_part_materials(const MaterialAssignments& assignments, const MaterialRegistry& registry,
                                       std::string_view part_letter);
/// RT: the part's filter-1 drive, variant and FM controls.
Filter1Drive read_filter1_drive(const Vesk58Panel& panel, PanelValues values, int part) noexcept;

}  // namespace vesk::engine::vesk58
