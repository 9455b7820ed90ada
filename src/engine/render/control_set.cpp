/*
 * Sets and reads panel values by index through the panel that the engine's sound state holds. A
 * set first brings in the store's values, then stages its own on top.
 */
#include "engine/render/control_set.h"

#include "engine/core/engine.h"
#include "engine/core/engine_sound.h"
#include "engine/voices/vesk58/vesk58_model.h"
#include "engine/voices/vesk58/vesk58_voice.h"

namespace vesk::engine {

ControlIndex engine_control_index(const Engine& e, std::string_view key) noexcept {
  return e.instance.controls.index_of(key);
}

void engine_control_set(Engine& e, ControlIndex index, double value) noexcept {
  EngineSound& s = e.sound;
  // An engine without a panel and an index beyond the design's controls are both ignored silently.
  if (!s.panel || index.value >= e.instance.controls.size()) return;
  // The store's values first, so that a later fold of an unchanged store cannot undo this set.
  sync_stored_control_values(e);
  s.panel->follow(e.instance.controls);
  s.panel->set(index, value);
  s.panel_staged = true;
  // Hold, tempo and steps also record that their value came by index; hold alone is marked as
  // stored too.
  if (index == s.hold_index) s.hold_set_by_index = s.hold_stored = true;
  if (index == s.tempo_index) s.tempo_set_by_index = true;
  if (index == s.steps_index) s.steps_set_by_index = true;
}

double engine_control_read(Engine& e, ControlIndex index) noexcept {
  if (index.value > e.instance.controls.size()) return 0.0;
  return engine_control_values(e)[index.value];
}

void engine_routing_refresh(Engine& e) {
  if (vesk58::Vesk58Slot* slot = vesk58_slot(e)) vesk58::vesk58_control_refresh(*slot);
}

}  // namespace vesk::engine
