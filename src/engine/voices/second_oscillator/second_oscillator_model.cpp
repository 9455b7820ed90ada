/*
 * Supplies the engine's row for this design and binds the row's entries to the matching, resolving
 * and rendering functions. The row is built on the first call and shared afterwards; rendering and
 * design lookup both read the slot that make_slot resolves.
 */
#include "engine/voices/second_oscillator/second_oscillator_model.h"

#include "engine/core/engine.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

// The reader hands back the left output.
void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  // The empty right span means a non-empty block writes the left samples alone.
  osc2_voice_render(resolved_slot<SecondOscillatorDesign>(e), r.values(), r.ageing(), v, out, {});
}

}  // namespace

const VoiceModel& second_oscillator_voice_model() {
  static const VoiceModel row{
      .name = "second_oscillator",
      .matches = is_generic_second_oscillator,
      .make_slot = make_resolved_slot<SecondOscillatorDesign, second_oscillator_design>,
      .render_voice = render_voice,
  };
  return row;
}

const SecondOscillatorDesign& second_oscillator_engine_design(const Engine& e) noexcept {
  return resolved_slot<SecondOscillatorDesign>(e);
}

}  // namespace vesk::engine
