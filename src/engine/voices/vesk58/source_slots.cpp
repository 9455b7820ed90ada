/*
 * Reads a slot's engine, settings and pitch out of a block's values and gathers the materials a
 * part plays. resolve_slot_pitch_rows turns names into row indices ahead of time, so that the
 * pitch code only indexes the values. In the same way vesk58_part_materials looks up a part's
 * targets once and returns them as one shared, constant set. Block reading counts slots 0..2,
 * while parameter and target names count them 1..3.
 */
#include "engine/voices/vesk58/source_slots.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "base/invariant.h"
#include "base/scalar_math.h"
#include "helvix/material/material_cache.h"
#include "helvix/params/param_table.h"

namespace vesk::engine::vesk58 {
namespace {

// Positions and pitches round half away from zero.


std::string slot_target(std::string_view prefix, int slot, std::string_view kind, std::string_view suffix) {
  // For example, prefix "a", slot 2, kind "hm" and suffix ".b" give "a.hm2.b".
  return std::string(prefix) + "." + std::string(kind) + std::to_string(slot) + std::string(suffix);
}

}  // namespace

helvix::MaterialHandle assigned_material(std::string_view target, const MaterialAssignments& assignments,
                                  const MaterialRegistry& registry) {
  const auto it = assignments.find(target);
  if (it == assignments.end()) return nullptr;
  // Registered materials carry their analysis; others may still be in the cache.
  if (helvix::MaterialHandle m = registry.get(it->second)) return m;
  return helvix::material_cache().get(it->second);
}

SlotSettings read_slot_settings(int slot, const PartIndexTable& part, const helvix::BlockValues& values,
                                const float* pitch_override) noexcept {
  if (slot < 0 || slot > 2) broken_invariant("a source slot outside 0..2");
  SlotSettings out;
  std::uint8_t kind = helvix::engine_kind::kNone;
  const helvix::SlotParams params = helvix::slot_settings_for_block(*part.engines, slot, values, kind);
  // A slot that is off returns the defaults, pitch 0 included, even when an override is given.
  if (kind == helvix::engine_kind::kNone) return out;
  out.kind = kind;
  out.params = params;
  if (pitch_override != nullptr) {
    // The override replaces octave, semi and fine together and is taken unrounded.
    out.pitch = pitch_override[slot];
  } else {
    const SlotPitchRows& rows = part.pitch[slot];
    // Fine counts hundredths of a semitone and is the one part left unrounded. Octave -1, semi 2.5
    // and fine 25 give -12 + 3 + 0.25 = -8.75.
    out.pitch = round_half_away(values.read(rows.oct)) * 12.0f + round_half_away(values.read(rows.semi)) +
                values.read(rows.fine) / 100.0f;
  }
  return out;
}

float slot_pitch(const SlotPitchRows& rows, const helvix::BlockValues& base, const helvix::BlockValues& values,
                 const KeySnap& snap, float note) noexcept {
  const float base_semi = base.read(rows.semi), base_fine = base.read(rows.fine);
  const float v_semi = values.read(rows.semi), v_fine = values.read(rows.fine);
  const float o = round_half_away(values.read(rows.oct)) * 12.0f;
  // How far semi and fine have moved, in semitones and before any rounding. The octave is left
  // out: it moves in whole octaves and is not snapped.
  const float m = (v_semi - base_semi) + (v_fine - base_fine) * 0.01f;
  // With no net movement the slot keeps its own tuning, even where that lies outside the scale.
  if (m != 0.0f && snap.on) {
    // The starting point is the unmodulated semi and fine with the block's octave. The note is
    // added only to find the place in the scale, so the result stays an offset from the note.
    const float unsnapped = base_fine * 0.01f + round_half_away(base_semi) + o;
    return unsnapped + helvix::scale_snap_offset(snap.scale, unsnapped + note, m);
  }
  // Without the snap the moved semi is rounded: a base of 0 modulated to 3.4 gives 3 semitones,
  // where the snap would receive the full 3.4.
  return o + round_half_away(v_semi) + v_fine * 0.01f;
}

SlotPitchRows resolve_slot_pitch_rows(const helvix::ParamSource& source, std::string_view prefix, int slot) {
  const std::string stem = std::string(prefix) + ".s" + std::to_string(slot) + ".";
  const auto oct = source.index_of(stem + "oct");
  const auto semi = source.index_of(stem + "semi");
  const auto fine = source.index_of(stem + "fine");
  if (!oct || !semi || !fine) {
    broken_invariant("Helvix's table holds the pitch rows");
  }
  return {oct.index, semi.index, fine.index};
}

SlotPitchRows find_slot_pitch_rows(std::string_view prefix, int slot) {
  return resolve_slot_pitch_rows(helvix::helvix_param_table(), prefix, slot);
}

helvix::MaterialHandle slot_material(std::string_view prefix, int slot, const MaterialAssignments& assignments,
                                  const MaterialRegistry& registry) {
  return assigned_material(slot_target(prefix, slot, "s", ""), assignments, registry);
}

helvix::MaterialHandle harmonic_b_material(std::string_view prefix, int slot, const MaterialAssignments& assignments,
                                        const MaterialRegistry& registry) {
  return assigned_material(slot_target(prefix, slot, "hm", ".b"), assignments, registry);
}

PartMaterialsRef vesk58_part_materials(const MaterialAssignments& assignments, const MaterialRegistry& registry,
                                       std::string_view part_letter) {
  auto set = std::make_shared<PartMaterials>();
  // The slots fill entries 0..2 and their harmonic B entries 3..5, so slot 2 fills 1 and 4; the
  // noise takes 6. A target without an assignment leaves a null handle.
  for (int slot = 1; slot <= 3; ++slot) {
    set->entries[static_cast<std::size_t>(slot - 1)] = slot_material(part_letter, slot, assignments, registry);
    set->entries[static_cast<std::size_t>(slot + 2)] = harmonic_b_material(part_letter, slot, assignments, registry);
  }
  set->entries[6] = assigned_material(std::string(part_letter) + ".noi", assignments, registry);
  return set;
}

Filter1Drive read_filter1_drive(const Vesk58Panel& panel, PanelValues values, int part) noexcept {
  // Filled by position, so the order must match Filter1Drive's fields. All three are floats, so a
  // swap would still compile.
  return {static_cast<float>(panel.part(part, PartKey::f1_drive, values)),
          static_cast<float>(panel.part(part, PartKey::f1_var, values)),
          static_cast<float>(panel.part(part, PartKey::f1_fm, values))};
}

}  // namespace vesk::engine::vesk58
