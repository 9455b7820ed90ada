/*
 * Answers questions about the whole engine by reading its control values or calling its voice
 * model, so the model must be chosen before the model-backed calls.
 */
#include "engine/core/engine_readers.h"

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"

namespace vesk::engine {

bool hold_pedal_down(Engine& e) noexcept {
  const EngineSound& s = e.sound;
  if (s.hold_index == e.instance.controls.no_control()) return false;
  const double* values = engine_control_values(e);  // folds the store first: hold_stored follows it
  return s.hold_stored && values[s.hold_index.value] >= 0.5;
}

std::uint64_t voices_active(const Engine& e) noexcept { return e.model->voices_active(e); }

bool has_sequencer(const Engine& e) noexcept { return e.model->has_sequencer(e); }

void set_note_velocity(Engine& e, double velocity) noexcept {
  // Finiteness is tested first because clamping would let a NaN through; either infinity also
  // becomes 1.
  const double v = std::isfinite(velocity) ? std::clamp(velocity, 0.0, 1.0) : 1.0;
  if (e.model->set_velocity != nullptr) e.model->set_velocity(e, v);
}

}  // namespace vesk::engine
