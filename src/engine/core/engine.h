#pragma once
// The engine: the one object through which the plug-in's DSP object plays a design. Built in one
// call from the documents the library carries; it picks its voice model then, once, as a row of
// operations (voice_model.h), and keeps that model's own state in its slot. The generic voices, the
// modular patch's voices, the step sequencer's pattern and the engine clock are the engine's own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/controls/build_features.h"
#include "engine/core/engine_sound.h"
#include "engine/core/voice_model.h"
#include "engine/generic/generic_voices.h"
#include "engine/instance/ir_instance.h"
#include "engine/modular/modular_patch.h"
#include "engine/sequencer/sequencer_clock.h"

namespace vesk::engine {

/// The host's transport, written before each block.
struct HostTransport {
  double tempo = 120.0;
  double position = 0.0;  ///< its beat at the block's start (negative in a pre-roll)
  bool playing = false;   ///< the host plays and gives a position (the position is usable), negative ones included
};

/// The engine of one DSP object.
struct Engine {
  const VoiceModel* model = nullptr;  ///< the design's voice model, chosen when the engine is built
  std::unique_ptr<ModelSlot> slot;    ///< that model's own state (null for a model that keeps none)
  std::optional<HostTransport> host_transport;
  IrInstance instance;
  GenericVoices voices;  ///< the generic voice's mono voice and older voices, in a pool
  std::vector<ModularVoice> modular_voices;
  std::optional<PatternState> pattern_run;
  std::uint64_t frames_rendered = 0;
  double beats_rendered = 0.0;
  double sample_rate = 0.0;
  bool prepared = false;
  std::uint8_t tempo_source_cache = 2;
  /// The keys let go while the hold pedal was down and not struck since, in the order they went up
  /// (the engine's own voices only): the render lets them go once the pedal is up.
  std::array<double, 128> pedal_kept{};
  std::size_t pedal_kept_count = 0;
  EngineSound sound;  ///< what the render path resolves once: control indices, values, buffers
};

/// CT: builds the engine from the netlist, the manual model and the optional design-modules text.
/// Failures: "the IR is not valid JSON: {}", "the manual model is not valid JSON: {}", the design
/// modules reader's text, "the IR has no components; there is nothing to instantiate".
Result<Engine> engine_from_documents(std::string_view ir_text, std::string_view manual_text,
                                     std::optional<std::string_view> design_modules_text,
                                     std::uint32_t features = kProductBuildFeatures);
/// CT: the product's engine from the netlist and manual model the library carries and a design-modules
/// text (the text "null" for none: the plug-in passes the one it carries), with the product's build
/// features unless told others (tests switch features on).
Result<Engine> engine_from_embedded_documents(std::uint32_t features = kProductBuildFeatures,
                                              std::string_view design_modules_text = "null");

/// OFF: a finite positive rate (subnormals count) or 44100; restarts the clock, marks the engine
/// prepared and lets the voice model restart what a rate restarts.
void set_sample_rate(Engine& engine, double rate);
/// Any: false unless the design carries the Vesk58 tag; else whether the feature is on in the build.
bool product_feature_on(const Engine& engine, std::string_view name);
/// Any: the design's reference note (69.0 for A4 = 440 Hz).
double engine_reference_pitch(const Engine& engine);
/// OFF: hands a Sound document to the product voice when the build carries the "sound" feature.
void load_sound_json(Engine& engine, std::string_view text);

/// Any: the engine's model slot as the record of the model that made it (only that model asks).
template <class Slot>
Slot& model_slot(Engine& engine) noexcept {
  return static_cast<Slot&>(*engine.slot);
}
template <class Slot>
const Slot& model_slot(const Engine& engine) noexcept {
  return static_cast<const Slot&>(*engine.slot);
}

/// The slot of a model that keeps only what it resolves from the instance once, when the engine is built.
template <class Resolved>
struct ResolvedSlot final : ModelSlot {
  Resolved resolved;
};
/// CT: a model's make_slot: a ResolvedSlot holding Resolve(instance).
template <class Resolved, Resolved (*Resolve)(const IrInstance&)>
std::unique_ptr<ModelSlot> make_resolved_slot(Engine& engine) {
  auto slot = std::make_unique<ResolvedSlot<Resolved>>();
  slot->resolved = Resolve(engine.instance);
  return slot;
}
/// Any: what the model of a ResolvedSlot resolved (only that model asks).
template <class Resolved>
const Resolved& resolved_slot(const Engine& engine) noexcept {
  return model_slot<ResolvedSlot<Resolved>>(engine).resolved;
}

}  // namespace vesk::engine
