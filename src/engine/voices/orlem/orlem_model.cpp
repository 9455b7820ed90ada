/*
 * Fills the constant row of callbacks through which an engine runs the Orlem voice. The slot holds
 * the keys resolved from the instance, voice_state builds a record's state, and render_voice hands
 * the keys, control values and ageing to orlem_render_voice.
 */
#include "engine/voices/orlem/orlem_model.h"

#include "engine/core/engine.h"
#include "engine/core/engine_voices.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

std::unique_ptr<VoiceModelState> voice_state(double rate) { return std::make_unique<OrlemVoiceState>(rate); }

void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  orlem_render_voice(resolved_slot<OrlemKeys>(e), r.values(), r.ageing(), v, out);
}

}  // namespace

const VoiceModel& orlem_voice_model() {
  static const VoiceModel row{
      .name = "orlem",
      .matches = is_orlem,
      .make_slot = make_resolved_slot<OrlemKeys, orlem_keys>,
      .voice_state = voice_state,
      .render_voice = render_voice,
  };
  return row;
}

const OrlemKeys& orlem_engine_keys(const Engine& e) noexcept { return resolved_slot<OrlemKeys>(e); }

}  // namespace vesk::engine
