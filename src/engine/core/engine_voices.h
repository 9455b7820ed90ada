#pragma once
// Pieces of the engine's own voices that voice models build their rows from: the generic voices'
// mix and block path, the step a model with nothing to do takes, and silence for a model whose
// voices are not built. The operations themselves are declared with the row (voice_model.h).

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/core/voice_model.h"

namespace vesk::engine {

inline constexpr std::string_view kNoSequencerRefusal = "the design has no sequencer block, so a pattern cannot be played";

/// RT: mixes the generic voices for a span (mono voice first, then the list, sums clamped), each
/// voice through the model's render_voice, and prunes the list.
void engine_mix_generic(Engine& engine, std::span<float> out) noexcept;
/// RT: the generic block path into one channel: the voices, and the step sequencer when a pattern
/// runs (the clock advances with the steps, or by the block without a pattern).
void engine_render_generic(Engine& engine, std::span<float> out, double beats_per_sample) noexcept;
/// RT: copies the left channel into the right one (a model whose two channels are the same).
void copy_left_to_right(const StereoBlock& block) noexcept;

/// RT: a row's note-off entry for a model whose notes end by themselves.
void ignore_note_off(Engine& engine, double note) noexcept;
/// RT: a row's all-notes-off or reset entry that does nothing.
void ignore_voices(Engine& engine) noexcept;
/// RT: silence in both channels, and the clock advanced by the block.
void render_silence(Engine& engine, const StereoBlock& block) noexcept;
/// RT: a generic voice record a model's own voice reader would render (not built): silence, and the
/// record's sample counter moves on.
void silent_voice(Engine& engine, const GenericReads& reads, VoiceRecord& voice, std::span<float> out) noexcept;

}  // namespace vesk::engine
