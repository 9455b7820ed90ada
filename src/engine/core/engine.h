#pragma once
// The engine: the one object through which the plug-in's DSP object plays a design. Built in one
// call from the documents the library carries; every voice model's state lives in its own slot, and
// which model plays is asked of the design tests, never stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/core/engine_sound.h"
#include "engine/core/voice_slots.h"
#include "engine/generic/generic_voices.h"
#include "engine/instance/ir_instance.h"
#include "engine/sequencer/sequencer_clock.h"
#include "engine/voices/vesk58/vesk58_voice.h"

namespace vesk::engine {

/// The engine of one DSP object.
struct Engine {
  DurvelFamilySlot durvel_family;
  VoiceListSlot belvo;
  VoiceListSlot pelloran;
  GorrinSlot gorrin;
  NalviSlot nalvi;
  LindqarSlot lindqar;
  KitSlot tobrin;
  CadrelSlot cadrel;
  KitSlot merrant;
  KitSlot welmo;
  FennokSlot fennok;
  vesk58::Vesk58Slot vesk58;  ///< the product voice; built with the engine for a Vesk58 design
  VarnikSlot varnik;
  std::optional<HostTransport> host_transport;
  IrInstance instance;
  GenericVoices voices;  ///< the generic voice's mono voice and older voices, in a pool
  std::vector<ModularVoice> modular_voices;
  VoiceListSlot kestro;
  VoiceListSlot ulvet;
  KitSlot ostrel;
  KitSlot tolvik;
  KitSlot gaskel;
  KitSlot pellik;
  KitSlot vintor;
  VoiceListSlot hestel;
  OvriskSlot ovrisk;
  std::optional<PatternState> pattern_run;
  std::uint64_t frames_rendered = 0;
  double beats_rendered = 0.0;
  double sample_rate = 0.0;
  bool prepared = false;
  double reference_tone_phase = 0.0;
  double varnik_rate = 44100.0;
  Metronome metronome;
  bool replaying_step_event = false;
  bool hold_pedal_was_down = false;
  std::uint8_t tempo_source_cache = 2;
  EngineSound sound;  ///< what the render path resolves once: design answers, control indices, buffers
};

/// CT: builds the engine from the netlist, the manual model and the optional design-modules text.
/// Failures: "the IR is not valid JSON: {}", "the manual model is not valid JSON: {}", the design
/// modules reader's text, "the IR has no components; there is nothing to instantiate".
Result<Engine> engine_from_documents(std::string_view ir_text, std::string_view manual_text,
                                     std::optional<std::string_view> design_modules_text,
                                     std::uint32_t features = 0x140);
/// CT: the product's engine from the documents the library carries.
Result<Engine> engine_from_embedded_documents();

/// CT: a finite positive rate (subnormals count) or 44100; restarts the clock and marks the engine prepared.
void set_sample_rate(Engine& engine, double rate);
/// Any: false unless the design carries the Vesk58 tag; else whether the feature is on in the build.
bool product_feature_on(const Engine& engine, std::string_view name);
/// Any: the design's reference note (69.0 for A4 = 440 Hz).
double engine_reference_pitch(const Engine& engine);
/// CT: hands a Sound document to the product voice when the build carries the "sound" feature.
void load_sound_json(Engine& engine, std::string_view text);

/// Any: a sounding part has ended once its time since the trigger exceeds decay × 1.3 + 0.05 s.
bool kit_part_ended(double seconds_since_trigger, double decay) noexcept;

}  // namespace vesk::engine
