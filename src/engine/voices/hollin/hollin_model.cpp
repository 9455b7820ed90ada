/*
 * Binds the Hollin's keys, voice state and renderer to the engine's generic voice path, which
 * calls them through the row returned here.
 */
#include "engine/voices/hollin/hollin_model.h"

#include "engine/core/engine.h"
#include "engine/core/engine_voices.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

std::unique_ptr<VoiceModelState> voice_state(double rate) { return std::make_unique<HollinVoiceState>(rate); }

void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  // The keys come from the slot that make_resolved_slot builds, so the two must name the same key
  // type.
  hollin_render_voice(resolved_slot<HollinKeys>(e), r.values(), v, out);
}

}  // namespace

const VoiceModel& hollin_voice_model() {
  static const VoiceModel row{
      .name = "hollin",
      .matches = is_hollin,
      .make_slot = make_resolved_slot<HollinKeys, hollin_keys>,
      .voice_state = voice_state,
      .render_voice = render_voice,
  };
  return row;
}

}  // namespace vesk::engine
