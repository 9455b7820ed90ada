#pragma once
// One Belvo voice and the settings every entry reads: two oscillators of seven waves with band-limited
// edges (oscillator 2 acting on oscillator 1 by sync, ring or FM), a free-running drift of oscillator
// 1, a stack of seven detuned saws spread in stereo, white or pink noise, feedback from the voice's own
// output, a four-pole ladder in two stereo copies (low, high or band pass at 12 or 24 dB), two
// envelopes, two LFOs with fade-in, and the amplifier with velocity, tremolo and the part wear.

#include <array>
#include <cstdint>
#include <span>

#include "engine/controls/control_spec.h"
#include "engine/dsp/ladder_filter.h"
#include "engine/generic/envelope.h"
#include "engine/generic/generic_controls.h"
#include "engine/voices/belvo/belvo_part_readers.h"

namespace vesk::engine {

inline constexpr std::size_t kBelvoSteps = 16;

/// The Belvo's controls, resolved in the design's table.
struct BelvoKeys {
  std::array<ControlIndex, kBelvoSteps> gate_steps, gate_levels;
  AdsrKeys feg, aeg;
  ControlIndex chorus_on, chorus_rate, chorus_depth, chorus_mix, reverb_on, reverb_size, reverb_damp, reverb_mix;
  BelvoOscillatorKeys osc1, osc2;
  ControlIndex voice_mode, uni_detune, glide_time, osc1_drift, osc2_modamt, osc2_mod, saw_detune, saw_mix, saw_spread;
  ControlIndex mix_osc1, mix_osc2, mix_noise, mix_feedback, vcf_type, vcf_cut, vcf_res, vcf_env, vcf_key, vcf_lfo;
  ControlIndex feg_vel, feg_key, aeg_level, aeg_vel, delay_on, delay_sync, delay_time, delay_fb, delay_mix;
  ControlIndex gate_rate, gate_depth, gate_swing, tempo, bend, bend_range, ribbon, beam, beam_dest, kb_octave;
  BelvoLfoKeys lfo1, lfo2;
  ControlIndex glide_on, hold, osc1_phase, mix_color, vcf_slope, gate_mode, gate_run, gate_latch;
};

/// The settings of one entry call.
struct BelvoSettings {
  std::array<std::uint64_t, kBelvoSteps> gate_steps{};  ///< 0 off, 1 on, 2 accent, 3 tie
  std::array<double, kBelvoSteps> gate_levels{};
  Adsr feg, aeg;
  double chorus_on = 0.0, chorus_rate = 0.0, chorus_depth = 0.0, chorus_mix = 0.0;
  double reverb_on = 0.0, reverb_size = 0.0, reverb_damp = 0.0, reverb_mix = 0.0;
  BelvoOscillator osc1, osc2;
  // The part wear.
  double pitch_offset_cents = 0.0, wobble_rate_hz = 0.0, wobble_depth_cents = 0.0, amp_leak = 0.0;
  double dropout_period_s = 0.0, dropout_length_s = 0.0;
  std::uint64_t voice_mode = 0;  ///< 0 poly, 1 mono, 2 unison
  double uni_detune = 0.0, glide_time = 0.0, osc1_drift = 0.0, osc2_modamt = 0.0;
  std::uint64_t osc2_mod = 0;    ///< 0 off, 1 sync, 2 ring, 3 FM
  double saw_detune = 0.0, saw_mix = 0.0, saw_spread = 0.0;
  double mix_osc1 = 0.0, mix_osc2 = 0.0, mix_noise = 0.0, mix_feedback = 0.0;
  std::uint64_t vcf_type = 0;    ///< 0 low-pass, 1 high-pass, 2 band-pass
  double vcf_cut = 0.0, vcf_res = 0.0, vcf_env = 0.0, vcf_key = 0.0, vcf_lfo = 0.0;
  double feg_vel = 0.0, feg_key = 0.0, aeg_level = 0.0, aeg_vel = 0.0;
  double delay_on = 0.0, delay_sync = 0.0, delay_time = 0.0, delay_fb = 0.0, delay_mix = 0.0;
  std::uint64_t gate_rate = 0;
  double gate_depth = 0.0, gate_swing = 0.5, tempo = 1.0, bend = 0.0, bend_range = 0.0, ribbon = 0.0, beam = 0.0;
  std::uint64_t beam_dest = 0;   ///< 0 pitch, 1 cutoff, 2 LFO
  double kb_octave = 2.0;        ///< 0..4, 2 is no shift
  BelvoLfo lfo1, lfo2;
  bool glide_on = false, hold = false, osc1_reset = false, pink = false, slope24 = false, arp = false, gate_run = false,
       gate_latch = false;
};

/// One sounding voice (several for a unison key).
struct BelvoVoice {
  Envelope filter_env, amp_env;
  double note = 0.0;
  std::uint64_t serial = 0;
  double detune_cents = 0.0;
  double velocity = 1.0;
  double sample_rate = 44100.0;
  std::uint64_t age = 0;
  double pitch_hz = 0.0, glide_step = 0.0;
  double phase1 = 0.0, phase2 = 0.0;
  std::array<double, 7> osc1_stack{}, osc2_stack{}, stack_phases{};
  std::array<double, 2> lfo_phase{}, lfo_prev{}, lfo_next{};
  std::array<double, 3> pink{};
  double drift = 0.0, drift_target = 0.0;
  double key_scale = 1.0;
  LadderState ladder_left, ladder_right;
  double last_out = 0.0;
  double loudness = 0.0;
  std::uint32_t rng = 0;
  bool gate = true, gliding = false;
};

/// CT: the keys in the design's table.
BelvoKeys belvo_keys(const ControlTable& table);
/// RT: the settings under these values, with the part wear of the design.
BelvoSettings belvo_read_controls(const BelvoKeys& keys, const double* values, const VoiceAgeing& wear) noexcept;

/// RT: the pitch a key sounds at: the keyboard octave, the bender and the Beam (on pitch), plus cents.
double belvo_key_pitch(const BelvoSettings& s, double note, double cents) noexcept;
/// RT: a new voice, gated and in attack at its note's pitch.
BelvoVoice belvo_new_voice(const BelvoSettings& s, std::uint64_t serial, double note, double rate, double detune_cents,
                           double velocity) noexcept;
/// RT: adds the voice into the two buffers (as long as each other) and advances it.
void belvo_render_voice(BelvoVoice& v, const BelvoSettings& s, std::span<float> left, std::span<float> right) noexcept;

/// One oscillator sample and whether its phase wrapped.
struct BelvoOscOut {
  double sample = 0.0;
  bool wrapped = false;
};
/// RT: one sample of an oscillator wave at its phase, which then advances.
BelvoOscOut belvo_osc_sample(std::uint64_t wave, double& phase, std::array<double, 7>& stack, std::uint32_t& rng,
                             double freq, double pw, double detune, double stack_mix, double feedback_in,
                             double rate) noexcept;
/// RT: the seven-saw stack: a left and a right sample; its phases advance.
std::pair<double, double> belvo_saw_stack(std::array<double, 7>& phases, double freq, double detune, double mix,
                                          double spread, double rate) noexcept;

}  // namespace vesk::engine
