#pragma once
// One Morvah layer read from its controls ("l1_" or "l2_" and the key): the waves, the sub-oscillator
// and switch tabs, the pulse width and its modulation, the detuned pair, the brilliance tilt, both
// filters and both envelopes with their initial and attack levels, and the layer's level. The
// Morvah voice reads layer I and layer II for every note, each with the gain it works out.

#include "engine/controls/control_spec.h"

namespace vesk::engine {

/// One layer's sound.
struct MorvahLayer {
  double gain = 0.0;               ///< the layer's gain for the note, as the caller gives it
  double saw_level = 0.0;          ///< 1 when the sawtooth is in the mix
  double square_level = 0.0;       ///< 1 when the square is in the mix
  double pulse_width = 0.5;        ///< 0.05..0.95
  double pwm_depth = 0.0;
  double detune = 0.0;             ///< 0..1: a pair of copies up to 30 cents either way
  double brilliance = 0.0;         ///< 0..1
  double hpf_cutoff_hz = 20.0;
  double hpf_resonance = 0.0;
  double lpf_cutoff_hz = 20.0;
  double lpf_resonance = 0.0;
  double filter_initial_level = 0.0, filter_attack_level = 0.0;
  double filter_attack_s = 0.0, filter_decay_s = 0.0, filter_release_s = 0.0;
  double amp_initial_level = 0.0, amp_attack_level = 0.0;
  double amp_attack_s = 0.0, amp_decay_s = 0.0, amp_release_s = 0.0;
  double level = 0.0;
  bool pwm_on = false, sub_on = false, vibrato_on = false, tremolo_on = false, ring_on = false, bend_on = false;
};

/// The keys of one layer.
struct MorvahLayerKeys {
  ControlIndex saw, sqr, pwm, sub, vib, trm, rng, bnd, pw, pwm_depth, det, brill, hpf_cut, hpf_res, lpf_cut, lpf_res,
      vcf_il, vcf_al, vcf_atk, vcf_dec, vcf_rel, amp_il, amp_al, amp_atk, amp_dec, amp_rel, level;
};

/// CT: the keys of layer 1 or 2 ("l1_..." or "l2_...").
MorvahLayerKeys morvah_layer_keys(const ControlTable& table, int layer);

/// RT: the layer under these values, with the caller's gain. Cutoffs are 20 × 1000^x Hz and times
/// 0.001 × 20000^x s of the control held to 0..1.
MorvahLayer morvah_read_layer(const MorvahLayerKeys& keys, const double* values, double gain) noexcept;

}  // namespace vesk::engine
