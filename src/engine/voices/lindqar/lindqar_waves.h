#pragma once
// The Lindqar's wave memory: 32 waves (four banks of eight: struck and plucked, sustained, low and lead,
// noise and percussive), each synthesised from a row of a fixed definition table at 32000 samples a
// second as 16-bit samples, an attack section followed by a loop section. A tonal wave sums up to 40
// partials with inharmonicity, a brightening attack, formants, a noise burst and a pitch-drop thump;
// a noise wave is band-limited noise with a burst and a thump, its loop cross-faded into itself.
//
// The waves are fixed (every seed is fixed), so they are made once for the process, on the control
// side, and voices only read them.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk::engine {

inline constexpr std::size_t kLindqarWaves = 32;
inline constexpr double kLindqarWaveRate = 32000.0;

/// One row of the definition table.
struct LindqarWaveDef {
  std::string_view name;
  double root;           ///< the note the partials are made at
  std::uint64_t partials;
  double rolloff;        ///< amplitude n^−rolloff
  double even_cut;       ///< how far even partials are lowered, 0..1
  double inharmonicity;
  double bright_depth, bright_ms;
  double burst_level, burst_ms;
  double formant_centre, formant_width, formant_gain;
  double loop_ms, attack_ms;
  double drop;           ///< the thump's starting pitch ratio
  double low_cut, high_cut;  ///< the noise band, Hz
  double thump;
  std::uint8_t kind;     ///< 0 tonal, 1 noise
};

/// One synthesised wave.
struct LindqarWave {
  std::vector<std::int16_t> samples;  ///< the attack section, then the loop section
  std::uint64_t attack = 0;           ///< samples of the attack section
  std::uint64_t loop = 1;             ///< samples of the loop section, at least 1
  double base_hz = 0.0;               ///< the pitch the samples sound at, read at 32000 a second
  bool pitched = true;
};

/// CT: synthesises a wave (a number above 31 is taken as 31).
LindqarWave lindqar_synthesise(std::uint64_t number);
/// CT: the brightening curve of a tonal wave over `total` samples: a fading exponential over the attack
/// section, 0 after it.
std::vector<double> lindqar_attack_curve(std::uint64_t attack, const LindqarWaveDef& def, std::uint64_t total);
/// CT: the 32 waves, made on the first call and kept for the process (later calls only read).
const std::array<LindqarWave, kLindqarWaves>& lindqar_wave_memory();
/// Any: a wave of the memory (a number above 31 is taken as 31); lindqar_wave_memory() must have been made.
const LindqarWave& lindqar_wave(std::uint64_t number) noexcept;

}  // namespace vesk::engine
