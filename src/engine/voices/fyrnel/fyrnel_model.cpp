/*
 * Registers the wavetable voice with the engine: the row at the end hands over factories for the
 * slot and for each record's state, and the note and render entries. The slot holds the resolved
 * keys and the wave cache for a whole engine, so its voices share the waves already built.
 */
#include "engine/voices/fyrnel/fyrnel_model.h"

#include "engine/core/engine.h"
#include "engine/core/engine_voices.h"
#include "engine/instance/design_tests.h"

namespace vesk::engine {
namespace {

struct FyrnelSlot final : ModelSlot {
  FyrnelKeys keys;
  FyrnelWaveCache waves;  ///< room for a whole table, made with the engine
};

FyrnelSlot& slot(Engine& e) noexcept { return model_slot<FyrnelSlot>(e); }

// Allocates the wave storage and makes the sine table here, so that no render has to do it.
std::unique_ptr<ModelSlot> make_slot(Engine& e) {
  auto s = std::make_unique<FyrnelSlot>();
  s->keys = fyrnel_keys(e.instance);
  s->waves = fyrnel_wave_cache_new();
  (void)fyrnel_sine();
  return s;
}

std::unique_ptr<VoiceModelState> voice_state(double) { return std::make_unique<FyrnelVoiceState>(); }

// The engine's note entry, then the new voice's wave envelope and LFO from the controls of the key.
void note_on(Engine& e, bool accent, double note, double rate) noexcept {
  // The engine's entry comes first because the lookup below needs the record it started. A state
  // still fresh after this function is set up by fyrnel_render.
  engine_note_on(e, accent, note, rate);
  VoiceRecord* v = e.voices.mono();
  if (v == nullptr) return;
  if (auto* s = dynamic_cast<FyrnelVoiceState*>(v->model_state.get()); s != nullptr && s->fresh)
    fyrnel_voice_setup(slot(e).keys, engine_control_values(e), *s, v->sample_rate);
}

void render_voice(Engine& e, const GenericReads& r, VoiceRecord& v, std::span<float> out) noexcept {
  FyrnelSlot& s = slot(e);
  fyrnel_render(s.keys, r.values(), r.ageing(), s.waves, v, out);
}

}  // namespace

const VoiceModel& fyrnel_voice_model() {
  static const VoiceModel row{
      .name = "fyrnel",
      .matches = is_fyrnel,
      .make_slot = make_slot,
      .voice_state = voice_state,
      .note_on = note_on,
      .render_voice = render_voice,
  };
  return row;
}

const FyrnelKeys& fyrnel_engine_keys(const Engine& e) noexcept { return model_slot<FyrnelSlot>(e).keys; }

}  // namespace vesk::engine
