#include "engine/core/engine.h"

#include <cmath>

#include "engine/controls/build_features.h"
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
  Result<Ir> ir = parse_ir(ir_text);
  if (!ir) return fail("the IR is not valid JSON: " + ir.error());
  Result<ManualModel> manual = parse_manual_model(manual_text);
  if (!manual) return fail("the manual model is not valid JSON: " + manual.error());
  Result<std::optional<DesignModules>> modules = read_optional_design_modules(design_modules_text);
  if (!modules) return fail(modules.error());
  Result<IrInstance> instance =
      instantiate_ir(std::move(*ir), std::move(*manual), std::move(*modules), features);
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

Result<Engine> engine_from_embedded_documents() {
  return engine_from_documents(embedded_netlist_text, embedded_manual_model_text, "null", kProductBuildFeatures);
}

void set_sample_rate(Engine& engine, double rate) {
  const double r = std::isfinite(rate) && rate > 0.0 ? rate : 44100.0;
  engine.frames_rendered = 0;
  engine.beats_rendered = 0.0;
  engine.sample_rate = r;
  engine.prepared = true;
  if (engine.model->rate_set != nullptr) engine.model->rate_set(engine, r);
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

bool kit_part_ended(double seconds_since_trigger, double decay) noexcept {
  return seconds_since_trigger > decay * 1.3 + 0.05;
}

}  // namespace vesk::engine
