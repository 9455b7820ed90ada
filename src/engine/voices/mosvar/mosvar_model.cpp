#include "engine/voices/mosvar/mosvar_model.h"

#include "engine/core/engine.h"
#include "engine/core/engine_voices.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

struct MosvarSlot final : ModelSlot {
  MosvarKeys keys;
};

std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<MosvarSlot>();
  s->keys = mosvar_keys(e.instance);
  return s;
}

std::unique_ptr<VoiceModelState> voice_state(double) { return std::make_unique<MosvarVoiceState>(); }

void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  mosvar_render_voice(model_slot<MosvarSlot>(e).keys, r.values(), r.ageing(), v, out);
}

}  // namespace

const VoiceModel& mosvar_voice_model() {
  static const VoiceModel row{
      .name = "mosvar",
      .matches = is_mosvar,
      .make_slot = make_slot,
      .voice_state = voice_state,
      .render_voice = render_voice,
  };
  return row;
}

const MosvarKeys& mosvar_engine_keys(const Engine& e) noexcept { return model_slot<MosvarSlot>(e).keys; }

}  // namespace vesk::engine
