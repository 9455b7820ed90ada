#include "engine/core/modular_entry.h"

#include <algorithm>

#include "base/invariant.h"
#include "engine/core/engine.h"
#include "engine/instance/control_values.h"
#include "engine/instance/inert_controls.h"

namespace vesk::engine {

ModularLayout modular_layout_of(const IrInstance& instance) {
  if (!instance.design_modules) broken_invariant("a modular design");
  const DesignModules& design = *instance.design_modules;
  const StateSnapshot& state = instance.store.store.state();
  std::vector<Cord> cords = design.cords;
  // The state's cords change the design's: one the design already holds is that cord, not a second
  // one beside it (its sources would be summed twice).
  for (const PatchCord& c : state.patches)
    if (std::none_of(design.cords.begin(), design.cords.end(),
                     [&c](const Cord& d) { return d.from == c.first && d.to == c.second; }))
      cords.push_back(Cord{c.first, c.second});
  const ControlSnapshot values = control_values_settled(instance, {});
  const auto plain = plain_control_values(live_controls(instance), instance, values);
  ModularLayout layout = modular_build_layout(design, cords, values);
  kr20_patch_from_design(layout, design, values, plain);
  layout.stamp = state.changes;
  return layout;
}

bool adopt_modular_layout(Engine& e, ModularLayout& layout) noexcept {
  EngineSound& s = e.sound;
  // The node storage and the scratch were sized for the design's layout: one of the same design fits.
  if (layout.nodes.size() != s.modular.nodes.size() || layout.most_controls > s.modular_scratch.size()) return false;
  std::swap(s.modular, layout);
  for (ModularVoice& v : e.modular_voices) v.cord_problems = s.modular.cord_problems;  // not the former's
  ++s.modular_generation;  // voices take the new layout at their next block
  return true;
}

void ensure_modular_layout(Engine& e) {
  if (!e.instance.design_modules) broken_invariant("a modular design");
  EngineSound& s = e.sound;
  const StateSnapshot& state = e.instance.store.store.state();
  if (s.modular_changes == state.changes) return;
  s.modular = modular_layout_of(e.instance);
  s.modular_changes = state.changes;
  ++s.modular_generation;
  // The node count is the document's, so the storage is sized once; voices keep their slots.
  const std::size_t nodes = s.modular.nodes.size() * std::max<std::size_t>(s.modular_slots, 1);
  if (s.modular_nodes.size() != nodes) {
    s.modular_nodes.assign(nodes, NodeRun{});
    e.modular_voices.clear();
  }
  s.modular_scratch.assign(std::max<std::size_t>(s.modular.most_controls, 1), 0.0);
  for (ModularVoice& v : e.modular_voices) v.cord_problems = s.modular.cord_problems;
}

std::optional<ModularVoice> new_modular_voice(Engine& e, double note, double rate) noexcept {
  EngineSound& s = e.sound;
  const std::size_t count = s.modular.nodes.size();
  for (std::uint32_t slot = 0; slot < s.modular_slots; ++slot) {
    const bool taken = std::any_of(e.modular_voices.begin(), e.modular_voices.end(),
                                   [slot](const ModularVoice& v) { return v.slot == slot; });
    if (taken || (slot + 1) * count > s.modular_nodes.size()) continue;
    ModularVoice v;
    v.slot = slot;
    modular_voice_start(v, s.modular, std::span<NodeRun>(s.modular_nodes).subspan(slot * count, count), note, rate);
    refresh_modular_voice(e, v);
    return v;
  }
  return std::nullopt;
}

void refresh_modular_voice(Engine& e, ModularVoice& v) noexcept {
  v.cord_problems = e.sound.modular.cord_problems;
  v.ageing = e.sound.ageing;
  v.prepared = true;
  v.prepared_changes = e.sound.modular_generation;
}

}  // namespace vesk::engine
