#pragma once
// The Nalvi's parameters, voice record and envelope: eight voices in two groups of four (slots 0 to 3
// the lower group, 4 to 7 the upper), each group with its own oscillator settings and its own
// six-stage envelope (attack, decay to a breakpoint, a slope to the sustain, sustain, release, end),
// and a third envelope of the same kind for the one shared filter.

#include <array>
#include <cstdint>

#include "engine/controls/control_spec.h"
#include "engine/voices/nalvi/nalvi_part_readers.h"

namespace vesk::engine {

/// The Nalvi's controls, resolved in the design's table.
struct NalviKeys {
  ControlIndex volume, tuning, key_mode, split_point, glide_time, bend, bend_range, kb_octave, hold, width, detune;
  ControlIndex mg_rate, mg_dco, mg_vcf, chorus_on, chorus_rate, chorus_depth, noise_level;
  std::array<NalviDcoKeys, 2> dco;
  std::array<NalviDegKeys, 3> deg;
  ControlIndex cutoff, resonance, eg_int, kbd_track, vcf_slope, reverb_on, reverb_level, delay_on, delay_level;
  ControlIndex delay_time, delay_feedback, fx_mix;
};

/// The parameters of one entry call.
struct NalviParams {
  double volume = 0.0, tuning = 0.0;
  std::uint64_t key_mode = 0;  ///< 0 whole, 1 split, 2 double
  double split_point = 60.0, glide_time = 0.0, bend = 0.0, bend_range = 0.0;
  double kb_octave = 0.0;      ///< −1, 0 or +1 octave
  bool hold = false;
  double width = 0.0;
  std::uint64_t detune = 0;    ///< 0..3: the upper group 0, 7, 14 or 28 cents lower
  double mg_rate = 0.0;
  std::uint64_t mg_dco = 0, mg_vcf = 0;
  bool chorus_on = false;
  double chorus_rate = 0.0, chorus_depth = 0.0, noise_level = 0.0;
  std::array<NalviDco, 2> dco;
  std::array<NalviDeg, 3> deg;
  double cutoff = 0.0, resonance = 0.0, eg_int = 0.0, kbd_track = 0.0;
  bool vcf_slope = false, reverb_on = false, delay_on = false;
  double reverb_level = 0.0, delay_level = 0.0, delay_time = 0.0, delay_feedback = 0.0, fx_mix = 0.0;
};

/// Envelope stages.
inline constexpr std::uint8_t kNalviAttack = 0, kNalviDecay = 1, kNalviSlope = 2, kNalviSustain = 3,
                              kNalviRelease = 4, kNalviFinished = 5;

/// One sounding key in one slot.
struct NalviVoice {
  double note = 0.0;     ///< the key as struck
  double folded = 0.0;   ///< the key folded into 36..84, the pitch the voice glides to
  std::uint64_t slot = 0;
  std::uint64_t stamp = 0;
  double dco_phase = 0.0;
  double pitch = 0.0;    ///< semitones, gliding
  double glide_step = 0.0;
  double level = 0.0, release_from = 0.0;
  std::uint8_t stage = kNalviAttack;
  std::uint8_t gate = 1;
};

/// CT: the keys in the design's table.
NalviKeys nalvi_keys(const ControlTable& table);
/// RT: the parameters under these values.
NalviParams nalvi_read_controls(const NalviKeys& keys, const double* values) noexcept;
/// Any: a key folded by octaves into 36..84 (a key that is not finite gives 36).
double nalvi_fold(double key) noexcept;
/// RT: one step of an envelope of straight segments.
void nalvi_envelope_step(double& level, std::uint8_t& stage, double release_from, const NalviDeg& deg,
                         double rate) noexcept;
/// RT: lets a voice go: out of its gate, its release from where it stands (unless releasing or ended).
void nalvi_release(NalviVoice& voice) noexcept;

}  // namespace vesk::engine
