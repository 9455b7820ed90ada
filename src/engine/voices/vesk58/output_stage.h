#pragma once
// The voice's output: parts summed, send buses built, the effect chain with its master filter, the
// quick-control tone tilt, master level and soft clip, the newest voice's pitch, and the removal of
// finished voices.

#include <cstddef>
#include <span>

#include "engine/voices/vesk58/effect_chain.h"
#include "engine/voices/vesk58/settings.h"
#include "engine/voices/vesk58/vesk58_state.h"

namespace vesk::engine::vesk58 {

/// What the block hands the output stage besides the part channels.
struct OutputContext {
  float tone_tilt_db = 0;  ///< the quick tone control's tilt (0 bypasses it)
  bool aux_on = false;     ///< the Aux rack runs on the layer sends
  int master_on = 2;       ///< the Master rack runs when 1; 2 marks the rack section absent
  std::span<const float> base, modulated;  ///< the chunk's Helvix values (the racks read them)
  float a_lay_send = 0, b_lay_send = 0;    ///< the parts' levels into the Aux rack
  bool parts_silent = false;  ///< no voice wrote into the part channels (they hold zeros)
  /// The Aux and Master racks sleep through silence (the caller asked them); with silent parts and an
  /// idle chain they only count the silence.
  bool racks_asleep = false;
};

/// RT: turns the four part channels of n frames into `left` and `right` (n frames each). A rate the
/// effect chain was not built for (a key press brought a new one) first rebuilds it, which allocates.
void vesk58_output_stage(Vesk58State& state, const ControlsSnapshot& snapshot, const PartChannels& parts,
                         std::size_t n, const OutputContext& ctx, float* left, float* right) noexcept;

/// RT: the tone tilt about 1 kHz in place (t dB: -t at the bottom, +t at the top).
void tone_tilt(TiltState& tilt, float t, double rate, float* left, float* right, std::size_t n) noexcept;
/// Any: the master level's soft clip: above 0.6 a tanh knee towards 0.97.
float soft_clip(float y) noexcept;
/// RT: out[i] = flush_subnormal(soft_clip(level * in[i])) for i < n, eight samples to a vector where the
/// wide kernels are in use (the same values either way); in and out may be the same array.
void level_clip(float level, const float* in, float* out, std::size_t n) noexcept;

}  // namespace vesk::engine::vesk58
