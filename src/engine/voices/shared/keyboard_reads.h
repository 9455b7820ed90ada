#pragma once
// How the keyboard voices read their controls on the audio path: every key is resolved once, when
// the engine is built, to its place in the design's control table (a key the table lacks reads 0.0,
// as control_value answers); a block reads the published values by that place. Here are the
// resolved keys and the small laws the voices share: rounding halves away from zero, a switch that
// is on at 0.5, the design's taper and the wear of a control, and the voices' 32-bit noise.

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/controls/control_spec.h"
#include "engine/dsp/dsp_math.h"
#include "engine/generic/generic_controls.h"
#include "engine/generic/voice_record.h"

namespace vesk::engine {

struct IrInstance;

/// CT: the place of prefix + key in the table (the "no control" place when it lacks it).
ControlIndex prefixed_index(const ControlTable& table, std::string_view prefix, std::string_view key);

/// A key that the design's taper and wear may shape.
struct ShapedKey {
  std::string_view key;          ///< static text: the wear is found by it
  ControlIndex index;
  std::uint8_t taper = 255;      ///< the design's taper of the key (255: none)
  bool present = false;          ///< the table has the key
};

/// CT: a key with its taper, resolved in the instance's table.
ShapedKey shaped_key(const IrInstance& instance, std::string_view key);

/// RT: the value through the key's taper: clamped to 0..1 (non-finite: 0) and shaped, unless the
/// key has none.
double tapered_value(const ShapedKey& key, const double* values) noexcept;
/// RT: the tapered value, then the wear of the key when the ageing figures hold one for it:
/// (v × scale + offset) × gain, clamped to 0..1.
double tapered_trimmed_value(const ShapedKey& key, const double* values, const VoiceAgeing& ageing) noexcept;
/// RT: the wear the ageing figures hold for a key, or null.
const ControlCorrection* key_trim(const VoiceAgeing& ageing, std::string_view key) noexcept;
/// RT: the cutoff law on the key's value: tapered and trimmed, then 20 × 800^x Hz.
double shaped_cutoff_hz(const ShapedKey& key, const double* values, const VoiceAgeing& ageing) noexcept;

/// RT: the value at a resolved place.
inline double read(const double* values, ControlIndex i) noexcept { return values[i.value]; }
/// RT: a switch: on at 0.5 or more.
inline bool read_on(const double* values, ControlIndex i) noexcept { return values[i.value] >= 0.5; }
/// RT: the value held to lo..hi.
inline double read_held(const double* values, ControlIndex i, double lo, double hi) noexcept {
  return dsp::clamp_tolerant(values[i.value], lo, hi);
}
/// RT: the value rounded (halves away from zero) and held to lo..hi, as a position.
inline std::uint64_t read_position(const double* values, ControlIndex i, double lo, double hi) noexcept {
  const double r = dsp::clamp_tolerant(std::round(values[i.value]), lo, hi);
  return r > 0.0 ? static_cast<std::uint64_t>(r) : 0;
}

// The voices' 32-bit generator (dsp_math.h; the drum kits and the modular patch share it).
using dsp::lcg_next;
using dsp::lcg_unit;
using dsp::lcg_white;

/// RT: a generic voice record's model state as the model's own record, or null after writing silence
/// to `out` (a record without one renders silence and changes nothing else).
template <class State>
State* voice_state_or_silence(VoiceRecord& voice, std::span<float> out) noexcept {
  auto* s = dynamic_cast<State*>(voice.model_state.get());
  if (s == nullptr) std::fill(out.begin(), out.end(), 0.0f);
  return s;
}
/// RT: a silent block of a voice (a silence note applies): zeros, and the voice's sample counter
/// moves on by the block.
inline void silent_voice_block(VoiceRecord& voice, std::span<float> out) noexcept {
  std::fill(out.begin(), out.end(), 0.0f);
  voice.sample_counter += out.size();
}

/// Attack, decay, sustain and release of an envelope read from keys prefix + "_a", "_d", "_s", "_r".
struct Adsr {
  double attack = 0.0;   ///< seconds, as read
  double decay = 0.0;    ///< seconds, as read
  double sustain = 0.0;  ///< held to 0..1
  double release = 0.0;  ///< seconds, as read
};
/// The four keys of a prefixed envelope.
struct AdsrKeys {
  ControlIndex a, d, s, r;
};
/// CT: the keys prefix + "_a", "_d", "_s", "_r".
AdsrKeys prefixed_adsr_keys(const ControlTable& table, std::string_view prefix);
/// RT: reads the four keys; the sustain held to 0..1, the others as read.
Adsr read_prefixed_adsr(const AdsrKeys& keys, const double* values) noexcept;

/// Any: the frequency factor of a footage switch (its position truncated and held to 0..5): 1/64, 1/4,
/// 1/2, 1 (the key's pitch), 2, 4.
double footage_factor(double position) noexcept;

/// The mixer keys of one oscillator: its switch "mix_oscN_on" and its level "mix_oscN".
struct MixOscKeys {
  ControlIndex on, level;
};
/// CT: the keys of oscillator `n`.
MixOscKeys mix_osc_keys(const ControlTable& table, std::uint32_t n);
/// RT: the oscillator reaches the mix: its switch at 0.5 or more and its level above 0 (the level is
/// not read while the switch is off).
bool mix_osc_audible(const MixOscKeys& keys, const double* values) noexcept;

}  // namespace vesk::engine
