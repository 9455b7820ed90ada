#pragma once
// The quick controls tone, length and space: macro knobs that scale filter cutoffs, amp envelope
// times, aux sends and the mix of placed reverb and delay units. Motion acts in the evaluator.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "helvix/mod/source_settings.h"
#include "helvix/params/param_source.h"

namespace vesk::helvix {

/// A control reached by index, with its range.
struct RangedIndex {
  float min = 0.0f;
  float max = 1.0f;
  std::uint16_t index = kNoControl;
};
/// An effect unit's number among the rack slot choices and its mix control.
struct MixTarget {
  float unit = -1.0f;
  std::uint16_t mix = kNoControl;
};

/// Every control the quick controls touch, resolved once.
struct QuickControlMap {
  QuickSettings settings;                 ///< qc.tone, qc.length, qc.motion, qc.space
  std::array<MixTarget, 4> mixes{};       ///< verb1, verb2, delay1, delay2
  std::array<RangedIndex, 4> cutoffs{};   ///< a.f1.cut, a.f2.cut, b.f1.cut, b.f2.cut
  std::array<RangedIndex, 6> times{};     ///< a.aenv.a/d/r, b.aenv.a/d/r
  std::array<std::uint16_t, 2> sends{};   ///< a.lay.send, b.lay.send
  std::array<std::uint16_t, 9> slots{};   ///< fxa, fxb and fxm slots 1..3
};

/// CT: resolves the map; missing controls are skipped.
QuickControlMap quick_controls_map(const ParamSource& controls);
/// CT: the unit's number (1-based among the 25 unit ids, -1 when unknown) and its ".mix" index.
MixTarget fx_mix_target(const ParamSource& controls, std::string_view unit_id);
/// RT: writes the quick controls' effect into out at the map's indices only.
void quick_controls_apply(const QuickControlMap& map, std::span<const float> base, std::span<const float> modulated,
                          std::span<float> out) noexcept;

}  // namespace vesk::helvix
