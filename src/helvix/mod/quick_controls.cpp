/*
 * Applies the tone, length and space settings to the controls they govern. quick_controls_map does
 * the string building and key lookups up front and stores indices, and quick_controls_apply then
 * works from that map with index reads alone. Targets are scaled from their base values, while the
 * settings themselves may come from the modulated span. Keys the table lacks are skipped, and
 * output entries the map does not name are left untouched.
 */
#include "helvix/mod/quick_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/invariant.h"
#include "helvix/dsp/series_math.h"
#include "helvix/params/unit_types.h"

namespace vesk::helvix {
namespace {

RangedIndex ranged(const ParamSource& controls, const std::string& key) {
  const ParamIndex found = controls.index_of(key);
  if (!found) return RangedIndex{};
  const ParamRange r = controls.range(found.index);
  return RangedIndex{r.min, r.max, found.index};
}

std::uint16_t index_or_none(const ParamSource& controls, const std::string& key) {
  const ParamIndex found = controls.index_of(key);
  return found ? found.index : kNoControl;
}

float at(std::span<const float> values, std::uint16_t i) noexcept {
  // Callers filter out kNoControl first; it marks an absent control and is not a position to read.
  if (i >= values.size()) broken_invariant("a quick-control index beyond the values it is given");
  return values[i];
}

float read(const Setting& s, std::span<const float> base, std::span<const float> modulated) noexcept {
  if (s.index == kNoControl) return s.constant;
  // NaN marks a control that modulation did not write, and the span may be empty or short, so both
  // cases fall through to the base value.
  if (s.index < modulated.size() && !std::isnan(modulated[s.index])) return modulated[s.index];
  return at(base, s.index);
}

void put(std::span<float> out, std::uint16_t i, float v) noexcept {
  if (i >= out.size()) broken_invariant("a quick-control index beyond the output it is given");
  out[i] = v;
}

}  // namespace

MixTarget fx_mix_target(const ParamSource& controls, std::string_view unit_id) {
  MixTarget t;
  t.mix = index_or_none(controls, std::string(unit_id) + ".mix");
  const std::span<const std::string_view> ids = unit_instance_ids();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == unit_id) {
      // Units are numbered from 1 in list order, so the third id gets 3.0, the value a slot
      // control is compared with in quick_controls_apply.
      t.unit = static_cast<float>(i + 1);
      break;
    }
  }
  return t;
}

QuickControlMap quick_controls_map(const ParamSource& controls) {
  QuickControlMap m;
  m.settings = quick_settings(controls);
  static constexpr std::array<std::string_view, 4> kMixUnits = {"verb1", "verb2", "delay1", "delay2"};
  for (std::size_t i = 0; i < 4; ++i) m.mixes[i] = fx_mix_target(controls, kMixUnits[i]);
  // The counters run on across both layers, so layer a's entries come first: the cutoffs are a.f1,
  // a.f2, b.f1, b.f2. Adding a stage or filter here needs a larger array in the map.
  std::size_t c = 0, t = 0, s = 0;
  for (const char layer : {'a', 'b'}) {
    for (const char f : {'1', '2'}) m.cutoffs[c++] = ranged(controls, std::string{layer, '.', 'f', f} + ".cut");
    for (const char stage : {'a', 'd', 'r'}) m.times[t++] = ranged(controls, std::string{layer} + ".aenv." + stage);
    m.sends[s++] = index_or_none(controls, std::string{layer} + ".lay.send");
  }
  std::size_t k = 0;
  for (const char* rack : {"fxa", "fxb", "fxm"}) {
    for (const char n : {'1', '2', '3'}) m.slots[k++] = index_or_none(controls, std::string(rack) + ".slot" + n);
  }
  return m;
}

void quick_controls_apply(const QuickControlMap& map, std::span<const float> base, std::span<const float> modulated,
                          std::span<float> out) noexcept {
  const QuickParams q = clamp_quick_params(read(map.settings.tone, base, modulated),
                                           read(map.settings.length, base, modulated),
                                           read(map.settings.motion, base, modulated),
                                           read(map.settings.space, base, modulated));
  // A tone of 0.5 gives a factor of 2, so a cutoff of 1000 becomes 2000; a tone of 0 gives 1.
  const float g = helvix_exp2(2.0f * q.tone);
  for (const RangedIndex& c : map.cutoffs) {
    if (c.index == kNoControl) continue;
    const float b = at(base, c.index);
    if (q.tone == 0.0f || g == 1.0f) {
      // At neutral tone the base value is copied without clamping, so one outside 20 to 20000
      // stays as it is. It is still written, so the output holds no stale value.
      put(out, c.index, b);
    } else {
      // The control's own range is narrowed to 20 to 20000. std::clamp needs lo <= hi, so the two
      // ranges must overlap.
      const float lo = std::max(c.min, 20.0f), hi = std::min(c.max, 20000.0f);
      put(out, c.index, std::clamp(g * b, lo, hi));
    }
  }
  const float len = clampf(q.length, 0.25f, 4.0f);
  for (const RangedIndex& t : map.times) {
    if (t.index == kNoControl) continue;
    const float b = at(base, t.index);
    // A time of zero or less is copied as it is, because scaling and clamping could lift it to
    // t.min.
    put(out, t.index, (len == 1.0f || b <= 0.0f) ? b : std::clamp(len * b, t.min, t.max));
  }
  const float space = clampf(q.space, 0.0f, 2.0f);
  for (const std::uint16_t s : map.sends) {
    if (s == kNoControl) continue;
    const float b = at(base, s);
    // Only the top is capped: a send of 0.7 with space at 2 would be 1.4 and becomes 1.
    put(out, s, space == 1.0f ? b : std::min(space * b, 1.0f));
  }
  for (const MixTarget& mix : map.mixes) {
    if (mix.mix == kNoControl) continue;
    bool placed = false;
    for (const std::uint16_t slot : map.slots) {
      // Slot values are floats, so a match means within half a step: 2.9 selects unit 3. One
      // matching slot in any rack is enough.
      if (slot != kNoControl && std::fabs(at(base, slot) - mix.unit) < 0.5f) placed = true;
    }
    const float b = at(base, mix.mix);
    // A unit that sits in no slot keeps its base mix whatever the space setting is.
    put(out, mix.mix, (space != 1.0f && placed) ? std::min(space * b, 1.0f) : b);
  }
}

}  // namespace vesk::helvix
