/*
 * Joins the Morvah voice to the engine's table of voice models: the row builds a slot of resolved
 * control indices and a state per voice, and rendering brings the two together with the current
 * control values.
 */
#include "engine/voices/morvah/morvah_model.h"

#include "engine/core/engine.h"
#include "engine/core/engine_voices.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

std::unique_ptr<VoiceModelState> voice_state(double) { return std::make_unique<MorvahVoiceState>(); }

void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  morvah_render_voice(resolved_slot<MorvahKeys>(e), r.values(), v, out);
}

}  // namespace

const VoiceModel& morvah_voice_model() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const VoiceModel row{
      .name = "morvah",
      .matches = is_morvah,
      .make_slot = make_resolved_slot<MorvahKeys, morvah_keys>,
      .voice_state = voice_state,
      .render_voice = render_voice,
  };
  return row;
}

const MorvahKeys& morvah_engine_keys(const Engine& e) noexcept { return resolved_slot<MorvahKeys>(e); }

}  // namespace vesk::engine
