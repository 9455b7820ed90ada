#pragma once
// The Hollin's voice on a generic voice record: two blended oscillators with slop (each note off pitch
// by its own fixed amount), poly-mod of oscillator 1 by the filter envelope and oscillator 2, a
// sub-oscillator, ring modulation, hard sync, a nine-cent unison duplicate, drive, a high-pass, a
// two- or four-pole low-pass with audio-rate modulation, an LFO, and per-voice effects (chorus,
// flanger or phaser, an echo and a small comb reverb).

#include <array>
#include <cstdint>
#include <span>

#include "engine/dsp/reverb_states.h"
#include "engine/dsp/two_pole_filter.h"
#include "engine/generic/voice_record.h"
#include "engine/voices/hollin/hollin_readers.h"
#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

struct IrInstance;

/// The Hollin's controls, resolved in the design's table.
struct HollinKeys {
  std::array<HollinOscKeys, 2> osc;
  ControlIndex sustain, release, envelope2_sustain, envelope2_release, bend, bend_pitch_depth, tuning, slop, osc1_key;
  ControlIndex mix_osc1, mix_osc2, mix_sub, noise_level, mix_ring, osc2_sync, unison, pole4, fx_on, fx_phase, fx_flange;
  ControlIndex mix_drive, hpf_cut, hpf_res, hpf_env, hpf_key, cutoff, resonance, env_mod, filter_key_track, vcf_audio;
  ControlIndex pmod_fenv, pmod_osc2, amp_velocity, fenv_velocity, lfo_rate, lfo_amount, lfo_depth, lfo_shape, volume;
  ControlIndex fx_mix, fx_delay, fx_reverb, fx_p1, fx_p2;
};

/// The Hollin's state of one generic voice record: the effect lines and the slop of the room, and the
/// oscillators', LFO's and filters' states.
struct HollinVoiceState final : VoiceModelState {
  RoomState room;  ///< modulation line, echo line, three combs, their write indices; the slop in `random`
  double osc1_phase = 0.0, osc2_phase = 0.0, osc1_dup_phase = 0.0, osc2_dup_phase = 0.0, sub_phase = 0.0;
  double lfo_phase = 0.0, lfo_hold = 0.0;
  TwoPoleState hpf, lpf;
  double fx_lfo_phase = 0.0;

  /// CT: the lines for a rate.
  explicit HollinVoiceState(double rate);
  /// OFF: the lines and their rate made again for a new rate (allocates): kept from the first rate, the
  /// room's times would stay that rate's.
  void rate_set(double rate) override;
  /// RT: a new note: the slop of the note (seed round(note) XOR 0x5EED), silent lines, every phase 0.
  void start(double note, double rate) noexcept override;
};

/// Any: the slop pair of a seed: a = seed × 0x9E3779B1, then ((a + 0x9E37) >> 8) / 2^24 × 2 − 1 and
/// ((a + 0x13C6E) >> 8) / 2^24 × 2 − 1.
std::array<double, 2> hollin_slop(std::uint32_t seed) noexcept;
/// CT: the keys in the instance's table.
HollinKeys hollin_keys(const IrInstance& instance);
/// RT: renders the voice into `out` and advances it; a record without Hollin state renders silence.
void hollin_render_voice(const HollinKeys& keys, const double* values, VoiceRecord& voice,
                         std::span<float> out) noexcept;

}  // namespace vesk::engine
