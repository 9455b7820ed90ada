#pragma once
// The generic IR-driven voice: one oscillator, an optional four-pole filter, an optional envelope
// and amplifier, an LFO and the instrument's ageing, each stage present only when the design's model
// tags say the instrument has it.

#include <cstdint>
#include <span>

#include "engine/generic/generic_controls.h"
#include "engine/generic/voice_record.h"

namespace vesk::engine {

/// RT: 2^round(octave) when the design has "octave", else 1.
double generic_octave_factor(const GenericReads& r) noexcept;
/// RT: the note's frequency with tuning, pitch bend, the ageing pitch offset and the octave.
double generic_target_hz(const GenericReads& r, double note) noexcept;
/// RT: 20 × 800^clamp(position, 0, 1) + 7990 × (tapered env mod) Hz.
double generic_cutoff_hz(const GenericReads& r, double position) noexcept;
/// RT: 1 + the tapered "accent" control.
double generic_accent_gain(const GenericReads& r) noexcept;
/// RT: "filter_mode" rounded (at least 0), 0 without the control.
std::uint64_t generic_read_filter_mode(const GenericReads& r) noexcept;

/// RT: renders out.size() samples of one voice (controls read once for the call).
void render_generic_voice(const GenericReads& r, VoiceRecord& voice, std::span<float> out) noexcept;

}  // namespace vesk::engine
