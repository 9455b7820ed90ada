#pragma once
// The sampler's twelve sounds: each answers one fixed note, and every other note plays the sound the
// "voice" control selects, transposed chromatically from that sound's root note.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk::engine {

/// One row of the sampler's sound table.
struct SamplerSound {
  std::string_view id;     ///< "v01" to "v12": the stem of the sound's control keys
  std::string_view name;   ///< "BASS"
  double length;           ///< seconds of the built-in sample
  double base_hz;          ///< the sound's nominal pitch
  double second_hz;        ///< the start of the tom and conga pitch sweeps (0 for the others)
  std::uint8_t root_note;  ///< the note it answers, and where the selected sound plays untransposed
  std::uint8_t kind;       ///< its synthesis recipe: 0 bass drum, 1 snare, 2 closed hat, 3 open hat,
                           ///< 4 clap, 5 tom, 6 conga, 7 rim, 8 cowbell, 9 maracas
};

/// A note's sound and its transposition in semitones.
struct SamplerNote {
  std::size_t sound = 0;
  double offset = 0.0;
};

/// Any: the twelve rows in the sampler's order.
std::span<const SamplerSound, 12> sampler_sounds() noexcept;
/// Any: the sound a note plays: one of the twelve root notes plays its own sound untransposed;
/// every other note plays the sound "voice" selects (rounded, held to 1..12), transposed by the
/// note's distance from its root (held to ±48 semitones).
SamplerNote sampler_note_sound(double note, double voice) noexcept;

}  // namespace vesk::engine
