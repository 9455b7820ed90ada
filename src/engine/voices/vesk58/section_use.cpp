/*
 * Tells whether a section has work by comparing panel values with their resting positions. Each
 * test returns false at once when the model lacks the section, and otherwise true at the first
 * setting found away from rest. A control left out of its test can be moved alone without changing
 * the answer.
 */
#include "engine/voices/vesk58/section_use.h"

#include <cmath>

#include "engine/voices/vesk58/settings.h"

namespace vesk::engine::vesk58 {

bool vesk58_mod_in_use(const Vesk58Model& model, const Vesk58Panel& panel, PanelValues values) noexcept {
  if (!model.modulation) return false;
  for (int n = 1; n <= kRouteCount; ++n)
    if (std::round(panel.route(n, RouteField::src, values)) != 0.0 &&
        std::round(panel.route(n, RouteField::dst, values)) != 0.0 &&
        panel.route(n, RouteField::amount, values) != 0.0)
      return true;
  const VoiceAllocSettings s = read_voice_alloc_settings(panel, values);
  // These literals are the resting values, compared exactly: a tuning of 440.1 already counts as
  // use.
  if (s.vox_mode != 0 || s.vox_count < 16 || s.glide_time > 0.0f || s.tun_a4 != 440.0) return true;
  for (int p = 0; p < 2; ++p)
    if (s.amp_mode[p] || s.amp_vel[p] != 0.6 || s.aenv_curve[p] != 0.0) return true;
  if (s.qc_tone != 0.0 || s.qc_length != 1.0 || s.qc_motion != 0.0 || s.qc_space != 1.0) return true;
  if (panel.global(GlobalKey::xy_mode, values) >= 0.5) return true;
  // A curve counts even on a route with no source or destination.
  for (int n = 1; n <= kRouteCount; ++n)
    if (panel.route(n, RouteField::curve, values) != 0.0) return true;
  return false;
}

bool vesk58_effects_in_use(const Vesk58Model& model, const Vesk58Panel& panel, PanelValues values) noexcept {
  if (!model.effects) return false;
  // Walks the enum from the first slot to the last, so a key inserted between them would count as
  // a slot.
  for (auto k = static_cast<int>(GlobalKey::fxa_slot1); k <= static_cast<int>(GlobalKey::fxm_slot3); ++k)
    if (std::round(panel.global(static_cast<GlobalKey>(k), values)) != 0.0) return true;
  for (int p = 0; p < 2; ++p)
    if (panel.part(p, PartKey::lay_send, values) > 0.0) return true;
  for (int p = 0; p < 2; ++p)
    if (panel.part(p, PartKey::pat_on, values) >= 0.5) return true;
  return false;
}

bool vesk58_part_uses_helvix(const Vesk58Model& model, const Vesk58Panel& panel, PanelValues values,
                             int part) noexcept {
  if (!model.helvix) return false;
  auto get = [&](PartKey k) { return panel.part(part, k, values); };
  const PartKey slots[3][2] = {{PartKey::s1_engine, PartKey::s1_lvl},
                               {PartKey::s2_engine, PartKey::s2_lvl},
                               {PartKey::s3_engine, PartKey::s3_lvl}};
  // A slot needs both an engine and a level: an engine at level 0 doesn't count.
  for (const auto& s : slots)
    if (std::round(get(s[0])) != 0.0 && get(s[1]) > 0.0) return true;
  // The filter type is rounded first, so 2.4 stays at 2 and 2.5 counts as 3. f1_var and f1_fm are
  // tested against 0 in both directions, the amounts only above it.
  return get(PartKey::sub_on) >= 0.5 || get(PartKey::noi_on) >= 0.5 || get(PartKey::f2_on) >= 0.5 ||
         get(PartKey::drv_amt) > 0.0 || get(PartKey::hp_cut) > 0.0 || get(PartKey::fb_amt) > 0.0 ||
         std::round(get(PartKey::f_type)) > 2.0 || get(PartKey::f1_drive) > 0.0 || get(PartKey::f1_var) != 0.0 ||
         get(PartKey::f1_fm) != 0.0;
}

}  // namespace vesk::engine::vesk58
