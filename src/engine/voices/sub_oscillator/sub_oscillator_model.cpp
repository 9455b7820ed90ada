/*
 * Registers the sub-oscillator design as a voice model row: the slot keeps the design resolved
 * from the instance, and each render call fetches it from the engine and passes it to the voice
 * renderer.
 */
#include "engine/voices/sub_oscillator/sub_oscillator_model.h"

#include "engine/core/engine.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

// The reader renders both channels and hands back the left one.
void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  // The empty right span makes the renderer drop that channel.
  subosc_voice_render(resolved_slot<SubOscillatorDesign>(e), r.values(), r.ageing(), v, out, {});
}

}  // namespace

const VoiceModel& sub_oscillator_voice_model() {
  static const VoiceModel row{
      .name = "sub_oscillator",
      .matches = is_generic_sub_oscillator,
      .make_slot = make_resolved_slot<SubOscillatorDesign, sub_oscillator_design>,
      .render_voice = render_voice,
  };
  return row;
}

const SubOscillatorDesign& sub_oscillator_engine_design(const Engine& e) noexcept {
  return resolved_slot<SubOscillatorDesign>(e);
}

}  // namespace vesk::engine
