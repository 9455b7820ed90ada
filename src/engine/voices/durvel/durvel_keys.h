/*
 * Expands two X-macro lists into the enums LayerKey and PerfKey, whose enumerators serve as
 * indices into the per-layer and performance tables of DurvelKeys. A key's place in its list is
 * therefore its table index, and a cast to std::size_t is all a reader needs to find a control.
 * The closing assertions tie both list lengths to the table sizes, so list and table have to grow
 * together.
 */
#pragma once
// The family's control keys, one list per kind: the layer keys (prefixed "upper." or "lower.", or
// bare for Parsek) of all four designs, and the performance keys. A key a design lacks resolves to
// the table's "no control" place and reads 0.

#include <cstdint>

#include "engine/voices/durvel/durvel_controls.h"

namespace vesk::engine::durvel_keys_detail {

// Position decides the value: lfo_rate is 0, lfo_delay 1 and so on, so a key inserted in the
// middle renumbers all after it. A name may stand here only once, since a repeat would declare the
// same enumerator twice.
#define VESK_DURVEL_LAYER_KEYS(X) \
    X(lfo_rate) X(lfo_delay) X(lfo_wave) X(lfo_trig) X(mod_lfo) X(mod_env) X(mod_v1) X(mod_v2) X(mod_src) X(mod_pol) \
    X(v1_pw) X(v1_pwm) X(v1_range) X(v1_wave) X(v1_pwsrc) X(v2_pw) X(v2_pwm) X(v2_range) X(v2_wave) X(v2_fine) \
    X(v1_xmod) X(v2_sync) X(v2_key) X(v2_low) X(mix_v1) X(mix_v2) X(mix_noise) X(mix_color) X(mix_drive) X(hpf_cut) \
    X(hpf_slope) X(hpf_on) X(vcf_cut) X(vcf_res) X(vcf_env) X(vcf_key) X(vcf_lfo) X(vcf_pole) X(vcf_src) X(vcf_pol) \
    X(vcf_reso) X(vca_level) X(vca_lfo) X(vca_mode) X(vca_src) X(env1_a) X(env1_d) X(env1_s) X(env1_r) X(env1_pol) \
    X(env1_trig) X(env1_key) X(env2_a) X(env2_d) X(env2_s) X(env2_r) X(env2_pol) X(env2_trig) X(env2_key) \
    X(lfo_depth) X(o2_lfo) X(o1_pw) X(o1_lfo) X(o1_octave) X(o1_saw) X(o1_pulse) X(o2_pw) X(o2_octave) X(o2_detune) \
    X(o2_saw) X(o2_pulse) X(o2_sync) X(vcf_kbd) X(vcf_poles) X(fenv_a) X(fenv_d) X(fenv_s) X(fenv_r) X(aenv_a) \
    X(aenv_d) X(aenv_s) X(aenv_r) X(lfo_sine) X(lfo_square) X(lfo_sh) X(b_wave) X(mod_vco) X(a_pw) X(a_pwm) \
    X(a_octave) X(a_wave) X(a_tune) X(a_fine) X(b_octave) X(b_tune) X(b_detune) X(b_sync) X(mix_a) X(mix_b) \
    X(mod_vcf) X(mod_vca) X(env_a) X(env_d) X(env_s) X(env_r) X(sub) X(a_saw) X(a_tri) X(a_pulse) X(b_saw) X(b_tri) \
    X(b_pulse) X(release_on) X(release) X(lfo_shape) X(b_pw) X(b_fine) X(sync) X(b_kbd) X(b_lo) X(noise_level) \
    X(kbd_full) X(kbd_half) X(envelope2_attack) X(envelope2_decay) X(envelope2_sustain) X(envelope2_release) \
    X(attack) X(decay) X(sustain) X(a_freq) X(b_freq) X(pmod_fenv) X(pmod_oscb) X(pmod_freqa) X(pmod_freqb) \
    X(pmod_pwa) X(pmod_pwb) X(pmod_filt) X(wmod_mix) X(lfo_init) X(wmod_freqa) X(wmod_freqb) X(wmod_pwa) X(wmod_pwb) \
    X(wmod_filt) X(mod_wheel)

#define VESK_DURVEL_PERFORMANCE_KEYS(X) \
    X(key_mode) X(split_point) X(voice_assign) X(assign_prio) X(glide_time) X(glide_on) X(glide_legato) X(hold) \
    X(arp_on) X(arp_latch) X(arp_tempo) X(arp_mode) X(arp_rate) X(arp_range) X(bend_pitch_depth) X(bend_filter_depth) \
    X(bend) X(tuning) X(volume) X(unison) X(porta) X(mod) X(bend_range) X(split_on) X(layer_on) X(layer_mix) \
    X(attenuator) X(arp_speed) X(glide) X(effect_mode) X(effect_intensity)

// The trailing count takes the value after the last key, so it equals the list's length. With an
// 8-bit base, count itself must stay at 255 or below.
enum class LayerKey : std::uint8_t {
#define VESK_KEY(k) k,
  VESK_DURVEL_LAYER_KEYS(VESK_KEY)
#undef VESK_KEY
  count
};

enum class PerfKey : std::uint8_t {
#define VESK_KEY(k) k,
  VESK_DURVEL_PERFORMANCE_KEYS(VESK_KEY)
#undef VESK_KEY
  count
};

// These compare lengths only: two keys swapped within a list still pass.
static_assert(static_cast<std::size_t>(LayerKey::count) == DurvelKeys::kLayerKeys);
static_assert(static_cast<std::size_t>(PerfKey::count) == DurvelKeys::kPerformanceKeys);

}  // namespace vesk::engine::durvel_keys_detail
