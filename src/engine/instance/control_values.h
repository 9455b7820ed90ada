#pragma once
// Control-value snapshots: the effective value of every control for one call, taken from the engine's
// stored panel values with the vintage's trims laid over them, and the small readers of an instance
// that several voices share (polyphony, glide, switches, the envelope, the pitch law, the reference
// pitch).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/controls/control_reads.h"
#include "engine/controls/control_spec.h"
#include "engine/generic/envelope.h"

namespace vesk::engine {

struct IrInstance;
struct ModelTag;

/// The effective control values of one call, by key.
using ControlSnapshot = ControlValueMap;

/// CT: the stored panel values with the vintage's trims applied to the controls' positions.
ControlSnapshot control_values(const IrInstance& instance);
/// CT: control_values with the overrides laid over it.
ControlSnapshot control_values_with(const IrInstance& instance, const ControlSnapshot& overrides);
/// CT: control_values_with, then the drum kits' selected-part passes.
ControlSnapshot control_values_settled(const IrInstance& instance, const ControlSnapshot& overrides);

/// CT: stages the instance's control values (stored panel values with the vintage's trims) into the
/// lock-free published array the audio path reads by index, and publishes them. Call after every
/// applied command; `published` must be built over `instance.controls`.
void publish_control_values(const IrInstance& instance, PublishedControls& published);

/// CT: 1 without "voices"; 1 under solo; else max(round(voices), 1).
std::uint64_t voice_count(const IrInstance& instance, const ControlSnapshot& snapshot);
/// CT: without "glide_legato" true; with it on, whether the previous voice was held.
bool glide_legato(const IrInstance& instance, bool previous_held, const ControlSnapshot& snapshot);
/// CT: with "articulator_mode", true when its rounded value is 0 or below.
bool articulator_mode(const IrInstance& instance, const ControlSnapshot& snapshot);
/// CT: a Morvah design whose "voice_mode" rounds to 2 or more.
bool voice_mode(const IrInstance& instance);
/// Any: a design-modules document of kind "modular" with at least one module.
bool is_modular_design(const IrInstance& instance);
/// CT: the first envelope of a generic voice from attack (or gate width), decay, sustain and release.
Envelope read_adsr(const IrInstance& instance, const ControlSnapshot& snapshot, double decay_scale, double sample_rate);
/// Any: 69 for a Gorrin design, 45 for an Orlem design, else the note of the reference_pitch control's
/// default (clamped to its range); 69 when that reference is not a positive finite frequency.
double reference_pitch(const IrInstance& instance);
/// CT: the frequency of a note on the design's pitch law.
double note_to_hz(const IrInstance& instance, double note);
/// CT: "envelope2" when the plan's control link to the stage comes from envelope2, else "envelope".
std::string_view envelope_control_name(const IrInstance& instance, std::string_view stage);
/// CT: none when the design has an oscillator; else the sentence saying the render is silent.
std::optional<std::string> oscillator_absence_note(std::span<const ModelTag> tags);

/// Any: some name, normalised, starts with the normalised prefix.
bool names_contain_prefix(std::span<const std::string> names, std::string_view prefix);

}  // namespace vesk::engine
