/*
 * Joins the Mosvar voice to the engine's table of voice models: control indices are resolved into
 * a slot, each voice gets its own state, and rendering passes both on with the control values and
 * the ageing figures.
 */
#include "engine/voices/mosvar/mosvar_model.h"

#include "engine/core/engine.h"
#include "engine/core/engine_voices.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

std::unique_ptr<VoiceModelState> voice_state(double) { return std::make_unique<MosvarVoiceState>(); }

void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  mosvar_render_voice(resolved_slot<MosvarKeys>(e), r.values(), r.ageing(), v, out);
}

}  // namespace

const VoiceModel& mosvar_voice_model() {
  // Initialised once, on first use; callers share this one constant row.
  static const VoiceModel row{
      .name = "mosvar",
      .matches = is_mosvar,
      .make_slot = make_resolved_slot<MosvarKeys, mosvar_keys>,
      .voice_state = voice_state,
      .render_voice = render_voice,
  };
  return row;
}

const MosvarKeys& mosvar_engine_keys(const Engine& e) noexcept { return resolved_slot<MosvarKeys>(e); }

}  // namespace vesk::engine
