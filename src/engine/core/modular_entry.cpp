#include "engine/core/modular_entry.h"

#include <cassert>

#include "engine/core/engine.h"

namespace vesk::engine {

void ensure_modular_layout(Engine& e) {
  assert(e.instance.design_modules && "a modular design");
  EngineSound& s = e.sound;
  const StateSnapshot& state = e.instance.store.store.state();
  if (s.modular_changes == state.changes) return;
  std::vector<std::pair<std::string, std::string>> cords;
  for (const PatchCord& c : state.patches) cords.emplace_back(c.first, c.second);
  s.modular_problems.clear();
  s.modular = modular_layout(*e.instance.design_modules, e.instance.controls, cords, &s.modular_problems);
  s.modular_changes = state.changes;
  for (ModularVoice& v : e.modular_voices) v.cord_problems = s.modular_problems;
}

ModularVoice new_modular_voice(Engine& e, double note, double rate) noexcept {
  ModularVoice v;
  modular_voice_start(v, e.sound.modular, note, rate, true);
  v.cord_problems = e.sound.modular_problems;
  return v;
}

void refresh_modular_voice(Engine& e, ModularVoice& v) noexcept { v.cord_problems = e.sound.modular_problems; }

}  // namespace vesk::engine
