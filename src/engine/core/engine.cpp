#include "engine/core/engine.h"

#include <cmath>

#include "base/json_reader.h"
#include "engine/controls/build_features.h"
#include "engine/core/modular_entry.h"
#include "engine/instance/control_values.h"
#include "engine/instance/design_tests.h"
#include "engine/ir/embedded_netlist.h"
#include "engine/model/embedded_manual_model.h"

namespace vesk::engine {

Result<Engine> engine_from_documents(std::string_view ir_text, std::string_view manual_text,
                                     std::optional<std::string_view> design_modules_text, std::uint32_t features) {
  Result<IrInstance> instance = instance_from_documents(ir_text, manual_text, design_modules_text, features);
  if (!instance) return fail(instance.error());
  Engine engine;
  engine.instance = std::move(*instance);
  if (is_vesk58(engine.instance)) {
    std::vector<std::string_view> ids;
    for (const IrComponent& c : engine.instance.ir.components) ids.push_back(c.id);
    engine.vesk58 = vesk58::vesk58_slot_new(engine.instance.controls, engine.instance.switched_off,
                                            vesk58::vesk58_model_of(ids));
  }
  prepare_engine_sound(engine);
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
  // The Varnik path keeps time at the rate of the last played key; until one is played it is this rate
  // (not a fixed 44100, which would run a sequence played back without a key at the wrong speed).
  engine.varnik_rate = r;
  if (is_ovrisk(engine.instance)) ovrisk_tape_reserve(engine.ovrisk, r);  // the tape of this rate
  if (is_cadrel(engine.instance)) {
    engine.cadrel.position = 0.0;
    engine.cadrel.timing[0] = engine.cadrel.timing[1] = engine.cadrel.timing[2] = 0.0;
    engine.cadrel.running = true;
  }
  if (is_modular_design(engine.instance)) {
    bool has_free = false;
    for (const ModularVoice& v : engine.modular_voices) has_free = has_free || v.free_running;
    if (!has_free) {
      ModularVoice v = new_modular_voice(engine, 60.0, r);
      v.free_running = true;
      v.gate = false;
      engine.modular_voices.insert(engine.modular_voices.begin(), std::move(v));
    }
  }
}

bool product_feature_on(const Engine& engine, std::string_view name) {
  return is_vesk58(engine.instance) && feature_switched_on(engine.instance.features, name);
}

double engine_reference_pitch(const Engine& engine) { return reference_pitch(engine.instance); }

void load_sound_json(Engine& engine, std::string_view text) {
  if (!is_vesk58(engine.instance) || !feature_switched_on(engine.instance.features, "sound")) return;
  // The Sound reader is the product voice's; an unreadable text leaves its Sound as it was.
  if (engine.vesk58.state) vesk58::vesk58_load_sound(*engine.vesk58.state, text);
}

bool kit_part_ended(double seconds_since_trigger, double decay) noexcept {
  return seconds_since_trigger > decay * 1.3 + 0.05;
}

}  // namespace vesk::engine
