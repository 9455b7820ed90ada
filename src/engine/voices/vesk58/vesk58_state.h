#pragma once
// The product voice's state as the engine holds it in its Vesk58 slot. The engine touches only the
// fields below; the voice model adds its own.

#include <cmath>
#include <cstddef>
#include <vector>

namespace vesk::engine {

/// The Vesk58 voice's state.
struct Vesk58State {
  double note_velocity = 1.0;          ///< 0..1, written by set_note_velocity
  std::size_t voice_count = 0;         ///< sounding voices, reported by voices_active
  std::vector<float> right;            ///< the last block's right channel
  double tempo = 120.0;                ///< BPM, written before each render
  double beat_position = std::nan(""); ///< at the block's start; NaN when unknown
  bool playing = false;                ///< the host transport runs
};

/// CT: the state in its starting form.
inline Vesk58State vesk58_state_new() { return Vesk58State{}; }

}  // namespace vesk::engine
