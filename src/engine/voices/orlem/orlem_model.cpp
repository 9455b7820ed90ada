#include "engine/voices/orlem/orlem_model.h"

#include "engine/core/engine.h"
#include "engine/core/engine_voices.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

std::unique_ptr<VoiceModelState> voice_state(double rate) { return std::make_unique<OrlemVoiceState>(rate); }

// Each record's tanks get room for the new rate's lengths: a note sizes its lines within that room, so
// lines kept from the rate the engine was built at would be too short at a higher one.
void rate_set(Engine& e, double rate) {
  for (std::size_t i = 0; i < e.voices.capacity(); ++i) {
    VoiceRecord& v = e.voices.record(static_cast<std::uint16_t>(i));
    if (auto* st = dynamic_cast<OrlemVoiceState*>(v.model_state.get())) st->size_for(rate);
  }
}

void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  orlem_render_voice(resolved_slot<OrlemKeys>(e), r.values(), r.ageing(), v, out);
}

}  // namespace

const VoiceModel& orlem_voice_model() {
  static const VoiceModel row{
      .name = "orlem",
      .matches = is_orlem,
      .make_slot = make_resolved_slot<OrlemKeys, orlem_keys>,
      .rate_set = rate_set,
      .voice_state = voice_state,
      .render_voice = render_voice,
  };
  return row;
}

const OrlemKeys& orlem_engine_keys(const Engine& e) noexcept { return resolved_slot<OrlemKeys>(e); }

}  // namespace vesk::engine
