#pragma once
// Unison spread: what distinguishes the up to eight unison voices of one note (pitch offset by
// detune fan, chord in the key's scale or octave pattern; pan spread; level offset; width).

#include <cstdint>

#include "helvix/engines/engine_params.h"

namespace vesk::helvix {

/// Per-voice offsets of one unison stack. Made only by unison_spread, which writes every place
/// (those past the count as zero); the places are left unset here, as their clearing would be dead.
struct UnisonSpread {
  std::uint64_t count = 1;   ///< 1..8
  float pitch[8];            ///< semitones
  float spread[8];           ///< pan -1..1 as the slot reads it
  float extra[8];            ///< level offset
  float width[8];            ///< width place for granular and harmonic engines
};

/// RT: the unison stack of a slot for the given note.
UnisonSpread unison_spread(const UnisonSettings& settings, std::uint32_t note) noexcept;
/// Any: a chord interval moved to the nearest pitch class of the scale (the lower one wins a tie).
std::int32_t chord_scale_snap(std::uint32_t note, std::int32_t interval, std::uint8_t root,
                              std::uint16_t mask) noexcept;

}  // namespace vesk::helvix
