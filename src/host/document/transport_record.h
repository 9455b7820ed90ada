#pragma once
// The host's transport as the adapters read it for a block: stored for the editor, handed to the DSP
// object with the block and published on the core path. One record for all three, so nothing of it is
// lost on the way.

#include <cstdint>

namespace vesk::host {

/// The host's transport for one block.
struct TransportRecord {
  double tempo = 0.0;                 ///< beats per minute; 0 when unknown
  double beat = __builtin_nan("");    ///< quarter notes; NaN when unknown
  std::int64_t position = 0;          ///< samples on the host's timeline
  double sample_rate = 0.0;
  std::uint8_t valid = 0;             ///< 1 when the host gave transport for the block
  std::uint8_t playing = 0;
  std::uint8_t numerator = 0;         ///< time signature; 0 when unknown
  std::uint8_t denominator = 0;
  double bar_start = __builtin_nan("");  ///< quarter notes at the current bar's start; NaN when unknown
};

}  // namespace vesk::host
