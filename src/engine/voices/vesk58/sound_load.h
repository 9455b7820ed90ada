#pragma once
// What the voice reads from a Sound when it is loaded: the Pattern slots of both parts, the curves,
// the scale as a note mask; the part material sets and the convolution material its assignments
// name; and the controls the XY pad's morph between the corner Variations changes. Everything here
// runs on the control side and allocates; the audio side receives the results ready to use.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/voices/vesk58/sound_mapping.h"
#include "engine/voices/vesk58/source_slots.h"
#include "helvix/play/pattern_player.h"

namespace vesk::engine::vesk58 {

/// The 8 Pattern slots of one part.
using PartSlots = std::array<helvix::PatternSlot, helvix::kPatternSlots>;

/// A loaded Sound as the voice keeps it.
struct SoundLoad {
  std::shared_ptr<const nlohmann::json> document;  ///< the upgraded document
  CurveSetRef curves;                              ///< never null
  PartSlots a_slots{}, b_slots{};                  ///< from the owners "a.pat" and "b.pat"
  std::uint16_t scale = 0;                         ///< bit n: note n is in the Sound's scale
  bool has_curves = false;                         ///< any curve was read
  /// Velocity curves of part a and b ("a.amp.vel", "b.amp.vel"); null when the Sound has none.
  const std::vector<helvix::ShapePoint>* velocity[2] = {nullptr, nullptr};
};
using SoundLoadRef = std::shared_ptr<const SoundLoad>;

/// The materials of a loaded Sound.
struct MaterialLoad {
  PartMaterialsRef a_materials, b_materials;  ///< never null once built
  helvix::MaterialHandle conv1;               ///< the convolution unit's impulse, or none
  std::uint64_t generation = 0;               ///< the material library generation it was built at
  bool has_assignments = false;               ///< the Sound assigns any material
};

/// CT: everything a Sound document gives the voice at load.
SoundLoad vesk58_load_patterns(const nlohmann::json& sound);
/// CT: the 8 slots of an owner ("a.pat", "b.pat") of a Sound's "steps" (defaults where absent).
PartSlots pattern_slots_from_steps(const nlohmann::json& steps, std::string_view owner);
/// CT: the curves of a Sound's "curves" entry.
CurveSet curves_from_sound(const nlohmann::json& curves);
/// CT: a point [x, y] or [x, y, bend] of finite numbers, or nothing.
std::optional<helvix::ShapePoint> curve_point_read(const nlohmann::json& value);
/// CT: a stage {"t", "l", "c"} of finite numbers ("c" may be absent), or nothing.
std::optional<helvix::EnvelopeStage> curve_stage_read(const nlohmann::json& value);
/// CT: the note mask of a Sound's "scale" entry (12 flags, or note numbers).
std::uint16_t scale_mask_from_sound(const nlohmann::json& scale);

/// CT: two empty part material sets.
std::pair<PartMaterialsRef, PartMaterialsRef> empty_part_materials_pair();
/// CT: the assignment map of a Sound: target to the hash of the material record it names.
MaterialAssignments material_assignments(const nlohmann::json& sound);
/// CT: the materials of a Sound (null: none), with the library generation read first.
MaterialLoad vesk58_load_materials(const nlohmann::json* sound);

/// CT: the controls (name, value) the XY morph at (x, y) changes, parameters first, then routes.
std::vector<std::pair<std::string, double>> xy_morph_controls(const nlohmann::json& sound, const ControlValues& values,
                                                              double x, double y);

}  // namespace vesk::engine::vesk58
