#pragma once
// The layer's noise source: White, Pink, Brown, Crackle, a noise recording or an external input,
// rendered per chunk with a level ramp; seeded per note so a repeated note repeats its noise.

#include <cstdint>

#include "helvix/engines/engine_params.h"
#include "helvix/engines/engine_types.h"
#include "helvix/material/material.h"

namespace vesk::helvix {

/// One part voice's noise source.
struct NoiseSource {
  std::shared_ptr<const Recording> recording;  ///< noise recording or none
  std::uint64_t state = 0x3f0f7c87084f379full; ///< random state
  double position = 0.0;                       ///< recording position, frames
  float rate = 48000.0f;                       ///< at least 1
  float pink[7] = {};                          ///< Pink filter states b0..b6
  float brown = 0.0f;                          ///< Brown previous output
  float brown_leak = 0.0f;                     ///< c
  float brown_gain = 0.0f;                     ///< e
  float crackle = 0.0f;                        ///< accumulator
  float crackle_decay = 0.0f;                  ///< h
  float crackle_density = 0.0f;                ///< impulses per sample
  float level = 0.0f;                          ///< level reached
  std::uint8_t first_chunk = 1;                ///< 1 until a chunk plays
  std::uint8_t seeded = 0;                     ///< seeded by a note
};

/// Any: a noise source at the rate, sharing the material's recording (a material that is not a
/// Recording is not kept). Copies a shared handle, allocates nothing.
NoiseSource noise_generator_new(const MaterialHandle& material, float rate) noexcept;
/// RT: the source as noise_generator_new made it at its rate, keeping its recording.
void noise_source_renew(NoiseSource& source) noexcept;
/// RT: seeds the source at a note start.
void engine_voice_seed(NoiseSource& source, const NoteStart& note) noexcept;
/// RT: the White values of the n steps after state: 2 u - 1 of each step's state (state + k x kSplitMixGamma,
/// k = 1 .. n, wrapping) as splitmix_unit maps it. The steps are independent of each other, so the
/// wide kernels make four at a time (the same integer steps and the same float ones, so the same bits).
void noise_white_draws(std::uint64_t state, float* out, std::size_t n) noexcept;
/// RT: renders n (<= 16 is usual; any n works) samples.
void noise_render(NoiseSource& source, const NoiseParams& settings, const float* input, std::size_t input_count,
                  float* out, std::size_t n) noexcept;

}  // namespace vesk::helvix
