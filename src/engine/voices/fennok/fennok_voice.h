#pragma once
// One Fennok voice and the parameters every entry reads: two oscillators that morph a band-limited saw
// toward a pulse or toward one of 64 computed waves, a sub-oscillator an octave below oscillator 1,
// noise, two state-variable filters in one of four routings with a saturation after filter 1, a
// filter and an amplifier envelope with a sustain-time slope, three LFOs, a five-slot modulation
// matrix, a punch on the attack and an equal-power pan. One sample of one voice is one step.

#include <array>
#include <cstdint>
#include <span>

#include "engine/controls/control_spec.h"
#include "engine/dsp/two_pole_filter.h"
#include "engine/voices/fennok/fennok_part_readers.h"

namespace vesk::engine {

inline constexpr std::size_t kFennokWaves = 64;
inline constexpr std::size_t kFennokCycle = 2048;

/// The Fennok's controls, resolved in the design's table.
struct FennokKeys {
  ControlIndex volume, pan, tuning, transpose, bend, bend_range, glide, key_mode, twin_mode, twin_detune, twin_spread;
  ControlIndex hold, voices, punch;
  FennokOscillatorKeys osc1, osc2;
  ControlIndex osc2_detune, osc2_fm, osc1_fm, osc2_sync, osc2_env, osc2_fm_env, osc_sub_shape, osc_sub_level;
  ControlIndex noise_level, osc_balance, osc_volume, filter_cutoff, filter_cutoff_2;
  FennokFilterKeys filter1, filter2;
  ControlIndex filter_balance, filter_routing, filter_saturation;
  FennokEnvelopeKeys env1, env2;
  ControlIndex lfo1_rate, lfo1_shape, lfo1_pitch1, lfo1_pitch2, lfo1_pw, lfo1_reso;
  ControlIndex lfo2_rate, lfo2_shape, lfo2_shape_amt, lfo2_fm, lfo2_cutoff1, lfo2_cutoff2, lfo2_pan;
  ControlIndex lfo3_rate, lfo3_shape, lfo3_amount, lfo3_dest;
  std::array<ControlIndex, 5> mod;
  ControlIndex chorus_mix, chorus_rate, chorus_depth, chorus_feedback, delay_send, delay_time, delay_feedback;
  ControlIndex delay_rate, delay_depth, arp_mode, arp_octaves, arp_clock, clock_tempo;
};

/// The parameters of one entry call.
struct FennokParams {
  double volume = 0.0, pan = 0.0, tuning = 0.0, transpose = 0.0, bend = 0.0, bend_range = 0.0, glide = 0.0;
  std::uint64_t key_mode = 0;  ///< 0 poly, 1 mono, 2 mono legato
  bool twin_mode = false, hold = false;
  double twin_detune = 0.0, twin_spread = 0.0;
  std::uint64_t voices = 1;
  double punch = 0.0;
  FennokOscillator osc1, osc2;
  double osc2_detune = 0.0, osc2_fm = 0.0, osc1_fm = 0.0;
  bool osc2_sync = false;
  double osc2_env = 0.0, osc2_fm_env = 0.0;
  std::uint64_t osc_sub_shape = 0;
  double osc_sub_level = 0.0, noise_level = 0.0, osc_balance = 0.0, osc_volume = 0.0;
  FennokFilter filter1, filter2;
  double filter_balance = 0.0;
  std::uint64_t filter_routing = 0, filter_saturation = 0;
  FennokEnvelope env1, env2;
  double lfo1_rate = 0.0, lfo1_pitch1 = 0.0, lfo1_pitch2 = 0.0, lfo1_pw = 0.0, lfo1_reso = 0.0;
  double lfo2_rate = 0.0, lfo2_shape_amt = 0.0, lfo2_fm = 0.0, lfo2_cutoff1 = 0.0, lfo2_cutoff2 = 0.0, lfo2_pan = 0.0;
  double lfo3_rate = 0.0, lfo3_amount = 0.0;
  std::uint64_t lfo1_shape = 0, lfo2_shape = 0, lfo3_shape = 0, lfo3_dest = 0;
  std::array<double, 5> mod{};
  double chorus_mix = 0.0, chorus_rate = 0.0, chorus_depth = 0.0, chorus_feedback = 0.0;
  double delay_send = 0.0, delay_time = 0.0, delay_feedback = 0.0, delay_rate = 0.0, delay_depth = 0.0;
  std::uint64_t arp_mode = 0, arp_octaves = 1, arp_clock = 0;
  double clock_tempo = 120.0;
};

/// One LFO's state.
struct FennokLfo {
  double phase = 0.0, prev = 0.0, cur = 0.0;
  std::uint32_t rng = 0;
};

/// One sounding voice.
struct FennokVoice {
  double note = 0.0;
  std::uint64_t pair_index = 0;
  std::uint64_t stamp = 0;
  std::uint64_t punch_count = 0;
  double pitch = 0.0, target = 0.0, glide_step = 0.0;  ///< semitones
  double osc1_phase = 0.0, osc2_phase = 0.0, sub_phase = 0.0, osc2_last = 0.0;
  double env1_level = 0.0, env2_level = 0.0;
  std::uint8_t env1_stage = 0, env2_stage = 0;        ///< 0 idle, 1 attack, 2 decay, 3 sustain, 4 release
  std::array<FennokLfo, 3> lfo;
  TwoPoleState filter1a, filter1b, filter2;
  double velocity = 1.0;
  std::uint32_t noise_rng = 0;
  std::uint8_t gate = 1;
};

/// The constants of one block.
struct FennokBlock {
  double rate = 44100.0;
  double punch_length = 1.0;
  double g1 = 1.0, g2 = 1.0, level = 1.0;  ///< the oscillators' balance and 2 × osc volume
  double w1 = 0.5, w2 = 0.5;               ///< the filters' weights
  double fmax = 0.0;
  double pitch_offset = 0.0;               ///< tuning, transpose and bend, semitones
};

/// The 64 waves: one cycle of 2048 samples each, made as they are asked for.
struct FennokWaveTables {
  std::array<std::array<float, kFennokCycle>, kFennokWaves> table{};
  std::array<bool, kFennokWaves> built{};
};

/// CT: the keys in the design's table.
FennokKeys fennok_keys(const ControlTable& table);
/// RT: the parameters under these values.
FennokParams fennok_read_controls(const FennokKeys& keys, const double* values) noexcept;
/// RT: makes the wave's table when missing (0 is taken as 1, above 64 as 64).
void fennok_build_wave(FennokWaveTables& tables, std::uint64_t wave) noexcept;
/// RT: a wave table's value at a phase, interpolated.
double fennok_wave_lookup(const std::array<float, kFennokCycle>& table, double phase) noexcept;
/// RT: the block's constants.
FennokBlock fennok_block(const FennokParams& p, double rate) noexcept;
/// RT: a new voice of a key, seeded from the model's voice counter.
FennokVoice fennok_voice_new(double note, std::uint64_t pair_index, std::uint64_t counter) noexcept;
/// RT: one sample of one voice, added to the dry sums.
void fennok_voice_step(FennokVoice& v, const FennokParams& p, const FennokBlock& b, const FennokWaveTables& waves,
                       double& left, double& right) noexcept;

}  // namespace vesk::engine
