#include "engine/core/engine.h"

#include <cmath>

#include "engine/controls/build_features.h"
#include "engine/core/engine_clock.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"

namespace vesk::engine {

const VoiceModel& choose_voice_model(const IrInstance& instance) {
  const std::span<const VoiceModel* const> table = voice_models();
  for (const VoiceModel* m : table)
    if (m->matches == nullptr || m->matches(instance)) return *m;
  return *table.back();
}

Result<Engine> engine_from_documents(std::string_view ir_text, std::string_view manual_text,
                                     std::optional<std::string_view> design_modules_text, std::uint32_t features) {
  Result<IrInstance> instance = instance_from_documents(ir_text, manual_text, design_modules_text, features);
  if (!instance) return fail(instance.error());
  Engine engine;
  engine.instance = std::move(*instance);
  // The one choice of the engine's life: which voice model plays the design.
  engine.model = &choose_voice_model(engine.instance);
  if (engine.model->make_slot != nullptr) engine.slot = engine.model->make_slot(engine);
  prepare_engine_sound(engine);
  refresh_engine_controls(engine);
  return engine;
}

Result<Engine> engine_from_embedded_documents(std::uint32_t features, std::string_view design_modules_text) {
  return engine_from_documents(embedded_netlist_text, embedded_manual_model_text, design_modules_text, features);
}

void set_sample_rate(Engine& engine, double rate) {
  restart_engine_clock(engine, rate);
  // The voice records and the model's own buffers, lines and sections are sized for the rate: made
  // again here, so an engine moved to a rate plays as one built there.
  engine.voices.rate_set(engine.sample_rate);
  if (engine.model->prepare != nullptr) engine.model->prepare(engine, engine.sample_rate, engine.sound.max_frames);
  if (engine.model->rate_set != nullptr) engine.model->rate_set(engine, engine.sample_rate);
}

bool product_feature_on(const Engine& engine, std::string_view name) {
  return is_vesk58(engine.instance) && feature_switched_on(engine.instance.features, name);
}

double engine_reference_pitch(const Engine& engine) { return reference_pitch(engine.instance); }

void load_sound_json(Engine& engine, std::string_view text) {
  if (!is_vesk58(engine.instance) || !feature_switched_on(engine.instance.features, "sound")) return;
  // The Sound reader is the product voice's; an unreadable text leaves its Sound as it was.
  if (engine.model->load_sound != nullptr) engine.model->load_sound(engine, text);
}

}  // namespace vesk::engine
