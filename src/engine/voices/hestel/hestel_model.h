#pragma once
// The Hestel's row in the engine's table of voice models: a twelve-sound sampler whose sounds are
// synthesised once per process and replayed through a 12-bit stage.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/controls/sampler_sounds.h"
#include "engine/core/voice_model.h"

namespace vesk::engine {

/// One low-pass section of the replay stage, transposed direct form.
struct HestelSection {
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0, s1 = 0.0, s2 = 0.0;
};

/// One sounding hit.
struct HestelVoice {
  std::size_t sound = 0;
  double position = 0.0;  ///< frames into the sound's sample
  double step = 1.0;      ///< sample frames per output frame
  double gain = 0.0;
  double decay = 1.0;
  std::uint64_t frames = 0;
  double rate = 44100.0;
  std::array<HestelSection, 3> sections{};
};

/// Any: the Hestel row of the engine's table of voice models.
const VoiceModel& hestel_voice_model();
/// Any: the sounding hits of a Hestel engine, in hit order.
std::span<const HestelVoice> hestel_voices(const Engine& engine) noexcept;
/// CT: one sound's built-in sample: truncate(length × 40000) words, its loudest at ±2047.
std::vector<std::int16_t> hestel_synth_sound(const SamplerSound& row);
/// Any: the process's built-in sound set, in table order, built on first use (by the model's slot,
/// off the audio path) and read-only afterwards.
std::span<const std::vector<std::int16_t>, 12> hestel_sound_set();
/// RT: strikes sound 0..11 (a larger index is a broken invariant) transposed by `offset` semitones at
/// an output rate with a gain; the sound's previous hit is cut.
void hestel_trigger(Engine& engine, std::size_t sound, double offset, double rate, double gain) noexcept;

}  // namespace vesk::engine
