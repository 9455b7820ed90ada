/*
 * Turns one layer's controls into the plain numbers a voice renders with. The names are looked up
 * once, into a set of indices, and every later read goes through those indices, so no string is
 * built while sound is made. Two exponential laws map 0..1 controls onto cutoffs and times;
 * switches, held values and values passed as they stand make up the rest.
 */
#include "engine/voices/morvah/morvah_layer.h"

#include <cmath>
#include <string>

#include "engine/voices/shared/keyboard_reads.h"

namespace vesk::engine {

namespace {

// Equal knob steps give equal frequency ratios: 0 gives 20 Hz, 0.5 about 632 Hz, 1 gives 20 kHz.
double cutoff_law(const double* v, ControlIndex k) noexcept { return 20.0 * std::pow(1000.0, read_held(v, k, 0.0, 1.0)); }
// Seconds, never zero for a held control: 0 gives 1 ms, 0.5 about 0.14 s, 1 gives 20 s.
double time_law(const double* v, ControlIndex k) noexcept { return 0.001 * std::pow(20000.0, read_held(v, k, 0.0, 1.0)); }

}  // namespace

MorvahLayerKeys morvah_layer_keys(const ControlTable& t, int layer) {
  const std::string prefix = "l" + std::to_string(layer) + "_";
  auto key = [&](std::string_view k) { return prefixed_index(t, prefix, k); };
  // Positional: the order must match the member order of MorvahLayerKeys. All the members share
  // one type, so two swapped entries would compile and quietly cross two controls.
  return {key("saw"),     key("sqr"),     key("pwm"),     key("sub"),     key("vib"),     key("trm"),
          key("rng"),     key("bnd"),     key("pw"),      key("pwm_depth"), key("det"),   key("brill"),
          key("hpf_cut"), key("hpf_res"), key("lpf_cut"), key("lpf_res"), key("vcf_il"),  key("vcf_al"),
          key("vcf_atk"), key("vcf_dec"), key("vcf_rel"), key("amp_il"),  key("amp_al"),  key("amp_atk"),
          key("amp_dec"), key("amp_rel"), key("level")};
}

MorvahLayer morvah_read_layer(const MorvahLayerKeys& k, const double* v, double gain) noexcept {
  MorvahLayer l;
  l.saw_level = read_on(v, k.saw) ? 1.0 : 0.0;
  l.square_level = read_on(v, k.sqr) ? 1.0 : 0.0;
  l.pwm_on = read_on(v, k.pwm);
  l.sub_on = read_on(v, k.sub);
  l.vibrato_on = read_on(v, k.vib);
  l.tremolo_on = read_on(v, k.trm);
  l.ring_on = read_on(v, k.rng);
  l.bend_on = read_on(v, k.bnd);
  l.pulse_width = read_held(v, k.pw, 0.05, 0.95);
  // Depth, resonances and envelope levels are taken unheld; the voice clamps the pulse width and
  // the resonances where it uses them.
  l.pwm_depth = read(v, k.pwm_depth);
  l.detune = read_held(v, k.det, 0.0, 1.0);
  l.brilliance = read_held(v, k.brill, 0.0, 1.0);
  l.hpf_cutoff_hz = cutoff_law(v, k.hpf_cut);
  l.hpf_resonance = read(v, k.hpf_res);
  l.lpf_cutoff_hz = cutoff_law(v, k.lpf_cut);
  l.lpf_resonance = read(v, k.lpf_res);
  l.filter_initial_level = read(v, k.vcf_il);
  l.filter_attack_level = read(v, k.vcf_al);
  l.filter_attack_s = time_law(v, k.vcf_atk);
  l.filter_decay_s = time_law(v, k.vcf_dec);
  l.filter_release_s = time_law(v, k.vcf_rel);
  l.amp_initial_level = read(v, k.amp_il);
  l.amp_attack_level = read(v, k.amp_al);
  l.amp_attack_s = time_law(v, k.amp_atk);
  l.amp_decay_s = time_law(v, k.amp_dec);
  l.amp_release_s = time_law(v, k.amp_rel);
  l.level = read_held(v, k.level, 0.0, 1.0);
  // Stored beside the level, not multiplied into it.
  l.gain = gain;
  return l;
}

}  // namespace vesk::engine
